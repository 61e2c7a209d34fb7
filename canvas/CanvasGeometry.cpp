/*
 * Works out, one axis at a time, where a picture sits in a control, how far it scrolls, which part
 * of it to draw and which picture point lies under a coordinate. The free functions hold the
 * arithmetic, and View applies them to both axes and keeps the scroll state. A layout comes first:
 * it places the picture and carries the old scroll position over, and ToDraw and DragTo then work
 * from that.
 */
#include "canvas/CanvasGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CanvasGeometry {
namespace {
int32_t Saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// Clamping comes before the cast, which is undefined for a double outside the int range. Flooring
// sends -0.5 to -1, so a point just before the picture does not land on pixel 0.
int32_t FloorToInt(double v) {
    if (std::isnan(v)) return 0;
    v = std::floor(v);
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}
}  // namespace

int32_t RoundHalfEven(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(std::nearbyint(v));  // the default rounding mode sends halves to even
}

// A 300-pixel picture at zoom 4 in an 800 control gets range 400 and position 0; a 100-pixel one
// gets range 0 and position 200.
ZoomAxis PlaceZoomed(int32_t controlSize, int32_t pictureSize, int32_t zoom) {
    ZoomAxis a;
    // A huge picture at a high zoom outgrows 32 bits; the shown size is bounded by the control.
    const int64_t zoomed = int64_t(pictureSize) * zoom;
    if (controlSize >= zoomed) {
        a.range = 0;
        a.size = int32_t(zoomed);
    } else {
        a.range = Saturate(zoomed - controlSize);
        a.size = controlSize;
    }
    a.pos = (controlSize - a.size) / 2;
    return a;
}

// Keeps the relative position: 100 of 400 becomes 225 of 900. With no earlier range it starts in
// the middle.
int32_t KeptOffset(float rememberedOffset, float rememberedRange, int32_t range) {
    if (rememberedRange != 0) {
        const int32_t den = RoundHalfEven(rememberedRange);
        if (den != 0) return RoundHalfEven(double(rememberedOffset) * range) / den;
    }
    return range / 2;
}

// Offset 130 at zoom 4 starts at source pixel 32, drawn 2 to the left. The two extra pixels cover
// the partly visible ones at the ends.
DrawSpan SpanToDraw(bool scrolled, int32_t offset, int32_t zoom, int32_t picturePos,
                    int32_t pictureSize, int32_t surfaceSize) {
    DrawSpan s;
    if (scrolled) {
        s.src = offset / zoom;
        s.srcSize = pictureSize / zoom + 2;
        s.dst = picturePos - offset % zoom;
        s.dstSize = Saturate(int64_t(s.srcSize) * zoom);
    } else {
        s.src = 0;
        s.srcSize = surfaceSize;
        s.dst = picturePos;
        s.dstSize = pictureSize;
    }
    return s;
}

int32_t ToPictureZoomed(int32_t x, int32_t offset, int32_t picturePos, int32_t zoom) {
    return FloorToInt((double(offset) + x - picturePos) / zoom);
}

int32_t ToPictureFitted(int32_t x, int32_t picturePos, int32_t pictureSize, int32_t surfaceSize) {
    if (pictureSize == 0 || surfaceSize == 0) return 0;
    return FloorToInt((double(x) - picturePos) / (double(pictureSize) / surfaceSize));
}

int32_t DraggedOffset(int32_t anchor, double pos, int32_t offset, int32_t range) {
    int32_t v = RoundHalfEven(double(anchor) - pos + offset);
    if (v < 0) v = 0;
    if (v > range) v = range;
    return v;
}

void View::LayoutZoomed(int32_t SW, int32_t SH, int32_t W, int32_t H, int32_t Z) {
    const ZoomAxis x = PlaceZoomed(SW, W, Z);
    const ZoomAxis y = PlaceZoomed(SH, H, Z);
    picture = {x.pos, y.pos, x.size, y.size};
    rangeX = x.range;
    rangeY = y.range;
    KeepScroll();
}

// The ranges stay as they were, so the scroll position survives fit mode.
void View::LayoutFitted(PixelRect fit) {
    picture = fit;
    KeepScroll();
}

// The kept values must be read before they are overwritten.
void View::KeepScroll() {
    scrollX = KeptOffset(keptScrollX, keptRangeX, rangeX);
    scrollY = KeptOffset(keptScrollY, keptRangeY, rangeY);
    keptScrollX = float(scrollX);
    keptScrollY = float(scrollY);
    keptRangeX = float(rangeX);
    keptRangeY = float(rangeY);
}

View::Draw View::ToDraw(bool fitMode, int32_t W, int32_t H, int32_t Z) const {
    const DrawSpan x = SpanToDraw(!fitMode && rangeX != 0, scrollX, Z, picture.x, picture.w, W);
    const DrawSpan y = SpanToDraw(!fitMode && rangeY != 0, scrollY, Z, picture.y, picture.h, H);
    return {{x.src, y.src, x.srcSize, y.srcSize}, {x.dst, y.dst, x.dstSize, y.dstSize}};
}

// Each call adds to the offset already moved, so the anchor has to follow the pointer between
// calls.
bool View::DragTo(int32_t anchorX, int32_t anchorY, double x, double y) {
    scrollX = DraggedOffset(anchorX, x, scrollX, rangeX);
    scrollY = DraggedOffset(anchorY, y, scrollY, rangeY);
    const bool changed = float(scrollX) != keptScrollX || float(scrollY) != keptScrollY;
    keptScrollX = float(scrollX);
    keptScrollY = float(scrollY);
    return changed;
}

}  // namespace CanvasGeometry
