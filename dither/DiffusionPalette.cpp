/*
 * Refits a palette by repeated trial: each pass diffuses the picture, or a sample of its rows,
 * with the current entries, then moves each entry that was used towards the mean colour asked of
 * it. The passes depend on one another, since moved entries need a new nearest-colour map before
 * the next diffusion. The sums are whole numbers, so sharing the work between two threads leaves
 * the result unchanged. A refused argument, a failed diffusion or a cancel returns a status and no
 * palette.
 */
#include "dither/DiffusionPalette.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "imaging/RowBands.h"

// Eight colours or fewer all get the floor of 0.05, and 32 give 0.05 x (5 - 2) = 0.15. The inner
// max keeps log2 defined for a count of zero or less.
double DiffusionStep(int32_t colors) {
    return std::clamp(0.05 * (std::log2(double(std::max(colors, 1))) - 2.0), 0.05, 0.3);
}

Result<std::vector<RgbQuad>> AdaptPaletteToDiffusion(const PixelView32& src,
                                                     std::span<const RgbQuad> palette,
                                                     float strength,
                                                     const DiffusionPaletteOptions& options) {
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "a palette holds 1 to 256 colours");
    // The step's range test is negated so that a NaN, which fails both comparisons, is refused
    // too.
    if (options.passes < 0 || !(options.step >= 0.0 && options.step <= 1.0) ||
        options.samplePixels < 1 || options.bandRows < 1 || options.threads < 1)
        return Status(ErrorCode::InvalidArgument, "bad palette adaptation settings");
    std::vector<RgbQuad> entries(palette.begin(), palette.end());
    if (src.width <= 0 || src.height <= 0) return entries;

    // Bands: all rows when the picture is small enough, else `take` bands of bandRows spread
    // evenly over the picture's `bands`.
    const int64_t bands = (int64_t(src.height) + options.bandRows - 1) / options.bandRows;
    const int64_t perBand = int64_t(src.width) * options.bandRows;
    // Rounded up: 4000 x 3000 pixels with the default options make 94 bands of 128000 pixels, of
    // which 9 are taken.
    const int64_t take =
        std::clamp<int64_t>((options.samplePixels + perBand - 1) / perBand, 1, bands);
    std::vector<PixelView32> sample;
    if (take == bands) {
        sample.push_back(src);
    } else {
        for (int64_t i = 0; i < take; ++i) {
            // With 9 of 94 bands, i = 1 gives band 10, so row 320. As take is below bands here, no
            // band is picked twice.
            const int64_t first = (i * bands / take) * options.bandRows;
            PixelView32 band = src;
            // The view still points into src's pixels, but is diffused as a picture of its own: no
            // error enters it from the rows above.
            band.base += ptrdiff_t(first) * src.stride;
            band.height = int32_t(std::min<int64_t>(options.bandRows, src.height - first));
            sample.push_back(band);
        }
    }

    std::vector<int64_t> demand(entries.size() * 4), lower(entries.size() * 4);
    // With leastDrift: the palette whose diffusion drifted least so far, and its drift (the
    // sample's blocks are the same at every pass, so the sums compare as they are).
    std::vector<RgbQuad> best;
    int64_t bestDrift = INT64_MAX;
    // The extra diffusion measures the palette left by the last pass, which no later pass would
    // do.
    const int32_t diffusions = options.passes + (options.leastDrift ? 1 : 0);
    for (int32_t pass = 0; pass < diffusions; ++pass) {
        if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
        // Rebuilt each pass because AddDiffusionDemand refuses a map that was not built from the
        // current entries.
        Result<NearestColorMap> map = NearestColorMap::Build(entries, options.distance);
        if (!map.ok()) return map.status;
        std::fill(demand.begin(), demand.end(), 0);
        DiffusionDrift drift, lowerDrift;
        if (sample.size() == 1) {
            if (Status s =
                    AddDiffusionDemand(sample[0], entries, map.value, strength, demand,
                                       options.threads, options.shape, &drift, options.cancel);
                !s.ok())
                return s;
        } else {
            // The sampled bands in one or two halves, each into sums of its own; the sums are
            // whole numbers, so adding them gives the same total either way.
            std::fill(lower.begin(), lower.end(), 0);
            Status halves[2];
            auto run = [&](int32_t first, int32_t end) {
                // Relies on at most two ranges, one starting at 0; each then has its own sums,
                // drift and status, without locks.
                const size_t half = first == 0 ? 0 : 1;
                std::vector<int64_t>& sums = half == 0 ? demand : lower;
                DiffusionDrift& drifted = half == 0 ? drift : lowerDrift;
                for (int32_t i = first; i < end && halves[half].ok(); ++i)
                    halves[half] =
                        AddDiffusionDemand(sample[size_t(i)], entries, map.value, strength, sums, 1,
                                           options.shape, &drifted, options.cancel);
            };
            const int32_t count = int32_t(sample.size());
            if (options.threads > 1)
                RowBands::Run(count, size_t(options.samplePixels) * 4, run);
            else
                run(0, count);
            for (const Status& st : halves)
                if (!st.ok()) return st;
            for (size_t i = 0; i < demand.size(); ++i) demand[i] += lower[i];
            drift.sum += lowerDrift.sum;
        }
        if (options.leastDrift) {
            if (drift.sum < bestDrift) best = entries, bestDrift = drift.sum;
            if (pass == options.passes) break;  // this palette was only measured
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const int64_t* d = demand.data() + i * 4;
            // An entry no pixel took has no mean, and dividing by its count would be a division by
            // zero.
            if (d[3] == 0) continue;
            uint8_t* channel[3] = {&entries[i].r, &entries[i].g, &entries[i].b};
            for (int32_t c = 0; c < 3; ++c) {
                const double mean = double(d[c]) / 65536.0 / double(d[3]);
                // From 100 towards a mean of 120 at step 0.3 gives 106. Rounding leaves an entry
                // in place when its move is under half a level.
                const double moved = *channel[c] + options.step * (mean - *channel[c]);
                *channel[c] = uint8_t(std::clamp(std::lround(moved), 0L, 255L));
            }
        }
    }
    return options.leastDrift ? best : entries;
}
