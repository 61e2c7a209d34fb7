// Reductions as values: the same bytes on any thread, side by side with other reductions, and
// the combinations refused before any work.
#include "reduce/Reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// A picture with smooth gradients, edges and noise, so that every loop and table is used.
void FillPicture(cDIB& d, int32_t w, int32_t h, uint32_t seed) {
    // An ASSERT here leaves just this helper, not the test that called it.
    ASSERT_TRUE(d.Create(w, h, 32));
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y) {
        // Rows are reached through the scanline size, and the product is formed in ptrdiff_t so
        // that it cannot overflow 32 bits.
        uint8_t* row = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) {
            // Ranges from -12 to 11 and is added to both blue and green. Without the clamp, 0 - 5
            // would wrap to 251 at the dark edge.
            const int noise = int(rng() % 24) - 12;
            row[4 * x + 0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            row[4 * x + 1] = uint8_t(std::clamp(y * 255 / h + noise, 0, 255));
            // Red is a checkerboard of 16 x 16 squares without noise, which supplies the hard
            // edges.
            row[4 * x + 2] = uint8_t(((x / 16 + y / 16) % 2) ? 200 : 40);
        }
    }
}

// A reduction's output copied out by value, so it outlives the Reduction and two runs compare with
// a single ==.
struct Bytes {
    std::vector<uint8_t> pixels, table;
    int32_t entries = 0;
    bool operator==(const Bytes&) const = default;
};

Bytes ReduceBytes(const cDIB& source, const ReductionSettings& s) {
    Result<Reduction> r = Reduce(source, s);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed reduction yields empty Bytes; two of those compare equal, but the test has already
    // been marked as failed here.
    EXPECT_TRUE(r.ok()) << r.status.message();
    Bytes b;
    if (!r.ok()) return b;
    const cDIB& out = *r.value.result;
    b.pixels.assign(out.lpBits(), out.lpBits() + size_t(out.Size()));
    // Copies 1024 bytes, 256 entries of four, whatever Entries() says, so the part of the table
    // beyond the entries in use has to be reproducible too.
    b.table.assign(r.value.palette->lpPalette(), r.value.palette->lpPalette() + 1024);
    b.entries = r.value.palette->Entries();
    return b;
}

ReductionSettings HalftoneOrdered() {
    ReductionSettings s;
    s.palette = PaletteMethod::Halftone;
    s.halftoneLevels = 5;
    s.dither = DitherMethod::Ordered;
    return s;
}

ReductionSettings OptimalPlain() {
    ReductionSettings s;
    s.palette = PaletteMethod::Optimal;
    s.colors = 64;
    return s;
}

TEST(Reduce, TwoReductionsSideBySideGiveTheBytesOfOneAfterAnother) {
    // Large enough that each remap splits into two bands of its own (four threads at once).
    cDIB a, b;
    FillPicture(a, 1200, 900, 1);
    FillPicture(b, 1000, 1100, 2);
    // Jobs hold pointers, so both pictures must outlive the threads. The refined job added below
    // reads picture a as well, so two reductions share one source at the same time.
    std::vector<std::pair<const cDIB*, ReductionSettings>> jobs = {{&a, HalftoneOrdered()},
                                                                   {&b, OptimalPlain()}};
    ReductionSettings refined;
    refined.palette = PaletteMethod::Refined;
    refined.colors = 32;
    refined.dither = DitherMethod::FloydSteinberg;
    refined.measure = true;
    jobs.push_back({&a, refined});
    // The reference results are made one after another, before any of the test's own threads
    // start.
    std::vector<Bytes> expected;
    for (const auto& [picture, settings] : jobs)
        expected.push_back(ReduceBytes(*picture, settings));
    // If the first two jobs gave equal bytes, a mix-up between them would go unnoticed.
    ASSERT_NE(expected[0], expected[1]);

    // Repeated because a clash between threads depends on timing and may not show in a single
    // round.
    for (int round = 0; round < 8; ++round) {
        std::vector<Bytes> got(jobs.size());
        std::vector<std::thread> threads;
        // The index is captured by value since the loop goes on changing it while threads run.
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
        for (size_t i = 0; i < jobs.size(); ++i)
            threads.emplace_back([&, i] { got[i] = ReduceBytes(*jobs[i].first, jobs[i].second); });
        // All threads must be joined before the results are read, and a joinable std::thread that
        // is destroyed ends the program.
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < jobs.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << round << " " << i;
    }
}

TEST(Reduce, BytesDoNotDependOnTheThreadCount) {
    cDIB a;
    FillPicture(a, 900, 700, 3);
    for (DitherMethod d :
         {DitherMethod::None, DitherMethod::BlueNoise, DitherMethod::FloydSteinberg}) {
        ReductionSettings s;
        s.palette = PaletteMethod::Refined;
        s.colors = 48;
        s.dither = d;
        s.threads = 1;
        // The single-thread run is the reference; the second run differs in the thread count
        // alone.
        const Bytes one = ReduceBytes(a, s);
        s.threads = 2;
        EXPECT_EQ(ReduceBytes(a, s), one);
    }
}

// The palettes and dithers beside the first ones: each on one thread and on two, the same bytes;
// every dither on the refined palette, every palette with pattern and a three-row kernel, a
// kernel as published.
TEST(Reduce, NewPalettesAndDithersDoNotDependOnTheThreadCount) {
    cDIB a;
    FillPicture(a, 900, 700, 6);
    using D = DitherMethod;
    using P = PaletteMethod;
    std::vector<ReductionSettings> cases;
    for (D d : {D::Atkinson, D::Burkes, D::JarvisJudiceNinke, D::Stucki, D::Sierra3, D::Sierra2,
                D::SierraLite, D::Riemersma, D::Pattern}) {
        ReductionSettings s;
        s.palette = P::Refined;
        s.colors = 40;
        s.dither = d;
        cases.push_back(s);
    }
    for (P p : {P::MedianCut, P::Wu, P::NeuQuant, P::Halftone})
        for (D d : {D::Pattern, D::Stucki}) {
            ReductionSettings s;
            s.palette = p;
            s.colors = 64;
            s.dither = d;
            cases.push_back(s);
        }
    // The last case pushed is the halftone palette with Stucki, so this is the kernel that runs
    // without the error limit.
    cases.back().errorLimit = false;
    // Taken by reference since the thread count is changed in place between the two runs.
    for (ReductionSettings& s : cases) {
        s.threads = 1;
        const Bytes one = ReduceBytes(a, s);
        s.threads = 2;
        EXPECT_EQ(ReduceBytes(a, s), one) << int(s.palette) << " " << int(s.dither);
    }
}

// Under the perceptual distance: every palette (the classic ones leave their classic path) maps
// each pixel to its nearest entry by that distance, written out here from its definition; and
// the refined palette and the dithers give the same bytes on one and two threads.
TEST(Reduce, PerceptualDistanceMapsEveryPixelToItsNearestEntryOnAnyThreads) {
    cDIB a;
    FillPicture(a, 61, 47, 9);
    // Maps a channel value to a whole-number coordinate: weight times 2000 times (v / 255) to the
    // power 1.2. Value 255 becomes 1400 for red, 2000 for green and 1200 for blue. Working in
    // integers makes ties exact, so the choice of entry below is well defined.
    auto axis = [](double w, uint8_t v) {
        return int64_t(std::lround(w * 2000.0 * std::pow(v / 255.0, 1.2)));
    };
    using P = PaletteMethod;
    for (P p : {P::Halftone, P::Optimal, P::Refined, P::Given, P::Wu}) {
        // Fields for several palette methods are filled in together, so that one loop body serves
        // them all.
        ReductionSettings s;
        s.palette = p;
        s.halftoneLevels = 4;
        s.colors = 32;
        s.given = {
            {0, 0, 0, 0}, {30, 30, 30, 0}, {90, 90, 90, 0}, {0, 0, 255, 0}, {40, 200, 90, 0}};
        s.distance = ColorDistance::Perceptual;
        Result<Reduction> r = Reduce(a, s);
        ASSERT_TRUE(r.ok()) << r.status.message();
        EXPECT_FALSE(IsClassicPath(r.value.settings));
        const cPal8bpp& pal = *r.value.palette;
        for (int32_t y = 0; y < a.Height(); ++y)
            for (int32_t x = 0; x < a.Width(); ++x) {
                // Pixels are stored blue, green, red, so q[2] pairs with the red weight and q[0]
                // with the blue one.
                const uint8_t* q = a.lpBits() + y * a.BytesPerScanline() + 4 * x;
                int64_t bestD = INT64_MAX;
                int best = 0;
                for (int i = 0; i < pal.Entries(); ++i) {
                    const int64_t dr = axis(0.7, q[2]) - axis(0.7, pal.rgbR(uint8_t(i)));
                    const int64_t dg = axis(1.0, q[1]) - axis(1.0, pal.rgbG(uint8_t(i)));
                    const int64_t db = axis(0.6, q[0]) - axis(0.6, pal.rgbB(uint8_t(i)));
                    const int64_t d = dr * dr + dg * dg + db * db;
                    // The strict comparison keeps the lowest index on a tie, and the reduction has
                    // to settle ties the same way to pass.
                    if (d < bestD) bestD = d, best = i;
                }
                ASSERT_EQ(r.value.result->lpBits()[y * r.value.result->BytesPerScanline() + x],
                          best)
                    << int(p) << " " << x << "," << y;
            }
    }

    cDIB big;
    FillPicture(big, 700, 600, 10);
    using D = DitherMethod;
    for (D d : {D::None, D::FloydSteinberg, D::BlueNoise, D::Stucki}) {
        ReductionSettings s;
        s.palette = P::Refined;
        s.colors = 48;
        s.dither = d;
        s.distance = ColorDistance::Perceptual;
        s.threads = 1;
        const Bytes one = ReduceBytes(big, s);
        s.threads = 2;
        EXPECT_EQ(ReduceBytes(big, s), one) << int(d);
        // Shows that the distance setting really reaches the palette builder: with all else
        // unchanged, the table must come out different.
        s.distance = ColorDistance::Rgb;
        EXPECT_NE(ReduceBytes(big, s).table, one.table) << int(d);
    }
}

// A picture of 200 colours asked for 256 comes back exact: its palette is its own colours, the
// palette made for diffusion stays so, and blue noise keeps them when asked to.
TEST(Reduce, RefinedPaletteOfFewerColoursIsLosslessWithEveryDither) {
    cDIB a;
    ASSERT_TRUE(a.Create(97, 61, 32));
    std::mt19937 rng(5);
    std::vector<uint32_t> colours(200);
    // The mask leaves three colour bytes. A colour drawn twice would only lower the number of
    // distinct ones, which does no harm here.
    for (uint32_t& c : colours) c = rng() & 0xFFFFFF;
    for (int32_t y = 0; y < a.Height(); ++y) {
        uint8_t* row = a.lpBits() + ptrdiff_t(y) * a.BytesPerScanline();
        for (int32_t x = 0; x < a.Width(); ++x) {
            const uint32_t c = colours[size_t(x * 13 + y * 7) % colours.size()];
            std::memcpy(row + 4 * x, &c, 4);
            row[4 * x + 3] = 0;
        }
    }
    for (DitherMethod d :
         {DitherMethod::None, DitherMethod::BlueNoise, DitherMethod::FloydSteinberg}) {
        // The colour count stays at its default, which must be no smaller than the picture's
        // number of colours for the result to be exact.
        ReductionSettings s;
        s.palette = PaletteMethod::Refined;
        s.dither = d;
        s.preserveExactColors = d == DitherMethod::BlueNoise;
        s.measure = true;
        Result<Reduction> r = Reduce(a, s);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.value.quality.has_value());
        EXPECT_EQ(r.value.quality->meanDeltaE00, 0.0) << int(d);
        // PSNR divides by the mean squared error, so an exact copy gives infinity.
        EXPECT_TRUE(std::isinf(r.value.quality->psnr)) << int(d);
    }
}

TEST(Reduce, RefusesWhatCannotBeReduced) {
    struct Case {
        const char* what;
        ReductionSettings settings;
    };
    // Slots without a base keep default settings. The others start from settings that reduce
    // properly elsewhere in these tests and change what the label names, so the refusal can be
    // traced to it. Another case needs a larger count here.
    std::vector<Case> cases(10);
    cases[0] = {"halftone levels 7", HalftoneOrdered()};
    cases[0].settings.halftoneLevels = 7;
    cases[1] = {"optimal 7 colours", OptimalPlain()};
    cases[1].settings.colors = 7;
    cases[2].what = "refined with the ordered dither";
    cases[2].settings.palette = PaletteMethod::Refined;
    cases[2].settings.dither = DitherMethod::Ordered;
    cases[3].what = "an empty given palette";
    cases[3].settings.palette = PaletteMethod::Given;
    cases[4].what = "strength above 1";
    cases[4].settings.dither = DitherMethod::FloydSteinberg;
    cases[4].settings.ditherStrength = 1.5f;
    cases[5] = {"refined 300 colours", OptimalPlain()};
    cases[5].settings.palette = PaletteMethod::Refined;
    cases[5].settings.colors = 300;
    cases[6] = {"median cut 257 colours", OptimalPlain()};
    cases[6].settings.palette = PaletteMethod::MedianCut;
    cases[6].settings.colors = 257;
    cases[7] = {"Wu 1 colour", OptimalPlain()};
    cases[7].settings.palette = PaletteMethod::Wu;
    cases[7].settings.colors = 1;
    cases[8] = {"NeuQuant sampling factor 0", OptimalPlain()};
    cases[8].settings.palette = PaletteMethod::NeuQuant;
    cases[8].settings.neuquantSample = 0;
    cases[9] = {"a file's palette with the ordered dither", HalftoneOrdered()};
    cases[9].settings.palette = PaletteMethod::Given;
    // Three entries make the given palette non-empty, so this refusal cannot come from the check
    // that case 3 exercises.
    cases[9].settings.given.assign(3, RgbQuad{1, 2, 3, 0});
    cDIB a;
    FillPicture(a, 8, 8, 4);
    for (const Case& c : cases) {
        // Checked twice: the settings check alone must name the error, and Reduce must refuse the
        // same settings even with a usable picture.
        EXPECT_EQ(CheckSettings(c.settings).code(), ErrorCode::InvalidArgument) << c.what;
        EXPECT_FALSE(Reduce(a, c.settings).ok()) << c.what;
    }
    // Here the settings are fine and the source is at fault: it has 8 bits per pixel instead of
    // 32.
    cDIB eight;
    ASSERT_TRUE(eight.Create(4, 4, 8));
    EXPECT_EQ(Reduce(eight, OptimalPlain()).status.code(), ErrorCode::InvalidArgument);
}

TEST(Reduce, GivenPaletteMapsEveryPixelToItsNearestEntry) {
    cDIB a;
    FillPicture(a, 37, 23, 5);
    ReductionSettings s;
    s.palette = PaletteMethod::Given;
    // Entries 2 and 3 are equal on purpose. Both are always equally far from a pixel, so the lower
    // index, 2, has to win.
    s.given = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}, {40, 200, 90, 0}};
    s.measure = true;
    Result<Reduction> r = Reduce(a, s);
    ASSERT_TRUE(r.ok()) << r.status.message();
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x) {
            const uint8_t* p = a.lpBits() + y * a.BytesPerScanline() + 4 * x;
            // The start value 1 << 30 is above the largest possible distance, 3 * 255 * 255 =
            // 195075, so the first entry always replaces it.
            int best = 0, bestD = 1 << 30;
            for (int i = 0; i < int(s.given.size()); ++i) {
                const RgbQuad& q = s.given[size_t(i)];
                const int d = (p[0] - q.b) * (p[0] - q.b) + (p[1] - q.g) * (p[1] - q.g) +
                              (p[2] - q.r) * (p[2] - q.r);
                if (d < bestD) bestD = d, best = i;
            }
            ASSERT_EQ(r.value.result->lpBits()[y * r.value.result->BytesPerScanline() + x], best)
                << x << "," << y;
        }
    ASSERT_TRUE(r.value.quality);
    EXPECT_GT(r.value.quality->psnr, 0.0);
    EXPECT_LE(r.value.ColorsUsed(), 4);  // the duplicate entry can never be chosen
}

}  // namespace
