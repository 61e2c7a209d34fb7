#pragma once
// Pictures with straight alpha for the tests of the alpha paths: 32-bpp pixels (blue, green,
// red, alpha) in a buffer of their own, rows padded so that a loop ignoring the stride shows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

struct AlphaTestPicture {
    AlphaTestPicture(int32_t w, int32_t h) : width(w), height(h), stride((w + 2) * 4) {
        bytes.assign(size_t(stride) * size_t(h), 0xEE);
    }
    uint8_t* at(int32_t x, int32_t y) { return &bytes[size_t(y) * size_t(stride) + size_t(x) * 4]; }
    const uint8_t* at(int32_t x, int32_t y) const {
        return &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
    }
    void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = at(x, y);
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
    PixelView32 view() { return {bytes.data(), stride, width, height}; }
    PixelView32 view() const { return {const_cast<uint8_t*>(bytes.data()), stride, width, height}; }

    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
};

// An icon: a disc of a colour gradient with a soft edge, its soft grey shadow to the lower
// right, on a clear background whose pixels carry random RGB (which must not matter).
inline AlphaTestPicture MakeAlphaIcon(int32_t size, uint32_t seed = 1) {
    AlphaTestPicture p(size, size);
    uint32_t s = seed;
    const double c = size * 0.45, r = size * 0.33, soft = std::max(1.5, size / 24.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            s = s * 1664525u + 1013904223u;
            const double d = std::hypot(x - c, y - c);
            const double disc = std::clamp((r - d) / soft + 0.5, 0.0, 1.0);
            const double ds = std::hypot(x - c - size * 0.08, y - c - size * 0.08);
            const double shadow = 0.5 * std::clamp((r - ds) / (2 * soft) + 0.5, 0.0, 1.0);
            const double a = disc + shadow * (1 - disc);
            if (a <= 0) {
                p.Set(x, y, uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), 0);
                continue;
            }
            // Straight colour: the disc's gradient over the black shadow, un-premultiplied.
            const double cr = 40 + 200.0 * x / size, cg = 200 - 150.0 * y / size, cb = 90;
            auto level = [&](double v) { return uint8_t(std::lround(v * disc / a)); };
            p.Set(x, y, level(cr), level(cg), level(cb), uint8_t(std::lround(a * 255)));
        }
    return p;
}
