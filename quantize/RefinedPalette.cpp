#include "quantize/RefinedPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "quantize/ColorHistogram.h"
#include "quantize/KMeans.h"
#include "quantize/PaletteFile.h"
#include "quantize/WuQuantizer.h"

namespace {

double ToLinear(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double FromLinear(double c) {
    c = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return c * 255.0;
}

std::array<double, 3> RgbToOklab(double r, double g, double b) {
    const double lr = ToLinear(r), lg = ToLinear(g), lb = ToLinear(b);
    const double l = std::cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
    const double m = std::cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
    const double s = std::cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
    // Scaled so that a unit step is about one RGB step, which keeps float distances well
    // conditioned; the scale does not change which centre is nearest.
    return {255.0 * (0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
            255.0 * (1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
            255.0 * (0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}

std::array<double, 3> OklabToRgb(const std::array<double, 3>& lab) {
    const double L = lab[0] / 255.0, A = lab[1] / 255.0, B = lab[2] / 255.0;
    const double l = std::pow(L + 0.3963377774 * A + 0.2158037573 * B, 3.0);
    const double m = std::pow(L - 0.1055613458 * A - 0.0638541728 * B, 3.0);
    const double s = std::pow(L - 0.0894841775 * A - 1.2914855480 * B, 3.0);
    return {FromLinear(std::max(0.0, 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s)),
            FromLinear(std::max(0.0, -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s)),
            FromLinear(std::max(0.0, -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s))};
}

uint8_t Channel(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Adds an entry unless the palette has it already (two centres can round to one colour).
void AddEntry(std::vector<RgbQuad>& palette, RgbQuad c) {
    for (const RgbQuad& e : palette)
        if (e.r == c.r && e.g == c.g && e.b == c.b) return;
    palette.push_back(c);
}

}  // namespace

Result<std::vector<RgbQuad>> BuildRefinedPalette(const PixelView32& picture,
                                                 const RefinedOptions& options) {
    return BuildRefinedPalette(picture, options, RefinedTuning{});
}

Result<std::vector<RgbQuad>> BuildRefinedPalette(const PixelView32& picture,
                                                 const RefinedOptions& options,
                                                 const RefinedTuning& tuning) {
    if (options.colors < 2 || options.colors > 256)
        return Status(ErrorCode::InvalidArgument, "colours must be 2..256");
    if (options.threads < 1 || options.threads > 64)
        return Status(ErrorCode::InvalidArgument, "threads must be 1..64");
    if (tuning.histogramBits < 1 || tuning.histogramBits > 7 || tuning.wuBits < 1 ||
        tuning.wuBits > tuning.histogramBits || tuning.maxIterations < 0)
        return Status(ErrorCode::InvalidArgument, "refined palette: bad tuning");

    Result<ColorHistogram> histogram =
        BuildColorHistogram(picture, tuning.histogramBits, options.threads);
    if (!histogram.ok()) return histogram.status;
    const ColorHistogram& h = histogram.value;

    std::vector<RgbQuad> palette;
    if (h.size() <= size_t(options.colors)) {
        // Few enough cells that the picture may have few enough colours to keep them all.
        Result<std::vector<RgbQuad>> exact = DistinctColors(picture, options.colors);
        if (exact.ok()) return exact;
        if (exact.status.code() != ErrorCode::TooLarge) return exact.status;
        // More colours than entries, but no more cells: each cell's mean is the best entry.
        for (size_t i = 0; i < h.size(); ++i) {
            const double n = double(h.counts[i]);
            AddEntry(palette, {Channel(double(h.sumB[i]) / n), Channel(double(h.sumG[i]) / n),
                               Channel(double(h.sumR[i]) / n), 0});
        }
        return palette;
    }

    Result<WuResult> wu = WuQuantize(h, options.colors, tuning.wuBits);
    if (!wu.ok()) return wu.status;

    try {
        std::vector<std::array<float, 3>> points(h.size());
        std::vector<double> weights(h.size());
        for (size_t i = 0; i < h.size(); ++i) {
            const double n = double(h.counts[i]);
            const double r = double(h.sumR[i]) / n, g = double(h.sumG[i]) / n,
                         b = double(h.sumB[i]) / n;
            weights[i] = n;
            if (tuning.space == RefineSpace::Oklab) {
                const auto lab = RgbToOklab(r, g, b);
                points[i] = {float(lab[0]), float(lab[1]), float(lab[2])};
            } else {
                points[i] = {float(r), float(g), float(b)};
            }
        }
        KMeansOptions km;
        km.maxIterations = tuning.maxIterations;
        km.minGain = tuning.minGain;
        km.threads = options.threads;
        // Wu may stop short of the colours asked for; k-means seeds the missing centres.
        Result<KMeansResult> refined =
            RefineKMeans(points, weights, options.colors, std::move(wu.value.labels), km);
        if (!refined.ok()) return refined.status;
        const KMeansResult& r = refined.value;
        for (size_t j = 0; j < r.centres.size(); ++j) {
            if (r.weights[j] <= 0) continue;
            std::array<double, 3> c = r.centres[j];
            if (tuning.space == RefineSpace::Oklab) c = OklabToRgb(c);
            AddEntry(palette, {Channel(c[2]), Channel(c[1]), Channel(c[0]), 0});
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the refined palette");
    }
    return palette;
}
