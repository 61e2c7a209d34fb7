// The option tables of dither and compare: each command's help is made from its table, and both
// commands refuse their arguments with the same one-line usage errors.

#include "app/cli/OptionTable.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/ProgramRun.h"
#include "app/cli/CommandLine.h"
#include "app/cli/CompareCommand.h"
#include "support/TempDir.h"

namespace {

struct Command {
    const char* name;
    QStringList (*options)();
    const char* seeHelp;
};

const Command kCommands[] = {
    {"dither", CommandLine::OptionNames, " (see palettelab --help)"},
    {"compare", CompareCommand::OptionNames, " (see palettelab compare --help)"},
};

// Every option of a command's table has its line in the command's help, in the table's order,
// and nothing else in the help's option lines is an option the table lacks.
TEST(OptionTable, EachHelpListsEveryOptionOfItsTableInOrder) {
    const TempDir dir;
    for (const Command& c : kCommands) {
        const QStringList names = c.options();
        ASSERT_GT(names.size(), 5) << c.name;
        const CliRun run = RunCli({QLatin1String(c.name), QStringLiteral("--help")},
                                  QString::fromStdString(dir.path().string()));
        ASSERT_EQ(run.status, 0) << c.name;
        EXPECT_TRUE(run.err.isEmpty()) << c.name;
        qsizetype last = -1;
        for (const QString& name : names) {
            const QRegularExpression line(
                QStringLiteral("^  %1( |$)").arg(QRegularExpression::escape(name)),
                QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(run.out);
            ASSERT_TRUE(m.hasMatch()) << c.name << " --help lacks " << name.toStdString();
            EXPECT_GT(m.capturedStart(), last) << c.name << ": " << name.toStdString();
            last = m.capturedStart();
        }
        // The other way round: every "  --option" line of the help is in the table.
        const QRegularExpression listed(QStringLiteral("^  (--[a-z-]+)"),
                                        QRegularExpression::MultilineOption);
        for (auto it = listed.globalMatch(run.out); it.hasNext();) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(names.contains(name)) << c.name << " --help lists " << name.toStdString();
        }
    }
}

// The same mistakes give the same line from both commands, only the pointer to the help naming
// the command; nothing on standard output, exit status 2.
TEST(OptionTable, BothCommandsRefuseAlike) {
    const TempDir dir;
    struct Case {
        QStringList args;
        QString reason;
    };
    const Case cases[] = {
        {{"--no-such-option"}, "unknown option '--no-such-option'"},
        {{"--no-such-option=3", "in.bmp"}, "unknown option '--no-such-option=3'"},
        {{"in.bmp", "--colors"}, "--colors needs a value"},
        {{"in.bmp", "--help=1"}, "unknown option '--help=1'"},
    };
    for (const Command& c : kCommands)
        for (const Case& k : cases) {
            const CliRun run = RunCli(QStringList{QLatin1String(c.name)} + k.args,
                                      QString::fromStdString(dir.path().string()));
            const std::string what = std::string(c.name) + " " + k.args.join(' ').toStdString();
            EXPECT_EQ(run.status, 2) << what;
            EXPECT_TRUE(run.out.isEmpty()) << what;
            EXPECT_EQ(run.err, QStringLiteral("palettelab: ") + k.reason +
                                   QLatin1String(c.seeHelp) + QLatin1Char('\n'))
                << what;
        }
    // A flag given a value, one of each command's.
    const std::pair<const char*, const char*> flags[] = {{"dither", "--measure=1"},
                                                         {"compare", "--json=1"}};
    for (const auto& [command, flag] : flags) {
        const CliRun run =
            RunCli({QLatin1String(command), QStringLiteral("in.bmp"), QLatin1String(flag)},
                   QString::fromStdString(dir.path().string()));
        EXPECT_EQ(run.status, 2) << flag;
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("palettelab: ") +
                                       QString::fromLatin1(flag).section('=', 0, 0) +
                                       QStringLiteral(" takes no value (see palettelab")))
            << run.err.toStdString();
    }
}

// The help's layout: a head within the column is padded to it, a wider one stands alone, and
// the help's further lines are indented to the column.
TEST(OptionTable, HelpLinesLayOutHeadsAndFurtherLines) {
    const OptionTable::Row rows[] = {
        {"--jobs", "N", "threads\nat most 16"},
        {"--png-compression", "fast|default|max", "the writer's setting"},
        {"--json", nullptr, "one document"},
    };
    EXPECT_EQ(OptionTable::HelpLines(rows, 19),
              "  --jobs N         threads\n"
              "                   at most 16\n"
              "  --png-compression fast|default|max\n"
              "                   the writer's setting\n"
              "  --json           one document\n");
}

}  // namespace
