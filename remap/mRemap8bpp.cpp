#include "remap/mRemap8bpp.h"

namespace mRemap8bpp {
void InitOptimalTables(int32_t) {}
void BuildLookupCube(const cPal8bpp&) {}
void InitHalftoneTables(int32_t) {}
void SetPaletteKind(int32_t) {}
void SetOrderedDither(int32_t) {}
void SetPreserveExactColors(bool) {}
void Remap(const cDIB&, cDIB&, const cPal8bpp&) {}
void CompactPalette(cDIB&, cPal8bpp&) {}
}  // namespace mRemap8bpp
