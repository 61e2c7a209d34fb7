#include "canvas/ScreenContext.h"

#include <QImage>
#include <QRegion>
#include <algorithm>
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

// The stretch's own scaling of the source's alpha: the visible part's fourth bytes as an 8-bpp
// grey picture, stretched onto a buffer like the colours (the same nearest-neighbour mapping, the
// part's corner standing for the source's), so that each pixel's alpha lands in the first byte
// of the buffer pixel beside its colour. Null when memory runs out.
std::unique_ptr<Bitmap> StretchedAlpha(const Bitmap& src, PixelRect from, PixelRect to, int32_t w,
                                       int32_t h) {
    if (from.x < 0 || from.y < 0) return nullptr;
    const int32_t aw = std::min(src.width() - from.x, from.w);
    const int32_t ah = std::min(src.height() - from.y, from.h);
    if (aw <= 0 || ah <= 0) return nullptr;
    std::unique_ptr<Bitmap> out = Bitmap::Create(w, h, 32);
    std::unique_ptr<Bitmap> plane = Bitmap::Create(aw, ah, 8);
    if (!out || !plane) return nullptr;
    for (int32_t i = 0; i < 256; ++i)
        plane->colorTable()[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    for (int32_t y = 0; y < ah; ++y) {
        const uint8_t* s = src.row(from.y + y) + ptrdiff_t(from.x) * 4 + 3;
        uint8_t* d = plane->row(y);
        for (int32_t x = 0; x < aw; ++x, s += 4) d[x] = *s;
    }
    if (!PixelOps::StretchNearest(*plane, {0, 0, from.w, from.h}, *out, to)) return nullptr;
    return out;
}

// Lays the pixels of the top-left w x h block, whose alpha is in the first byte of the same
// pixel of `alpha`, over the checkerboard whose squares are fixed to the control (the block's
// corner at left, top), each channel (c * a + k * (255 - a) + 127) / 255, and makes them opaque.
void OverChecker(Bitmap& bm, const Bitmap& alpha, int32_t w, int32_t h, int32_t left, int32_t top) {
    constexpr int32_t side = ScreenContext::kCheckerSide;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = bm.row(y);
        const uint8_t* alphas = alpha.row(y);
        const int32_t band = ((top + y) / side) & 1;
        for (int32_t x = 0; x < w; ++x, p += 4) {
            const uint32_t k = (((left + x) / side) & 1) == band ? ScreenContext::kCheckerLight
                                                                 : ScreenContext::kCheckerDark;
            const uint32_t a = alphas[4 * x], rest = (255 - a) * k + 127;
            p[0] = uint8_t((p[0] * a + rest) / 255);
            p[1] = uint8_t((p[1] * a + rest) / 255);
            p[2] = uint8_t((p[2] * a + rest) / 255);
            p[3] = 0xFF;
        }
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
    const std::unique_ptr<Bitmap> alpha =
        checker_ && src.Selected()->bpp() == 32
            ? StretchedAlpha(*src.Selected(), {sx, sy, sw, sh},
                             {x - target.x(), y - target.y(), w, h}, target.width(),
                             target.height())
            : nullptr;
    if (alpha)
        OverChecker(*back_, *alpha, target.width(), target.height(), target.x(), target.y());
    else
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
