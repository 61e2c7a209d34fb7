#include "reduce/SmallestWithin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "io/FileOutput.h"
#include "reduce/PaletteCache.h"

namespace {

PixelView32 View32Of(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}
PixelView8 View8Of(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}

int DitherRank(DitherMethod d) {
    for (size_t i = 0; i < std::size(kSmallestWithinDithers); ++i)
        if (kSmallestWithinDithers[i] == d) return int(i);
    return int(std::size(kSmallestWithinDithers));
}

ReductionSettings CandidateSettings(int32_t colors, DitherMethod dither, double ppd,
                                    int32_t threads, bool measure) {
    ReductionSettings s;
    s.palette = PaletteMethod::Refined;
    s.colors = colors;
    s.dither = dither;
    s.measure = measure;
    s.viewingPpd = ppd;
    s.threads = threads;
    return s;
}

// One candidate reduced and judged by its perceived difference alone (the per-pixel figures
// cost as much again and decide nothing here): the same reduction and the same perceived figure
// as Reduce with `measure` gives. The palettes come from the picture's cache, so a colour count
// tried with several dithers builds its palette once.
Result<Reduction> Judged(PaletteCache& palettes, const cDIB& picture, int32_t colors,
                         DitherMethod dither, double ppd, int32_t threads) {
    const ReductionSettings settings = CandidateSettings(colors, dither, ppd, threads, false);
    const PaletteCache::Built palette = palettes.Get(PaletteOf(settings));
    if (!palette.palette.ok()) return palette.palette.status;
    Result<Reduction> r = Reduce(picture, settings, {}, &palette.palette.value);
    if (!r.ok()) return r;
    r.value.paletteMs = palette.ms;
    Result<PerceivedFigures> seen = MeasurePerceivedDifference(
        View32Of(picture), View8Of(*r.value.result), r.value.colors.entries(), ppd, threads);
    if (!seen.ok()) return seen.status;
    QualityFigures q;
    q.perceivedDeltaE = seen.value.mean;
    q.perceivedDeltaE95 = seen.value.p95;
    q.viewingPpd = ppd;
    r.value.quality = q;
    return r;
}

// The estimate's picture: the source shrunk by a whole factor, each pixel the mean of its
// factor x factor block (the blocks of the last row and column may be cut short). It is judged at
// the same viewing condition as the source: a dither's grain then keeps its size against the eye's
// blur. (Viewed from proportionally farther, the grain would grow against the blur, and the copy
// met no target that the full size met; tiles of the full size sample too few of its colours,
// and their palettes fit them too well.)
bool Shrunk(const cDIB& source, int32_t factor, cDIB& copy) {
    const int32_t w = (source.Width() + factor - 1) / factor;
    const int32_t h = (source.Height() + factor - 1) / factor;
    if (!copy.Create(w, h, 32)) return false;
    std::vector<uint32_t> sums(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int32_t y0 = y * factor, y1 = std::min(source.Height(), y0 + factor);
        for (int32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row = source.lpBits() + ptrdiff_t(sy) * source.BytesPerScanline();
            for (int32_t x = 0; x < source.Width(); ++x) {
                uint32_t* sum = &sums[size_t(x / factor) * 3];
                sum[0] += row[4 * x + 0];
                sum[1] += row[4 * x + 1];
                sum[2] += row[4 * x + 2];
            }
        }
        uint8_t* out = copy.lpBits() + ptrdiff_t(y) * copy.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = x * factor, x1 = std::min(source.Width(), x0 + factor);
            const uint32_t n = uint32_t((x1 - x0) * (y1 - y0));
            for (int c = 0; c < 3; ++c)
                out[4 * x + c] = uint8_t((sums[size_t(x) * 3 + c] + n / 2) / n);
            out[4 * x + 3] = 0;
        }
    }
    return true;
}

struct Range {
    int32_t min = kSmallestWithinMinColors, max = kSmallestWithinMaxColors;
};

// The fewest colours in the range for which `meets` holds, assuming that once it holds it holds
// for every larger count; none when the range's top does not meet it. Starts at `guess` and walks
// away from it in doubling steps until the answer is bracketed, then halves the bracket (see
// `coarse`).
Result<std::optional<int32_t>> FewestColours(const std::function<Result<bool>(int32_t)>& meets,
                                             Range range, int32_t guess, int32_t step,
                                             int32_t coarse = 0) {
    const int32_t kMin = range.min, kMax = range.max;
    guess = std::clamp(guess, kMin, kMax);
    step = std::max<int32_t>(step, 1);
    // lo fails (or is below the range), hi meets.
    int32_t lo = kMin - 1, hi = kMax + 1;
    Result<bool> at = meets(guess);
    if (!at.ok()) return at.status;
    if (at.value) {
        hi = guess;
        while (hi > kMin) {
            const int32_t probe = std::max(kMin, hi - step);
            Result<bool> m = meets(probe);
            if (!m.ok()) return m.status;
            if (!m.value) {
                lo = probe;
                break;
            }
            hi = probe;
            step *= 2;
        }
    } else {
        lo = guess;
        while (lo < kMax) {
            const int32_t probe = std::min(kMax, lo + step);
            Result<bool> m = meets(probe);
            if (!m.ok()) return m.status;
            if (m.value) {
                hi = probe;
                break;
            }
            lo = probe;
            step *= 2;
        }
        if (hi > kMax) return std::optional<int32_t>();
    }
    // With `coarse`, the halving stops once the bracket is within hi / coarse: hi meets, and
    // the answer is at most that far below it.
    while (hi - lo > 1 && (coarse <= 0 || hi - lo > hi / coarse)) {
        const int32_t mid = lo + (hi - lo) / 2;
        Result<bool> m = meets(mid);
        if (!m.ok()) return m.status;
        (m.value ? hi : lo) = mid;
    }
    return std::optional<int32_t>(hi);
}

// The fewest colours in the range whose perceived difference, `seen(colors)`, is at most the
// target, to within a quarter (the caller interpolates the rest): the count is bracketed by
// doubling or halving from `guess`, then the bracket is cut where the difference interpolated on
// logarithms of both (it falls about as a power of the count) reaches the target, kept an eighth of
// the bracket away from its ends. None when the top count misses.
Result<std::optional<int32_t>> FewestBySecant(const std::function<Result<double>(int32_t)>& seen,
                                              Range range, int32_t guess, double target) {
    int32_t lo = range.min - 1, hi = range.max + 1;  // lo misses, hi meets
    double loSeen = 0, hiSeen = 0;
    int32_t n = std::clamp(guess, range.min, range.max);
    while (true) {
        Result<double> x = seen(n);
        if (!x.ok()) return x.status;
        if (x.value <= target)
            hi = n, hiSeen = x.value;
        else
            lo = n, loSeen = x.value;
        if (lo >= range.max) return std::optional<int32_t>();
        if (hi <= range.max && (hi - lo <= 1 || 4 * (hi - lo) <= hi))
            return std::optional<int32_t>(hi);
        if (hi > range.max) {
            n = std::min(range.max, 2 * lo);
        } else if (lo < range.min) {
            n = std::max(range.min, hi / 2);
        } else {
            const double t = (std::log(std::max(target, 1e-9)) - std::log(loSeen)) /
                             (std::log(std::max(hiSeen, 1e-9)) - std::log(loSeen));
            double m = std::exp(std::log(double(lo)) + t * std::log(double(hi) / lo));
            if (!std::isfinite(m)) m = lo + (hi - lo) / 2.0;
            const int32_t edge = std::max<int32_t>(1, (hi - lo) / 8);
            n = std::clamp(int32_t(std::lround(m)), lo + edge, std::max(lo + edge, hi - edge));
            n = std::min(n, hi - 1);
        }
    }
}

// The perceived difference against the colour count that the estimate measured, for one dither:
// the difference falls about as a power of the count, so it is interpolated on logarithms of
// both between measured counts and extrapolated beyond them along the nearest two (that power
// held between 0.3 and 3; a single point extrapolates as the inverse of the count).
class Curve {
  public:
    void Add(int32_t colors, double seen) { points_[colors] = std::max(seen, 1e-9); }
    size_t size() const { return points_.size(); }
    double At(int32_t colors) const {
        if (points_.empty()) return 0.0;
        auto above = points_.lower_bound(colors);
        if (above != points_.end() && above->first == colors) return above->second;
        // The two points to interpolate or extrapolate along.
        if (above == points_.end()) --above;
        if (above == points_.begin()) ++above;
        if (above == points_.end()) return Along(*points_.begin(), -1.0, colors);
        const auto below = std::prev(above);
        const double slope = std::clamp((std::log(above->second) - std::log(below->second)) /
                                            std::log(double(above->first) / below->first),
                                        -3.0, -0.3);
        if (colors > below->first && colors < above->first) {
            const double t = std::log(double(colors) / below->first) /
                             std::log(double(above->first) / below->first);
            return std::exp(std::log(below->second) +
                            t * (std::log(above->second) - std::log(below->second)));
        }
        return Along(colors > above->first ? *above : *below, slope, colors);
    }

  private:
    static double Along(const std::pair<const int32_t, double>& p, double slope, int32_t colors) {
        return p.second * std::pow(double(colors) / p.first, slope);
    }
    std::map<int32_t, double> points_;
};

// How much larger than the smallest estimated file another dither's estimate may be and still be
// searched at full size: a margin for the estimate's error.
constexpr double kEstimateMargin = 1.15;
// The copy's perceived difference is lower than the full size's at the same count, the more so the
// more it is shrunk: by 1.0-1.4 at a shrink of 4 and 1.9 at 14 on the benchmark's photos. The
// first full-size count is where the estimated curve times factor ^ this meets the target.
constexpr double kScalePerFactor = 0.1;
// The full-size figures are not monotonic in the count (5-10 % either way between neighbouring
// counts on photos), so the next count tried upwards is where the prediction is this far below
// the target...
constexpr double kCurveRoom = 0.95;
// ... and a count below one that met is tried only when it saves at least this many percent of
// the colours (a full-size reduction costs more than such a file saves).
constexpr int32_t kFewerWorthTrying = 15;
// Pictures of at most this many times the copy's pixels halve their last bracket instead.
constexpr int64_t kHalvedPixels = 4;

}  // namespace

Result<int64_t> EncodedLength(const Reduction& r, FileFormat format, int32_t threads) {
    if (!r.result || !r.palette)
        return Status(ErrorCode::InvalidArgument, "no reduction to measure the file of");
    CountingSink sink;
    switch (format) {
        case FileFormat::Bmp:
            if (Status s = r.result->EncodeDIB(sink); !s.ok()) return s;
            break;
        case FileFormat::Gif: {
            cPal8bpp palette;
            r.colors.WriteTo(palette);
            if (palette.Entries() == 1) {
                palette.rgbR(1, 0);
                palette.rgbG(1, 0);
                palette.rgbB(1, 0);
                palette.Entries(2);
            }
            mGIFSave::ImageDataLayout layout;
            layout.segmented = !IsClassicPath(r.settings);
            layout.threads = std::max<int32_t>(1, threads);
            if (Status s = mGIFSave::EncodeGIF(sink, *r.result, palette, -1, false, {}, layout);
                !s.ok())
                return s;
            break;
        }
        case FileFormat::Png: {
            PngOptions png;
            png.threads = std::max<int32_t>(1, threads);
            if (Status s =
                    EncodePNG(sink, mGIFSave::MapPixelView8(*r.result), r.colors.entries(), png);
                !s.ok())
                return s;
            break;
        }
    }
    return sink.bytes;
}

Result<SmallestWithinChoice> SmallestWithin(const cDIB& source,
                                            const SmallestWithinRequest& request) {
    if (source.bpp() != 32 || !source.lpBits() || source.Width() <= 0 || source.Height() <= 0)
        return Status(ErrorCode::InvalidArgument, "the search needs a 32-bpp picture");
    if (!(request.maxDifference >= 0.0) || !std::isfinite(request.maxDifference))
        return Status(ErrorCode::InvalidArgument,
                      "the largest perceived difference is a number of 0 or more");
    if (!(request.viewingPpd >= kMinViewingPpd && request.viewingPpd <= kMaxViewingPpd))
        return Status(ErrorCode::InvalidArgument,
                      "the viewing condition is 5 to 200 pixels per degree");
    if (request.minColors < kSmallestWithinMinColors ||
        request.maxColors > kSmallestWithinMaxColors || request.minColors > request.maxColors)
        return Status(ErrorCode::InvalidArgument, "the colour counts searched are 2 to 256");
    const Range range{request.minColors, request.maxColors};
    const int32_t threads = std::max<int32_t>(1, request.threads);
    const double ppd = request.viewingPpd, target = request.maxDifference;
    SmallestWithinChoice choice;
    PaletteCache palettes(source);

    // Full-size candidates: per dither, the fewest colours found to meet the target, with its
    // file's length; and the closest miss at the top count, for the report when nothing meets.
    struct Found {
        DitherMethod dither;
        int32_t colors;
        Reduction reduction;
        int64_t bytes = 0;
    };
    std::vector<Found> found;
    std::optional<Found> closest;
    const auto judge = [&](DitherMethod d, int32_t colors) -> Result<Reduction> {
        ++choice.fullSizeReductions;
        Result<Reduction> r = Judged(palettes, source, colors, d, ppd, threads);
        if (r.ok() && colors == range.max && !(r.value.quality->perceivedDeltaE <= target) &&
            (!closest ||
             r.value.quality->perceivedDeltaE < closest->reduction.quality->perceivedDeltaE))
            closest = Found{d, colors, std::move(r.value)};
        return r;
    };
    const auto keep = [&](DitherMethod d, int32_t colors, Reduction reduction) -> Status {
        found.push_back(Found{d, colors, std::move(reduction)});
        return Status::Ok();
    };

    // Every dither searched at full size by halving, for pictures too small to estimate on.
    const auto searchFully = [&](DitherMethod d) -> Status {
        std::optional<Reduction> kept;
        int32_t keptColors = 0;
        const auto meets = [&](int32_t colors) -> Result<bool> {
            Result<Reduction> r = judge(d, colors);
            if (!r.ok()) return r.status;
            if (!r.value.result) return false;  // moved to the closest miss
            if (!(r.value.quality->perceivedDeltaE <= target)) return false;
            if (!kept || colors < keptColors) kept = std::move(r.value), keptColors = colors;
            return true;
        };
        Result<std::optional<int32_t>> n = FewestColours(meets, range, range.max, 128);
        if (!n.ok()) return n.status;
        if (!n.value) return Status::Ok();
        if (!kept || keptColors != *n.value)
            return Status(ErrorCode::Internal, "the search lost its candidate");
        return keep(d, keptColors, std::move(*kept));
    };

    const int64_t pixels = int64_t(source.Width()) * source.Height();
    if (request.estimatePixels <= 0 || pixels <= 2 * request.estimatePixels) {
        for (const DitherMethod d : kSmallestWithinDithers)
            if (Status s = searchFully(d); !s.ok()) return s;
    } else {
        // The estimate: per dither, the perceived difference against the colour count on the
        // shrunk copy, measured until the count that meets the target there is bracketed to
        // within a quarter, and the estimated file at the bracket's top.
        const auto factor = std::max<int32_t>(
            2,
            int32_t(std::ceil(std::sqrt(double(pixels) / double(request.estimatePixels)) - 1e-9)));
        cDIB small;
        if (!Shrunk(source, factor, small))
            return Status(ErrorCode::OutOfMemory, "not enough memory for the search's copy");
        PaletteCache smallPalettes(small);
        struct Estimate {
            DitherMethod dither;
            double bytes;  // +infinity when the copy does not meet the target at the top count
            Curve curve;
        };
        std::vector<Estimate> estimates;
        // The diffused way usually needs the fewest colours and goes first, from the middle.
        int32_t guess = std::min(range.max, 128);
        for (auto it = std::rbegin(kSmallestWithinDithers); it != std::rend(kSmallestWithinDithers);
             ++it) {
            const DitherMethod d = *it;
            Estimate e{d, HUGE_VAL, {}};
            std::optional<Reduction> kept;
            int32_t keptColors = 0;
            const auto seen = [&](int32_t colors) -> Result<double> {
                ++choice.estimateReductions;
                Result<Reduction> r = Judged(smallPalettes, small, colors, d, ppd, threads);
                if (!r.ok()) return r.status;
                const double x = r.value.quality->perceivedDeltaE;
                e.curve.Add(colors, x);
                if (x <= target && (!kept || colors < keptColors))
                    kept = std::move(r.value), keptColors = colors;
                return x;
            };
            Result<std::optional<int32_t>> n = FewestBySecant(seen, range, guess, target);
            if (!n.ok()) return n.status;
            if (n.value && kept) {
                Result<int64_t> bytes = EncodedLength(*kept, request.format, threads);
                if (!bytes.ok()) return bytes.status;
                e.bytes = double(bytes.value);
            }
            // The other dithers need many more colours for the same look, often more than there
            // are: the top count first settles that in one reduction.
            guess = range.max;
            estimates.push_back(std::move(e));
        }
        std::stable_sort(estimates.begin(), estimates.end(),
                         [](const Estimate& x, const Estimate& y) {
                             if (x.bytes != y.bytes) return x.bytes < y.bytes;
                             return DitherRank(x.dither) < DitherRank(y.dither);
                         });

        // The judge, at full size: the dithers in order of estimated file, each one whose
        // estimate is within a margin of the smallest, and the next ones only while none has
        // met the target (one the copy could not meet at the top count is searched fully). Each
        // starts where the estimated curve, scaled, meets the target; each full-size figure
        // rescales the prediction, which then names the next count: upwards until the target is
        // met, and once downwards when it says clearly fewer colours meet it.
        for (const Estimate& e : estimates) {
            if (!found.empty() && e.bytes > kEstimateMargin * estimates.front().bytes) break;
            if (!std::isfinite(e.bytes)) {
                if (Status s = searchFully(e.dither); !s.ok()) return s;
                continue;
            }
            // The fewest colours above `floor` that the full size is predicted to meet, with a
            // little room for the figures' unevenness; the top count when none is. Predicted by
            // the estimated curve scaled to the last full-size figure, and once two counts are
            // measured at full size, by those (the scale drifts with the count).
            Curve full;
            double scale = std::pow(double(factor), kScalePerFactor);
            const auto predicted = [&](int32_t floor, double room) {
                for (int32_t m = floor + 1; m < range.max; ++m) {
                    const double x = full.size() >= 2 ? full.At(m) : scale * e.curve.At(m);
                    if (x <= room * target) return m;
                }
                return range.max;
            };
            int32_t n = predicted(range.min - 1, kCurveRoom), failed = range.min - 1;
            std::optional<Reduction> kept;
            int32_t keptColors = 0;
            while (true) {
                Result<Reduction> r = judge(e.dither, n);
                if (!r.ok()) return r.status;
                if (!r.value.result) break;  // the top count missed, kept as the closest miss
                const double seen = r.value.quality->perceivedDeltaE;
                full.Add(n, seen);
                scale = seen / std::max(e.curve.At(n), 1e-9);
                if (seen <= target) {
                    kept = std::move(r.value);
                    keptColors = n;
                    break;
                }
                failed = n;
                if (n >= range.max) break;
                n = std::min(range.max,
                             std::max(predicted(n, kCurveRoom), n + std::max(1, n / 32)));
            }
            if (!kept) continue;
            // Downwards: a picture up to a few times the copy's size costs little more to reduce
            // than the copy, and its last bracket is halved to the fewest count; a larger one
            // tries the prediction once, without the room (a miss costs only the reduction).
            const bool cheap = pixels <= kHalvedPixels * request.estimatePixels;
            while (cheap && keptColors - failed > 1) {
                const int32_t mid = failed + (keptColors - failed) / 2;
                Result<Reduction> r = judge(e.dither, mid);
                if (!r.ok()) return r.status;
                if (r.value.result && r.value.quality->perceivedDeltaE <= target) {
                    kept = std::move(r.value);
                    keptColors = mid;
                } else {
                    failed = mid;
                }
            }
            const int32_t fewer = predicted(failed, 1.0);
            if (!cheap && fewer < keptColors &&
                100 * (keptColors - fewer) >= kFewerWorthTrying * keptColors) {
                Result<Reduction> r = judge(e.dither, fewer);
                if (!r.ok()) return r.status;
                if (r.value.result && r.value.quality->perceivedDeltaE <= target) {
                    kept = std::move(r.value);
                    keptColors = fewer;
                }
            }
            if (Status s = keep(e.dither, keptColors, std::move(*kept)); !s.ok()) return s;
        }
    }

    Found* best = nullptr;
    if (found.empty()) {
        if (!closest) return Status(ErrorCode::Internal, "the search measured nothing");
        best = &*closest;
    } else {
        // Files are sized only to compare them.
        if (found.size() > 1)
            for (Found& f : found) {
                Result<int64_t> bytes = EncodedLength(f.reduction, request.format, threads);
                if (!bytes.ok()) return bytes.status;
                f.bytes = bytes.value;
            }
        const auto better = [](const Found& a, const Found& b) {
            const double sa = a.reduction.quality->perceivedDeltaE;
            const double sb = b.reduction.quality->perceivedDeltaE;
            if (a.bytes != b.bytes) return a.bytes < b.bytes;
            if (sa != sb) return sa < sb;
            if (a.colors != b.colors) return a.colors < b.colors;
            return DitherRank(a.dither) < DitherRank(b.dither);
        };
        best = &*std::min_element(found.begin(), found.end(), better);
        choice.met = true;
        choice.bytes = best->bytes;
    }
    // The per-pixel figures of the chosen reduction only.
    if (request.allFigures) {
        Result<QualityFigures> q =
            MeasureQuality(View32Of(source), View8Of(*best->reduction.result),
                           best->reduction.colors.entries(), threads);
        if (!q.ok()) return q.status;
        q.value.perceivedDeltaE = best->reduction.quality->perceivedDeltaE;
        q.value.perceivedDeltaE95 = best->reduction.quality->perceivedDeltaE95;
        q.value.viewingPpd = ppd;
        best->reduction.quality = q.value;
    }
    choice.settings = CandidateSettings(best->colors, best->dither, ppd, threads, true);
    choice.reduction = std::move(best->reduction);
    return choice;
}
