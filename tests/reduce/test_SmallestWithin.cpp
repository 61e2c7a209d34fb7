// The smallest file within a perceived difference: the search against brute force over every
// candidate, with and without its shrunk estimate, and a target nothing meets.
//
// Brute force's choice is not always the search's: the search takes each dither's fewest colours
// that meet the target, and a tiny picture's sizes and figures are not monotonic in the colour
// count. The test holds the search to brute force's file within 10 %, and to its exact choice
// when the sizes are equal. Every candidate is a whole reduction, so both search the counts
// 2..48 only (the request's range), which keeps brute force to 141 reductions.
#include "reduce/SmallestWithin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A smooth two-way gradient with a soft disc and a little noise: bands without a dither, many
// more colours than any palette holds.
void FillPicture(cDIB& d, int32_t w, int32_t h) {
    ASSERT_TRUE(d.Create(w, h, 32));
    std::mt19937 rng(7);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            const double disc = std::exp(-(dx * dx + dy * dy) / (0.1 * w * w));
            const int noise = int(rng() % 7) - 3;
            row[4 * x + 0] = uint8_t(std::clamp(int(40 + 170.0 * x / w) + noise, 0, 255));
            row[4 * x + 1] = uint8_t(std::clamp(int(60 + 120.0 * y / h + 60 * disc), 0, 255));
            row[4 * x + 2] = uint8_t(std::clamp(int(200 - 150.0 * disc) + noise, 0, 255));
            row[4 * x + 3] = 0;
        }
    }
}

struct Candidate {
    int32_t colors;
    DitherMethod dither;
    double seen;
    int64_t bytes;
};

constexpr int32_t kMinColors = 2, kMaxColors = 48;

std::vector<Candidate> EveryCandidate(const cDIB& picture, FileFormat format) {
    std::vector<Candidate> all;
    for (const DitherMethod d : kSmallestWithinDithers) {
        for (int32_t n = kMinColors; n <= kMaxColors; ++n) {
            ReductionSettings s;
            s.palette = PaletteMethod::Refined;
            s.colors = n;
            s.dither = d;
            s.measure = true;
            Result<Reduction> r = Reduce(picture, s);
            EXPECT_TRUE(r.ok()) << r.status.message();
            if (!r.ok()) return all;
            Result<int64_t> bytes = EncodedLength(r.value, format);
            EXPECT_TRUE(bytes.ok());
            all.push_back({n, d, r.value.quality->perceivedDeltaE, bytes.value});
        }
    }
    return all;
}

// The smallest file within D; ties to the lower difference, fewer colours, the earlier dither.
const Candidate* BruteForce(const std::vector<Candidate>& all, double maxDifference) {
    const Candidate* best = nullptr;
    const auto rank = [](DitherMethod d) {
        return int(
            std::find(std::begin(kSmallestWithinDithers), std::end(kSmallestWithinDithers), d) -
            std::begin(kSmallestWithinDithers));
    };
    for (const Candidate& c : all) {
        if (c.seen > maxDifference) continue;
        if (!best || std::make_tuple(c.bytes, c.seen, c.colors, rank(c.dither)) <
                         std::make_tuple(best->bytes, best->seen, best->colors, rank(best->dither)))
            best = &c;
    }
    return best;
}

TEST(SmallestWithin, PicksWhatBruteForcePicks) {
    cDIB picture;
    FillPicture(picture, 24, 18);
    for (const FileFormat format : {FileFormat::Png}) {
        const std::vector<Candidate> all = EveryCandidate(picture, format);
        ASSERT_EQ(all.size(), 3u * size_t(kMaxColors - kMinColors + 1));
        // Targets that the diffused and the plain ways meet at a few and at many colours.
        std::vector<double> targets;
        for (const Candidate& c : all)
            if ((c.colors == 6 && c.dither == DitherMethod::FloydSteinberg) ||
                (c.colors == 16 && c.dither == DitherMethod::BlueNoise) ||
                (c.colors == 40 && c.dither == DitherMethod::None))
                targets.push_back(c.seen);
        for (const double target : targets) {
            const Candidate* expected = BruteForce(all, target);
            ASSERT_NE(expected, nullptr);
            // Searched directly, then through an estimate on a copy shrunk by 2.
            for (const int64_t estimatePixels : {int64_t(0), int64_t(150)}) {
                SmallestWithinRequest request;
                request.maxDifference = target;
                request.format = format;
                request.estimatePixels = estimatePixels;
                request.threads = estimatePixels ? 1 : 2;
                request.minColors = kMinColors;
                request.maxColors = kMaxColors;
                Result<SmallestWithinChoice> chosen = SmallestWithin(picture, request);
                ASSERT_TRUE(chosen.ok()) << chosen.status.message();
                const SmallestWithinChoice& c = chosen.value;
                SCOPED_TRACE(testing::Message()
                             << "target " << target << ", estimate below " << estimatePixels);
                EXPECT_TRUE(c.met);
                EXPECT_EQ(c.reduction.result->Width(), picture.Width());
                EXPECT_EQ(c.estimateReductions > 0, estimatePixels > 0);
                const auto same = std::find_if(all.begin(), all.end(), [&](const Candidate& x) {
                    return x.colors == c.settings.colors && x.dither == c.settings.dither;
                });
                ASSERT_NE(same, all.end());
                // The full-size figures of that candidate (the search sizes files only when it
                // compares them).
                Result<int64_t> bytes = EncodedLength(c.reduction, format);
                ASSERT_TRUE(bytes.ok());
                EXPECT_EQ(bytes.value, same->bytes);
                EXPECT_TRUE(c.bytes == 0 || c.bytes == same->bytes);
                EXPECT_DOUBLE_EQ(c.reduction.quality->perceivedDeltaE, same->seen);
                EXPECT_LE(same->seen, target);
                // Where the figures are not monotonic in the colour count, the search may miss
                // brute force's choice; by at most 10 % here.
                EXPECT_LE(double(bytes.value), 1.10 * double(expected->bytes))
                    << "brute force: refined " << expected->colors << " + "
                    << NameOf(expected->dither) << ", " << expected->bytes
                    << " bytes; chosen: refined " << c.settings.colors << " + "
                    << NameOf(c.settings.dither) << ", " << bytes.value << " bytes";
                if (bytes.value == expected->bytes) {
                    EXPECT_EQ(c.settings.colors, expected->colors);
                    EXPECT_EQ(c.settings.dither, expected->dither);
                }
                EXPECT_LT(size_t(c.fullSizeReductions + c.estimateReductions), all.size() / 4);
            }
        }
    }
}

TEST(SmallestWithin, TargetNothingMeetsAndBadRequests) {
    cDIB picture;
    FillPicture(picture, 24, 18);
    SmallestWithinRequest request;
    request.maxDifference = 0.0;
    // Searched directly, then through the estimate (where a target of 0 cannot be interpolated
    // towards on logarithms).
    for (const int64_t estimatePixels : {int64_t(0), int64_t(150)}) {
        request.estimatePixels = estimatePixels;
        Result<SmallestWithinChoice> chosen = SmallestWithin(picture, request);
        ASSERT_TRUE(chosen.ok()) << chosen.status.message();
        EXPECT_FALSE(chosen.value.met);
        EXPECT_EQ(chosen.value.settings.colors, 256);
        EXPECT_EQ(chosen.value.bytes, 0);
        EXPECT_GT(chosen.value.reduction.quality->perceivedDeltaE, 0.0);
        EXPECT_GT(chosen.value.reduction.quality->psnr, 0.0);  // the per-pixel figures too
    }

    // The narrowest ranges through the estimate, at targets on either side of their counts'
    // figures and between the figures of 2 and 3 diffused colours on the estimate's copy (the
    // picture's 2 x 2 block means): each search ends, within the range.
    cDIB copy;
    ASSERT_TRUE(copy.Create(picture.Width() / 2, picture.Height() / 2, 32));
    for (int32_t y = 0; y < copy.Height(); ++y)
        for (int32_t x = 0; x < copy.Width(); ++x)
            for (int32_t c = 0; c < 4; ++c) {
                int32_t sum = 0;
                for (int32_t dy = 0; dy < 2; ++dy)
                    sum += picture.lpBits()[ptrdiff_t(2 * y + dy) * picture.BytesPerScanline() +
                                            8 * x + c] +
                           picture.lpBits()[ptrdiff_t(2 * y + dy) * picture.BytesPerScanline() +
                                            8 * x + 4 + c];
                copy.lpBits()[ptrdiff_t(y) * copy.BytesPerScanline() + 4 * x + c] =
                    uint8_t(c == 3 ? 0 : (sum + 2) / 4);
            }
    std::vector<double> targets = {0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
    {
        double seen[2] = {};
        for (int32_t n = 2; n <= 3; ++n) {
            ReductionSettings s;
            s.palette = PaletteMethod::Refined;
            s.colors = n;
            s.dither = DitherMethod::FloydSteinberg;
            s.measure = true;
            Result<Reduction> r = Reduce(copy, s);
            ASSERT_TRUE(r.ok());
            seen[n - 2] = r.value.quality->perceivedDeltaE;
        }
        ASSERT_GT(seen[0], seen[1]);
        targets.push_back(std::sqrt(seen[0] * seen[1]));
    }
    for (const auto& [minColors, maxColors] : {std::pair{2, 2}, {2, 3}, {47, 48}}) {
        SmallestWithinRequest narrow;
        narrow.estimatePixels = 150;
        narrow.minColors = minColors;
        narrow.maxColors = maxColors;
        for (const double target : targets) {
            narrow.maxDifference = target;
            Result<SmallestWithinChoice> chosen = SmallestWithin(picture, narrow);
            ASSERT_TRUE(chosen.ok()) << chosen.status.message();
            EXPECT_GE(chosen.value.settings.colors, minColors);
            EXPECT_LE(chosen.value.settings.colors, maxColors);
            EXPECT_EQ(chosen.value.met, chosen.value.reduction.quality->perceivedDeltaE <= target);
        }
    }

    for (const auto& [minColors, maxColors] : {std::pair{1, 256}, {2, 257}, {40, 39}}) {
        SmallestWithinRequest narrowed = request;
        narrowed.minColors = minColors;
        narrowed.maxColors = maxColors;
        EXPECT_EQ(SmallestWithin(picture, narrowed).status.code(), ErrorCode::InvalidArgument);
    }
    for (const double bad : {-1.0, std::nan(""), HUGE_VAL}) {
        request.maxDifference = bad;
        EXPECT_EQ(SmallestWithin(picture, request).status.code(), ErrorCode::InvalidArgument);
    }
    request.maxDifference = 1.0;
    request.viewingPpd = 4.0;
    EXPECT_EQ(SmallestWithin(picture, request).status.code(), ErrorCode::InvalidArgument);
}

}  // namespace
