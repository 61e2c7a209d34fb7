/*
 * Prepares a palette with alpha for nearest-entry searches and maps whole pictures through it.
 * Build copies the palette, premultiplies it and sorts the entries into two search lists, one of
 * the opaque entries and one of the whole palette, adding colour cells when many lookups are
 * expected. Map then runs MapRows over bands of rows, which read the finished map without changing
 * it. BuiltFrom lets a caller confirm that a map belongs to its palette.
 */
#include "dither/AlphaNearestMap.h"

#include <utility>

#include "imaging/RowBands.h"

Result<AlphaNearestMap> AlphaNearestMap::Build(std::span<const RgbQuad> palette, int64_t lookups) {
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "a palette has 1..256 entries");
    AlphaNearestMap map;
    map.palette_.assign(palette.begin(), palette.end());
    std::vector<RgbQuad> opaque;
    for (size_t i = 0; i < palette.size(); ++i) {
        const RgbQuad& q = palette[i];
        map.premultiplied_.push_back(Premultiplied(q));
        // The first fully clear entry is kept; later ones do not replace it.
        if (q.reserved == 0 && map.clear_ < 0) map.clear_ = int32_t(i);
        if (q.reserved == 255) {
            opaque.push_back(q);
            map.opaqueIndex_.push_back(uint8_t(i));
            // Red is the low byte and the palette index the top one, which 256 entries just fit:
            // entry 3 with r 10, g 20, b 30 packs to 0x031E140A, and its key below is 60.
            map.opaqueList_.push_back(uint32_t(q.r) | uint32_t(q.g) << 8 | uint32_t(q.b) << 16 |
                                      uint32_t(i) << 24);
        }
    }
    // Both searches one by one walk their entries in order of a key (see Nearest*); equal keys
    // in index order.
    std::vector<std::pair<int32_t, uint32_t>> byOpaqueKey;
    for (const uint32_t v : map.opaqueList_)
        byOpaqueKey.push_back(
            {int32_t(v & 0xFF) + int32_t((v >> 8) & 0xFF) + int32_t((v >> 16) & 0xFF), v});
    // std::sort is not stable, so the index in the top byte has to settle equal keys.
    std::sort(byOpaqueKey.begin(), byOpaqueKey.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : (x.second >> 24) < (y.second >> 24);
    });
    // Refilled in key order so that opaqueKeys_[k] belongs to opaqueList_[k]; opaqueIndex_ stays
    // in palette order.
    map.opaqueList_.clear();
    for (const auto& [key, v] : byOpaqueKey) {
        map.opaqueKeys_.push_back(key);
        map.opaqueList_.push_back(v);
    }
    std::vector<std::pair<int64_t, uint8_t>> byKey;
    for (size_t i = 0; i < palette.size(); ++i) {
        const PremultipliedColor& c = map.premultiplied_[i];
        // This is the sum of 2p - a over the three channels: the colour over black plus the colour
        // over white, less a constant. Opaque black gives -195075, a clear entry 0 and opaque
        // white 195075.
        byKey.push_back({2 * (int64_t(c.p[0]) + c.p[1] + c.p[2]) - 3 * int64_t(c.a), uint8_t(i)});
    }
    std::sort(byKey.begin(), byKey.end());
    for (const auto& [key, i] : byKey) {
        map.allKeys_.push_back(key);
        map.allOrder_.push_back(i);
    }
    // Building the cells costs about as much as a million searches of a full palette (measured
    // on icons: 30 ms against 10 ms for 65,536 searches of 256 entries).
    if (!opaque.empty() && lookups > (int64_t(1) << 18)) {
        // Built from the opaque entries alone, whose k-th is palette entry opaqueIndex_[k]. A 512
        // x 512 picture, 262144 lookups, is still just under the limit and goes without cells.
        Result<NearestColorMap> built = NearestColorMap::Build(opaque);
        if (!built.ok()) return built.status;
        map.opaque_ = std::move(built.value);
    }
    return map;
}

bool AlphaNearestMap::BuiltFrom(std::span<const RgbQuad> palette) const {
    // Compares contents in order, not addresses, so an equal copy passes and a reordered palette
    // does not; an unbuilt map matches nothing.
    if (palette_.empty() || palette.size() != palette_.size()) return false;
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i].r != palette_[i].r || palette[i].g != palette_[i].g ||
            palette[i].b != palette_[i].b || palette[i].reserved != palette_[i].reserved)
            return false;
    return true;
}

void AlphaNearestMap::MapRows(const PixelView32& src, const PixelView8& dst) const {
    for (int32_t y = 0; y < src.height && y < dst.height; ++y) {
        const uint8_t(*in)[4] = src.row(y);
        uint8_t* out = dst.row(y);
        // Runs of one colour (clear backgrounds, flat shapes) search once.
        uint32_t last = 0;
        // Reads the first pixel before the loop tests the width, so src needs at least one column;
        // Map returns early on an empty picture.
        uint8_t lastIndex = Nearest(in[0]);
        for (int32_t x = 0; x < src.width && x < dst.width; ++x) {
            uint32_t v;
            static_assert(sizeof v == sizeof in[x]);
            // The value serves only to test equality, so byte order does not matter.
            __builtin_memcpy(&v, in[x], 4);
            if (x == 0 || v != last) {
                last = v;
                lastIndex = Nearest(in[x]);
            }
            out[x] = lastIndex;
        }
    }
}

Status AlphaNearestMap::Map(const PixelView32& src, const PixelView8& dst,
                            const CancelToken& cancel) const {
    if (palette_.empty()) return Status(ErrorCode::InvalidArgument, "nearest-colour map not built");
    if (src.width != dst.width || src.height != dst.height)
        return Status(ErrorCode::InvalidArgument, "source and target differ in size");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    const size_t bytes = size_t(src.width) * size_t(src.height) * 5;
    RowBands::Run(src.height, bytes, [&](int32_t first, int32_t end) {
        RunsOfRows(
            first, end, cancel,
            [&](int32_t a, int32_t b) {
                PixelView32 s = src;
                PixelView8 d = dst;
                // The row number is widened first, so the byte offset of a far row does not
                // overflow 32 bits.
                s.base += ptrdiff_t(a) * s.stride;
                d.base += ptrdiff_t(a) * d.stride;
                s.height = d.height = b - a;
                MapRows(s, d);
            },
            kCancelCheckRows / 8);  // a partly clear pixel searches every entry
    });
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    return Status::Ok();
}
