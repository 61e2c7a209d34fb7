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

// Squared distances from a value to the nearest and farthest values of [lo, hi] (all on one
// channel's axis).
inline void AxisDistances(int32_t v, int32_t lo, int32_t hi, int32_t& nearSq, int32_t& farSq) {
    const int32_t dn = v < lo ? lo - v : v > hi ? v - hi : 0;
    const int32_t df = std::max(v - lo, hi - v);
    nearSq = dn * dn;
    farSq = df * df;
}

}  // namespace

Result<NearestColorMap> NearestColorMap::Build(std::span<const RgbQuad> palette,
                                               ColorDistance distance) {
    if (palette.empty()) return Status(ErrorCode::InvalidArgument, "palette has no entries");
    if (palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "palette has more than 256 entries");

    NearestColorMap map;
    map.entries_ = int32_t(palette.size());
    map.palette_.assign(palette.begin(), palette.end());
    map.distance_ = distance;
    map.axes_ = &AxesOf(distance);
    const ChannelAxes& axes = *map.axes_;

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
            const int32_t lo = axes[size_t(ch)][size_t(c * span)];
            const int32_t hi = axes[size_t(ch)][size_t(c * span + span - 1)];
            int32_t* nr = nearAxis.data() + (size_t(ch) * side + c) * n;
            int32_t* fr = farAxis.data() + (size_t(ch) * side + c) * n;
            for (int32_t e = 0; e < n; ++e) {
                const int32_t v = axes[size_t(ch)][(distinct[size_t(e)] >> (8 * ch)) & 0xFF];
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
    // The cells are visited in blocks of 4 x 4 x 4. An entry that cannot be nearest anywhere in
    // a block cannot be nearest in any of its cells, so each cell tests only the block's list,
    // a small part of a spread-out palette, instead of every entry. Any entry's farthest distance
    // bounds the nearest one, so a bound from the block's list alone still keeps every entry that
    // can win: the lists are as exact, and at worst a little longer.
    const int32_t blockCells = side >= 16 ? 4 : 1;
    const int32_t blockSpan = span * blockCells;
    std::vector<int32_t> nearSum(size_t(n), 0);
    std::vector<int32_t> blockList, nearList;
    std::vector<uint32_t> list(static_cast<size_t>(n));
    for (int32_t br = 0; br < side; br += blockCells)
        for (int32_t bg = 0; bg < side; bg += blockCells)
            for (int32_t bb = 0; bb < side; bb += blockCells) {
                int32_t bound = INT32_MAX;
                const int32_t lo[3] = {br * span, bg * span, bb * span};
                for (int32_t e = 0; e < n; ++e) {
                    int32_t nearSq = 0, farSq = 0;
                    for (int32_t ch = 0; ch < 3; ++ch) {
                        int32_t a, b;
                        AxisDistances(axes[size_t(ch)][(distinct[size_t(e)] >> (8 * ch)) & 0xFF],
                                      axes[size_t(ch)][size_t(lo[ch])],
                                      axes[size_t(ch)][size_t(lo[ch] + blockSpan - 1)], a, b);
                        nearSq += a;
                        farSq += b;
                    }
                    bound = std::min(bound, farSq);
                    nearSum[size_t(e)] = nearSq;
                }
                blockList.clear();
                for (int32_t e = 0; e < n; ++e)
                    if (nearSum[size_t(e)] <= bound) blockList.push_back(e);
                nearList.resize(blockList.size());
                for (int32_t cr = br; cr < br + blockCells; ++cr)
                    for (int32_t cg = bg; cg < bg + blockCells; ++cg)
                        for (int32_t cb = bb; cb < bb + blockCells; ++cb) {
                            const int32_t* nr = nearAxis.data() + (size_t(0) * side + cr) * n;
                            const int32_t* ng = nearAxis.data() + (size_t(1) * side + cg) * n;
                            const int32_t* nb = nearAxis.data() + (size_t(2) * side + cb) * n;
                            const int32_t* fr = farAxis.data() + (size_t(0) * side + cr) * n;
                            const int32_t* fg = farAxis.data() + (size_t(1) * side + cg) * n;
                            const int32_t* fb = farAxis.data() + (size_t(2) * side + cb) * n;
                            // Every colour of the cell is within `cellBound` of some entry, so
                            // an entry that is farther than that from the whole cell is never
                            // the nearest there.
                            int32_t cellBound = INT32_MAX;
                            if (blockList.size() == size_t(n)) {
                                // Far from a clustered palette every entry stays: read the
                                // rows straight, as the compiler vectorises that.
                                for (int32_t e = 0; e < n; ++e) {
                                    cellBound = std::min(cellBound, fr[e] + fg[e] + fb[e]);
                                    nearList[size_t(e)] = nr[e] + ng[e] + nb[e];
                                }
                            } else {
                                for (size_t i = 0; i < blockList.size(); ++i) {
                                    const int32_t e = blockList[i];
                                    cellBound = std::min(cellBound, fr[e] + fg[e] + fb[e]);
                                    nearList[i] = nr[e] + ng[e] + nb[e];
                                }
                            }
                            size_t count = 0;
                            for (size_t i = 0; i < blockList.size(); ++i) {
                                list[count] = distinct[size_t(blockList[i])];
                                count += nearList[i] <= cellBound;
                            }
                            map.Place(uint32_t((cr * side + cg) * side + cb),
                                      std::span<const uint32_t>(list.data(), count), cr * span,
                                      cg * span, cb * span, span);
                        }
            }
    if (distance != ColorDistance::Rgb) {
        map.onAxes_.resize(map.candidates_.size());
        for (size_t i = 0; i < map.candidates_.size(); ++i) {
            const uint32_t w = map.candidates_[i];
            map.onAxes_[i] = uint64_t(axes[0][w & 0xFF]) |
                             uint64_t(axes[1][(w >> 8) & 0xFF]) << 16 |
                             uint64_t(axes[2][(w >> 16) & 0xFF]) << 32 | uint64_t(w >> 24) << 48;
        }
        std::vector<uint32_t>().swap(map.candidates_);
    }
    return map;
}

void NearestColorMap::Place(uint32_t cell, std::span<const uint32_t> list, int32_t r0, int32_t g0,
                            int32_t b0, int32_t span) {
    if (list.size() <= kLongList || list.size() > kLongestSplit || span < kSmallestSplit ||
        cells_.size() + 8 > kMaxCells) {
        cells_[cell] = {uint32_t(candidates_.size()), uint32_t(list.size())};
        candidates_.insert(candidates_.end(), list.begin(), list.end());
        return;
    }
    // A long list: split the cell in eight and keep, for each half-size cell, the part of the
    // list that can still win there. Each entry's distances to the lower and upper half of each
    // channel's range are worked out once; an octant's are sums of three of them.
    const uint32_t children = uint32_t(cells_.size());
    cells_[cell] = {children, 0};
    cells_.resize(cells_.size() + 8);
    const int32_t half = span / 2;
    const int32_t low[3] = {r0, g0, b0};
    int32_t nearSq[3][2][kLongestSplit], farSq[3][2][kLongestSplit];
    for (size_t i = 0; i < list.size(); ++i)
        for (int32_t ch = 0; ch < 3; ++ch) {
            const auto& axis = (*axes_)[size_t(ch)];
            const int32_t v = axis[(list[i] >> (8 * ch)) & 0xFF];
            AxisDistances(v, axis[size_t(low[ch])], axis[size_t(low[ch] + half - 1)],
                          nearSq[ch][0][i], farSq[ch][0][i]);
            AxisDistances(v, axis[size_t(low[ch] + half)], axis[size_t(low[ch] + span - 1)],
                          nearSq[ch][1][i], farSq[ch][1][i]);
        }
    uint32_t sub[kLongestSplit];
    for (uint32_t octant = 0; octant < 8; ++octant) {
        const uint32_t hr = octant >> 2 & 1, hg = octant >> 1 & 1, hb = octant & 1;
        int32_t bound = INT32_MAX;
        for (size_t i = 0; i < list.size(); ++i)
            bound = std::min(bound, farSq[0][hr][i] + farSq[1][hg][i] + farSq[2][hb][i]);
        size_t count = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            // Written always, kept when it can win: no branch for the predictor to miss.
            sub[count] = list[i];
            count += nearSq[0][hr][i] + nearSq[1][hg][i] + nearSq[2][hb][i] <= bound;
        }
        Place(children + octant, std::span<const uint32_t>(sub, count), r0 + int32_t(hr) * half,
              g0 + int32_t(hg) * half, b0 + int32_t(hb) * half, half);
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
