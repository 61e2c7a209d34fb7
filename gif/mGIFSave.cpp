/*
 * Describes a bitmap's pixel memory as a PixelView8, copying no pixels.
 */
#include "gif/mGIFSave.h"

namespace mGIFSave {

void InitGIFWriter() {}

bool EncodeGIF(ByteSink&, const cDIB&, const cPal8bpp&, int16_t, bool, const std::string&) {
    return false;
}

bool SaveGIF(const std::string&, const cDIB&, const cPal8bpp&, int16_t, bool, const std::string&,
             std::string*) {
    return false;
}

// The view borrows the memory of oDIB, so use it only while that bitmap lives and keeps the same
// pixel buffer.
PixelView8 MapPixelView8(const cDIB& oDIB) {
    PixelView8 v;
    v.base = oDIB.lpBits();
    v.stride = oDIB.BytesPerScanline();
    v.width = oDIB.BytesPerScanline();
    v.height = oDIB.Height();
    return v;
}

}  // namespace mGIFSave
