#pragma once
// The canvas's arithmetic without a widget: where the picture lies in the control, how far it is
// scrolled, which part of the surface a redraw takes, and which picture pixel lies under the
// pointer. Everything is in pixels of the control's client area, origin top left.

#include <cstdint>

#include "imaging/PixelOps.h"

namespace CanvasGeometry {

// Nearest whole number, halves to the even neighbour; saturates at the 32-bit limits.
int32_t RoundHalfEven(double v);

// One axis of a zoom-mode layout.
struct ZoomAxis {
    int32_t pos = 0;    // picture left (top)
    int32_t size = 0;   // picture width (height) as shown
    int32_t range = 0;  // scroll range: how much larger the zoomed picture is than the control
};
// A picture of `pictureSize` pixels at `zoom` in a control of `controlSize`: shown whole and
// centred when it fits, else filling the control with the excess as scroll range.
ZoomAxis PlaceZoomed(int32_t controlSize, int32_t pictureSize, int32_t zoom);

// The scroll offset that keeps the view's relative position across a new layout: the remembered
// offset scaled from the remembered range to the new one; centred when nothing scrolled before.
int32_t KeptOffset(float rememberedOffset, float rememberedRange, int32_t range);

// One axis of a redraw: the surface span taken and where it lands in the control.
struct DrawSpan {
    int32_t src = 0, srcSize = 0;
    int32_t dst = 0, dstSize = 0;
};
// While scrolled, only the visible columns (rows) plus up to two more are taken: the first one
// may start up to zoom - 1 pixels before the control's edge. Otherwise the whole surface side
// lands on the picture rectangle.
DrawSpan SpanToDraw(bool scrolled, int32_t offset, int32_t zoom, int32_t picturePos,
                    int32_t pictureSize, int32_t surfaceSize);

// Picture column (row) under control position `x` in zoom mode: floor((offset + x - pos) / zoom).
int32_t ToPictureZoomed(int32_t x, int32_t offset, int32_t picturePos, int32_t zoom);
// The same in fit mode, where the picture side `surfaceSize` is shown as `pictureSize` pixels.
// A picture rectangle with no extent (a control too small for one pixel) gives 0.
int32_t ToPictureFitted(int32_t x, int32_t picturePos, int32_t pictureSize, int32_t surfaceSize);

// A drag step on one axis: the picture follows the pointer from `anchor` to `pos`, and the new
// offset stays within 0..range.
int32_t DraggedOffset(int32_t anchor, double pos, int32_t offset, int32_t range);

// The whole layout state of the canvas.
struct View {
    PixelRect picture{0, 0, 0, 0};
    int32_t scrollX = 0, scrollY = 0;
    int32_t rangeX = 0, rangeY = 0;
    // Offsets and ranges as they were after the last layout or drag step.
    float keptScrollX = 0, keptScrollY = 0, keptRangeX = 0, keptRangeY = 0;

    // Zoom mode for a W x H surface in a SW x SH control; then keeps the scroll position.
    void LayoutZoomed(int32_t SW, int32_t SH, int32_t W, int32_t H, int32_t Z);
    // Fit mode with the best-fit rectangle already computed; scroll ranges stay as they were.
    void LayoutFitted(PixelRect fit);
    // No surface: nothing to show.
    void LayoutEmpty() { picture.w = picture.h = 0; }

    bool Scrolled(bool fitMode) const { return !fitMode && (rangeX != 0 || rangeY != 0); }

    struct Draw {
        PixelRect src, dst;
    };
    Draw ToDraw(bool fitMode, int32_t W, int32_t H, int32_t Z) const;

    // One drag step from the anchor to (x, y); true when an offset differs from the kept one
    // (the view must be redrawn). The kept offsets follow the new ones either way.
    bool DragTo(int32_t anchorX, int32_t anchorY, double x, double y);

  private:
    void KeepScroll();
};

}  // namespace CanvasGeometry
