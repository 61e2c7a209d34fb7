#include "dither/NearestColorMap.h"

#include <algorithm>

#include "imaging/RowBands.h"

namespace {

// Cells of 8 values a side (32 x 32 x 32 cells) keep the lists of a 256-colour photo palette to a
// handful of entries; small palettes have short lists anyway and build faster on coarser cells.
int32_t CellShift(int32_t distinct) {
    if (distinct <= 4) return 6;
    if (distinct <= 32) return 4;
    return 3;
}

}  // namespace

Result<NearestColorMap> NearestColorMap::Build(std::span<const RgbQuad> palette) {
    if (palette.empty()) return Status(ErrorCode::InvalidArgument, "palette has no entries");
    if (palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "palette has more than 256 entries");

    NearestColorMap map;
    map.entries_ = int32_t(palette.size());
    map.palette_.assign(palette.begin(), palette.end());

    // Only the first of equal colours can win (a later one ties at best), so the rest never
    // enter a list.
    std::vector<uint32_t> distinct;
    distinct.reserve(palette.size());
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint32_t rgb =
            uint32_t(palette[i].r) | uint32_t(palette[i].g) << 8 | uint32_t(palette[i].b) << 16;
        bool seen = false;
        for (uint32_t d : distinct) seen = seen || (d & 0xFFFFFF) == rgb;
        if (!seen) distinct.push_back(rgb | uint32_t(i) << 24);
    }
    const int32_t n = int32_t(distinct.size());

    map.shift_ = CellShift(n);
    map.bits_ = 8 - map.shift_;
    const int32_t side = 1 << map.bits_;  // cells per channel
    const int32_t span = 1 << map.shift_;

    // Per channel, per cell coordinate and per entry: the squared distance from the entry's
    // value to the nearest and to the farthest value of the cell's range. A cell's distances are
    // sums of three of these.
    std::vector<int32_t> nearAxis(size_t(3) * side * n), farAxis(size_t(3) * side * n);
    for (int32_t ch = 0; ch < 3; ++ch)
        for (int32_t c = 0; c < side; ++c) {
            const int32_t lo = c * span, hi = lo + span - 1;
            int32_t* nr = nearAxis.data() + (size_t(ch) * side + c) * n;
            int32_t* fr = farAxis.data() + (size_t(ch) * side + c) * n;
            for (int32_t e = 0; e < n; ++e) {
                const int32_t v = int32_t((distinct[size_t(e)] >> (8 * ch)) & 0xFF);
                const int32_t dn = v < lo ? lo - v : v > hi ? v - hi : 0;
                const int32_t df = std::max(v - lo, hi - v);
                nr[e] = dn * dn;
                fr[e] = df * df;
            }
        }

    // Room for the lists of a spread-out palette and for every split cell up front: growing these
    // by copying cost a tenth of a one-megapixel reduction, and pages reserved but never
    // written cost nothing.
    map.cells_.reserve(kMaxCells);
    map.candidates_.reserve(size_t(side) * side * side * 32);
    map.cells_.resize(size_t(side) * side * side);
    std::vector<int32_t> nearSum(size_t(n), 0);
    std::vector<uint32_t> list;
    for (int32_t cr = 0; cr < side; ++cr)
        for (int32_t cg = 0; cg < side; ++cg)
            for (int32_t cb = 0; cb < side; ++cb) {
                const int32_t* nr = nearAxis.data() + (size_t(0) * side + cr) * n;
                const int32_t* ng = nearAxis.data() + (size_t(1) * side + cg) * n;
                const int32_t* nb = nearAxis.data() + (size_t(2) * side + cb) * n;
                const int32_t* fr = farAxis.data() + (size_t(0) * side + cr) * n;
                const int32_t* fg = farAxis.data() + (size_t(1) * side + cg) * n;
                const int32_t* fb = farAxis.data() + (size_t(2) * side + cb) * n;
                // Every colour of the cell is within `bound` of some entry, so an entry that is
                // farther than that from the whole cell is never the nearest there.
                int32_t bound = INT32_MAX;
                for (int32_t e = 0; e < n; ++e) {
                    bound = std::min(bound, fr[e] + fg[e] + fb[e]);
                    nearSum[size_t(e)] = nr[e] + ng[e] + nb[e];
                }
                list.clear();
                for (int32_t e = 0; e < n; ++e)
                    if (nearSum[size_t(e)] <= bound) list.push_back(distinct[size_t(e)]);
                map.Place(uint32_t((cr * side + cg) * side + cb), list, cr * span, cg * span,
                          cb * span, span);
            }
    return map;
}

namespace {

// Squared distances from a value to the nearest and farthest values of [lo, lo + span).
inline void AxisDistances(int32_t v, int32_t lo, int32_t span, int32_t& nearSq, int32_t& farSq) {
    const int32_t hi = lo + span - 1;
    const int32_t dn = v < lo ? lo - v : v > hi ? v - hi : 0;
    const int32_t df = std::max(v - lo, hi - v);
    nearSq = dn * dn;
    farSq = df * df;
}

}  // namespace

void NearestColorMap::Place(uint32_t cell, const std::vector<uint32_t>& list, int32_t r0,
                            int32_t g0, int32_t b0, int32_t span) {
    if (list.size() <= kLongList || list.size() > kLongestSplit || span < kSmallestSplit ||
        cells_.size() + 8 > kMaxCells) {
        cells_[cell] = {uint32_t(candidates_.size()), uint32_t(list.size())};
        candidates_.insert(candidates_.end(), list.begin(), list.end());
        return;
    }
    // A long list: split the cell in eight and keep, for each half-size cell, the part of the
    // list that can still win there.
    const uint32_t children = uint32_t(cells_.size());
    cells_[cell] = {children, 0};
    cells_.resize(cells_.size() + 8);
    const int32_t half = span / 2;
    std::vector<uint32_t> sub;
    std::vector<int32_t> nearSq(list.size());
    for (uint32_t octant = 0; octant < 8; ++octant) {
        const int32_t r = r0 + (octant & 4 ? half : 0), g = g0 + (octant & 2 ? half : 0),
                      b = b0 + (octant & 1 ? half : 0);
        int32_t bound = INT32_MAX;
        for (size_t i = 0; i < list.size(); ++i) {
            int32_t nr, fr, ng, fg, nb, fb;
            AxisDistances(int32_t(list[i] & 0xFF), r, half, nr, fr);
            AxisDistances(int32_t((list[i] >> 8) & 0xFF), g, half, ng, fg);
            AxisDistances(int32_t((list[i] >> 16) & 0xFF), b, half, nb, fb);
            bound = std::min(bound, fr + fg + fb);
            nearSq[i] = nr + ng + nb;
        }
        sub.clear();
        for (size_t i = 0; i < list.size(); ++i)
            if (nearSq[i] <= bound) sub.push_back(list[i]);
        Place(children + octant, sub, r, g, b, half);
    }
}

void NearestColorMap::MapRows(const PixelView32& src, const PixelView8& dst) const {
    if (cells_.empty()) return;
    const int32_t w = std::min(src.width, dst.width), h = std::min(src.height, dst.height);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.row(y)[0];
        uint8_t* d = dst.row(y);
        // Neighbouring pixels of a photo often repeat a colour: reuse the last answer.
        uint32_t last = 0xFFFFFFFF;
        uint8_t lastIndex = 0;
        for (int32_t x = 0; x < w; ++x, s += 4) {
            const uint32_t rgb = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
            if (rgb != last) {
                last = rgb;
                lastIndex = Nearest(s[2], s[1], s[0]);
            }
            d[x] = lastIndex;
        }
    }
}

Status NearestColorMap::Map(const PixelView32& src, const PixelView8& dst) const {
    if (cells_.empty()) return Status(ErrorCode::InvalidArgument, "nearest-colour map not built");
    if (src.width != dst.width || src.height != dst.height)
        return Status(ErrorCode::InvalidArgument, "source and target differ in size");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    const size_t bytes = size_t(src.width) * size_t(src.height) * 5;
    RowBands::Run(src.height, bytes, [&](int32_t first, int32_t end) {
        PixelView32 s = src;
        PixelView8 d = dst;
        s.base += ptrdiff_t(first) * s.stride;
        d.base += ptrdiff_t(first) * d.stride;
        s.height = d.height = end - first;
        MapRows(s, d);
    });
    return Status::Ok();
}

bool NearestColorMap::BuiltFrom(std::span<const RgbQuad> palette) const {
    if (cells_.empty() || palette.size() != palette_.size()) return false;
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i].r != palette_[i].r || palette[i].g != palette_[i].g ||
            palette[i].b != palette_[i].b)
            return false;
    return true;
}

Status CheckDitherArguments(const PixelView32& src, const PixelView8& dst,
                            std::span<const RgbQuad> palette, const NearestColorMap& map) {
    if (src.width != dst.width || src.height != dst.height)
        return Status(ErrorCode::InvalidArgument, "source and target differ in size");
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "palette must have 1 to 256 entries");
    if (!map.BuiltFrom(palette))
        return Status(ErrorCode::InvalidArgument, "nearest-colour map is of another palette");
    return Status::Ok();
}
