#pragma once
// Pixel transfer between bitmaps: block copy with format conversion, nearest-neighbour stretch,
// solid fills and the nearest-colour search. Every routine clips to both bitmaps, picks its
// row loop once from the two depths and then walks row pointers; none calls anything per pixel.

#include <cstdint>

#include "imaging/Bitmap.h"

struct PixelRect {
    int32_t x, y, w, h;
};

// A plain colour as the drawing layer takes it: red in the low byte, then green, then blue.
using ColorRef = uint32_t;
inline constexpr ColorRef MakeColorRef(uint8_t r, uint8_t g, uint8_t b) {
    return ColorRef(r) | ColorRef(g) << 8 | ColorRef(b) << 16;
}

namespace PixelOps {

// Copies w x h pixels from (sx, sy) of src to (dx, dy) of dst, converting between any of the
// depths 1, 4, 8, 16 (5-5-5), 24 and 32. Towards a palettized depth each colour becomes the
// nearest entry of dst's colour table (a palettized source keeps each index whose colour sits at
// the same position of dst's table). Both rectangles are clipped to their bitmaps; src and dst
// may be the same bitmap. False for an unusable bitmap or a negative size; a block clipped away
// entirely copies nothing and succeeds.
bool Copy(const Bitmap& src, int32_t sx, int32_t sy, Bitmap& dst, int32_t dx, int32_t dy, int32_t w,
          int32_t h);

// Scales the source rectangle onto the destination rectangle by dropping or repeating whole
// rows and columns (never blending), converting formats as Copy does. Negative destination
// sizes mirror, as a block transfer with negative extents does. Each destination pixel takes the
// source pixel under its centre. Clipped to both bitmaps. False for an unusable bitmap or an
// empty source rectangle.
bool StretchNearest(const Bitmap& src, PixelRect srcRect, Bitmap& dst, PixelRect dstRect);

// Fills a rectangle (clipped) with one colour; palettized bitmaps take the nearest entry.
void Fill(Bitmap& dst, PixelRect rect, ColorRef color);

// Fills the part of `outer` that lies outside `hole`.
void FillOutside(Bitmap& dst, PixelRect outer, PixelRect hole, ColorRef color);

// Index of the entry nearest to (r, g, b) among table[0 .. count-1]: the smallest sum of
// squared channel differences, the lowest index winning ties. 0 when count is 0.
uint8_t NearestIndex(const RgbQuad* table, int32_t count, uint8_t r, uint8_t g, uint8_t b);

}  // namespace PixelOps
