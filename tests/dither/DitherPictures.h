#pragma once
// Small owned pictures for the dither tests: 32-bpp sources and 8-bpp targets held in vectors,
// with padded rows so that a loop that ignores the stride shows up, and the brute-force nearest
// entry the fast paths must agree with.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

struct Picture32 {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    Picture32(int32_t w, int32_t h) : width(w), height(h), bytes(size_t(w * 4 + 12) * h, 0) {}
    PixelView32 view() { return {bytes.data(), ptrdiff_t(width) * 4 + 12, width, height}; }
    uint8_t* at(int32_t x, int32_t y) { return view().row(y)[x]; }
    void Set(int32_t x, int32_t y, RgbQuad c) {
        uint8_t* p = at(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 0x5A;  // never read
    }
    RgbQuad Get(int32_t x, int32_t y) {
        const uint8_t* p = at(x, y);
        return {p[0], p[1], p[2], 0};
    }
};

struct Picture8 {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    Picture8(int32_t w, int32_t h) : width(w), height(h), bytes(size_t(w + 5) * h, 0xEE) {}
    PixelView8 view() { return {bytes.data(), ptrdiff_t(width) + 5, width, height}; }
    uint8_t at(int32_t x, int32_t y) { return view().row(y)[x]; }
    // The row padding is never written.
    bool PaddingIntact() const {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = width; x < width + 5; ++x)
                if (bytes[size_t(y) * (width + 5) + x] != 0xEE) return false;
        return true;
    }
};

inline RgbQuad RandomColor(std::mt19937& rng) {
    return {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
}

// n random colours, the same for the same seed.
inline std::vector<RgbQuad> RandomPalette(int32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<RgbQuad> pal(static_cast<size_t>(n));
    for (RgbQuad& e : pal) e = RandomColor(rng);
    return pal;
}

inline Picture32 RandomPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture32 p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.Set(x, y, RandomColor(rng));
    return p;
}

// Smooth gradients with a little noise, like a photograph's sky and skin.
inline Picture32 GradientPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture32 p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t n = int32_t(rng() % 7) - 3;
            auto c = [&](int32_t v) { return uint8_t(std::min(255, std::max(0, v + n))); };
            p.Set(x, y,
                  {c(255 * x / std::max(1, w - 1)), c(255 * y / std::max(1, h - 1)),
                   c(128 + 100 * ((x + y) % 50) / 50 - 50), 0});
        }
    return p;
}

// Smallest squared distance, lowest index on ties: the rule, by a search of every entry.
inline uint8_t BruteNearest(const std::vector<RgbQuad>& pal, uint8_t r, uint8_t g, uint8_t b) {
    int32_t best = INT32_MAX, index = 0;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int32_t dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            index = int32_t(i);
        }
    }
    return uint8_t(index);
}

// The start of a reference script's input: "width", "height", "pixels" and "palette"; the
// caller adds its own fields and the closing brace.
inline std::string PictureJson(Picture32& src, const std::vector<RgbQuad>& pal) {
    std::ostringstream json;
    json << "{\"width\": " << src.width << ", \"height\": " << src.height << ", \"pixels\": [";
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const RgbQuad c = src.Get(x, y);
            json << (x || y ? "," : "") << "[" << int(c.r) << "," << int(c.g) << "," << int(c.b)
                 << "]";
        }
    json << "], \"palette\": [";
    for (size_t i = 0; i < pal.size(); ++i)
        json << (i ? "," : "") << "[" << int(pal[i].r) << "," << int(pal[i].g) << ","
             << int(pal[i].b) << "]";
    json << "]";
    return json.str();
}

// Runs a reference script of tests/support on a JSON input; the numbers it prints.
inline std::vector<int64_t> RunReference(const std::string& script, const std::string& json) {
    TempDir dir;
    const std::string path = dir.File("case.json");
    std::ofstream(path) << json;
    std::string out;
    if (!RunSupportScript(script, {path}, &out)) return {-1};  // never an index list
    std::vector<int64_t> numbers;
    std::istringstream in(out);
    int64_t v;
    while (in >> v) numbers.push_back(v);
    return numbers;
}

inline std::vector<int64_t> WideIndicesOf(Picture8& dst) {
    std::vector<int64_t> v;
    for (int32_t y = 0; y < dst.height; ++y)
        for (int32_t x = 0; x < dst.width; ++x) v.push_back(dst.at(x, y));
    return v;
}
