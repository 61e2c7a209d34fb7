#include "imaging/PixelOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/RowBands.h"

// Every routine here works in three steps: clip the rectangles to both bitmaps (in 64-bit
// arithmetic, so no position or size can overflow), prepare the tables the depth pair needs, and
// pick one row routine for the whole call. The row routines are instantiated per (source depth,
// destination depth) pair and do nothing per pixel but shifts and table reads.
//
// Colours travel between the reader and the writer as one 32-bit value:
//   - from a palettized source (1, 4, 8 bpp): the pixel's index, which the per-call table `lut`
//     turns into the destination value (a destination index, or 0x00RRGGBB);
//   - from a direct-colour source (16, 24, 32 bpp): 0x00RRGGBB, which is also the byte order of a
//     32-bpp pixel in memory (blue, green, red, reserved) on the little-endian hosts we build for.

static_assert(std::endian::native == std::endian::little,
              "pixel values are packed as little-endian 32-bit words");

namespace PixelOps {
namespace {

// 5-bit channel to 8 bits, repeating the top bits in the low ones so that 31 becomes 255.
constexpr std::array<uint8_t, 32> kExpand5 = [] {
    std::array<uint8_t, 32> t{};
    for (int v = 0; v < 32; ++v) t[size_t(v)] = uint8_t(v << 3 | v >> 2);
    return t;
}();

constexpr uint32_t Rgb(const RgbQuad& q) {
    return uint32_t(q.b) | uint32_t(q.g) << 8 | uint32_t(q.r) << 16;
}

template <int BPP>
inline uint32_t ReadPx(const uint8_t* row, int32_t x) {
    if constexpr (BPP == 1) {
        return uint32_t(row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (BPP == 4) {
        return uint32_t(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    } else if constexpr (BPP == 8) {
        return row[x];
    } else if constexpr (BPP == 16) {
        const uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
        return uint32_t(kExpand5[v & 31]) | uint32_t(kExpand5[(v >> 5) & 31]) << 8 |
               uint32_t(kExpand5[(v >> 10) & 31]) << 16;
    } else if constexpr (BPP == 24) {
        const uint8_t* p = row + 3 * ptrdiff_t(x);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    } else {
        uint32_t v;
        std::memcpy(&v, row + 4 * ptrdiff_t(x), 4);
        return v & 0xFFFFFFu;
    }
}

template <int BPP>
inline void WritePx(uint8_t* row, int32_t x, uint32_t v) {
    if constexpr (BPP == 1) {
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        uint8_t& b = row[x >> 3];
        b = uint8_t((b & ~mask) | ((v & 1u) ? mask : 0u));
    } else if constexpr (BPP == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0u) | (v & 0xFu)) : uint8_t((b & 0x0Fu) | (v & 0xFu) << 4);
    } else if constexpr (BPP == 8) {
        row[x] = uint8_t(v);
    } else if constexpr (BPP == 16) {
        const uint32_t p = ((v >> 19) & 31u) << 10 | ((v >> 11) & 31u) << 5 | ((v >> 3) & 31u);
        row[2 * x] = uint8_t(p);
        row[2 * x + 1] = uint8_t(p >> 8);
    } else if constexpr (BPP == 24) {
        uint8_t* p = row + 3 * ptrdiff_t(x);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    } else {
        // The reserved byte is written as 0: nothing reads it.
        std::memcpy(row + 4 * ptrdiff_t(x), &v, 4);
    }
}

// Nearest destination index for direct colours, memoised per call in a direct-mapped cache so
// that a picture with few distinct colours searches the table once per colour, not per pixel.
class NearestCache {
  public:
    NearestCache(const RgbQuad* table, int32_t count) : table_(table), count_(count) {
        keys_.fill(kEmpty);
    }
    uint8_t Lookup(uint32_t rgb) {
        const size_t slot = (rgb * 2654435761u) >> (32 - kBits);
        if (keys_[slot] != rgb) {
            keys_[slot] = rgb;
            values_[slot] =
                NearestIndex(table_, count_, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
        }
        return values_[slot];
    }

  private:
    static constexpr int kBits = 12;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no 24-bit colour has this value
    const RgbQuad* table_;
    int32_t count_;
    std::array<uint32_t, size_t(1) << kBits> keys_;
    std::array<uint8_t, size_t(1) << kBits> values_{};
};

// What one call prepares before its loops.
struct Conversion {
    // Palettized source: source index -> destination value (index or 0x00RRGGBB).
    std::array<uint32_t, 256> lut{};
    // Direct source onto a palettized destination only.
    std::unique_ptr<NearestCache> nearest;
    // The destination receives the source's bytes unchanged (same depth; for palettized depths
    // every source index keeps its number).
    bool identity = false;
};

void Prepare(const Bitmap& src, const Bitmap& dst, Conversion& c) {
    const int32_t sb = src.bpp(), db = dst.bpp();
    if (sb <= 8) {
        const RgbQuad* st = src.colorTable();
        const RgbQuad* dt = dst.colorTable();
        const int32_t sn = src.colorCount(), dn = dst.colorCount();
        bool same = sb == db;
        for (int32_t i = 0; i < sn; ++i) {
            const uint32_t rgb = Rgb(st[i]);
            if (db > 8) {
                c.lut[size_t(i)] = rgb;
            } else if (i < dn && Rgb(dt[i]) == rgb) {
                // The same colour at the same position keeps its index, so tables with repeated
                // colours copy between equal tables without a pixel changing.
                c.lut[size_t(i)] = uint32_t(i);
            } else {
                c.lut[size_t(i)] = NearestIndex(dt, dn, st[i].r, st[i].g, st[i].b);
            }
            same = same && c.lut[size_t(i)] == uint32_t(i);
        }
        c.identity = same;
    } else if (db <= 8) {
        c.nearest = std::make_unique<NearestCache>(dst.colorTable(), dst.colorCount());
    } else {
        c.identity = sb == db;
    }
}

template <int SB, int DB>
inline uint32_t Convert(uint32_t v, Conversion& c) {
    if constexpr (SB <= 8) {
        return c.lut[v];
    } else if constexpr (DB <= 8) {
        return c.nearest->Lookup(v);
    } else {
        return v;
    }
}

// One destination row segment of n pixels from column dx on. `cols` gives the source column of
// each destination pixel; when null the source columns run sx, sx + 1, ...
using RowFn = void (*)(const uint8_t* s, int32_t sx, const int32_t* cols, uint8_t* d, int32_t dx,
                       int32_t n, Conversion& c);

template <int SB, int DB>
void RowConvert(const uint8_t* s, int32_t sx, const int32_t* cols, uint8_t* d, int32_t dx,
                int32_t n, Conversion& c) {
    if (cols) {
        for (int32_t i = 0; i < n; ++i)
            WritePx<DB>(d, dx + i, Convert<SB, DB>(ReadPx<SB>(s, cols[i]), c));
    } else {
        for (int32_t i = 0; i < n; ++i)
            WritePx<DB>(d, dx + i, Convert<SB, DB>(ReadPx<SB>(s, sx + i), c));
    }
}

// The display step's path: 8-bpp indices through a 256-entry table of ready 32-bpp pixels.
void Row8To32(const uint8_t* s, int32_t sx, const int32_t* cols, uint8_t* d, int32_t dx, int32_t n,
              Conversion& c) {
    const uint32_t* lut = c.lut.data();
    uint8_t* out = d + 4 * ptrdiff_t(dx);
    if (cols) {
        for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &lut[s[cols[i]]], 4);
        return;
    }
    const uint8_t* in = s + sx;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint32_t px[8] = {lut[in[i]],     lut[in[i + 1]], lut[in[i + 2]], lut[in[i + 3]],
                                lut[in[i + 4]], lut[in[i + 5]], lut[in[i + 6]], lut[in[i + 7]]};
        std::memcpy(out + 4 * ptrdiff_t(i), px, sizeof px);
    }
    for (; i < n; ++i) std::memcpy(out + 4 * ptrdiff_t(i), &lut[in[i]], 4);
}

constexpr int DepthSlot(int32_t bpp) {
    switch (bpp) {
        case 1:
            return 0;
        case 4:
            return 1;
        case 8:
            return 2;
        case 16:
            return 3;
        case 24:
            return 4;
        case 32:
            return 5;
        default:
            return -1;
    }
}

template <int SB>
constexpr std::array<RowFn, 6> RowsFrom() {
    return {&RowConvert<SB, 1>,  &RowConvert<SB, 4>,  &RowConvert<SB, 8>,
            &RowConvert<SB, 16>, &RowConvert<SB, 24>, &RowConvert<SB, 32>};
}

constexpr std::array<std::array<RowFn, 6>, 6> kRows = {
    RowsFrom<1>(), RowsFrom<4>(), RowsFrom<8>(), RowsFrom<16>(), RowsFrom<24>(), RowsFrom<32>()};

RowFn PickRow(int32_t sb, int32_t db) {
    if (sb == 8 && db == 32) return &Row8To32;
    return kRows[size_t(DepthSlot(sb))][size_t(DepthSlot(db))];
}

bool Usable(const Bitmap& b) {
    return b.bits() && b.width() > 0 && b.height() > 0 && DepthSlot(b.bpp()) >= 0;
}

// A one-dimensional nearest-neighbour map: destination positions [0, n) of a span starting at
// `dstPos` in a bitmap of `dstLimit` pixels, sampled from a source span of `srcLen` starting at
// `srcPos` in a bitmap of `srcLimit` pixels. Keeps only the positions that land inside both
// bitmaps; they form one run because the map is monotonic.
struct AxisMap {
    int32_t first = 0;         // first destination offset kept, relative to dstPos
    std::vector<int32_t> src;  // source position of each kept destination offset
};

AxisMap MapAxis(int64_t dstPos, int64_t dstLen, int64_t dstLimit, int64_t srcPos, int64_t srcLen,
                int64_t srcLimit, bool mirror) {
    AxisMap m;
    const int64_t lo = std::max<int64_t>(0, -dstPos);
    const int64_t hi = std::min<int64_t>(dstLen, dstLimit - dstPos);
    for (int64_t j = lo; j < hi; ++j) {
        // Sample at the centre of each destination pixel.
        int64_t k = ((2 * j + 1) * srcLen) / (2 * dstLen);
        if (mirror) k = srcLen - 1 - k;
        const int64_t s = srcPos + k;
        if (s < 0 || s >= srcLimit) {
            if (m.src.empty()) continue;
            break;
        }
        if (m.src.empty()) m.first = int32_t(j);
        m.src.push_back(int32_t(s));
    }
    return m;
}

void NormaliseExtent(int64_t& pos, int64_t& len, bool& flipped) {
    if (len < 0) {
        pos += len;
        len = -len;
        flipped = !flipped;
    }
}

template <int DB>
void FillRow(uint8_t* row, int32_t x, int32_t n, uint32_t v) {
    if constexpr (DB == 8) {
        std::memset(row + x, int(v), size_t(n));
    } else {
        for (int32_t i = 0; i < n; ++i) WritePx<DB>(row, x + i, v);
    }
}

void FillClipped(Bitmap& dst, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t value) {
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, dst.width());
    const int64_t y1 = std::min<int64_t>(y + h, dst.height());
    if (x0 >= x1 || y0 >= y1) return;
    void (*fill)(uint8_t*, int32_t, int32_t, uint32_t) = nullptr;
    switch (dst.bpp()) {
        case 1:
            fill = &FillRow<1>;
            break;
        case 4:
            fill = &FillRow<4>;
            break;
        case 8:
            fill = &FillRow<8>;
            break;
        case 16:
            fill = &FillRow<16>;
            break;
        case 24:
            fill = &FillRow<24>;
            break;
        case 32:
            fill = &FillRow<32>;
            break;
        default:
            return;
    }
    for (int64_t row = y0; row < y1; ++row)
        fill(dst.row(int32_t(row)), int32_t(x0), int32_t(x1 - x0), value);
}

// The value a fill writes: a table index for palettized bitmaps, else 0x00RRGGBB.
uint32_t FillValue(const Bitmap& dst, ColorRef color) {
    const uint8_t r = uint8_t(color), g = uint8_t(color >> 8), b = uint8_t(color >> 16);
    if (dst.bpp() <= 8) return NearestIndex(dst.colorTable(), dst.colorCount(), r, g, b);
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}

// A private copy of a bitmap, for transfers whose source and destination are the same bitmap.
std::unique_ptr<Bitmap> Duplicate(const Bitmap& b) {
    std::unique_ptr<Bitmap> copy = Bitmap::Create(b.width(), b.height(), b.bpp());
    if (!copy) return nullptr;
    std::memcpy(copy->bits(), b.bits(), b.sizeBytes());
    std::memcpy(copy->colorTable(), b.colorTable(), sizeof(RgbQuad) * 256);
    return copy;
}

}  // namespace

bool Copy(const Bitmap& src, int32_t sx, int32_t sy, Bitmap& dst, int32_t dx, int32_t dy, int32_t w,
          int32_t h) {
    if (!Usable(src) || !Usable(dst) || w < 0 || h < 0) return false;

    // Clip to both bitmaps; a shift of one side moves the other by the same amount.
    int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, cw = w, ch = h;
    if (x0 < 0) {
        x1 -= x0;
        cw += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        y1 -= y0;
        ch += y0;
        y0 = 0;
    }
    if (x1 < 0) {
        x0 -= x1;
        cw += x1;
        x1 = 0;
    }
    if (y1 < 0) {
        y0 -= y1;
        ch += y1;
        y1 = 0;
    }
    cw = std::min({cw, int64_t(src.width()) - x0, int64_t(dst.width()) - x1});
    ch = std::min({ch, int64_t(src.height()) - y0, int64_t(dst.height()) - y1});
    if (cw <= 0 || ch <= 0) return true;  // clipped away: nothing to do, and nothing wrong

    Conversion conv;
    Prepare(src, dst, conv);
    const bool self = &src == &dst;
    // Bottom-up when copying downwards within one bitmap, so no source row is overwritten
    // before it is read.
    const bool upwards = self && y1 > y0;
    const int32_t n = int32_t(cw);

    if (conv.identity && src.bpp() >= 8) {
        const size_t pxBytes = size_t(src.bpp() / 8);
        const size_t bytes = size_t(n) * pxBytes;
        if (self) {
            for (int64_t i = 0; i < ch; ++i) {
                const int64_t r = upwards ? ch - 1 - i : i;
                std::memmove(dst.row(int32_t(y1 + r)) + size_t(x1) * pxBytes,
                             src.row(int32_t(y0 + r)) + size_t(x0) * pxBytes, bytes);
            }
            return true;
        }
        RowBands::Run(int32_t(ch), bytes * size_t(ch), [&](int32_t first, int32_t end) {
            for (int32_t r = first; r < end; ++r)
                std::memcpy(dst.row(int32_t(y1 + r)) + size_t(x1) * pxBytes,
                            src.row(int32_t(y0 + r)) + size_t(x0) * pxBytes, bytes);
        });
        return true;
    }

    const RowFn row = PickRow(src.bpp(), dst.bpp());
    // Rows of distinct bitmaps are independent; only the nearest-colour memo is shared state.
    if (!self && !conv.nearest) {
        const size_t touched = size_t(n) * size_t(std::max(src.bpp(), dst.bpp()) / 8 + 1);
        RowBands::Run(int32_t(ch), touched * size_t(ch), [&](int32_t first, int32_t end) {
            for (int32_t r = first; r < end; ++r)
                row(src.row(int32_t(y0 + r)), int32_t(x0), nullptr, dst.row(int32_t(y1 + r)),
                    int32_t(x1), n, conv);
        });
        return true;
    }
    std::vector<uint8_t> scratch(self ? size_t(src.stride()) : 0);
    for (int64_t i = 0; i < ch; ++i) {
        const int64_t r = upwards ? ch - 1 - i : i;
        const uint8_t* s = src.row(int32_t(y0 + r));
        if (self) {
            // Packed pixels of one row may overlap within a byte: read from a copy.
            std::memcpy(scratch.data(), s, scratch.size());
            s = scratch.data();
        }
        row(s, int32_t(x0), nullptr, dst.row(int32_t(y1 + r)), int32_t(x1), n, conv);
    }
    return true;
}

bool StretchNearest(const Bitmap& src, PixelRect srcRect, Bitmap& dst, PixelRect dstRect) {
    if (!Usable(src) || !Usable(dst)) return false;
    if (srcRect.w == 0 || srcRect.h == 0) return false;  // nothing to sample from
    if (dstRect.w == 0 || dstRect.h == 0) return true;

    bool flipX = false, flipY = false;
    int64_t sx = srcRect.x, sy = srcRect.y, sw = srcRect.w, sh = srcRect.h;
    int64_t dx = dstRect.x, dy = dstRect.y, dw = dstRect.w, dh = dstRect.h;
    NormaliseExtent(sx, sw, flipX);
    NormaliseExtent(sy, sh, flipY);
    NormaliseExtent(dx, dw, flipX);
    NormaliseExtent(dy, dh, flipY);

    if (sw == dw && sh == dh && !flipX && !flipY && dx <= INT32_MAX && dy <= INT32_MAX &&
        sx <= INT32_MAX && sy <= INT32_MAX && dw <= INT32_MAX && dh <= INT32_MAX)
        return Copy(src, int32_t(sx), int32_t(sy), dst, int32_t(dx), int32_t(dy), int32_t(dw),
                    int32_t(dh));

    std::unique_ptr<Bitmap> own;
    const Bitmap* from = &src;
    if (&src == &dst) {
        own = Duplicate(src);
        if (!own) return false;
        from = own.get();
    }

    const AxisMap cols = MapAxis(dx, dw, dst.width(), sx, sw, from->width(), flipX);
    const AxisMap rows = MapAxis(dy, dh, dst.height(), sy, sh, from->height(), flipY);
    if (cols.src.empty() || rows.src.empty()) return true;

    Conversion conv;
    Prepare(*from, dst, conv);
    const RowFn row = PickRow(from->bpp(), dst.bpp());
    const int32_t n = int32_t(cols.src.size());
    const int32_t outX = int32_t(dx + cols.first);
    // Unscaled columns read straight along the row; scaled ones through the column map.
    const bool straight = sw == dw && !flipX;
    const int32_t* map = straight ? nullptr : cols.src.data();
    const int32_t inX = cols.src.front();
    // Rows repeated by an enlargement are copied from the row just written, for whole bytes.
    const bool byteRows = dst.bpp() >= 8;
    const size_t rowBytes = size_t(n) * size_t(dst.bpp() / 8);
    const size_t rowOffset = size_t(outX) * size_t(dst.bpp() / 8);

    for (size_t i = 0; i < rows.src.size(); ++i) {
        const int32_t outY = int32_t(dy + rows.first + int64_t(i));
        uint8_t* d = dst.row(outY);
        if (byteRows && i > 0 && rows.src[i] == rows.src[i - 1]) {
            std::memcpy(d + rowOffset, dst.row(outY - 1) + rowOffset, rowBytes);
            continue;
        }
        row(from->row(rows.src[i]), inX, map, d, outX, n, conv);
    }
    return true;
}

void Fill(Bitmap& dst, PixelRect rect, ColorRef color) {
    if (!Usable(dst) || rect.w <= 0 || rect.h <= 0) return;
    FillClipped(dst, rect.x, rect.y, rect.w, rect.h, FillValue(dst, color));
}

void FillOutside(Bitmap& dst, PixelRect outer, PixelRect hole, ColorRef color) {
    if (!Usable(dst) || outer.w <= 0 || outer.h <= 0) return;
    const uint32_t v = FillValue(dst, color);
    const int64_t ox0 = outer.x, oy0 = outer.y;
    const int64_t ox1 = ox0 + outer.w, oy1 = oy0 + outer.h;
    // The part of the hole inside the outer rectangle; without one the whole rectangle fills.
    const int64_t hx0 = std::max<int64_t>(ox0, hole.x), hy0 = std::max<int64_t>(oy0, hole.y);
    const int64_t hx1 = std::min<int64_t>(ox1, int64_t(hole.x) + std::max(hole.w, 0));
    const int64_t hy1 = std::min<int64_t>(oy1, int64_t(hole.y) + std::max(hole.h, 0));
    if (hx0 >= hx1 || hy0 >= hy1) {
        FillClipped(dst, ox0, oy0, ox1 - ox0, oy1 - oy0, v);
        return;
    }
    FillClipped(dst, ox0, oy0, ox1 - ox0, hy0 - oy0, v);  // above
    FillClipped(dst, ox0, hy1, ox1 - ox0, oy1 - hy1, v);  // below
    FillClipped(dst, ox0, hy0, hx0 - ox0, hy1 - hy0, v);  // left
    FillClipped(dst, hx1, hy0, ox1 - hx1, hy1 - hy0, v);  // right
}

uint8_t NearestIndex(const RgbQuad* table, int32_t count, uint8_t r, uint8_t g, uint8_t b) {
    if (!table) return 0;
    count = std::clamp(count, 0, 256);
    int32_t best = 0;
    int32_t bestDist = INT32_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t dr = int32_t(table[i].r) - r;
        const int32_t dg = int32_t(table[i].g) - g;
        const int32_t db = int32_t(table[i].b) - b;
        const int32_t dist = dr * dr + dg * dg + db * db;
        if (dist < bestDist) {  // strict: the lowest index wins ties
            bestDist = dist;
            best = i;
            if (dist == 0) break;
        }
    }
    return uint8_t(best);
}

}  // namespace PixelOps
