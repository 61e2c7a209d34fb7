#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "dither/DitherPictures.h"
#include "dither/ErrorDiffusion.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

namespace {

// The output of tests/support/dither_fs_reference.py, which diffuses in exact fractions: the
// indices, or with `demand` the sums per entry, as one list of numbers.
std::vector<int64_t> Reference(Picture32& src, const std::vector<RgbQuad>& pal, float strength,
                               bool serpentine, bool preserve, bool demand = false,
                               double limitPerSpacing = kCarryLimitPerSpacing) {
    // The program's bands, which only pictures taller than a band have.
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
    json << "], \"strength\": " << strength
         << ", \"serpentine\": " << (serpentine ? "true" : "false")
         << ", \"preserve\": " << (preserve ? "true" : "false")
         << ", \"limit_per_spacing\": " << limitPerSpacing
         << ", \"demand\": " << (demand ? "true" : "false")
         << ", \"band_rows\": " << kDiffusionBandRows << ", \"warm_rows\": " << kDiffusionWarmRows
         << "}";
    TempDir dir;
    const std::string path = dir.File("case.json");
    std::ofstream(path) << json.str();
    std::string out;
    EXPECT_TRUE(RunSupportScript("dither_fs_reference.py", {path}, &out)) << out;
    std::vector<int64_t> numbers;
    std::istringstream in(out);
    int64_t v;
    while (in >> v) numbers.push_back(v);
    return numbers;
}

std::vector<uint8_t> ReferenceIndices(Picture32& src, const std::vector<RgbQuad>& pal,
                                      float strength, bool serpentine, bool preserve) {
    const std::vector<int64_t> n = Reference(src, pal, strength, serpentine, preserve);
    return std::vector<uint8_t>(n.begin(), n.end());
}

constexpr bool kSerpentine = kDefaultDiffusionScan == DiffusionScan::Serpentine;

// A gradient picture and a palette of random colours with its map.
struct RandomCase {
    Picture32 src;
    std::vector<RgbQuad> pal;
    NearestColorMap map;
    RandomCase(int32_t w, int32_t h, uint32_t pictureSeed, uint32_t paletteSeed, int32_t entries)
        : src(GradientPicture(w, h, pictureSeed)), pal(RandomPalette(entries, paletteSeed)) {
        Result<NearestColorMap> built = NearestColorMap::Build(pal);
        EXPECT_TRUE(built.ok());
        map = std::move(built.value);
    }
};

std::vector<uint8_t> Indices(Picture8& dst) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < dst.height; ++y)
        for (int32_t x = 0; x < dst.width; ++x) v.push_back(dst.at(x, y));
    return v;
}

// The indices as the reference prints them.
std::vector<int64_t> WideIndices(Picture8& dst) {
    const std::vector<uint8_t> v = Indices(dst);
    return {v.begin(), v.end()};
}

// A few colours of a picture, and entries that cannot reach its corners, so that the clamp of
// the wanted colour matters; and exact palette colours for the preserve flag.
struct Golden {
    Picture32 src{9, 6};
    std::vector<RgbQuad> pal = {
        {20, 30, 40, 0}, {200, 180, 60, 0}, {90, 90, 90, 0}, {40, 220, 140, 0}, {250, 20, 200, 0}};
    Golden() {
        std::mt19937 rng(7);
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = 0; x < src.width; ++x) src.Set(x, y, RandomColor(rng));
        src.Set(0, 0, {255, 255, 255, 0});
        src.Set(8, 5, {0, 0, 0, 0});
        for (int32_t i = 0; i < 6; ++i) src.Set(2 + i % 4, i, pal[size_t(i % 5)]);
        src.Set(3, 3, pal[2]);
        src.Set(4, 3, pal[2]);
    }
};

TEST(FloydSteinberg, MatchesTheExactFractionReference) {
    Golden g;
    Result<NearestColorMap> map = NearestColorMap::Build(g.pal);
    ASSERT_TRUE(map.ok());
    for (float strength : {1.0f, 0.5f, 0.8f})
        for (DiffusionScan scan : {DiffusionScan::LeftToRight, DiffusionScan::Serpentine})
            for (bool preserve : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "strength " << strength << " serpentine "
                             << (scan == DiffusionScan::Serpentine) << " preserve " << preserve);
                Picture8 dst(g.src.width, g.src.height);
                ASSERT_TRUE(FloydSteinberg(g.src.view(), dst.view(), g.pal, map.value, strength,
                                           preserve, scan)
                                .ok());
                EXPECT_EQ(Indices(dst),
                          ReferenceIndices(g.src, g.pal, strength,
                                           scan == DiffusionScan::Serpentine, preserve));
                EXPECT_TRUE(dst.PaddingIntact());
            }
}

// A larger random case, where errors reach the clamps often and pile up over many rows.
TEST(FloydSteinberg, MatchesTheReferenceOnARandomPicture) {
    RandomCase c(31, 23, 5, 8, 12);
    Picture8 dst(c.src.width, c.src.height);
    ASSERT_TRUE(FloydSteinberg(c.src.view(), dst.view(), c.pal, c.map, 1.0f, false).ok());
    EXPECT_EQ(Indices(dst), ReferenceIndices(c.src, c.pal, 1.0f, kSerpentine, false));
}

// The random case again with the carried error unlimited: the limit is what makes the
// difference, and the demand of each entry is the reference's to the last 1/65536.
TEST(FloydSteinberg, LimitsTheCarriedErrorAndReportsEachEntrysDemand) {
    RandomCase c(31, 23, 5, 8, 12);
    Picture8 dst(c.src.width, c.src.height);
    ASSERT_TRUE(FloydSteinberg(c.src.view(), dst.view(), c.pal, c.map, 1.0f, false).ok());
    const std::vector<int64_t> unlimited =
        Reference(c.src, c.pal, 1.0f, kSerpentine, false, false, 1000.0);
    EXPECT_NE(WideIndices(dst), unlimited);
    ASSERT_TRUE(FloydSteinberg(c.src.view(), dst.view(), c.pal, c.map, 1.0f, false,
                               kDefaultDiffusionScan, 1000.0)
                    .ok());
    EXPECT_EQ(WideIndices(dst), unlimited);

    for (float strength : {1.0f, 0.6f}) {
        std::vector<int64_t> demand(c.pal.size() * 4, 0);
        ASSERT_TRUE(AddDiffusionDemand(c.src.view(), c.pal, c.map, strength, demand).ok());
        EXPECT_EQ(demand, Reference(c.src, c.pal, strength, kSerpentine, false, true)) << strength;
        // It adds: a second call doubles every sum.
        std::vector<int64_t> twice = demand;
        ASSERT_TRUE(AddDiffusionDemand(c.src.view(), c.pal, c.map, strength, twice).ok());
        for (size_t i = 0; i < demand.size(); ++i) EXPECT_EQ(twice[i], 2 * demand[i]);
    }
    std::vector<int64_t> wrongSize(c.pal.size() * 4 - 1, 0);
    EXPECT_EQ(AddDiffusionDemand(c.src.view(), c.pal, c.map, 1.0f, wrongSize).code(),
              ErrorCode::InvalidArgument);
}

// A picture taller than a band: the bands, each started a few rows early (two of them diffused
// side by side, the third alone), on one thread and on two, against the reference; at full and
// half strength, keeping exact colours or not; the demand over the bands too.
TEST(FloydSteinberg, DiffusesTallPicturesInBandsOnAnyNumberOfThreads) {
    RandomCase c(7, 2 * kDiffusionBandRows + 40, 11, 12, 6);
    // Some pixels of the palette's own colours, for the pixels kept as they are.
    for (int32_t y = 0; y < c.src.height; y += 3) c.src.Set(y % 7, y, c.pal[size_t(y) % 6]);
    for (const auto& [strength, preserve] : {std::pair{1.0f, false}, std::pair{0.5f, true}}) {
        const std::vector<int64_t> want = Reference(c.src, c.pal, strength, kSerpentine, preserve);
        for (int32_t threads : {1, 2}) {
            Picture8 dst(c.src.width, c.src.height);
            ASSERT_TRUE(FloydSteinberg(c.src.view(), dst.view(), c.pal, c.map, strength, preserve,
                                       kDefaultDiffusionScan, threads)
                            .ok());
            EXPECT_EQ(WideIndices(dst), want) << strength << " " << threads;
        }
    }
    for (int32_t threads : {1, 2}) {
        std::vector<int64_t> demand(c.pal.size() * 4, 0);
        ASSERT_TRUE(AddDiffusionDemand(c.src.view(), c.pal, c.map, 1.0f, demand, threads).ok());
        EXPECT_EQ(demand, Reference(c.src, c.pal, 1.0f, kSerpentine, false, true)) << threads;
    }
}

// Strength 0 carries nothing: the plain nearest mapping.
TEST(FloydSteinberg, ZeroStrengthIsTheNearestMapping) {
    Picture32 src = GradientPicture(64, 40, 9);
    const std::vector<RgbQuad> pal = RandomPalette(30, 10);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 diffused(src.width, src.height), plain(src.width, src.height);
    ASSERT_TRUE(FloydSteinberg(src.view(), diffused.view(), pal, map.value, 0.0f, false).ok());
    map.value.MapRows(src.view(), plain.view());
    EXPECT_EQ(diffused.bytes, plain.bytes);
}

// A flat colour halfway between two entries comes out as half of each: the error is carried.
TEST(FloydSteinberg, KeepsTheMeanOfAFlatArea) {
    Picture32 src(40, 40);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) src.Set(x, y, {96, 96, 96, 0});
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 dst(40, 40);
    ASSERT_TRUE(FloydSteinberg(src.view(), dst.view(), pal, map.value, 1.0f, false).ok());
    int32_t white = 0;
    for (uint8_t i : Indices(dst)) white += i;
    EXPECT_NEAR(white / 1600.0, 96 / 255.0, 0.01);
}

TEST(FloydSteinberg, RefusesBadArguments) {
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RgbQuad> other = {{0, 0, 0, 0}, {255, 255, 254, 0}};
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 src(5, 4);
    Picture8 dst(5, 4), small(5, 3);
    for (float s : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(FloydSteinberg(src.view(), dst.view(), pal, map.value, s, false).code(),
                  ErrorCode::InvalidArgument);
    EXPECT_EQ(FloydSteinberg(src.view(), small.view(), pal, map.value, 1.0f, false).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(FloydSteinberg(src.view(), dst.view(), other, map.value, 1.0f, false).code(),
              ErrorCode::InvalidArgument);
}

// Every kernel, the published names the reference script knows them by.
struct NamedKernel {
    DiffusionKernel kernel;
    const char* name;
};
constexpr NamedKernel kKernels[] = {
    {DiffusionKernel::FloydSteinberg, "floyd-steinberg"},
    {DiffusionKernel::Atkinson, "atkinson"},
    {DiffusionKernel::Burkes, "burkes"},
    {DiffusionKernel::JarvisJudiceNinke, "jarvis-judice-ninke"},
    {DiffusionKernel::Stucki, "stucki"},
    {DiffusionKernel::Sierra3, "sierra-3"},
    {DiffusionKernel::Sierra2, "sierra-2"},
    {DiffusionKernel::SierraLite, "sierra-lite"},
};

// The reference's indices for a kernel; limitPerSpacing below 0 lifts the limit.
std::vector<int64_t> KernelReference(Picture32& src, const std::vector<RgbQuad>& pal,
                                     const char* kernel, float strength, bool preserve,
                                     double limitPerSpacing) {
    std::ostringstream json;
    json << PictureJson(src, pal) << ", \"kernel\": \"" << kernel
         << "\", \"strength\": " << strength
         << ", \"serpentine\": true, \"preserve\": " << (preserve ? "true" : "false")
         << ", \"limit_per_spacing\": ";
    if (limitPerSpacing < 0)
        json << "null";
    else
        json << limitPerSpacing;
    json << ", \"band_rows\": " << kDiffusionBandRows << ", \"warm_rows\": " << kDiffusionWarmRows
         << "}";
    return RunReference("dither_fs_reference.py", json.str());
}

// Each kernel as published (the limit lifted) and with the limit, at full and partial strength,
// keeping exact colours or not, on the golden picture (whose corners the palette cannot reach)
// and a random one where errors pile up over many rows.
TEST(DiffusionKernels, MatchTheExactFractionReference) {
    Golden g;
    RandomCase c(23, 17, 5, 8, 12);
    Result<NearestColorMap> goldenMap = NearestColorMap::Build(g.pal);
    ASSERT_TRUE(goldenMap.ok());
    struct Case {
        Picture32* src;
        const std::vector<RgbQuad>* pal;
        const NearestColorMap* map;
        float strength;
        bool preserve;
        double limit;
    };
    const Case cases[] = {
        {&g.src, &g.pal, &goldenMap.value, 1.0f, false, kNoCarryLimit},
        {&g.src, &g.pal, &goldenMap.value, 0.6f, true, kCarryLimitPerSpacing},
        {&c.src, &c.pal, &c.map, 1.0f, false, kNoCarryLimit},
        {&c.src, &c.pal, &c.map, 1.0f, false, kCarryLimitPerSpacing},
        {&c.src, &c.pal, &c.map, 0.8f, true, kNoCarryLimit},
    };
    for (const NamedKernel& k : kKernels)
        for (const Case& t : cases) {
            SCOPED_TRACE(::testing::Message()
                         << k.name << " " << t.src->width << "x" << t.src->height << " strength "
                         << t.strength << " preserve " << t.preserve << " limit " << t.limit);
            Picture8 dst(t.src->width, t.src->height);
            ASSERT_TRUE(DiffuseErrors(t.src->view(), dst.view(), *t.pal, *t.map, k.kernel,
                                      t.strength, t.preserve, t.limit)
                            .ok());
            EXPECT_EQ(WideIndicesOf(dst),
                      KernelReference(*t.src, *t.pal, k.name, t.strength, t.preserve,
                                      t.limit == kNoCarryLimit ? -1.0 : t.limit));
            EXPECT_TRUE(dst.PaddingIntact());
        }
}

// A kernel reaching two rows down, on a picture of three bands: the same bands as
// Floyd-Steinberg's, on one thread and on two, the reference's bytes.
TEST(DiffusionKernels, DiffuseTallPicturesInBandsOnAnyNumberOfThreads) {
    RandomCase c(6, 2 * kDiffusionBandRows + 30, 13, 14, 7);
    for (int32_t y = 0; y < c.src.height; y += 5) c.src.Set(y % 6, y, c.pal[size_t(y) % 7]);
    for (const NamedKernel& k : {kKernels[4], kKernels[1]}) {
        const std::vector<int64_t> want =
            KernelReference(c.src, c.pal, k.name, 1.0f, false, kCarryLimitPerSpacing);
        for (int32_t threads : {1, 2}) {
            Picture8 dst(c.src.width, c.src.height);
            ASSERT_TRUE(DiffuseErrors(c.src.view(), dst.view(), c.pal, c.map, k.kernel, 1.0f, false,
                                      kCarryLimitPerSpacing, threads)
                            .ok());
            EXPECT_EQ(WideIndicesOf(dst), want) << k.name << " " << threads;
        }
    }
    // Large enough for the second thread to start: the same bytes.
    Picture32 big = GradientPicture(640, 3 * kDiffusionBandRows - 60, 3);
    const std::vector<RgbQuad> pal = RandomPalette(40, 4);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 one(big.width, big.height), two(big.width, big.height);
    ASSERT_TRUE(DiffuseErrors(big.view(), one.view(), pal, map.value,
                              DiffusionKernel::JarvisJudiceNinke, 1.0f, false)
                    .ok());
    ASSERT_TRUE(DiffuseErrors(big.view(), two.view(), pal, map.value,
                              DiffusionKernel::JarvisJudiceNinke, 1.0f, false,
                              kCarryLimitPerSpacing, 2)
                    .ok());
    EXPECT_EQ(one.bytes, two.bytes);
}

TEST(DiffusionKernels, RefuseBadArguments) {
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 src(5, 4);
    Picture8 dst(5, 4), small(5, 3);
    EXPECT_EQ(
        DiffuseErrors(src.view(), dst.view(), pal, map.value, DiffusionKernel::Stucki, 1.5f, false)
            .code(),
        ErrorCode::InvalidArgument);
    EXPECT_EQ(DiffuseErrors(src.view(), small.view(), pal, map.value, DiffusionKernel::Burkes, 1.0f,
                            false)
                  .code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(DiffuseErrors(src.view(), dst.view(), pal, map.value, DiffusionKernel::Atkinson, 1.0f,
                            false, -1.0)
                  .code(),
              ErrorCode::InvalidArgument);
}

// The reference's indices (or demand, then with `drift` the drift's sum and blocks) for the
// shaped diffusion.
std::vector<int64_t> ShapedReference(Picture32& src, const std::vector<RgbQuad>& pal,
                                     float strength, bool preserve, const DiffusionShape& shape,
                                     bool demand = false, bool drift = false) {
    std::ostringstream json;
    json << PictureJson(src, pal) << ", \"strength\": " << strength
         << ", \"serpentine\": true, \"preserve\": " << (preserve ? "true" : "false")
         << ", \"limit_per_spacing\": " << shape.limitPerSpacing
         << ", \"demand\": " << (demand ? "true" : "false")
         << ", \"drift\": " << (drift ? "true" : "false")
         << ", \"band_rows\": " << kDiffusionBandRows << ", \"warm_rows\": " << kDiffusionWarmRows
         << ", \"shape\": {\"calm\": " << shape.calm << ", \"busy\": " << shape.busy
         << ", \"busy_strength\": " << shape.busyStrength
         << ", \"still_exact\": " << (shape.stillExact ? "true" : "false") << "}}";
    return RunReference("dither_fs_reference.py", json.str());
}

// The demand exactly as the reference gives it; the drift's blocks too, and its sum within one
// unit (1/65536) a block, the rounding of two floating-point computations of the same figure.
void ExpectDemandAndDrift(const std::vector<int64_t>& demand, const DiffusionDrift& drift,
                          const std::vector<int64_t>& want) {
    ASSERT_EQ(want.size(), demand.size() + 2);
    EXPECT_EQ(demand, std::vector<int64_t>(want.begin(), want.end() - 2));
    EXPECT_EQ(drift.blocks, want.back());
    EXPECT_GT(drift.sum, 0);
    EXPECT_NEAR(double(drift.sum), double(want[want.size() - 2]), double(drift.blocks));
}

// A picture like a screenshot: flat areas of the palette's own colours and of colours between
// its entries, a smooth ramp, hard edges and a noisy patch.
Picture32 ScreenLikePicture(int32_t w, int32_t h, const std::vector<RgbQuad>& pal) {
    Picture32 p(w, h);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            RgbQuad c = pal[0];
            if (x < w / 3)
                c = y % 9 < 5 ? pal[1] : RgbQuad{70, 80, 90, 0};  // exact and between entries
            else if (x < 2 * w / 3)
                c = {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 128, 0};  // the ramp
            else if (y < h / 2)
                c = RandomColor(rng);               // busy
            if ((x + 2 * y) % 13 == 0) c = pal[2];  // thin lines: edges
            p.Set(x, y, c);
        }
    return p;
}

// The shaped diffusion against the reference: a golden picture, a screen-like one, at full and
// partial strength, keeping exact colours or not, with and without the still exact pixels; and
// the demand the palette adaptation reads.
TEST(ShapedFloydSteinberg, MatchesTheExactFractionReference) {
    Golden g;
    const std::vector<RgbQuad> pal = RandomPalette(10, 21);
    Picture32 screen = ScreenLikePicture(27, 19, pal);
    Result<NearestColorMap> goldenMap = NearestColorMap::Build(g.pal);
    Result<NearestColorMap> screenMap = NearestColorMap::Build(pal);
    ASSERT_TRUE(goldenMap.ok() && screenMap.ok());
    DiffusionShape loose;
    loose.stillExact = false;
    loose.calm = 0.1;
    loose.busy = 0.9;
    loose.busyStrength = 0.3;
    DiffusionShape halfBusy;
    halfBusy.busyStrength = 0.5;
    struct Case {
        Picture32* src;
        const std::vector<RgbQuad>* pal;
        const NearestColorMap* map;
        float strength;
        bool preserve;
        DiffusionShape shape;
    };
    const Case cases[] = {
        {&g.src, &g.pal, &goldenMap.value, 1.0f, false, DiffusionShape{}},
        {&g.src, &g.pal, &goldenMap.value, 0.6f, true, loose},
        {&screen, &pal, &screenMap.value, 1.0f, false, DiffusionShape{}},
        {&screen, &pal, &screenMap.value, 0.7f, false, halfBusy},
        {&screen, &pal, &screenMap.value, 1.0f, true, loose},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message()
                     << t.src->width << "x" << t.src->height << " strength " << t.strength
                     << " preserve " << t.preserve << " still exact " << t.shape.stillExact);
        Picture8 dst(t.src->width, t.src->height);
        ASSERT_TRUE(FloydSteinberg(t.src->view(), dst.view(), *t.pal, *t.map, t.strength,
                                   t.preserve, t.shape)
                        .ok());
        EXPECT_EQ(WideIndicesOf(dst),
                  ShapedReference(*t.src, *t.pal, t.strength, t.preserve, t.shape));
        EXPECT_TRUE(dst.PaddingIntact());
    }
    const DiffusionShape shape;
    std::vector<int64_t> demand(pal.size() * 4, 0);
    DiffusionDrift drift;
    ASSERT_TRUE(
        AddDiffusionDemand(screen.view(), pal, screenMap.value, 1.0f, demand, 1, &shape, &drift)
            .ok());
    ExpectDemandAndDrift(demand, drift,
                         ShapedReference(screen, pal, 1.0f, false, shape, true, true));

    // Stillness is of the colour alone: the reserved byte (0x5A above) changes nothing.
    std::mt19937 rng(5);
    for (int32_t y = 0; y < screen.height; ++y)
        for (int32_t x = 0; x < screen.width; ++x) screen.at(x, y)[3] = uint8_t(rng());
    Picture8 dst(screen.width, screen.height), again(screen.width, screen.height);
    ASSERT_TRUE(
        FloydSteinberg(screen.view(), dst.view(), pal, screenMap.value, 1.0f, false, shape).ok());
    EXPECT_EQ(WideIndicesOf(dst), ShapedReference(screen, pal, 1.0f, false, shape));
}

// Taller than a band, shaped by activity and by the default shape (only the still exact pixels
// told apart): the same indices, demand and drift on one thread and two, and the reference's.
TEST(ShapedFloydSteinberg, DiffusesTallPicturesInBandsOnAnyNumberOfThreads) {
    const std::vector<RgbQuad> pal = RandomPalette(8, 5);
    Picture32 src = ScreenLikePicture(9, 2 * kDiffusionBandRows + 30, pal);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    DiffusionShape halfBusy;
    halfBusy.busyStrength = 0.5;
    for (const DiffusionShape& shape : {halfBusy, DiffusionShape{}}) {
        SCOPED_TRACE(shape.busyStrength);
        const std::vector<int64_t> want = ShapedReference(src, pal, 1.0f, false, shape);
        const std::vector<int64_t> wantDemand =
            ShapedReference(src, pal, 1.0f, false, shape, true, true);
        DiffusionDrift first;
        for (int32_t threads : {1, 2}) {
            Picture8 dst(src.width, src.height);
            ASSERT_TRUE(
                FloydSteinberg(src.view(), dst.view(), pal, map.value, 1.0f, false, shape, threads)
                    .ok());
            EXPECT_EQ(WideIndicesOf(dst), want) << threads;
            std::vector<int64_t> demand(pal.size() * 4, 0);
            DiffusionDrift drift;
            ASSERT_TRUE(AddDiffusionDemand(src.view(), pal, map.value, 1.0f, demand, threads,
                                           &shape, &drift)
                            .ok());
            ExpectDemandAndDrift(demand, drift, wantDemand);
            if (threads == 1) first = drift;
            EXPECT_EQ(drift.sum, first.sum) << threads;
        }
    }
}

// What the shape is for: a flat area of an entry's colour (with another entry close by) below one
// dithered between two entries
// stays exact past its first row (the plain diffusion speckles it with the error that crosses
// over), the area between entries keeps its mean, and a smooth ramp is still diffused (its
// indices differ from the plain nearest mapping's).
TEST(ShapedFloydSteinberg, LeavesFlatExactAreasAloneAndStillDithersSmoothOnes) {
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0},     {255, 255, 255, 0}, {200, 40, 40, 0},
                                      {60, 60, 200, 0}, {128, 128, 128, 0}, {136, 136, 136, 0}};
    Picture32 src(64, 48);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const uint8_t v = uint8_t(x * 4 - 100);
            src.Set(x, y,
                    x >= 32  ? RgbQuad{v, v, v, 0}
                    : y < 16 ? RgbQuad{160, 160, 160, 0}
                             : pal[4]);
        }
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 shaped(src.width, src.height), plain(src.width, src.height),
        nearest(src.width, src.height);
    ASSERT_TRUE(
        FloydSteinberg(src.view(), shaped.view(), pal, map.value, 1.0f, false, DiffusionShape{})
            .ok());
    ASSERT_TRUE(FloydSteinberg(src.view(), plain.view(), pal, map.value, 1.0f, false).ok());
    map.value.MapRows(src.view(), nearest.view());
    int32_t speckledShaped = 0, speckledPlain = 0, rampDiffers = 0;
    double between = 0;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            if (x < 31 && y > 16) {
                speckledShaped += shaped.at(x, y) != 4;
                speckledPlain += plain.at(x, y) != 4;
            }
            if (x >= 32) rampDiffers += shaped.at(x, y) != nearest.at(x, y);
            if (x < 32 && y < 16) between += pal[shaped.at(x, y)].r;
        }
    EXPECT_EQ(speckledShaped, 0);
    EXPECT_GT(speckledPlain, 5);
    EXPECT_GT(rampDiffers, 100) << rampDiffers;
    EXPECT_NEAR(between / (32 * 16), 160.0, 6.0);
}

// The table: full strength where calm, the busy strength where busy, falling in between, and
// the strength asked for on top.
TEST(ShapedFloydSteinberg, StrengthFollowsActivityAndTheStrengthAskedFor) {
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {64, 64, 64, 0}, {128, 128, 128, 0}};
    DiffusionShape shape;  // spacing: 64 * sqrt(3)
    shape.calm = 0.1;
    shape.busy = 0.5;
    shape.busyStrength = 0.25;
    const std::array<int32_t, 256> full = ShapedStrengths(pal, 1.0f, shape);
    const std::array<int32_t, 256> half = ShapedStrengths(pal, 0.5f, shape);
    EXPECT_EQ(full[0], 256);
    EXPECT_EQ(full[11], 256);  // 11 <= 0.1 x 110.85
    EXPECT_EQ(full[56], 64);   // 56 >= 0.5 x 110.85
    EXPECT_EQ(full[255], 64);
    EXPECT_EQ(half[0], 128);
    EXPECT_EQ(half[255], 32);
    for (int32_t a = 12; a < 56; ++a) {
        EXPECT_LE(full[size_t(a)], full[size_t(a) - 1]) << a;
        EXPECT_GT(full[size_t(a)], 64) << a;
    }
}

}  // namespace
