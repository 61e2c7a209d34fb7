#pragma once
// The remap engine: turns a 32-bpp surface into palette indices of an 8-bpp surface, plainly or
// with 8x8 ordered dithering, through tables built once per palette. Also the compaction of a
// palette before a GIF is written. Module state: one instance per process, not reentrant.

#include <cstdint>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"

namespace mRemap8bpp {

enum class PaletteKind : int32_t { Optimal = 0, Halftone = 1 };

void InitOptimalTables(int32_t Entries);
void BuildLookupCube(const cPal8bpp& Palette);
void InitHalftoneTables(int32_t Levels);
void SetPaletteKind(int32_t Value);
void SetOrderedDither(int32_t Value);
void SetPreserveExactColors(bool Value);
void Remap(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette);
void CompactPalette(cDIB& Target, cPal8bpp& Palette);

}  // namespace mRemap8bpp
