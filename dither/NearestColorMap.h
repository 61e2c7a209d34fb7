#pragma once
// Exact nearest-colour mapping for any palette of 1..256 entries: every colour goes to the entry
// at the smallest distance (squared RGB, or the perceptual distance of imaging/ColorDistance.h),
// the lowest index on ties, the same answer a search of the whole palette gives.
//
// The colour cube is cut into cells; each cell keeps the few entries that can be nearest to some
// colour inside it (an entry whose closest possible distance to the cell exceeds the smallest
// farthest distance of any entry cannot win anywhere in it). A cell whose list is still long is
// split in eight, within a bound on the cells kept. Both distances are sums of one term per
// channel, each rising with the difference of the channel's values, so a cell's nearest and
// farthest values along a channel are its ends in either. A lookup
// reads the cell and scans its list in index order, so a tie keeps the lowest index. The map is
// built once per palette, never changes afterwards, and any number of threads may read it at once.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/PixelView.h"
#include "io/Status.h"

class NearestColorMap {
  public:
    // Fails for an empty palette or one of more than 256 entries. Duplicate entries are allowed
    // (only the first of equal colours can ever be chosen).
    static Result<NearestColorMap> Build(std::span<const RgbQuad> palette,
                                         ColorDistance distance = ColorDistance::Rgb);

    NearestColorMap() = default;

    int32_t entries() const { return entries_; }
    ColorDistance distance() const { return distance_; }
    const RgbQuad* palette() const { return palette_.data(); }
    // True when the map was built from exactly these entries (the dithers check the palette
    // they are given against the map they are given).
    bool BuiltFrom(std::span<const RgbQuad> palette) const;

    // Index of the nearest entry to a colour.
    uint8_t Nearest(uint8_t r, uint8_t g, uint8_t b) const {
        Cell cell = cells_[Key(r, g, b)];
        for (int32_t s = shift_; cell.count == 0;) {
            --s;
            cell = cells_[cell.first + ((uint32_t(r >> s) & 1) << 2 | (uint32_t(g >> s) & 1) << 1 |
                                        (uint32_t(b >> s) & 1))];
        }
        if (!onAxes_.empty()) return NearestOnAxes(cell, r, g, b);
        const uint32_t* c = candidates_.data() + cell.first;
        // Distance and index in one key, so that the smallest key is the nearest entry with the
        // lowest index, found without a branch per entry (whose outcome no predictor guesses).
        uint32_t best = UINT32_MAX;
        for (uint32_t i = 0; i < cell.count; ++i) {
            const uint32_t v = c[i];
            const int32_t dr = int32_t(r) - int32_t(v & 0xFF);
            const int32_t dg = int32_t(g) - int32_t((v >> 8) & 0xFF);
            const int32_t db = int32_t(b) - int32_t((v >> 16) & 0xFF);
            const uint32_t key = uint32_t(dr * dr + dg * dg + db * db) << 8 | v >> 24;
            best = std::min(best, key);
        }
        return uint8_t(best);
    }

    // True when the colour is exactly one of the palette's entries (that entry is then what
    // Nearest gives).
    bool IsEntry(uint8_t r, uint8_t g, uint8_t b) const {
        const RgbQuad& e = palette_[Nearest(r, g, b)];
        return e.r == r && e.g == g && e.b == b;
    }

    // Writes the nearest index of every pixel of src into dst, over the rows and columns both
    // views have. One thread; callers split large pictures into bands of rows themselves (or
    // call Map).
    void MapRows(const PixelView32& src, const PixelView8& dst) const;

    // The whole picture, in one or two bands of rows (see RowBands). Fails when the views differ
    // in size or the map was never built.
    Status Map(const PixelView32& src, const PixelView8& dst) const;

  private:
    // A leaf: `count` entries from candidates_[first]. A split cell: count 0, and its eight
    // half-size cells at cells_[first], ordered by the next bit of red, green, blue.
    struct Cell {
        uint32_t first = 0;
        uint32_t count = 0;
    };

    // Longest list a cell keeps without being split, and the longest it splits: a cell far from
    // a clustered palette keeps a long list at any size, and splitting it only costs time. Cells
    // are split once (8 values a side to 4) and the map holds at most kMaxCells (1 MB), so that
    // a build stays a few milliseconds whatever the palette.
    static constexpr size_t kLongList = 8;
    static constexpr size_t kLongestSplit = 64;
    static constexpr int32_t kSmallestSplit = 8;
    static constexpr size_t kMaxCells = size_t(1) << 17;

    // The same search with each channel's values read through the distance's axes.
    uint8_t NearestOnAxes(Cell cell, uint8_t r, uint8_t g, uint8_t b) const {
        const int32_t tr = (*axes_)[0][r], tg = (*axes_)[1][g], tb = (*axes_)[2][b];
        const uint64_t* c = onAxes_.data() + cell.first;
        uint32_t best = UINT32_MAX;
        for (uint32_t i = 0; i < cell.count; ++i) {
            const uint64_t v = c[i];
            const int32_t dr = tr - int32_t(v & 0xFFFF);
            const int32_t dg = tg - int32_t((v >> 16) & 0xFFFF);
            const int32_t db = tb - int32_t((v >> 32) & 0xFFFF);
            const uint32_t key = uint32_t(dr * dr + dg * dg + db * db) << 8 | uint32_t(v >> 48);
            best = std::min(best, key);
        }
        return uint8_t(best);
    }

    void Place(uint32_t cell, std::span<const uint32_t> list, int32_t r0, int32_t g0, int32_t b0,
               int32_t span);

    uint32_t Key(uint8_t r, uint8_t g, uint8_t b) const {
        return (uint32_t(r >> shift_) << (2 * bits_)) | (uint32_t(g >> shift_) << bits_) |
               uint32_t(b >> shift_);
    }

    int32_t entries_ = 0;
    ColorDistance distance_ = ColorDistance::Rgb;
    const ChannelAxes* axes_ = nullptr;  // the distance's tables (static, never freed)
    int32_t shift_ = 8;                  // a cell spans 1 << shift_ values of each channel
    int32_t bits_ = 0;                   // 8 - shift_: bits of each channel in the cell key
    std::vector<RgbQuad> palette_;
    std::vector<Cell> cells_;
    // r | g << 8 | b << 16 | index << 24, per cell in ascending index order.
    std::vector<uint32_t> candidates_;
    // Under the perceptual distance, the same lists with each entry's values on the axes instead:
    // r | g << 16 | b << 32 | index << 48.
    std::vector<uint64_t> onAxes_;
};

// Why a dither cannot map src onto `palette` into dst with `map`: views of different sizes, a
// palette of no or more than 256 entries, or a map built from another palette. Success otherwise.
Status CheckDitherArguments(const PixelView32& src, const PixelView8& dst,
                            std::span<const RgbQuad> palette, const NearestColorMap& map);
