#pragma once
// The distance between two colours with straight alpha: each is laid over black and over white,
// and the larger of the two squared RGB differences counts. Over black a channel shows c * a,
// over white c * a + 255 * (255 - a) (both in 1/255 of a level), so with the premultiplied
// values p = c * a and alpha scaled to A = 255 * a the differences are dp over black and
// dp - dA over white, on each channel:
//
//   d = max(sum_c dp_c^2, sum_c (dp_c - dA)^2)        in (1/255 of a level)^2.
//
// Two opaque colours are their plain squared RGB distance (times 255^2); every fully clear
// colour shows nothing over either matte, so all of them are one colour, (0,0,0,0), whatever
// RGB they carry. Integers throughout, so that every map and dither agrees on the nearest entry.

#include <algorithm>
#include <cstdint>

#include "imaging/Bitmap.h"

// A colour with alpha as the distance sees it: the premultiplied channels c * a (blue, green,
// red, as the pixels are laid out) and the alpha times 255, all 0..65025.
struct PremultipliedColor {
    int32_t p[3];
    int32_t a;
};

inline PremultipliedColor Premultiplied(const RgbQuad& q) {
    const int32_t a = q.reserved;
    return {{q.b * a, q.g * a, q.r * a}, 255 * a};
}

// The distance of the header between two premultiplied colours (below 2^36).
inline uint64_t AlphaDistance(const PremultipliedColor& x, const PremultipliedColor& y) {
    const int64_t da = int64_t(x.a) - y.a;
    uint64_t black = 0, white = 0;
    for (int c = 0; c < 3; ++c) {
        const int64_t dp = int64_t(x.p[c]) - y.p[c];
        black += uint64_t(dp * dp);
        white += uint64_t((dp - da) * (dp - da));
    }
    return std::max(black, white);
}

// The same for two colours with straight alpha in their fourth byte.
inline uint64_t AlphaDistance(const RgbQuad& x, const RgbQuad& y) {
    return AlphaDistance(Premultiplied(x), Premultiplied(y));
}

// The distance in squared 8-bit levels (the integer distance / 255^2), for figures and tests.
inline double AlphaDistanceLevels(const RgbQuad& x, const RgbQuad& y) {
    return double(AlphaDistance(x, y)) / (255.0 * 255.0);
}
