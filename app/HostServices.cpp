/*
 * Supplies the clock, number texts and file facts, with no state shared between the functions.
 * Numbers are read in two ways: IsNumeric and ToInt32 need the whole text to be a number under the
 * user's locale, while LeadingValue takes what it can from the start with a fixed decimal point.
 * So "12abc" is refused by the first two and gives 12 from the third.
 */
#include "app/HostServices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace HostServices {

uint32_t timeGetTime() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return uint32_t(uint64_t(ms));  // wraps, as the count it stands for does
}

QString FormatMs(uint32_t ms) {
    return QString::number(ms) + QStringLiteral(" ms");
}

QString FormatBytes(int64_t bytes) {
    QLocale locale;
    // Some locales, "C" among them, leave out the group separators unless this flag is cleared.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qlonglong(bytes)) + QStringLiteral(" bytes");
}

bool IsNumeric(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    // A leading "+" is a sign like "-", which not every locale's reader takes.
    if (!ok && t.startsWith(QLatin1Char('+'))) {
        // A second sign is refused, so that "+-5" does not pass as -5.
        const QString rest = t.mid(1);
        if (!rest.isEmpty() && rest[0] != QLatin1Char('+') && rest[0] != QLatin1Char('-'))
            v = QLocale().toDouble(rest, &ok);
    }
    // Qt's reader also takes "inf" and "nan", which are words, not numbers.
    return ok && std::isfinite(v);
}

double LeadingValue(const QString& text) {
    const QByteArray s = text.toLatin1();
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string number;
    bool digits = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') number += s[i++], digits = true;
    if (i < n && s[i] == '.') {
        number += s[i++];
        while (i < n && s[i] >= '0' && s[i] <= '9') number += s[i++], digits = true;
    }
    // Tested after the fraction: ".5" and "5." are numbers, a lone "." gives 0.
    if (!digits) return 0.0;
    bool negativeExponent = false;
    // A "d" exponent is rewritten with "e", the only letter from_chars knows. An exponent without
    // digits is dropped whole, so "3e+" gives 3.
    if (i < n && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        std::string exponent = "e";
        qsizetype j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) {
            negativeExponent = s[j] == '-';
            exponent += s[j++];
        }
        bool expDigits = false;
        while (j < n && s[j] >= '0' && s[j] <= '9') exponent += s[j++], expDigits = true;
        if (expDigits) number += exponent;
    }
    // from_chars, unlike strtod, does not follow the C library's locale, which a Qt program
    // sets from the environment: "." stays the decimal point under every locale.
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars leaves the value alone when it is out of range, so the exponent's sign tells the
    // cases apart: "1e999" gives infinity, "1e-999" gives 0.
    if (ec == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    return negative ? -value : value;
}

std::optional<int32_t> ToInt32(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    if (!ok && t.startsWith(QLatin1Char('+'))) v = QLocale().toDouble(t.mid(1), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    // Checked after rounding and before the cast, which is undefined for a value that does not
    // fit: 2147483647.4 rounds down and passes, 2147483647.5 rounds to 2147483648 and is refused.
    if (r < double(std::numeric_limits<int32_t>::min()) ||
        r > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(r);
}

QString AppFolder() {
    // applicationDirPath needs a living application object; without one, the link to the running
    // program is resolved and its last path section cut off.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                               : QFileInfo(QStringLiteral("/proc/self/exe"))
                                                     .canonicalFilePath()
                                                     .section(QLatin1Char('/'), 0, -2);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

std::optional<int64_t> FileLength(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return int64_t(info.size());
}

}  // namespace HostServices
