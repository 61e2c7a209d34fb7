#pragma once
// The remap engine: turns a 32-bpp surface into palette indices of an 8-bpp surface, plainly or
// with 8x8 ordered dithering, through tables built once per palette. Also the compaction of a
// palette before a GIF is written.
//
// The tables are values: RemapTables::Optimal(palette) or RemapTables::Halftone(levels) builds
// them once; they are never changed afterwards, so any number of threads may remap with the same
// tables at the same time, and Remap reads nothing but its arguments. The reduction's stages
// (reduce/Stages.h) keep them inside their Palette value; the window's Dither goes through there.
//
// The module functions are a thin wrapper kept for the engine's old calling convention: one
// default instance of the same values (tables and settings) behind them. Calling order for one
// remap: the set-up of the palette's kind (InitOptimalTables then BuildLookupCube, or
// InitHalftoneTables), the three settings, then Remap. The set-up must run again whenever the
// palette has changed. Not reentrant: one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/CancelToken.h"
#include "io/Status.h"

namespace mRemap8bpp {

enum class PaletteKind : int32_t { Optimal = 0, Halftone = 1 };
enum class DitherMode : int32_t { Plain = 0, Ordered = 1 };

// Read-only views of the set-up results, for tests and diagnostics.
struct SetupInfo {
    int32_t n = 0;         // Optimal: bits of the entry count; Halftone: levels per channel
    float s = 0.0f;        // dither scale
    int32_t a = 0;         // dither reach: the level table covers -a .. 255 + a
    int32_t T[8][8] = {};  // threshold matrix [row phase][column phase]
};

// The tables of one palette, built once. Copies share them; nothing changes them afterwards.
class RemapTables {
  public:
    RemapTables() = default;  // no tables: a remap with them is refused

    // The Optimal palette's tables: the 16-level channel tables for its entry count and the
    // 16 x 16 x 16 cube of its nearest entries (what InitOptimalTables and BuildLookupCube make).
    static RemapTables Optimal(const cPal8bpp& Palette);
    // The same from the entries themselves (at most 256 are read).
    static RemapTables Optimal(std::span<const RgbQuad> Entries);
    // The Halftone tables of `Levels` levels per channel; outside 2..6 the tables are not ready.
    static RemapTables Halftone(int32_t Levels);

    PaletteKind kind() const;
    bool ready() const;
    SetupInfo setup() const;
    // The level of channel value v; -1 outside -a .. 255 + a or without tables.
    int32_t Level(int32_t v) const;

    struct Data;  // defined with the loops

  private:
    explicit RemapTables(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> data_;
    friend Status Remap(const cDIB&, cDIB&, const cPal8bpp&, const RemapTables&,
                        const struct RemapOptions&);
    friend Status Remap(const PixelView32&, const PixelView8&, std::span<const RgbQuad>,
                        const RemapTables&, const struct RemapOptions&, const CancelToken&);
    friend struct DefaultInstance;
};

struct RemapOptions {
    DitherMode dither = DitherMode::Plain;
    bool preserveExactColors = false;  // ordered dither only: exact colours keep their entry
    bool tableLoopsOnly = false;       // see UseTableLoops
};

// Gives Target the palette's 256-entry colour table and writes one index per pixel, reading
// only its arguments. Refused (nothing written) unless the tables are ready and Source is
// 32 bpp, Target 8 bpp of the same size.
[[nodiscard]] Status Remap(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette,
                           const RemapTables& Tables, const RemapOptions& Options);
// The same loops into the caller's memory: one index per pixel of Target (a view of the
// Source's size), nothing else written; Entries are the palette the tables were built for, read
// by the exact-colour test. Looks at the token every kCancelCheckRows rows and returns Cancelled
// (the indices partly written) once it is set; counts the rows it maps.
[[nodiscard]] Status Remap(const PixelView32& Source, const PixelView8& Target,
                           std::span<const RgbQuad> Entries, const RemapTables& Tables,
                           const RemapOptions& Options, const CancelToken& Cancel = {});

// Where each old palette entry went in a compaction: its new index, or -1 when it was dropped
// because no pixel uses it.
using CompactionMap = std::array<int16_t, 256>;

// Optimal palette of `Entries` colours: the 16-level channel table and the threshold matrix.
void InitOptimalTables(int32_t Entries);
// The 16 x 16 x 16 cube of nearest palette entries to the grid points 0, 17, ..., 255.
void BuildLookupCube(const cPal8bpp& Palette);
// Halftone palette of `Levels` (2..6) levels per channel; other counts leave no Halftone tables
// and the Halftone loops then map nothing.
void InitHalftoneTables(int32_t Levels);
void SetPaletteKind(int32_t Value);    // 0 Optimal, 1 Halftone; others map nothing
void SetOrderedDither(int32_t Value);  // 0 plain, 1 ordered dither; others map nothing
void SetPreserveExactColors(bool Value);
// Gives Target the palette's 256-entry colour table and writes one index per pixel. Nothing is
// written to the pixels unless Source is 32 bpp, Target 8 bpp of the same size, and the
// set-up for the current kind has run.
void Remap(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette);
// Drops the palette entries that no pixel of Target uses (keeping at least two) and renumbers
// the pixels to match. Returns where each entry went; when nothing is dropped (or nothing can
// be compacted) every index maps to itself.
CompactionMap CompactPalette(cDIB& Target, cPal8bpp& Palette);
SetupInfo OptimalSetup();
SetupInfo HalftoneSetup();
// The level of channel value v in the current tables; -1 when v is outside -a .. 255 + a.
int32_t Level16(int32_t v);
int32_t HalftoneLevel(int32_t v);
// Cell r + 16g + 256b of the lookup cube.
uint8_t LookupCube(int32_t cell);
// The loops normally evaluate the level functions arithmetically, eight pixels at a time, where
// that form agrees with the level tables; true forces the table form (tests compare the two).
void UseTableLoops(bool Value);

}  // namespace mRemap8bpp
