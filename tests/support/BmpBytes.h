#pragma once
// Builds BMP files byte by byte for the reader's tests, with every header variant, depth and row
// order, and the F-shaped test picture whose asymmetry shows flips, turns and red/blue swaps.

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace BmpBytes {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// True inside an "F" drawn on a 5 x 7 grid stretched over w x h (y = 0 is the top row).
bool InF(int x, int y, int w, int h);
// The F in red on a gradient that differs in every row and column and has no red.
Rgb FColor(int x, int y, int w, int h);

struct Layout {
    int32_t width = 0, height = 0;  // height > 0; topDown picks the row order
    uint16_t bpp = 24;
    uint32_t headerSize = 40;  // 12, 40, 52, 56, 108 or 124
    bool topDown = false;
    uint32_t compression = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue; written when compression is 3 or 6
    uint32_t alphaMask = 0;         // written in a header of 56 bytes or more, and after a
                                    // 40-byte one when compression is 6 (alpha bit fields)
    std::vector<Rgb> palette;       // written as it is (3 bytes an entry in a 12-byte header)
    uint32_t colorsUsed = 0;        // the header's field, as given
};

// pixel(x, y), y = 0 the top row, gives an index (1, 4, 8 bpp), the 16- or 32-bit word as it is
// stored (16, 32 bpp) or 0xRRGGBB (24 bpp).
std::vector<uint8_t> Build(const Layout& layout, const std::function<uint32_t(int, int)>& pixel);

// A file around ready-made run-length data (compression 1 or 2, bottom-up).
std::vector<uint8_t> BuildRle(const Layout& layout, const std::vector<uint8_t>& rle);

}  // namespace BmpBytes
