#include "dither/ErrorDiffusion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

#include "dither/BlueNoise.h"
#include "imaging/RowBands.h"

namespace {

constexpr int32_t kOne = 1 << 16;  // one level in the fixed point of the wanted colour
constexpr int32_t kTop = 255 * kOne;

// Error rows: three channels per pixel with one pixel of margin on each side, so that the
// kernel never needs a test at the picture's edges.
struct ErrorRow {
    std::vector<int32_t> v;
    int32_t* at(int32_t x) { return v.data() + size_t(x + 1) * 3; }
};

// Diffuses the rows [from, end) starting with no error, and keeps the indices of the rows from
// `first` on (the rows before only carry their error down). Collect: no index is kept, and each
// entry's wanted colours over [first, end) are summed into `demand` (r, g, b in 1/65536 of a
// level, then the count).
template <bool Preserve, bool Collect>
void Diffuse(const PixelView32& src, const PixelView8& dst, const RgbQuad* pal,
             const NearestColorMap& map, int32_t strength256, int32_t limit, DiffusionScan scan,
             int32_t from, int32_t first, int32_t end, int64_t* demand) {
    const int32_t w = src.width;
    ErrorRow cur{std::vector<int32_t>(size_t(w + 2) * 3, 0)};
    ErrorRow next{std::vector<int32_t>(size_t(w + 2) * 3, 0)};
    std::vector<uint8_t> scratch(Collect || from < first ? size_t(w) : 0);
    for (int32_t y = from; y < end; ++y) {
        const uint8_t* s = src.row(y)[0];
        const bool kept = y >= first;
        uint8_t* d = Collect || !kept ? scratch.data() : dst.row(y);
        const bool backwards = scan == DiffusionScan::Serpentine && (y & 1);
        const int32_t step = backwards ? -1 : 1;
        int32_t x = backwards ? w - 1 : 0;
        std::fill(next.v.begin(), next.v.end(), 0);
        for (int32_t i = 0; i < w; ++i, x += step) {
            const uint8_t* p = s + size_t(x) * 4;
            int32_t* in = cur.at(x);
            if constexpr (Preserve) {
                if (map.IsEntry(p[2], p[1], p[0])) {
                    d[x] = map.Nearest(p[2], p[1], p[0]);
                    continue;  // no error leaves an exact pixel
                }
            }
            int32_t wanted[3];
            for (int32_t c = 0; c < 3; ++c)
                wanted[c] = std::clamp(int32_t(p[2 - c]) * kOne + std::clamp(in[c], -limit, limit),
                                       0, kTop);
            const uint8_t index = map.Nearest(uint8_t((wanted[0] + kOne / 2) >> 16),
                                              uint8_t((wanted[1] + kOne / 2) >> 16),
                                              uint8_t((wanted[2] + kOne / 2) >> 16));
            d[x] = index;
            if (Collect && kept) {
                int64_t* sum = demand + size_t(index) * 4;
                sum[0] += wanted[0], sum[1] += wanted[1], sum[2] += wanted[2], sum[3] += 1;
            }
            const int32_t entry[3] = {pal[index].r, pal[index].g, pal[index].b};
            int32_t* ahead = cur.at(x + step);
            int32_t* below = next.at(x);
            int32_t* belowAhead = next.at(x + step);
            int32_t* belowBehind = next.at(x - step);
            for (int32_t c = 0; c < 3; ++c) {
                // strength x error in 1/4096 of a level, so that its sixteenths are whole in
                // 1/65536.
                const int64_t e = int64_t(wanted[c] - entry[c] * kOne) * strength256;
                const int32_t k = int32_t((e + 2048) >> 12);
                ahead[c] += 7 * k;
                belowBehind[c] += 3 * k;
                below[c] += 5 * k;
                belowAhead[c] += k;
            }
        }
        std::swap(cur, next);
    }
}

int32_t StrengthOf(float strength) {
    return int32_t(std::lround(double(strength) * 256.0));
}

// Runs body(from, first, end) for every band of the picture; with threads above 1 and a picture
// of at least two bands, two threads take the bands in turn from a shared counter (bands cost
// alike, so neither waits long for the other). False when a band ran out of memory.
template <class Body>
bool ForEachBand(const PixelView32& src, int32_t threads, Body&& body) {
    const int32_t bands = (src.height + kDiffusionBandRows - 1) / kDiffusionBandRows;
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (int32_t i = next++; i < bands && !failed; i = next++) {
                const int32_t first = i * kDiffusionBandRows;
                body(std::max(0, first - kDiffusionWarmRows), first,
                     std::min(first + kDiffusionBandRows, src.height));
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    std::thread second;
    if (threads > 1 && bands > 1 &&
        size_t(src.width) * size_t(src.height) * 5 >= RowBands::kMinBytes) {
        try {
            second = std::thread(work);
        } catch (...) {
            // one thread does every band
        }
    }
    work();
    if (second.joinable()) second.join();
    return !failed;
}

}  // namespace

int32_t DiffusionCarryLimit(std::span<const RgbQuad> palette, double limitPerSpacing) {
    // Beyond 256 levels a limit no longer limits anything.
    const double limit = std::min(limitPerSpacing * BlueNoise::PaletteSpacing(palette), 256.0);
    return int32_t(std::lround(limit * 65536.0));
}

Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan, int32_t threads) {
    return FloydSteinberg(src, dst, palette, map, strength, preserveExact, scan,
                          kCarryLimitPerSpacing, threads);
}

Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan, double limitPerSpacing,
                      int32_t threads) {
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    if (!(limitPerSpacing >= 0.0))
        return Status(ErrorCode::InvalidArgument, "the carry limit cannot be negative");
    const int32_t limit = DiffusionCarryLimit(palette, limitPerSpacing);
    const int32_t strength256 = StrengthOf(strength);
    const bool done = ForEachBand(src, threads, [&](int32_t from, int32_t first, int32_t end) {
        if (preserveExact)
            Diffuse<true, false>(src, dst, palette.data(), map, strength256, limit, scan, from,
                                 first, end, nullptr);
        else
            Diffuse<false, false>(src, dst, palette.data(), map, strength256, limit, scan, from,
                                  first, end, nullptr);
    });
    if (!done) return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    return Status::Ok();
}

Status AddDiffusionDemand(const PixelView32& src, std::span<const RgbQuad> palette,
                          const NearestColorMap& map, float strength, std::vector<int64_t>& demand,
                          int32_t threads) {
    if (palette.empty() || palette.size() > 256 || !map.BuiltFrom(palette))
        return Status(ErrorCode::InvalidArgument, "the map was not built from this palette");
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (demand.size() != palette.size() * 4)
        return Status(ErrorCode::InvalidArgument, "four sums per entry");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    const int32_t limit = DiffusionCarryLimit(palette);
    const int32_t strength256 = StrengthOf(strength);
    // One set of sums per band, added in band order: whole numbers, so the total is the same
    // however the bands were shared out.
    const int32_t bandCount = (src.height + kDiffusionBandRows - 1) / kDiffusionBandRows;
    std::vector<std::vector<int64_t>> sums;
    try {
        sums.assign(size_t(bandCount), std::vector<int64_t>(demand.size(), 0));
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the demand sums");
    }
    const bool done = ForEachBand(src, threads, [&](int32_t from, int32_t first, int32_t end) {
        Diffuse<false, true>(src, PixelView8{}, palette.data(), map, strength256, limit,
                             kDefaultDiffusionScan, from, first, end,
                             sums[size_t(first / kDiffusionBandRows)].data());
    });
    if (!done) return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    for (const std::vector<int64_t>& band : sums)
        for (size_t i = 0; i < demand.size(); ++i) demand[i] += band[i];
    return Status::Ok();
}
