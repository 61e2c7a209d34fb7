#pragma once
// Decodes a picture file with Python's Pillow, an independent reader for round-trip tests of our
// writers. Runs Debian's interpreter (where python3-pil is installed) when it exists.

#include <cstdint>
#include <string>
#include <vector>

namespace PillowDecode {

struct Image {
    int width = 0;
    int height = 0;
    std::string mode;          // Pillow's own mode before conversion ("P", "RGB", "1"...)
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
    std::string error;         // non-empty on failure (Pillow missing, file refused...)

    bool ok() const { return error.empty(); }
    // Red, green, blue of one pixel as 0xRRGGBB.
    uint32_t At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

Image Decode(const std::string& path);
// The same with each pixel's straight alpha after its colour: rgb then holds 4 bytes a pixel
// (red, green, blue, alpha) and At() does not apply.
Image DecodeRgba(const std::string& path);

}  // namespace PillowDecode
