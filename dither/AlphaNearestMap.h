#pragma once
// Exact nearest-entry mapping onto a palette with alpha (entries' fourth byte, straight), under
// the distance of imaging/AlphaDistance.h, with two rules that keep a picture's clear and opaque
// areas as they are:
// - a fully clear pixel takes the palette's first fully clear entry;
// - a fully opaque pixel takes the nearest opaque entry (between opaque colours the distance is
//   the plain RGB one, so NearestColorMap over the opaque entries answers it exactly);
// - a partly transparent pixel takes the nearest of all the entries.
// When the palette has no entry of the kind a rule wants, the pixel takes the nearest of all.
// Ties go to the lowest index. Built once per palette; any number of threads may read it.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dither/NearestColorMap.h"
#include "imaging/AlphaDistance.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

class AlphaNearestMap {
  public:
    // Fails for an empty palette or one of more than 256 entries. `lookups`, how many pixels
    // the map will serve, chooses how opaque colours are searched: through NearestColorMap's
    // cells when they are many, through the opaque entries one by one when building the cells
    // would cost more than the searches (an icon of 256 x 256 pixels). Same answers either way.
    static Result<AlphaNearestMap> Build(std::span<const RgbQuad> palette,
                                         int64_t lookups = INT64_MAX);

    AlphaNearestMap() = default;

    int32_t entries() const { return int32_t(palette_.size()); }
    const RgbQuad* palette() const { return palette_.data(); }
    bool BuiltFrom(std::span<const RgbQuad> palette) const;
    // The first fully clear entry, -1 when there is none.
    int32_t clearIndex() const { return clear_; }
    bool hasOpaque() const { return !opaqueIndex_.empty(); }

    // The entry of a pixel (blue, green, red, alpha) by the rules above.
    uint8_t Nearest(const uint8_t* bgra) const {
        const uint8_t a = bgra[3];
        if (a == 0 && clear_ >= 0) return uint8_t(clear_);
        if (a == 255 && !opaqueIndex_.empty()) return NearestOpaque(bgra[2], bgra[1], bgra[0]);
        return NearestOfAll(Premultiplied({bgra[0], bgra[1], bgra[2], a}));
    }
    // The nearest opaque entry to an opaque colour (the nearest of all when none is opaque).
    uint8_t NearestOpaque(uint8_t r, uint8_t g, uint8_t b) const {
        if (opaqueIndex_.empty()) return NearestOfAll(Premultiplied({b, g, r, 255}));
        if (opaque_.entries() > 0) return opaqueIndex_[opaque_.Nearest(r, g, b)];
        // The opaque entries sorted by r + g + b: over a distance d the sum moves by at most
        // sqrt(3 d), so the search walks out from the colour's sum both ways and stops on a side
        // once the sums there are further off than that from the best found. Entries at the best
        // distance are never passed over, so ties still go to the lowest index.
        const int32_t key = int32_t(r) + g + b;
        const size_t start = size_t(std::lower_bound(opaqueKeys_.begin(), opaqueKeys_.end(), key) -
                                    opaqueKeys_.begin());
        // distance << 8 | index: the smallest the nearest with the lowest index.
        uint32_t best = UINT32_MAX;
        const auto consider = [&](size_t j) {
            const uint32_t v = opaqueList_[j];
            const int32_t dr = int32_t(r) - int32_t(v & 0xFF);
            const int32_t dg = int32_t(g) - int32_t((v >> 8) & 0xFF);
            const int32_t db = int32_t(b) - int32_t((v >> 16) & 0xFF);
            best = std::min(best, uint32_t(dr * dr + dg * dg + db * db) << 8 | v >> 24);
        };
        const auto beyond = [&](int32_t gap) { return uint32_t(gap * gap) > 3 * (best >> 8); };
        for (size_t up = start, down = start; up < opaqueKeys_.size() || down > 0;) {
            if (up < opaqueKeys_.size()) {
                if (beyond(opaqueKeys_[up] - key))
                    up = opaqueKeys_.size();
                else
                    consider(up++);
            }
            if (down > 0) {
                if (beyond(key - opaqueKeys_[down - 1]))
                    down = 0;
                else
                    consider(--down);
            }
        }
        return uint8_t(best);
    }
    // The nearest of all the entries to a premultiplied colour (which need not be one an 8-bit
    // pixel can have: a dither's wanted colour). `guess`, an entry likely to be near (such as a
    // neighbour's), is measured first so that the search can stop sooner; the answer does not
    // depend on it.
    uint8_t NearestOfAll(const PremultipliedColor& c, uint8_t guess = 0) const {
        // The entries sorted by k = 2 (p0 + p1 + p2) - 3 a. Over black the three channels'
        // differences sum to u = sum dp, over white to v = u - 3 da, and a distance d bounds
        // both: u^2 <= 3 d and v^2 <= 3 d, so their mean, dk / 2, has (dk)^2 <= 12 d. The walk
        // out from the colour's k stops on a side once the keys there are further off than that
        // from the best found; entries at the best distance are never passed over.
        const int64_t key = 2 * (int64_t(c.p[0]) + c.p[1] + c.p[2]) - 3 * int64_t(c.a);
        const size_t start =
            size_t(std::lower_bound(allKeys_.begin(), allKeys_.end(), key) - allKeys_.begin());
        if (guess >= premultiplied_.size()) guess = 0;
        uint64_t best = AlphaDistance(c, premultiplied_[guess]) << 8 | guess;
        const auto consider = [&](size_t j) {
            best =
                std::min(best, AlphaDistance(c, premultiplied_[allOrder_[j]]) << 8 | allOrder_[j]);
        };
        const auto beyond = [&](int64_t gap) { return uint64_t(gap * gap) > 12 * (best >> 8); };
        for (size_t up = start, down = start; up < allKeys_.size() || down > 0;) {
            if (up < allKeys_.size()) {
                if (beyond(allKeys_[up] - key))
                    up = allKeys_.size();
                else
                    consider(up++);
            }
            if (down > 0) {
                if (beyond(key - allKeys_[down - 1]))
                    down = 0;
                else
                    consider(--down);
            }
        }
        return uint8_t(best);
    }
    const PremultipliedColor& PremultipliedEntry(uint8_t i) const { return premultiplied_[i]; }

    // Every pixel of src into dst, over the rows and columns both views have. One thread.
    void MapRows(const PixelView32& src, const PixelView8& dst) const;
    // The whole picture, in one or two bands of rows, each in runs of kCancelCheckRows / 8 rows
    // with a look at the token before each (the rows count as done). Fails when the views differ in
    // size or the map was never built; Cancelled once the token is.
    Status Map(const PixelView32& src, const PixelView8& dst, const CancelToken& cancel = {}) const;

  private:
    std::vector<RgbQuad> palette_;
    std::vector<PremultipliedColor> premultiplied_;
    int32_t clear_ = -1;
    NearestColorMap opaque_;  // over the opaque entries, in index order (or unbuilt)
    // The same entries for a search one by one, r | g << 8 | b << 16 | index << 24, in order of
    // their sums r + g + b (opaqueKeys_).
    std::vector<uint32_t> opaqueList_;
    std::vector<int32_t> opaqueKeys_;
    // Every entry's index in order of its key 2 (p0 + p1 + p2) - 3 a (allKeys_).
    std::vector<uint8_t> allOrder_;
    std::vector<int64_t> allKeys_;
    std::vector<uint8_t> opaqueIndex_;  // the palette index of each of them
};
