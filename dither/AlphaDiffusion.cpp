#include "dither/AlphaDiffusion.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int32_t kFull = 255 * 255;  // a whole channel in 1/255 of a level

bool IsEntry(const AlphaNearestMap& map, uint8_t index, const uint8_t* p) {
    const RgbQuad& e = map.palette()[index];
    if (p[3] == 0) return e.reserved == 0;
    return e.b == p[0] && e.g == p[1] && e.r == p[2] && e.reserved == p[3];
}

}  // namespace

Status CheckAlphaDitherArguments(const PixelView32& src, const PixelView8& dst,
                                 std::span<const RgbQuad> palette, const AlphaNearestMap& map) {
    if (src.width != dst.width || src.height != dst.height)
        return Status(ErrorCode::InvalidArgument, "source and target differ in size");
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "a palette has 1..256 entries");
    if (!map.BuiltFrom(palette))
        return Status(ErrorCode::InvalidArgument, "the map was built from another palette");
    return Status::Ok();
}

Status FloydSteinbergAlpha(const PixelView32& src, const PixelView8& dst,
                           std::span<const RgbQuad> palette, const AlphaNearestMap& map,
                           float strength, bool preserveExact, DiffusionScan scan,
                           const CancelToken& cancel, int32_t quiet) {
    if (Status s = CheckAlphaDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "strength must be 0..1");
    const int32_t w = src.width, h = src.height;
    if (w <= 0 || h <= 0) return Status::Ok();
    const int32_t s256 = int32_t(std::lround(strength * 256.0f));
    // The opaque dither's limit (1/65536 of a level) in 1/255 of a level.
    const int32_t limit = int32_t(
        std::min<int64_t>(kFull, (int64_t(DiffusionCarryLimit(palette)) * 255 + 32768) >> 16));
    // How far a pixel may be from its nearest entry and still keep it undithered, in the alpha
    // distance's units; below zero when only exact colours are (preserveExact) or none.
    const int64_t quietDistance = quiet >= 0 ? int64_t(quiet) * kFull : preserveExact ? 0 : -1;
    std::vector<int32_t> rows;
    try {
        rows.assign(size_t(w + 2) * 8, 0);
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    }
    // Four values a pixel (blue, green, red, alpha), one pixel of margin on each side.
    int32_t* cur = rows.data() + 4;
    int32_t* next = rows.data() + size_t(w + 2) * 4 + 4;
    // A partly clear pixel searches every entry, many times a lookup: the token is looked at
    // every few rows (64 rows of a half-transparent 6000-pixel row measured near half a second
    // on a loaded machine).
    constexpr int32_t kRowsPerCheck = kCancelCheckRows / 8;
    int32_t counted = 0;  // the rows handed to the token
    for (int32_t y = 0; y < h; ++y) {
        if (y - counted == kRowsPerCheck) {
            cancel.AddRows(y - counted);
            counted = y;
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        }
        const uint8_t(*in)[4] = src.row(y);
        const uint8_t(*below)[4] = y + 1 < h ? src.row(y + 1) : nullptr;
        uint8_t* out = dst.row(y);
        const bool back = scan == DiffusionScan::Serpentine && (y & 1) != 0;
        const int32_t dir = back ? -1 : 1;
        uint8_t guess = 0;      // the last partial pixel's entry: often the nearest again
        uint32_t ownColor = 0;  // the last colour looked up for quiet, its entry and verdict
        bool ownKnown = false, ownQuiet = false;
        uint8_t own = 0;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t x = back ? w - 1 - i : i;
            const uint8_t* p = in[x];
            const int32_t a = p[3];
            int32_t* e = cur + 4 * x;
            if (a == 0) {
                out[x] = map.Nearest(p);
                continue;
            }
            if (quietDistance >= 0) {
                // Runs of one colour (flat areas) search once.
                uint32_t v;
                __builtin_memcpy(&v, p, 4);
                if (!ownKnown || v != ownColor) {
                    ownColor = v;
                    ownKnown = true;
                    own = map.Nearest(p);
                    const PremultipliedColor pc = Premultiplied({p[0], p[1], p[2], p[3]});
                    ownQuiet = quietDistance == 0
                                   ? IsEntry(map, own, p)
                                   : AlphaDistance(pc, map.PremultipliedEntry(own)) <=
                                         uint64_t(quietDistance);
                }
                if (ownQuiet) {
                    out[x] = own;
                    continue;
                }
            }
            int32_t want[4];
            uint8_t index;
            if (a == 255) {
                for (int c = 0; c < 3; ++c)
                    want[c] = std::clamp(p[c] * 255 + std::clamp(e[c], -limit, limit), 0, kFull);
                want[3] = kFull;
                index = map.NearestOpaque(uint8_t((want[2] + 127) / 255),
                                          uint8_t((want[1] + 127) / 255),
                                          uint8_t((want[0] + 127) / 255));
            } else {
                want[3] = std::clamp(a * 255 + std::clamp(e[3], -limit, limit), 0, kFull);
                for (int c = 0; c < 3; ++c)
                    want[c] = std::clamp(p[c] * a + std::clamp(e[c], -limit, limit), 0, want[3]);
                index = map.NearestOfAll({{want[0], want[1], want[2]}, want[3]}, guess);
                guess = index;
            }
            out[x] = index;
            const PremultipliedColor& got = map.PremultipliedEntry(index);
            int32_t err[4] = {want[0] - got.p[0], want[1] - got.p[1], want[2] - got.p[2],
                              a == 255 ? 0 : want[3] - got.a};
            // strength (1/256) x error x weight (1/16), rounded halves up: the shift rounds
            // towards minus infinity for negative values alike.
            const int32_t ahead = x + dir, behind = x - dir;
            const bool toAhead = ahead >= 0 && ahead < w && in[ahead][3] != 0;
            for (int c = 0; c < 4; ++c) {
                const int64_t v = int64_t(err[c]) * s256;
                const auto share = [v](int32_t weight) {
                    return int32_t((v * weight + 2048) >> 12);
                };
                if (toAhead) e[4 * dir + c] += share(7);
                if (below) {
                    if (behind >= 0 && behind < w && below[behind][3] != 0)
                        next[4 * behind + c] += share(3);
                    if (below[x][3] != 0) next[4 * x + c] += share(5);
                    if (ahead >= 0 && ahead < w && below[ahead][3] != 0)
                        next[4 * ahead + c] += share(1);
                }
            }
        }
        std::swap(cur, next);
        std::fill(next - 4, next + size_t(w + 1) * 4, 0);
    }
    cancel.AddRows(h - counted);
    return Status::Ok();
}
