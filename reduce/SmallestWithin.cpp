#include "reduce/SmallestWithin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "gif/mGIFSave.h"
#include "imaging/FileOutput.h"
#include "png/PngWriter.h"

namespace {

std::span<const RgbQuad> EntriesOf(const cPal8bpp& p) {
    const auto* table = reinterpret_cast<const RgbQuad*>(p.lpPalette());
    return {table, table ? size_t(std::clamp<int32_t>(p.Entries(), 0, 256)) : size_t(0)};
}

int DitherRank(DitherMethod d) {
    for (size_t i = 0; i < std::size(kSmallestWithinDithers); ++i)
        if (kSmallestWithinDithers[i] == d) return int(i);
    return int(std::size(kSmallestWithinDithers));
}

ReductionSettings CandidateSettings(int32_t colors, DitherMethod dither, double ppd,
                                    int32_t threads) {
    ReductionSettings s;
    s.palette = PaletteMethod::Refined;
    s.colors = colors;
    s.dither = dither;
    s.measure = true;
    s.viewingPpd = ppd;
    s.threads = threads;
    return s;
}

// The source shrunk by a whole factor, each pixel the mean of its factor x factor block (the
// blocks of the last row and column may be cut short).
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

// The fewest colours in 2..256 for which `meets` holds, assuming that once it holds it holds for
// every larger count; none when 256 does not meet it. Starts at `guess` and walks away from it
// in doubling steps until the answer is bracketed, then halves the bracket (see `coarse`).
Result<std::optional<int32_t>> FewestColours(const std::function<Result<bool>(int32_t)>& meets,
                                             int32_t guess, int32_t step, int32_t coarse = 0) {
    constexpr int32_t kMin = kSmallestWithinMinColors, kMax = kSmallestWithinMaxColors;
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

// How much larger than the smallest estimated file another dither's estimate may be and still be
// searched at full size: a margin for the estimate's error.
constexpr double kEstimateMargin = 1.15;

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
            palette.Initialize(r.palette->Entries());
            std::memcpy(palette.lpPalette(), r.palette->lpPalette(), 1024);
            if (palette.Entries() == 1) {
                palette.rgbR(1, 0);
                palette.rgbG(1, 0);
                palette.rgbB(1, 0);
                palette.Entries(2);
            }
            mGIFSave::ImageDataLayout layout;
            layout.segmented = !r.classicPath;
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
                    EncodePNG(sink, mGIFSave::MapPixelView8(*r.result), EntriesOf(*r.palette), png);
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
    const int32_t threads = std::max<int32_t>(1, request.threads);
    SmallestWithinChoice choice;

    // The estimate: the same search on a shrunk copy, seen from proportionally farther, with
    // the estimated file of each dither's fewest colours. It orders the dithers for the full-size
    // search, which skips those whose estimated file is clearly larger than the best one's.
    struct Estimate {
        DitherMethod dither;
        int32_t colors;
        double bytes;  // +infinity when the copy does not meet the target at 256
    };
    std::vector<Estimate> estimates;
    const int64_t pixels = int64_t(source.Width()) * source.Height();
    if (request.estimatePixels > 0 && pixels > 2 * request.estimatePixels) {
        // Shrunk no further than the closest viewing condition the measure takes allows.
        const auto factor = std::clamp(
            int32_t(std::ceil(std::sqrt(double(pixels) / double(request.estimatePixels)) - 1e-9)),
            int32_t(2), std::max(int32_t(2), int32_t(request.viewingPpd / kMinViewingPpd)));
        cDIB small;
        if (!Shrunk(source, factor, small))
            return Status(ErrorCode::OutOfMemory, "not enough memory for the search's copy");
        const double ppd = std::max(kMinViewingPpd, request.viewingPpd / factor);
        for (const DitherMethod d : kSmallestWithinDithers) {
            std::optional<Reduction> kept;
            int32_t keptColors = 0;
            const auto meets = [&](int32_t colors) -> Result<bool> {
                ++choice.estimateReductions;
                Result<Reduction> r = Reduce(small, CandidateSettings(colors, d, ppd, threads));
                if (!r.ok()) return r.status;
                if (!(r.value.quality->perceivedDeltaE <= request.maxDifference)) return false;
                if (!kept || colors < keptColors) kept = std::move(r.value), keptColors = colors;
                return true;
            };
            // To within about a tenth: the full-size search walks the rest.
            Result<std::optional<int32_t>> n =
                FewestColours(meets, kSmallestWithinMaxColors, 128, 10);
            if (!n.ok()) return n.status;
            Estimate e{d, kSmallestWithinMaxColors, HUGE_VAL};
            if (n.value && kept) {
                Result<int64_t> bytes = EncodedLength(*kept, request.format, threads);
                if (!bytes.ok()) return bytes.status;
                e.colors = keptColors;
                e.bytes = double(bytes.value);
            }
            estimates.push_back(e);
        }
        std::stable_sort(estimates.begin(), estimates.end(),
                         [](const Estimate& x, const Estimate& y) { return x.bytes < y.bytes; });
    }

    // The judge: full size. Per dither, the fewest colours that meet the target, keeping that
    // reduction; the closest miss at 256 is kept for the report when nothing meets it.
    struct Found {
        DitherMethod dither;
        int32_t colors;
        Reduction reduction;
        int64_t bytes = 0;
    };
    std::vector<Found> found;
    std::optional<Found> closest;
    const auto search = [&](DitherMethod d, std::optional<int32_t> guess) -> Status {
        std::optional<Reduction> kept;
        int32_t keptColors = 0;
        const auto meets = [&](int32_t colors) -> Result<bool> {
            ++choice.fullSizeReductions;
            Result<Reduction> r =
                Reduce(source, CandidateSettings(colors, d, request.viewingPpd, threads));
            if (!r.ok()) return r.status;
            const double seen = r.value.quality->perceivedDeltaE;
            if (seen <= request.maxDifference) {
                if (!kept || colors < keptColors) {
                    kept = std::move(r.value);
                    keptColors = colors;
                }
                return true;
            }
            if (colors == kSmallestWithinMaxColors &&
                (!closest || seen < closest->reduction.quality->perceivedDeltaE))
                closest = Found{d, colors, std::move(r.value)};
            return false;
        };
        Result<std::optional<int32_t>> n =
            guess ? FewestColours(meets, *guess, 4)
                  : FewestColours(meets, kSmallestWithinMaxColors, 128);
        if (!n.ok()) return n.status;
        if (!n.value) return Status::Ok();
        if (!kept || keptColors != *n.value)
            return Status(ErrorCode::Internal, "the search lost its candidate");
        Result<int64_t> bytes = EncodedLength(*kept, request.format, threads);
        if (!bytes.ok()) return bytes.status;
        found.push_back(Found{d, keptColors, std::move(*kept), bytes.value});
        return Status::Ok();
    };
    if (estimates.empty()) {
        for (const DitherMethod d : kSmallestWithinDithers)
            if (Status s = search(d, std::nullopt); !s.ok()) return s;
    } else {
        // The dithers in order of estimated size: each one whose estimate is within a margin of
        // the smallest estimate so far, and the next ones only while none has met the target.
        for (const Estimate& e : estimates) {
            if (!found.empty() && e.bytes > kEstimateMargin * estimates.front().bytes) break;
            if (Status s = search(e.dither, e.colors); !s.ok()) return s;
        }
    }

    if (found.empty()) {
        if (!closest) return Status(ErrorCode::Internal, "the search measured nothing");
        choice.settings =
            CandidateSettings(closest->colors, closest->dither, request.viewingPpd, threads);
        choice.reduction = std::move(closest->reduction);
        return choice;
    }
    const auto better = [](const Found& a, const Found& b) {
        const double sa = a.reduction.quality->perceivedDeltaE;
        const double sb = b.reduction.quality->perceivedDeltaE;
        if (a.bytes != b.bytes) return a.bytes < b.bytes;
        if (sa != sb) return sa < sb;
        if (a.colors != b.colors) return a.colors < b.colors;
        return DitherRank(a.dither) < DitherRank(b.dither);
    };
    Found& best = *std::min_element(found.begin(), found.end(), better);
    choice.met = true;
    choice.settings = CandidateSettings(best.colors, best.dither, request.viewingPpd, threads);
    choice.reduction = std::move(best.reduction);
    choice.bytes = best.bytes;
    return choice;
}
