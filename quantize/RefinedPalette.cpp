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

// The largest distance from p to a colour of the box [lo, lo + size - 1] on every channel.
double BoxReach(const double p[3], const uint32_t lo[3], uint32_t size, const double scale[3]) {
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = scale[a] * std::max(p[a] - double(lo[a]), double(lo[a] + size - 1) - p[a]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

struct Points {
    std::vector<std::array<float, 3>> at;
    std::vector<double> weights;
    std::vector<uint16_t> labels;

    double scale[3] = {1, 1, 1};
    void Add(double r, double g, double b, double w, uint16_t label) {
        at.push_back({float(r * scale[0]), float(g * scale[1]), float(b * scale[2])});
        weights.push_back(w);
        labels.push_back(label);
    }
};

// The points of a second k-means stage: every cell whose colours may lie on both sides of a
// boundary between entries is replaced by its colours (for 6-bit cells, first by its eight 7-bit
// halves, and only the halves that may straddle by their colours); the other cells stay whole.
Result<Points> SplitStraddlingCells(const PixelView32& picture, const ColorHistogram& h,
                                    const KMeansResult& coarse, int32_t threads,
                                    const double scale[3]) {
    const int32_t shift = 8 - h.bits;
    const uint32_t cellSize = 1u << shift, mask = (1u << h.bits) - 1;
    auto meanOf = [&](size_t i, double m[3]) {
        const double n = double(h.counts[i]);
        m[0] = double(h.sumR[i]) / n;
        m[1] = double(h.sumG[i]) / n;
        m[2] = double(h.sumB[i]) / n;
    };
    auto lowCorner = [&](size_t i, uint32_t lo[3]) {
        lo[0] = ((h.cells[i] >> (2 * h.bits)) & mask) << shift;
        lo[1] = ((h.cells[i] >> h.bits) & mask) << shift;
        lo[2] = (h.cells[i] & mask) << shift;
    };
    std::vector<uint32_t> chosen;
    for (size_t i = 0; i < h.size(); ++i) {
        double m[3];
        uint32_t lo[3];
        meanOf(i, m);
        lowCorner(i, lo);
        if (coarse.margins[i] < 2.0 * BoxReach(m, lo, cellSize, scale))
            chosen.push_back(uint32_t(i));
    }
    Result<CellColors> colours = CountCellColors(picture, h, chosen, threads);
    if (!colours.ok()) return colours.status;
    const CellColors& cc = colours.value;

    Points out;
    for (int a = 0; a < 3; ++a) out.scale[a] = scale[a];
    size_t k = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const uint16_t label = coarse.labels[i];
        double m[3];
        meanOf(i, m);
        if (k >= chosen.size() || chosen[k] != i) {
            out.Add(m[0], m[1], m[2], double(h.counts[i]), label);
            continue;
        }
        const uint32_t first = cc.start[k], end = cc.start[k + 1];
        ++k;
        auto addColour = [&](uint32_t c) {
            out.Add(double(cc.colors[c] >> 16), double((cc.colors[c] >> 8) & 255),
                    double(cc.colors[c] & 255), double(cc.counts[c]), label);
        };
        if (shift != 2) {
            for (uint32_t c = first; c < end; ++c) addColour(c);
            continue;
        }
        // The eight halves, each by its colours' sums.
        double n[8] = {}, sum[8][3] = {};
        for (uint32_t c = first; c < end; ++c) {
            const uint32_t r = cc.colors[c] >> 16, g = (cc.colors[c] >> 8) & 255,
                           b = cc.colors[c] & 255;
            const uint32_t half = (r >> 1 & 1) << 2 | (g >> 1 & 1) << 1 | (b >> 1 & 1);
            const double w = double(cc.counts[c]);
            n[half] += w;
            sum[half][0] += w * r;
            sum[half][1] += w * g;
            sum[half][2] += w * b;
        }
        uint32_t lo[3];
        lowCorner(i, lo);
        for (uint32_t half = 0; half < 8; ++half) {
            if (n[half] == 0) continue;
            const double hm[3] = {sum[half][0] / n[half], sum[half][1] / n[half],
                                  sum[half][2] / n[half]};
            const uint32_t hlo[3] = {lo[0] + (half >> 2 & 1) * 2, lo[1] + (half >> 1 & 1) * 2,
                                     lo[2] + (half & 1) * 2};
            // The half's mean is this far from the cell's, which moves its distances to the
            // entries by as much.
            double offset = 0;
            for (int a = 0; a < 3; ++a)
                offset += scale[a] * scale[a] * (hm[a] - m[a]) * (hm[a] - m[a]);
            offset = std::sqrt(offset);
            if (coarse.margins[i] - 2.0 * offset >= 2.0 * BoxReach(hm, hlo, 2, scale)) {
                out.Add(hm[0], hm[1], hm[2], n[half], label);
                continue;
            }
            for (uint32_t c = first; c < end; ++c) {
                const uint32_t r = cc.colors[c] >> 16, g = (cc.colors[c] >> 8) & 255,
                               b = cc.colors[c] & 255;
                if (((r >> 1 & 1) << 2 | (g >> 1 & 1) << 1 | (b >> 1 & 1)) == half) addColour(c);
            }
        }
    }
    return out;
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
        tuning.wuBits > tuning.histogramBits || tuning.maxIterations < 0 ||
        tuning.robustIterations < 0 || !(tuning.robustFloor > 0))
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

    const double scale[3] = {tuning.rgbScale[0], tuning.rgbScale[1], tuning.rgbScale[2]};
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
                points[i] = {float(r * scale[0]), float(g * scale[1]), float(b * scale[2])};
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
        if (tuning.robustIterations > 0 && refined.value.iterations > 0) {
            // Each cell's weight divided by its distance to its entry (softened by
            // robustFloor), then k-means again from the converged partition.
            const KMeansResult& r = refined.value;
            std::vector<double> robust(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                const std::array<double, 3>& c = r.centres[r.labels[i]];
                const double dx = points[i][0] - c[0], dy = points[i][1] - c[1],
                             dz = points[i][2] - c[2];
                robust[i] =
                    weights[i] / std::sqrt(dx * dx + dy * dy + dz * dz + tuning.robustFloor);
            }
            km.maxIterations = tuning.robustIterations;
            refined = RefineKMeans(points, robust, options.colors, r.labels, km);
            if (!refined.ok()) return refined.status;
        }
        if (tuning.space == RefineSpace::Rgb && tuning.fineIterations > 0 && h.bits >= 6 &&
            h.size() <= size_t(std::max(0, tuning.fineMaxCells))) {
            Result<Points> fine =
                SplitStraddlingCells(picture, h, refined.value, options.threads, scale);
            if (!fine.ok()) return fine.status;
            km.maxIterations = tuning.fineIterations;
            km.minGain = tuning.fineMinGain;
            refined = RefineKMeans(fine.value.at, fine.value.weights, options.colors,
                                   std::move(fine.value.labels), km);
            if (!refined.ok()) return refined.status;
        }
        const KMeansResult& r = refined.value;
        for (size_t j = 0; j < r.centres.size(); ++j) {
            if (r.weights[j] <= 0) continue;
            std::array<double, 3> c = r.centres[j];
            if (tuning.space == RefineSpace::Oklab)
                c = OklabToRgb(c);
            else
                for (int a = 0; a < 3; ++a) c[size_t(a)] /= scale[a];
            AddEntry(palette, {Channel(c[2]), Channel(c[1]), Channel(c[0]), 0});
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the refined palette");
    }
    return palette;
}
