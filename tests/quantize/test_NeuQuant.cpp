#include <gtest/gtest.h>

#include <cmath>

#include "quantize/NeuQuant.h"
#include "quantize/QuantizeTestSupport.h"

namespace {

int32_t Distance2(const RgbQuad& e, int32_t r, int32_t g, int32_t b) {
    return (e.r - r) * (e.r - r) + (e.g - g) * (e.g - g) + (e.b - b) * (e.b - b);
}

// Eight well-separated clusters of noisy colours, eight neurons: each cluster's centre ends with
// an entry close to it, at every sampling factor, given a sample of some thousands of pixels (on
// fewer, a neuron left on the grey start may not win any before learning ends).
TEST(NeuQuant, LearnsSeparatedClusters) {
    const int32_t centres[8][3] = {{30, 30, 30},   {220, 40, 40},  {40, 220, 40},  {40, 40, 220},
                                   {220, 220, 40}, {40, 220, 220}, {220, 40, 220}, {210, 210, 210}};
    TestPicture pic(480, 400);
    TestRandom rnd(5);
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.width; ++x) {
            const int32_t* c = centres[(x / 60 + y / 100 * 3) % 8];
            pic.Set(x, y, uint8_t(c[0] + rnd.Below(9) - 4), uint8_t(c[1] + rnd.Below(9) - 4),
                    uint8_t(c[2] + rnd.Below(9) - 4));
        }
    for (int32_t sample : {1, 10, 30}) {
        Result<std::vector<RgbQuad>> built = BuildNeuQuantPalette(pic.view(), 8, sample);
        ASSERT_TRUE(built.ok());
        ASSERT_EQ(built.value.size(), 8u);
        for (const auto& c : centres) {
            int32_t best = INT32_MAX;
            for (const RgbQuad& e : built.value)
                best = std::min(best, Distance2(e, c[0], c[1], c[2]));
            EXPECT_LT(best, 20 * 20) << sample << " " << c[0] << "," << c[1] << "," << c[2];
        }
    }
}

// On a photo-like picture the mean squared error of the nearest mapping (by a search of every
// entry) is far below that of the network's start, an even grey ramp of as many entries. And the
// same palette on every run.
TEST(NeuQuant, BeatsItsStartAndIsDeterministic) {
    TestPicture pic = PhotoLike(90, 70, 4);
    auto mse = [&](const std::vector<RgbQuad>& pal) {
        double sum = 0;
        for (int32_t y = 0; y < pic.height; ++y)
            for (int32_t x = 0; x < pic.width; ++x) {
                const uint8_t* p = pic.view().row(y)[x];
                int32_t best = INT32_MAX;
                for (const RgbQuad& e : pal) best = std::min(best, Distance2(e, p[2], p[1], p[0]));
                sum += best;
            }
        return sum / (pic.width * pic.height);
    };
    std::vector<RgbQuad> ramp;
    for (int32_t i = 0; i < 32; ++i)
        ramp.push_back({uint8_t(i * 8), uint8_t(i * 8), uint8_t(i * 8), 0});
    Result<std::vector<RgbQuad>> a = BuildNeuQuantPalette(pic.view(), 32, 1);
    Result<std::vector<RgbQuad>> b = BuildNeuQuantPalette(pic.view(), 32, 1);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_LT(mse(a.value), mse(ramp) / 4);
    ASSERT_EQ(a.value.size(), b.value.size());
    for (size_t i = 0; i < a.value.size(); ++i)
        EXPECT_TRUE(a.value[i].r == b.value[i].r && a.value[i].g == b.value[i].g &&
                    a.value[i].b == b.value[i].b);
}

TEST(NeuQuant, KeepsFewColoursAndRefusesBadArguments) {
    TestPicture pic(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) pic.Set(x, y, uint8_t(x * 100), 7, uint8_t(y));
    Result<std::vector<RgbQuad>> built = BuildNeuQuantPalette(pic.view(), 16);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.value.size(), 6u);
    EXPECT_EQ(BuildNeuQuantPalette(pic.view(), 1).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildNeuQuantPalette(pic.view(), 16, 0).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildNeuQuantPalette(pic.view(), 16, 31).status.code(), ErrorCode::InvalidArgument);
}

}  // namespace
