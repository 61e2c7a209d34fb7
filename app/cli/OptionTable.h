#pragma once
// The argument parser of the commands (dither and compare): each command lists its options once,
// in a table of rows (name, value placeholder, help text, what the option does to the command's
// request), and both the parsing and the option lines of its --help are made from that table.
//
// The rules are the same for every command: "--name value" or "--name=value"; a flag takes no
// value; "--" ends the options; "-" and anything not starting with '-' is an INPUT; "--help" and
// "-h" print the help and stop with 0. A usage error is one line on standard error,
// "palettelab: <reason> (see palettelab[ compare] --help)", and exit status 2.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OptionTable {

// What applying an option's value found wrong: the reason of a usage error, which gets the
// pointer to the help after it, or (standsAlone) a message that is printed as it is (dither's
// colours box message, the window's own words).
struct Refusal {
    QString reason;
    bool standsAlone = false;
};
using Verdict = std::optional<Refusal>;  // nothing: accepted

inline Verdict Usage(const QString& reason) {
    return Refusal{reason, false};
}

// One option of a command whose arguments fill a Request.
template <class Request>
struct Option {
    const char* name;   // "--colors"
    const char* value;  // the placeholder in the help ("N"); nullptr for a flag
    const char* help;   // lines separated by '\n', indented by the help's layout
    // Applies the value ("" for a flag) to the request. nullptr for a row that the parser
    // handles itself and lists only in the help (--help).
    Verdict (*apply)(Request&, const QString& value);
};

// A row as the help and the parser see it, whatever the request.
struct Row {
    const char* name;
    const char* value;
    const char* help;
};

// The help's option lines: "  --name VALUE" and the help text at `column`, its further lines
// indented to that column; a head too wide for the column stands on a line of its own.
std::string HelpLines(std::span<const Row> rows, size_t column);

// How a command's parse goes, apart from its table.
struct Command {
    QString seeHelp;  // " (see palettelab --help)", after each usage error's reason
    std::function<std::string()> help;  // the whole --help text
    // Each INPUT, in order.
    std::function<Verdict(const QString& input)> input;
};

// The parse itself: applies row `i`'s option with its value through `apply`. Returns the status
// to stop with (after --help, or a usage error already printed), or nothing when every argument
// was taken. `given` receives the name of each option given, in order.
std::optional<int> Parse(const QStringList& args, std::span<const Row> rows, const Command& command,
                         const std::function<Verdict(size_t i, const QString& value)>& apply,
                         QStringList* given);

// Prints a refusal found after the parse (a check across options) as Parse prints its own, and
// returns the usage status.
int Refuse(const Refusal& refusal, const QString& seeHelp);

// A command's table.
template <class Request>
class Table {
  public:
    template <size_t N>
    explicit Table(const Option<Request> (&options)[N]) : options_(options, N) {
        rows_.reserve(N);
        for (const Option<Request>& o : options_) rows_.push_back({o.name, o.value, o.help});
    }

    std::span<const Row> Rows() const { return rows_; }
    std::string Help(size_t column) const { return HelpLines(rows_, column); }

    std::optional<int> Parse(const QStringList& args, Request& request, const Command& command,
                             QStringList* given = nullptr) const {
        return OptionTable::Parse(
            args, rows_, command,
            [&](size_t i, const QString& value) -> Verdict {
                return options_[i].apply ? options_[i].apply(request, value) : std::nullopt;
            },
            given);
    }

  private:
    std::span<const Option<Request>> options_;
    std::vector<Row> rows_;
};

// Option values: a whole decimal number in [lo, hi], and a number in [lo, hi] (hi infinite for
// none), nothing else around either.
std::optional<int> WholeNumber(const QString& text, int lo, int hi);
std::optional<double> Number(const QString& text, double lo, double hi);

}  // namespace OptionTable
