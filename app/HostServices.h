#pragma once
// What the program asks of its host that needs no window: the millisecond clock, the two
// display patterns, reading the colour count, the program's folder and a file's length.

#include <QString>
#include <cstdint>
#include <optional>

namespace HostServices {

// Milliseconds since an arbitrary start, as an unsigned 32-bit count that wraps. Elapsed time is
// the difference in wrapping 32-bit arithmetic: uint32_t(t1 - t0).
uint32_t timeGetTime();

// "0 ms": at least one digit, no grouping (1234 -> "1234 ms").
QString FormatMs(uint32_t ms);
// "#,# bytes": the locale's digit-group separator (1078 -> "1,078 bytes" in English).
QString FormatBytes(int64_t bytes);

// True when the whole text reads as a number under the user's locale: optional surrounding
// blanks, an optional sign, digits with the locale's decimal and group separators, an optional
// exponent.
bool IsNumeric(const QString& text);
// The leading numeric value: leading blanks skipped, "." the only decimal point, read up to the
// first character that cannot continue the number; 0 when there is none.
double LeadingValue(const QString& text);
// The text converted to a 32-bit integer under the user's locale, halves rounding to even
// (8.5 -> 8, 9.5 -> 10); nullopt when it is not a number or out of range.
std::optional<int32_t> ToInt32(const QString& text);

// The folder of the executable, ending in "/".
QString AppFolder();
// The length of a file in bytes; nullopt when it cannot be read.
std::optional<int64_t> FileLength(const QString& path);

}  // namespace HostServices
