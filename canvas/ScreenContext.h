#pragma once
// The drawing context of the canvas's window while it paints. Stretches and fills land on the
// screen through a QPainter. A stretch first scales the visible part of the source into a small
// 32-bpp back buffer with our own nearest-neighbour code and hands that to the painter unscaled:
// our surfaces leave the fourth byte of a pixel unset, and Qt's 32-bit formats read it as alpha
// (a premultiplied target would take such pixels as transparent), so the buffer gets that byte
// set to opaque before Qt sees it. The buffer never exceeds the control's size.
//
// A surface whose fourth bytes are straight alpha (a picture or result that kept its
// transparency) is laid over a checkerboard instead, so that clear areas show as clear; its
// squares are fixed to the control, kCheckerSide pixels wide, light and lighter grey.

#include <QPainter>
#include <QRect>
#include <memory>

#include "imaging/DrawContext.h"

class ScreenContext : public DrawContext {
  public:
    // `clip`: the control's client rectangle. `backBuffer` is reused between paints and grown
    // when a stretch needs more.
    ScreenContext(QPainter& painter, QRect clip, std::unique_ptr<Bitmap>& backBuffer)
        : painter_(painter), clip_(clip), back_(backBuffer) {}

    static constexpr int32_t kCheckerSide = 8;
    static constexpr uint8_t kCheckerLight = 0xFF, kCheckerDark = 0xCC;
    // Whether the stretches' sources carry straight alpha; off (the default), every pixel is
    // shown opaque as it is.
    void SetAlphaOverChecker(bool on) { checker_ = on; }

    int32_t BlockCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                      int32_t sx, int32_t sy, uint32_t rop = SRCCOPY) override;
    int32_t StretchCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                        int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                        uint32_t rop = SRCCOPY) override;
    void FillRect(PixelRect rect, ColorRef color) override;
    void FillOutside(PixelRect outer, PixelRect hole, ColorRef color) override;

  private:
    QPainter& painter_;
    QRect clip_;
    std::unique_ptr<Bitmap>& back_;
    bool checker_ = false;
};
