#pragma once
// The remap engine: turns a 32-bpp surface into palette indices of an 8-bpp surface, plainly or
// with 8x8 ordered dithering, through tables built once per palette. Also the compaction of a
// palette before a GIF is written. Module state: one instance per process, not reentrant.
//
// Calling order for one remap: the set-up of the palette's kind (InitOptimalTables then
// BuildLookupCube, or InitHalftoneTables), the three settings, then Remap. The set-up must run
// again whenever the palette has changed.

#include <cstdint>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"

namespace mRemap8bpp {

enum class PaletteKind : int32_t { Optimal = 0, Halftone = 1 };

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
// the pixels to match.
void CompactPalette(cDIB& Target, cPal8bpp& Palette);

// Read-only views of the set-up results, for tests and diagnostics.
struct SetupInfo {
    int32_t n = 0;         // Optimal: bits of the entry count; Halftone: levels per channel
    float s = 0.0f;        // dither scale
    int32_t a = 0;         // dither reach: the level table covers -a .. 255 + a
    int32_t T[8][8] = {};  // threshold matrix [row phase][column phase]
};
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
