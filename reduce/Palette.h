#pragma once
// A palette as a value: the first stage of a reduction makes one (BuildPalette, reduce/Stages.h)
// and the second maps pictures onto it (Remap), as often as the caller likes: a search that
// tries one palette with several dithers, a batch that reduces many pictures to one palette, or
// a compare run whose ways share a palette builds it once.
//
// Besides its entries a palette keeps what mapping onto it needs, so that a second remap costs
// only the mapping:
// - the classic palettes (the Halftone cube, the Optimal octree) carry the remap engine's tables,
//   built with them, which the classic plain and ordered remaps read;
// - every palette builds its exact nearest-colour map for a distance on first use and keeps it.
// Copies share all of it; nothing changes after construction (the maps are built once under a
// lock), so any number of threads may remap onto one palette at once. Nothing is module state:
// a palette and its tables go when the last copy goes.
//
// Entries are blue, green, red and a reserved byte that is 0; a palette that carries alpha will
// keep it per entry beside them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/cPal8bpp.h"
#include "io/Status.h"
#include "remap/mRemap8bpp.h"

class Palette {
  public:
    // Which classic palette this is; the classic remap reads its tables only for these.
    enum class Classic : int32_t { None, Halftone, Optimal };

    Palette() = default;  // no entries: every remap onto it is refused

    // A palette of 1..256 entries of any origin (a file, a quantizer): mapped exactly.
    static Result<Palette> FromEntries(std::span<const RgbQuad> entries);
    // The classic Halftone palette of `levels` (2..6) levels per channel, with its tables.
    static Result<Palette> Halftone(int32_t levels);
    // The Optimal palette the octree gave (1..256 entries), with its tables.
    static Result<Palette> Optimal(std::span<const RgbQuad> entries);

    std::span<const RgbQuad> entries() const;
    int32_t size() const { return int32_t(entries().size()); }
    bool empty() const { return !data_; }
    Classic classic() const;
    int32_t halftoneLevels() const;

    // The whole 256-entry colour table as an 8-bpp surface stores it: the entries, then black.
    std::array<RgbQuad, 256> Table() const;

    // The remap engine's tables of a classic palette (not ready for the others).
    const mRemap8bpp::RemapTables& ClassicTables() const;

    // The exact nearest-colour map for `distance`, built on the first call and kept; the
    // pointer lives as long as any copy of the palette.
    Result<const NearestColorMap*> NearestMap(ColorDistance distance) const;

    // Gives `out` these entries (the rest of its table black) and its logical palette: the form
    // the writers and the classic surface take.
    void WriteTo(cPal8bpp& out) const;

    // Same entries in the same order (what the remap's bytes depend on), whatever was built
    // from them.
    bool SameEntries(const Palette& other) const;

  private:
    struct Data;
    std::shared_ptr<const Data> data_;
};
