/*
 * Builds palettes from two kinds of source: text in the GIMP palette format, read line by line, or
 * the pixels of a picture, gathered into a list of distinct colours through a hash table. The
 * parser cuts one line at a time off the front of its text, and ReadChannel then cuts numbers off
 * the front of that line. The two picture scans work alike and differ in their key: three colour
 * bytes, or four with alpha. Each result is built in a local vector, so a failure returns its
 * Status and no partial palette.
 */
#include "quantize/PaletteFile.h"

#include <charconv>
#include <new>
#include <string>

namespace {

// '\n' is missing because the parser splits at it; '\r' is here so that CRLF lines trim to the
// same text as LF ones.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Reads one value 0..255 (decimal digits only) followed by white space or the end.
bool ReadChannel(std::string_view& s, uint8_t* value) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    // At most three digits keeps the value within 999, so from_chars cannot overflow and its
    // result needs no check. "007" reads as 7, while "0255" is refused.
    if (digits == 0 || digits > 3) return false;
    // Refuses "12a" and "1.5" instead of reading 12 and 1.
    if (digits < s.size() && !IsSpace(s[digits])) return false;
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + digits, v);
    if (v > 255) return false;
    *value = uint8_t(v);
    s.remove_prefix(digits);
    return true;
}

Status LineError(size_t line, const char* what) {
    return Status(ErrorCode::Corrupt, "line " + std::to_string(line) + ": " + what);
}

}  // namespace

Result<std::vector<RgbQuad>> ParseGimpPalette(std::string_view text) {
    // A UTF-8 byte order mark, as some editors write one.
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<RgbQuad> colours;
    size_t line = 0;
    bool header = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view raw = text.substr(0, eol);
        // The last line may lack its '\n'. npos + 1 would wrap to 0, remove nothing and loop for
        // ever, so that case empties the text.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Counted before any line is skipped, so blank lines and comments count too and errors
        // give the line's number from 1.
        ++line;
        const std::string_view s = Trim(raw);
        if (!header) {
            if (s != "GIMP Palette") return Status(ErrorCode::Corrupt, "not a gimp palette");
            header = true;
            continue;
        }
        if (s.empty() || s.front() == '#') continue;
        if (StartsWith(s, "Name:")) continue;
        if (StartsWith(s, "Columns:")) {
            std::string_view rest = Trim(s.substr(8));
            unsigned columns = 0;
            // from_chars stops at the first character that is no digit, so `end` must reach the
            // end of the text: "16" passes, "16x" does not, and an empty value sets `ec`. The
            // number is only checked, not returned.
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), columns);
            if (ec != std::errc() || end != rest.data() + rest.size() || columns > 256)
                return LineError(line, "expected a number of columns 0..256");
            continue;
        }
        std::string_view rest = s;
        RgbQuad c{0, 0, 0, 0};
        // The three calls share `rest`, each starting where the one before stopped: "255 128 0
        // Orange" leaves " Orange".
        if (!ReadChannel(rest, &c.r) || !ReadChannel(rest, &c.g) || !ReadChannel(rest, &c.b))
            return LineError(line, "expected three numbers 0..255");
        if (colours.size() == 256) return Status(ErrorCode::TooLarge, "more than 256 colours");
        colours.push_back(c);  // whatever follows the numbers is the colour's name
    }
    // Only reached without a header when there was no line at all, as a wrong first line has
    // already returned.
    if (!header) return Status(ErrorCode::Corrupt, "not a gimp palette");
    if (colours.empty()) return Status(ErrorCode::Corrupt, "no colours");
    return colours;
}

Result<std::vector<RgbQuad>> DistinctColors(const PixelView32& picture, int32_t max) {
    if (max < 1 || max > 65536)
        return Status(ErrorCode::InvalidArgument, "colour limit must be 1..65536");
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "no colours");
    std::vector<RgbQuad> colours;
    try {
        // Open addressing on the 24-bit colour, at most a quarter full. A slot holds colour + 1,
        // so zero marks a free slot.
        size_t size = 16;
        while (size < size_t(max) * 4) size <<= 1;
        std::vector<uint32_t> slots(size, 0);
        // The size is a power of two (1024 for a max of 256), so the mask wraps a probe from the
        // last slot to the first. Free slots always remain, which ends the probing.
        const size_t mask = size - 1;
        uint32_t previous = 0;  // colour + 1 of the pixel before, as runs of one colour are common
        for (int32_t y = 0; y < picture.height; ++y) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(picture.row(y));
            for (int32_t x = 0; x < picture.width; ++x, p += 4) {
                const uint32_t key = (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) + 1;
                if (key == previous) continue;
                previous = key;
                // The product wraps at 32 bits. Its lowest bits depend only on the key's lowest
                // bits, so they are shifted out before masking.
                size_t h = size_t((key * 0x9E3779B1u) >> 8) & mask;
                while (slots[h] != 0 && slots[h] != key) h = (h + 1) & mask;
                if (slots[h] == key) continue;
                // Tested only for a colour not yet in the table, so a picture with exactly `max`
                // colours passes and the next new one ends the scan.
                if (colours.size() == size_t(max))
                    return Status(ErrorCode::TooLarge,
                                  "more than " + std::to_string(max) + " colours");
                slots[h] = key;
                colours.push_back({p[0], p[1], p[2], 0});
            }
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the picture's colours");
    }
    return colours;
}

Result<std::vector<RgbQuad>> DistinctColorsWithAlpha(const PixelView32& picture, int32_t max) {
    if (max < 1 || max > 65536)
        return Status(ErrorCode::InvalidArgument, "colour limit must be 1..65536");
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "no colours");
    std::vector<RgbQuad> colours;
    try {
        // As DistinctColors, on the 32-bit colour: a slot holds colour + 1 in 64 bits.
        size_t size = 16;
        while (size < size_t(max) * 4) size <<= 1;
        // Opaque white is 0xFFFFFFFF; plus 1 it would wrap to 0 in 32 bits and look like a free
        // slot.
        std::vector<uint64_t> slots(size, 0);
        const size_t mask = size - 1;
        uint64_t previous = 0;
        for (int32_t y = 0; y < picture.height; ++y) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(picture.row(y));
            for (int32_t x = 0; x < picture.width; ++x, p += 4) {
                // Clear pixels all become 0, hence key 1, and so share one slot whatever their
                // RGB.
                const uint32_t bgra = p[3] == 0 ? 0u
                                                : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 |
                                                      uint32_t(p[1]) << 8 | p[0];
                const uint64_t key = uint64_t(bgra) + 1;
                if (key == previous) continue;
                previous = key;
                size_t h = size_t((bgra * 0x9E3779B1u) >> 8) & mask;
                while (slots[h] != 0 && slots[h] != key) h = (h + 1) & mask;
                if (slots[h] == key) continue;
                if (colours.size() == size_t(max))
                    return Status(ErrorCode::TooLarge,
                                  "more than " + std::to_string(max) + " colours");
                slots[h] = key;
                // Unpacked from `bgra`, not from the pixel, so that a clear pixel's leftover RGB
                // stays out of the palette.
                colours.push_back(
                    {uint8_t(bgra), uint8_t(bgra >> 8), uint8_t(bgra >> 16), uint8_t(bgra >> 24)});
            }
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the picture's colours");
    }
    return colours;
}
