#include "imaging/PixelOps.h"

namespace PixelOps {
bool Copy(const Bitmap&, int32_t, int32_t, Bitmap&, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool StretchNearest(const Bitmap&, PixelRect, Bitmap&, PixelRect) { return false; }
void Fill(Bitmap&, PixelRect, ColorRef) {}
void FillOutside(Bitmap&, PixelRect, PixelRect, ColorRef) {}
uint8_t NearestIndex(const RgbQuad*, int32_t, uint8_t, uint8_t, uint8_t) { return 0; }
}  // namespace PixelOps
