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

// Where k-means puts a colour (red, green, blue). Rgb and Perceptual take each channel on an
// axis of its own (scaled, or on the perceptual distance's curve); Oklab mixes them.
struct Space {
    RefineSpace kind = RefineSpace::Rgb;
    double scale[3] = {1, 1, 1};

    bool Separable() const { return kind != RefineSpace::Oklab; }
    double Axis(int a, double v) const {
        return kind == RefineSpace::Perceptual ? PerceptualAxis(a, v) : scale[a] * v;
    }
    std::array<double, 3> To(double r, double g, double b) const {
        if (kind == RefineSpace::Oklab) return RgbToOklab(r, g, b);
        return {Axis(0, r), Axis(1, g), Axis(2, b)};
    }
    std::array<double, 3> From(const std::array<double, 3>& c) const {
        if (kind == RefineSpace::Oklab) return OklabToRgb(c);
        if (kind == RefineSpace::Perceptual)
            return {PerceptualAxisInverse(0, c[0]), PerceptualAxisInverse(1, c[1]),
                    PerceptualAxisInverse(2, c[2])};
        return {c[0] / scale[0], c[1] / scale[1], c[2] / scale[2]};
    }
    // How far apart two values of channel a are on its axis (to - from, scaled or on the curve).
    double Gap(int a, double from, double to) const {
        return kind == RefineSpace::Perceptual ? PerceptualAxis(a, to) - PerceptualAxis(a, from)
                                               : scale[a] * (to - from);
    }
    // One level's step, squared, where a channel's steps are about the largest (mid green).
    double SquaredStep() const {
        if (kind != RefineSpace::Perceptual) return 1.0;
        const double d = PerceptualAxis(1, 128.0) - PerceptualAxis(1, 127.0);
        return d * d;
    }
};

// The largest distance from p to a colour of the box [lo, lo + size - 1] on every channel
// (a separable space: each axis rises with its channel).
double BoxReach(const double p[3], const uint32_t lo[3], uint32_t size, const Space& space) {
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = std::max(space.Gap(a, double(lo[a]), p[a]),
                                  space.Gap(a, p[a], double(lo[a] + size - 1)));
        sum += d * d;
    }
    return std::sqrt(sum);
}

struct Points {
    std::vector<std::array<float, 3>> at;
    std::vector<double> weights;
    std::vector<uint16_t> labels;

    Space space;
    void Add(double r, double g, double b, double w, uint16_t label) {
        const std::array<double, 3> p = space.To(r, g, b);
        at.push_back({float(p[0]), float(p[1]), float(p[2])});
        weights.push_back(w);
        labels.push_back(label);
    }
};

// The points of a second k-means stage: every cell whose colours may lie on both sides of a
// boundary between entries is replaced by its colours (for 6-bit cells, first by its eight 7-bit
// halves, and only the halves that may straddle by their colours); the other cells stay whole.
// Colours in `left` (sorted 0xRRGGBB) are left out: their pixels are not the histogram's.
Result<Points> SplitStraddlingCells(const PixelView32& picture, const ColorHistogram& h,
                                    const KMeansResult& coarse, int32_t threads, const Space& space,
                                    const std::vector<uint32_t>& left) {
    auto isLeft = [&](uint32_t c) { return std::binary_search(left.begin(), left.end(), c); };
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
        if (coarse.margins[i] < 2.0 * BoxReach(m, lo, cellSize, space))
            chosen.push_back(uint32_t(i));
    }
    Result<CellColors> colours = CountCellColors(picture, h, chosen, threads);
    if (!colours.ok()) return colours.status;
    const CellColors& cc = colours.value;

    Points out;
    out.space = space;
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
            if (isLeft(cc.colors[c])) return;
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
            if (isLeft(cc.colors[c])) continue;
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
            for (int a = 0; a < 3; ++a) {
                const double d = hm[a] - m[a];
                offset += space.kind == RefineSpace::Perceptual
                              ? space.Gap(a, m[a], hm[a]) * space.Gap(a, m[a], hm[a])
                              : space.scale[a] * space.scale[a] * d * d;
            }
            offset = std::sqrt(offset);
            if (coarse.margins[i] - 2.0 * offset >= 2.0 * BoxReach(hm, hlo, 2, space)) {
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

struct FlatColor {
    uint32_t color;  // 0xRRGGBB
    uint64_t count;
};

// The large flat colours of the picture (sorted by colour): at least `least` pixels each, at
// most `most` of them (the largest), found among the cells that hold that many pixels.
Result<std::vector<FlatColor>> FlatColors(const PixelView32& picture, const ColorHistogram& h,
                                          uint64_t least, size_t most, int32_t threads) {
    std::vector<uint32_t> chosen;
    for (size_t i = 0; i < h.size(); ++i)
        if (h.counts[i] >= least) chosen.push_back(uint32_t(i));
    std::vector<FlatColor> flat;
    if (chosen.empty() || most == 0) return flat;
    Result<CellColors> colours = CountCellColors(picture, h, chosen, threads);
    if (!colours.ok()) return colours.status;
    std::vector<std::pair<uint64_t, uint32_t>> large;  // (count, colour)
    for (size_t c = 0; c < colours.value.colors.size(); ++c)
        if (colours.value.counts[c] >= least)
            large.push_back({colours.value.counts[c], colours.value.colors[c]});
    // The largest first; equal counts by colour, so the choice never depends on anything else.
    std::sort(large.begin(), large.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (large.size() > most) large.resize(most);
    for (const auto& l : large) flat.push_back({l.second, l.first});
    std::sort(flat.begin(), flat.end(),
              [](const FlatColor& a, const FlatColor& b) { return a.color < b.color; });
    return flat;
}

// The histogram without the pixels of the given colours (each wholly inside its cell, so its
// count and sums come off exactly); emptied cells go.
ColorHistogram WithoutColors(const ColorHistogram& h, const std::vector<FlatColor>& colours) {
    ColorHistogram out = h;
    const int32_t shift = 8 - h.bits;
    for (const FlatColor& f : colours) {
        const uint32_t r = f.color >> 16, g = (f.color >> 8) & 255, b = f.color & 255;
        const uint32_t cell = (r >> shift) << (2 * h.bits) | (g >> shift) << h.bits | (b >> shift);
        const auto it = std::lower_bound(out.cells.begin(), out.cells.end(), cell);
        const size_t i = size_t(it - out.cells.begin());
        out.counts[i] -= f.count;
        out.sumR[i] -= f.count * r;
        out.sumG[i] -= f.count * g;
        out.sumB[i] -= f.count * b;
        out.pixels -= f.count;
    }
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.counts[i] == 0) continue;
        out.cells[kept] = out.cells[i];
        out.counts[kept] = out.counts[i];
        out.sumR[kept] = out.sumR[i];
        out.sumG[kept] = out.sumG[i];
        out.sumB[kept] = out.sumB[i];
        ++kept;
    }
    out.cells.resize(kept);
    out.counts.resize(kept);
    out.sumR.resize(kept);
    out.sumG.resize(kept);
    out.sumB.resize(kept);
    return out;
}

// Wu's cuts and k-means on the histogram, `colors` entries appended to `palette`. `left`: the
// flat colours taken out of the histogram (their pixels are skipped when the picture is read).
Status RefineHistogram(const PixelView32& picture, const ColorHistogram& h, int32_t colors,
                       const RefinedOptions& options, const RefinedTuning& tuning,
                       const Space& space, const std::vector<uint32_t>& left,
                       std::vector<RgbQuad>& palette) {
    if (h.size() <= size_t(colors)) {
        // No more cells than entries: each cell's mean is the best entry.
        for (size_t i = 0; i < h.size(); ++i) {
            const double n = double(h.counts[i]);
            AddEntry(palette, {Channel(double(h.sumB[i]) / n), Channel(double(h.sumG[i]) / n),
                               Channel(double(h.sumR[i]) / n), 0});
        }
        return Status::Ok();
    }
    Result<WuResult> wu = WuQuantize(h, colors, tuning.wuBits);
    if (!wu.ok()) return wu.status;

    std::vector<std::array<float, 3>> points(h.size());
    std::vector<double> weights(h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        const double n = double(h.counts[i]);
        const double r = double(h.sumR[i]) / n, g = double(h.sumG[i]) / n,
                     b = double(h.sumB[i]) / n;
        weights[i] = n;
        const std::array<double, 3> p = space.To(r, g, b);
        points[i] = {float(p[0]), float(p[1]), float(p[2])};
    }
    KMeansOptions km;
    km.maxIterations = tuning.maxIterations;
    km.minGain = tuning.minGain;
    km.threads = options.threads;
    km.cancel = options.cancel;
    // Wu may stop short of the colours asked for; k-means seeds the missing centres.
    Result<KMeansResult> refined =
        RefineKMeans(points, weights, colors, std::move(wu.value.labels), km);
    if (!refined.ok()) return refined.status;
    if (tuning.robustIterations > 0 && refined.value.iterations > 0) {
        // Each cell's weight divided by its distance to its entry (softened by robustFloor),
        // then k-means again from the converged partition.
        const KMeansResult& r = refined.value;
        const double floor = tuning.robustFloor * space.SquaredStep();
        std::vector<double> robust(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const std::array<double, 3>& c = r.centres[r.labels[i]];
            const double dx = points[i][0] - c[0], dy = points[i][1] - c[1],
                         dz = points[i][2] - c[2];
            robust[i] = weights[i] / std::sqrt(dx * dx + dy * dy + dz * dz + floor);
        }
        km.maxIterations = tuning.robustIterations;
        refined = RefineKMeans(points, robust, colors, r.labels, km);
        if (!refined.ok()) return refined.status;
    }
    if (space.Separable() && tuning.fineIterations > 0 && h.bits >= 6 &&
        h.size() <= size_t(std::max(0, tuning.fineMaxCells))) {
        Result<Points> fine =
            SplitStraddlingCells(picture, h, refined.value, options.threads, space, left);
        if (!fine.ok()) return fine.status;
        if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
        km.maxIterations = tuning.fineIterations;
        km.minGain = tuning.fineMinGain;
        refined = RefineKMeans(fine.value.at, fine.value.weights, colors,
                               std::move(fine.value.labels), km);
        if (!refined.ok()) return refined.status;
    }
    const KMeansResult& r = refined.value;
    for (size_t j = 0; j < r.centres.size(); ++j) {
        if (r.weights[j] <= 0) continue;
        const std::array<double, 3> c = space.From(r.centres[j]);
        AddEntry(palette, {Channel(c[2]), Channel(c[1]), Channel(c[0]), 0});
    }
    return Status::Ok();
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
        tuning.robustIterations < 0 || !(tuning.robustFloor > 0) || !(tuning.flatShare >= 0))
        return Status(ErrorCode::InvalidArgument, "refined palette: bad tuning");

    Result<ColorHistogram> histogram =
        BuildColorHistogram(picture, tuning.histogramBits, options.threads, options.cancel);
    if (!histogram.ok()) return histogram.status;
    if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
    const ColorHistogram& h = histogram.value;

    std::vector<RgbQuad> palette;
    if (h.size() <= size_t(options.colors)) {
        // Few enough cells that the picture may have few enough colours to keep them all.
        Result<std::vector<RgbQuad>> exact = DistinctColors(picture, options.colors);
        if (exact.ok()) return exact;
        if (exact.status.code() != ErrorCode::TooLarge) return exact.status;
    }

    Space space;
    space.kind = options.distance == ColorDistance::Perceptual && tuning.space == RefineSpace::Rgb
                     ? RefineSpace::Perceptual
                     : tuning.space;
    for (int a = 0; a < 3; ++a) space.scale[a] = tuning.rgbScale[a];
    try {
        // The flat colours first, each an entry of its own; the rest of the palette is built
        // from the other pixels (the cell colours need a fine enough histogram).
        std::vector<FlatColor> flat;
        if (tuning.flatShare > 0 && h.bits >= 6) {
            const double least = tuning.flatShare * double(h.pixels) / double(options.colors);
            Result<std::vector<FlatColor>> found = FlatColors(
                picture, h, uint64_t(std::max(1.0, std::ceil(least))),
                size_t(std::min(options.colors / 2, options.colors - 2)), options.threads);
            if (!found.ok()) return found.status;
            flat = std::move(found.value);
        }
        std::vector<uint32_t> left;
        for (const FlatColor& f : flat) {
            AddEntry(palette, {uint8_t(f.color & 255), uint8_t((f.color >> 8) & 255),
                               uint8_t(f.color >> 16), 0});
            left.push_back(f.color);
        }
        const ColorHistogram rest = flat.empty() ? ColorHistogram{} : WithoutColors(h, flat);
        const ColorHistogram& from = flat.empty() ? h : rest;
        if (from.size() > 0)
            if (Status st = RefineHistogram(picture, from, options.colors - int32_t(flat.size()),
                                            options, tuning, space, left, palette);
                !st.ok())
                return st;
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the refined palette");
    }
    return palette;
}
