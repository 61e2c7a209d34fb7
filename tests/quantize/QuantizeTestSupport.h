#pragma once
// Pictures for the quantize tests: 32-bpp pixels in a buffer of their own, rows padded so that
// a loop that ignores the stride shows.

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

struct TestPicture {
    TestPicture(int32_t w, int32_t h) : width(w), height(h), stride((w + 3) * 4) {
        bytes.assign(size_t(stride) * size_t(h), 0xEE);
    }

    void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = uint8_t(x * 7 + y);  // the reserved byte carries noise that must be ignored
    }

    PixelView32 view() {
        PixelView32 v;
        v.base = bytes.data();
        v.stride = stride;
        v.width = width;
        v.height = height;
        return v;
    }

    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
};

// A small deterministic generator, so that the pictures are the same on every machine.
struct TestRandom {
    uint32_t state;
    explicit TestRandom(uint32_t seed) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int32_t Below(int32_t n) { return int32_t(Next() % uint32_t(n)); }
};

// A photo-like picture: smooth gradients, a few objects and noise; tens of thousands of colours.
inline TestPicture PhotoLike(int32_t w, int32_t h, uint32_t seed) {
    TestPicture pic(w, h);
    TestRandom rnd(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t n = rnd.Below(9) - 4;
            int32_t r = 40 + x * 180 / w + n, g = 60 + y * 150 / h + n,
                    b = 200 - (x + y) * 120 / (w + h) + rnd.Below(5);
            if ((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < w * h / 16) {
                r = 220 + rnd.Below(20);
                g = 40 + y % 40;
                b = 30 + rnd.Below(10);
            }
            auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            pic.Set(x, y, clamp(r), clamp(g), clamp(b));
        }
    return pic;
}

inline bool SameColour(const RgbQuad& a, const RgbQuad& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.reserved == b.reserved;
}
