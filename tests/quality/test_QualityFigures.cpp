/*
 * Checks the PSNR and mean CIEDE2000 difference that MeasureQuality reports for a paletted
 * picture, along with the colour difference and sampling step behind them. Case makes a source,
 * indices and palette from a seed; RunReference writes them to a raw file, runs a Python script on
 * it and parses the two figures to compare with. A larger picture is checked across thread counts
 * and against a plain loop, and unusable arguments must come back as InvalidArgument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quality/Ciede2000.h"
#include "quality/QualityFigures.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

namespace {

// A source picture, a result's indices and its palette, owned, with padded rows.
struct Case {
    // Must stay ahead of src and idx: members are initialised in declaration order, and both
    // buffer sizes are computed from w and h.
    int32_t w, h;
    std::vector<uint8_t> src, idx;
    std::vector<RgbQuad> pal;
    // Needs 1 to 256 entries: each index is drawn modulo the palette size and stored in one byte.
    Case(int32_t width, int32_t height, int32_t entries, uint32_t seed)
        : w(width), h(height), src(size_t(w * 4 + 8) * h), idx(size_t(w + 3) * h) {
        std::mt19937 rng(seed);
        for (int32_t i = 0; i < entries; ++i)
            pal.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0});
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Mostly near the entry the pixel is given, sometimes far, sometimes exact.
                const uint8_t i = uint8_t(rng() % pal.size());
                const RgbQuad& e = pal[i];
                // A quarter of the pixels may move by up to 255 a channel, a quarter stay exact (a
                // third of the rest) and half move by up to 12. For 12 the draw is 0 to 24, less
                // 12, so -12 to 12 before clamping.
                const int32_t spread = rng() % 4 == 0 ? 255 : rng() % 3 == 0 ? 0 : 12;
                auto near = [&](uint8_t v) {
                    return uint8_t(std::clamp(
                        int32_t(v) + int32_t(rng() % (2 * spread + 1)) - spread, 0, 255));
                };
                uint8_t* p = source().row(y)[x];
                p[0] = near(e.b);
                p[1] = near(e.g);
                p[2] = near(e.r);
                // Random, and left out of the reference file, so a measurement that counted this
                // byte would disagree with the script.
                p[3] = uint8_t(rng());
                indices().row(y)[x] = i;
            }
    }
    PixelView32 source() { return {src.data(), ptrdiff_t(w) * 4 + 8, w, h}; }
    PixelView8 indices() { return {idx.data(), ptrdiff_t(w) + 3, w, h}; }
};

struct Reference {
    double psnr = 0.0, deltaE = 0.0;
};

// The file holds width and height as 4 little-endian bytes each, the pixels as r, g, b, one index
// byte a pixel, then the palette as r, g, b up to the end, with no entry count. For 37 x 23 and 7
// entries that is 8 + 2553 + 851 + 21 = 3433 bytes.
Reference RunReference(Case& c) {
    std::string raw(8, '\0');
    for (int i = 0; i < 4; ++i) {
        raw[size_t(i)] = char(uint32_t(c.w) >> (8 * i));
        raw[size_t(4 + i)] = char(uint32_t(c.h) >> (8 * i));
    }
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            const uint8_t* p = c.source().row(y)[x];
            raw += {char(p[2]), char(p[1]), char(p[0])};
        }
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) raw += char(c.indices().row(y)[x]);
    for (const RgbQuad& e : c.pal) raw += {char(e.r), char(e.g), char(e.b)};
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(dir.File("case.raw"), std::ios::binary) << raw;
    std::string out;
    EXPECT_TRUE(RunSupportScript("quality_reference.py", {dir.File("case.raw")}, &out)) << out;
    Reference r;
    std::istringstream in(out);
    std::string key, value;
    while (in >> key >> value) {
        // Any key other than psnr lands in deltaE, so the script may print only these two pairs.
        const double v = value == "inf" ? INFINITY : std::stod(value);
        (key == "psnr" ? r.psnr : r.deltaE) = v;
    }
    return r;
}

// Against numpy's direct formula and scikit-image's rgb2lab and deltaE_ciede2000, on a small
// picture mixing near, far and exact colours; and an exact copy, whose PSNR is infinite.
TEST(QualityFigures, MatchesNumpyAndScikitImage) {
    for (int32_t entries : {1, 7, 256}) {
        SCOPED_TRACE(entries);
        Case c(37, 23, entries, uint32_t(entries));
        const Reference ref = RunReference(c);
        Result<QualityFigures> f = MeasureQuality(c.source(), c.indices(), c.pal, 2);
        ASSERT_TRUE(f.ok()) << f.status.message();
        EXPECT_NEAR(f.value.psnr, ref.psnr, 1e-9);
        EXPECT_NEAR(f.value.meanDeltaE00, ref.deltaE, 1e-6);
        EXPECT_EQ(f.value.deltaESamples, 37 * 23);
    }

    Case same(19, 11, 50, 4);
    for (int32_t y = 0; y < same.h; ++y)
        for (int32_t x = 0; x < same.w; ++x) {
            const RgbQuad& e = same.pal[same.indices().row(y)[x]];
            uint8_t* p = same.source().row(y)[x];
            p[0] = e.b, p[1] = e.g, p[2] = e.r;
        }
    const Reference ref = RunReference(same);
    Result<QualityFigures> f = MeasureQuality(same.source(), same.indices(), same.pal);
    ASSERT_TRUE(f.ok());
    // Infinity is tested with isinf, since the difference of two infinities is NaN and fits no
    // tolerance.
    EXPECT_TRUE(std::isinf(ref.psnr));
    EXPECT_TRUE(std::isinf(f.value.psnr) && f.value.psnr > 0);
    EXPECT_EQ(f.value.meanDeltaE00, 0.0);
}

// Sharma, Wu and Dalal's published test pairs (Lab, Lab, difference to four decimals).
TEST(Ciede2000, PublishedPairs) {
    struct Pair {
        LabColor x, y;
        double want;
    };
    const Pair pairs[] = {
        {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
        {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
        {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
        {{50.0, -1.0, 2.0}, {50.0, 0.0, 0.0}, 2.3669},
        {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0009}, 7.1792},
        {{50.0, -0.001, 2.49}, {50.0, 0.0009, -2.49}, 4.8045},
        {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
        {{50.0, 2.5, 0.0}, {61.0, -5.0, 29.0}, 22.8977},
        {{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030},
        {{50.0, 2.5, 0.0}, {58.0, 24.0, 15.0}, 19.4535},
        {{50.0, 2.5, 0.0}, {50.0, 3.1736, 0.5854}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const Pair& p : pairs) {
        // Half a unit of the fourth decimal, the rounding of the published values. Both orders are
        // tried because the difference must be symmetric.
        EXPECT_NEAR(DeltaE00(p.x, p.y), p.want, 5e-5) << p.want;
        EXPECT_NEAR(DeltaE00(p.y, p.x), p.want, 5e-5) << p.want;
    }
}

// The same figures on one thread and on two, to the last bit; on a picture above the sample
// budget, the mean is that of the odd-step lattice, computed here pixel by pixel.
TEST(QualityFigures, SameOnOneAndTwoThreadsAndSampledAsStated) {
    Case c(1100, 960, 200, 5);  // 1,056,000 pixels: above 2^18, so every third row and column
    // The loop below steps by a literal 3, so it only matches while this holds. It visits 367 x
    // 320 = 117,440 pixels.
    ASSERT_EQ(DeltaESampleStep(c.w, c.h), 3);
    Result<QualityFigures> one = MeasureQuality(c.source(), c.indices(), c.pal, 1);
    Result<QualityFigures> two = MeasureQuality(c.source(), c.indices(), c.pal, 2);
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(std::memcmp(&one.value.psnr, &two.value.psnr, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&one.value.meanDeltaE00, &two.value.meanDeltaE00, sizeof(double)), 0);

    const SrgbToLab lab;
    double sum = 0.0;
    int64_t n = 0;
    for (int32_t y = 0; y < c.h; y += 3)
        for (int32_t x = 0; x < c.w; x += 3) {
            const uint8_t* p = c.source().row(y)[x];
            const RgbQuad& e = c.pal[c.indices().row(y)[x]];
            sum += DeltaE00(lab(p[2], p[1], p[0]), lab(e.r, e.g, e.b));
            ++n;
        }
    EXPECT_EQ(one.value.deltaESamples, n);
    EXPECT_NEAR(one.value.meanDeltaE00, sum / double(n), 1e-9);
}

TEST(QualityFigures, SampleStepIsOddAndWithinBudget) {
    struct Size {
        int32_t w, h, step;
    };
    // 512 x 512 is exactly 2^18 and keeps step 1; one more column forces 3. The single row shows
    // that samples are counted per axis: step 15 would still take 279,621 of its 4,194,304 pixels,
    // step 17 takes 246,724.
    for (const Size s : {Size{512, 512, 1}, Size{513, 512, 3}, Size{6000, 4000, 11},
                         Size{1 << 22, 1, 17}, Size{1, 1, 1}, Size{20000, 20000, 41}}) {
        EXPECT_EQ(DeltaESampleStep(s.w, s.h), s.step) << s.w << "x" << s.h;
    }
}

TEST(QualityFigures, RefusesBadInput) {
    Case c(8, 6, 4, 9);
    Case other(8, 5, 4, 9);
    EXPECT_EQ(MeasureQuality(c.source(), other.indices(), c.pal).status.code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(MeasureQuality(c.source(), c.indices(), {}).status.code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(MeasureQuality(c.source(), c.indices(), c.pal, 0).status.code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(MeasureQuality({}, {}, c.pal).status.code(), ErrorCode::InvalidArgument);
    // Comes last because it spoils c: the calls above need valid indices so that each has a single
    // reason to be refused.
    c.indices().row(5)[7] = 4;  // one past the palette, in the last pixel
    EXPECT_EQ(MeasureQuality(c.source(), c.indices(), c.pal).status.code(),
              ErrorCode::InvalidArgument);
}

}  // namespace
