/*
 * Turns a table of option rows into help text and into a parsing loop, without knowing what any
 * option means. The loop finds the row for each argument, works out its value and passes both to a
 * callback, which stores the value or refuses it. Every refusal leaves through Refuse, which makes
 * it a message and an exit status.
 */
#include "app/cli/OptionTable.h"

#include <cmath>
#include <cstdio>

#include "app/cli/CommandSupport.h"

namespace OptionTable {

// With column 19, "  --colors N" has 12 characters and is padded to 19. A head longer than 17
// would leave less than two spaces, so its help starts on the next line.
std::string HelpLines(std::span<const Row> rows, size_t column) {
    std::string text;
    const std::string indent(column, ' ');
    for (const Row& o : rows) {
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::string help = o.help;
        for (size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1))
            help.replace(nl, 1, "\n" + indent), nl += indent.size();
        if (head.size() + 2 > indent.size()) {
            text += head + "\n" + indent + help + "\n";
        } else {
            head.resize(indent.size(), ' ');
            text += head + help + "\n";
        }
    }
    return text;
}

int Refuse(const Refusal& refusal, const QString& seeHelp) {
    return CommandSupport::Fail(ErrorCode::InvalidArgument, ExitStatus::Stage::Request,
                                refusal.standsAlone ? refusal.reason : refusal.reason + seeHelp);
}

// Stops at the first refusal; options before it have been applied by then. An empty result means
// that the command should go on.
std::optional<int> Parse(const QStringList& args, std::span<const Row> rows, const Command& command,
                         const std::function<Verdict(size_t i, const QString& value)>& apply,
                         QStringList* given) {
    const auto usage = [&](const QString& reason) {
        return Refuse(Refusal{reason, false}, command.seeHelp);
    };
    bool positionalOnly = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        // A lone "-" counts as an input, and so does everything after "--", even a name such as
        // "-x.png".
        if (positionalOnly || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (const Verdict refused = command.input(arg))
                return Refuse(*refused, command.seeHelp);
            continue;
        }
        if (arg == QLatin1String("--")) {
            positionalOnly = true;
            continue;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(command.help().c_str(), stdout);
            return ExitStatus::kOk;
        }
        // "--name value" or "--name=value".
        std::optional<QString> attached;
        // Split at the first '=', so "--report=a=b" has the value "a=b".
        if (const qsizetype eq = arg.indexOf(QLatin1Char('='));
            arg.startsWith(QLatin1String("--")) && eq > 0) {
            attached = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        // A table may list --help for its help text; it is answered above, never here.
        std::optional<size_t> row;
        for (size_t r = 0; r < rows.size(); ++r)
            if (arg == QLatin1String(rows[r].name) && arg != QLatin1String("--help")) row = r;
        if (!row) return usage(QStringLiteral("unknown option '%1'").arg(args[i]));
        if (given) *given << arg;
        QString value;
        if (!rows[*row].value) {
            if (attached) return usage(QStringLiteral("%1 takes no value").arg(arg));
        } else if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // Taken whatever it looks like, so "-1" reaches the option's own check.
            value = args[++i];
        } else {
            return usage(QStringLiteral("%1 needs a value").arg(arg));
        }
        if (const Verdict refused = apply(*row, value)) return Refuse(*refused, command.seeHelp);
    }
    return std::nullopt;
}

std::optional<int> WholeNumber(const QString& text, int lo, int hi) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // toInt tolerates surrounding spaces; the comparison with the trimmed text refuses " 7".
    if (!ok || v < lo || v > hi || text.trimmed() != text) return std::nullopt;
    return v;
}

std::optional<double> Number(const QString& text, double lo, double hi) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The negated range test also catches NaN, and isfinite is needed where `hi` is infinite.
    if (!ok || !(v >= lo && v <= hi) || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace OptionTable
