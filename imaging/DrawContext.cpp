#include "imaging/DrawContext.h"

int32_t DrawContext::BlockCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                               int32_t sx, int32_t sy, uint32_t rop) {
    if (rop != SRCCOPY || !selected_ || !src.Selected()) return 0;
    return PixelOps::Copy(*src.Selected(), sx, sy, *selected_, x, y, w, h) ? 1 : 0;
}

int32_t DrawContext::StretchCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                                 int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t rop) {
    if (rop != SRCCOPY || !selected_ || !src.Selected()) return 0;
    // Every mode samples nearest neighbour: the system only ever asks for colour-on-colour, and
    // blending modes would put colours into a picture that its source never had.
    return PixelOps::StretchNearest(*src.Selected(), {sx, sy, sw, sh}, *selected_, {x, y, w, h})
               ? 1
               : 0;
}

void DrawContext::FillRect(PixelRect rect, ColorRef color) {
    if (selected_) PixelOps::Fill(*selected_, rect, color);
}

void DrawContext::FillOutside(PixelRect outer, PixelRect hole, ColorRef color) {
    if (selected_) PixelOps::FillOutside(*selected_, outer, hole, color);
}
