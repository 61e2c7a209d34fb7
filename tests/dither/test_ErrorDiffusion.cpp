#include <gtest/gtest.h>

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

}  // namespace
