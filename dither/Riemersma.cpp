/*
 * Turns a 32-bit picture into palette indices by carrying recent errors along a space-filling
 * curve. RiemersmaDither checks its arguments, computes the curve for one tile once, and bundles
 * it with the views in a setup that the workers only read. Workers take band numbers from a shared
 * atomic counter, and DitherBand replays the curve over each tile of its band. The error list
 * belongs to one band call, so the order in which bands are taken cannot change the output.
 */
#include "dither/Riemersma.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

#include "dither/ErrorDiffusion.h"
#include "imaging/RowBands.h"

namespace {

constexpr int32_t kOne = 1 << 16;
constexpr int32_t kTop = 255 * kOne;

// round(16^(i / 15)) for i = 0 (the oldest) .. 15 (the newest).
constexpr int32_t kWeights[kRiemersmaList] = {1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 8, 9, 11, 13, 16};

struct RiemersmaSetup {
    const PixelView32& src;
    const PixelView8& dst;
    const RgbQuad* pal;
    const NearestColorMap& map;
    // Strength as 0..256, so 0.5 is 128. The limit below is in 1/65536 of a level, the unit of the
    // carried sum it clamps.
    int32_t strength256;
    int32_t limit;
    int32_t side;
    const std::vector<uint32_t>& walk;
    const CancelToken& cancel;
};

// One band, its tiles left to right; the token is looked at before each tile (at 24 MP a tile
// takes a few milliseconds, a band of 256 rows some tens). False when cancelled.
template <bool Preserve>
bool DitherBand(const RiemersmaSetup& c, int32_t band) {
    const int32_t w = c.src.width, h = c.src.height, side = c.side;
    const int32_t top = band * side;
    // The list, oldest first: three channels of whole levels times the strength in 1/256.
    int32_t list[kRiemersmaList][3] = {};
    for (int32_t left = 0; left < w; left += side) {
        if (c.cancel.Cancelled()) return false;
        for (const uint32_t v : c.walk) {
            const int32_t x = left + int32_t(v & 0xFFFF), y = top + int32_t(v >> 16);
            // Skipped positions leave the list untouched, so the next pixel inside the picture
            // still sees the errors of the last ones visited.
            if (x >= w || y >= h) continue;
            const uint8_t* p = c.src.row(y)[x];
            uint8_t index;
            if (Preserve && c.map.IsEntry(p[2], p[1], p[0])) {
                index = c.map.Nearest(p[2], p[1], p[0]);
            } else {
                int32_t wanted[3];
                for (int32_t ch = 0; ch < 3; ++ch) {
                    // The weights total 89 and an error is at most 255 * 256, so the sum times 16
                    // stays below 93 million and fits 32 bits.
                    int32_t sum = 0;
                    for (int32_t j = 0; j < kRiemersmaList; ++j) sum += kWeights[j] * list[j][ch];
                    // sum / 16 in 1/256 of a level is sum x 16 in 1/65536.
                    wanted[ch] = std::clamp(
                        int32_t(p[2 - ch]) * kOne + std::clamp(sum * 16, -c.limit, c.limit), 0,
                        kTop);
                }
                // Adding half rounds to the nearest level. The clamp to kTop keeps the result at
                // 255 or less, so the narrowing cannot wrap.
                index = c.map.Nearest(uint8_t((wanted[0] + kOne / 2) >> 16),
                                      uint8_t((wanted[1] + kOne / 2) >> 16),
                                      uint8_t((wanted[2] + kOne / 2) >> 16));
            }
            c.dst.row(y)[x] = index;
            std::copy(&list[1][0], &list[0][0] + kRiemersmaList * 3, &list[0][0]);
            const RgbQuad& e = c.pal[index];
            // The error is taken from the source pixel, not from the wanted colour. At full
            // strength, 100 mapped to 90 stores 2560; as the newest item it adds 2560 * 16 * 16 /
            // 65536 = 10 levels, as the oldest 0.625.
            list[kRiemersmaList - 1][0] = (int32_t(p[2]) - e.r) * c.strength256;
            list[kRiemersmaList - 1][1] = (int32_t(p[1]) - e.g) * c.strength256;
            list[kRiemersmaList - 1][2] = (int32_t(p[0]) - e.b) * c.strength256;
        }
    }
    // The last band may be shorter: with 600 rows and a side of 256 it reports 88.
    c.cancel.AddRows(std::min(side, h - top));
    return true;
}

}  // namespace

std::span<const int32_t> RiemersmaWeights() {
    return kWeights;
}

int32_t RiemersmaTileSide(int32_t width, int32_t height) {
    const int32_t shorter = std::max(1, std::min(width, height));
    int32_t side = 1;
    while (side < shorter && side < kRiemersmaTile) side *= 2;
    return side;
}

void HilbertWalk(int32_t side, std::span<uint32_t> walk) {
    for (size_t d = 0; d < walk.size(); ++d) {
        uint32_t x = 0, y = 0, t = uint32_t(d);
        for (uint32_t s = 1; s < uint32_t(side); s *= 2) {
            // Each round takes two bits of d, lowest first, and places the square built so far in
            // a quadrant of one twice as wide. For side 2 the walk is (0,0), (0,1), (1,1), (1,0).
            const uint32_t rx = 1 & (t / 2), ry = 1 & (t ^ rx);
            if (ry == 0) {  // the quadrant's curve turned: reflect and transpose
                if (rx == 1) {
                    x = s - 1 - x;
                    y = s - 1 - y;
                }
                std::swap(x, y);
            }
            x += s * rx;
            y += s * ry;
            t /= 4;
        }
        walk[d] = x | y << 16;
    }
}

Status RiemersmaDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                       bool preserveExact, double limitPerSpacing, int32_t threads,
                       const CancelToken& cancel) {
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    // Written as a negated range test so that NaN is rejected too.
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (!(limitPerSpacing >= 0.0))
        return Status(ErrorCode::InvalidArgument, "the carry limit cannot be negative");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    const int32_t side = RiemersmaTileSide(src.width, src.height);
    std::vector<uint32_t> walk;
    try {
        walk.resize(size_t(side) * size_t(side));
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the curve");
    }
    HilbertWalk(side, walk);
    const RiemersmaSetup setup{src,
                               dst,
                               palette.data(),
                               map,
                               int32_t(std::lround(double(strength) * 256.0)),
                               DiffusionCarryLimit(palette, limitPerSpacing),
                               side,
                               walk,
                               cancel};
    const int32_t bands = (src.height + side - 1) / side;
    std::atomic<int32_t> next{0};
    auto work = [&] {
        // fetch_add hands each band to one thread; a count at or past the end stops the loop.
        for (int32_t i; (i = next.fetch_add(1)) < bands;) {
            if (!(preserveExact ? DitherBand<true>(setup, i) : DitherBand<false>(setup, i))) return;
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
    // The second thread uses this function's locals by reference, so it must finish before any
    // return.
    if (second.joinable()) second.join();
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    return Status::Ok();
}
