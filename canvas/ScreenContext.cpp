#include "canvas/ScreenContext.h"

#include <QImage>
#include <QRegion>
#include <cstring>

namespace {
QColor ToQColor(ColorRef c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QRect ToQRect(PixelRect r) {
    return QRect(r.x, r.y, r.w, r.h);
}

// Sets the fourth byte of each pixel of the top-left w x h block so that Qt reads it as opaque.
void ForceOpaque(Bitmap& bm, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bm.row(y) + 3;
        for (int32_t x = 0; x < w; ++x, p += 4) *p = 0xFF;
    }
}
}  // namespace

int32_t ScreenContext::BlockCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                                 int32_t sx, int32_t sy, uint32_t rop) {
    return StretchCopy(x, y, w, h, src, sx, sy, w, h, rop);
}

int32_t ScreenContext::StretchCopy(int32_t x, int32_t y, int32_t w, int32_t h,
                                   const DrawContext& src, int32_t sx, int32_t sy, int32_t sw,
                                   int32_t sh, uint32_t rop) {
    if (rop != SRCCOPY || !src.Selected() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    const QRect target = QRect(x, y, w, h) & clip_;
    if (target.isEmpty()) return 1;  // wholly outside the control: nothing to show
    if (!back_ || back_->width() < target.width() || back_->height() < target.height()) {
        back_ = Bitmap::Create(std::max(target.width(), back_ ? back_->width() : 0),
                               std::max(target.height(), back_ ? back_->height() : 0), 32);
        if (!back_) return 0;
    }
    // The destination rectangle keeps its full extent, shifted so the buffer's origin is the
    // target's corner: the scale stays that of the whole stretch and the buffer clips it.
    if (!PixelOps::StretchNearest(*src.Selected(), {sx, sy, sw, sh}, *back_,
                                  {x - target.x(), y - target.y(), w, h}))
        return 0;
    ForceOpaque(*back_, target.width(), target.height());
    const QImage view(back_->bits(), target.width(), target.height(), back_->stride(),
                      QImage::Format_RGB32);
    painter_.drawImage(target.topLeft(), view);
    return 1;
}

void ScreenContext::FillRect(PixelRect rect, ColorRef color) {
    painter_.fillRect(ToQRect(rect) & clip_, ToQColor(color));
}

void ScreenContext::FillOutside(PixelRect outer, PixelRect hole, ColorRef color) {
    const QRegion region = QRegion(ToQRect(outer) & clip_).subtracted(QRegion(ToQRect(hole)));
    const QColor c = ToQColor(color);
    for (const QRect& r : region) painter_.fillRect(r, c);
}
