/*
 * Keeps one layout state, view_, which Layout writes and which drawing, the pointer's shape and
 * the picture coordinates in the mouse signals read. SetZoom and SetFitMode just store a value, so
 * Resize must come before Repaint, or the old rectangle is drawn with the new zoom. A paint goes
 * from paintEvent through a ScreenContext to DrawView, which fills around the picture and then
 * stretches the needed part of DIB. A drag changes view_ directly, without a new layout.
 */
#include "canvas/ucCanvas.h"

#include <QMouseEvent>
#include <QPainter>

#include "canvas/ScreenContext.h"

using CanvasGeometry::RoundHalfEven;

namespace {
int ShiftState(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
           (m & Qt::AltModifier ? 4 : 0);
}
// Qt's left, right and middle buttons already carry the values 1, 2 and 4.
int ButtonValue(Qt::MouseButtons b) {
    return int(b & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton));
}
}  // namespace

ucCanvas::ucCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);                 // moves are reported without a button held
    setAttribute(Qt::WA_OpaquePaintEvent);  // every paint covers the whole control
}

ucCanvas::~ucCanvas() = default;

void ucCanvas::Repaint() {
    // A hidden control has nothing to draw on; it is drawn when it is shown.
    if (isVisible()) repaint();
}

void ucCanvas::Resize() {
    Layout();
}

void ucCanvas::SetWorkMode(int32_t value) {
    workMode_ = value;
    UpdateCursor();
}

void ucCanvas::SetUserIcon(const QPixmap& icon) {
    userIcon_ = icon;
    UpdateCursor();
}

void ucCanvas::SetBackColor(SystemColors::OleColor value) {
    backColor_ = value;
    Repaint();
}

void ucCanvas::Layout() {
    ++layoutCount_;
    if (!DIB.hDIB()) {
        view_.LayoutEmpty();
        UpdateCursor();
        return;
    }
    if (fitMode_) {
        PixelRect fit = view_.picture;
        DIB.GetBestFitInfo(width(), height(), fit.x, fit.y, fit.w, fit.h, false);
        view_.LayoutFitted(fit);
    } else {
        // At zoom 3 a picture 100 pixels wide needs 300; a control 250 wide then shows 250 and
        // gets a scroll range of 50.
        view_.LayoutZoomed(width(), height(), DIB.Width(), DIB.Height(), zoom_);
    }
    UpdateCursor();
}

void ucCanvas::PaintBackground(DrawContext& dc) {
    // Qt erases nothing beneath an opaque-paint widget, so this fill and the picture must together
    // cover the control.
    dc.FillOutside({0, 0, width(), height()}, view_.picture, SystemColors::Translate(backColor_));
}

void ucCanvas::DrawView(DrawContext& dc) {
    ++drawCount_;
    if (!DIB.hDIB()) {
        dc.FillRect({0, 0, width(), height()}, SystemColors::Translate(backColor_));
        return;
    }
    // The first column taken may begin outside the control: at zoom 4 and offset 10 it is column
    // 2, drawn from -2.
    const CanvasGeometry::View::Draw d = view_.ToDraw(fitMode_, DIB.Width(), DIB.Height(), zoom_);
    PaintBackground(dc);
    (void)DIB.Stretch(dc, d.dst.x, d.dst.y, d.dst.w, d.dst.h, d.src.x, d.src.y, d.src.w, d.src.h,
                      SRCCOPY);
}

void ucCanvas::UpdateCursor() {
    if (workMode_ != 0) {
        if (!userIcon_.isNull()) setCursor(QCursor(userIcon_));
        return;
    }
    if (view_.Scrolled(fitMode_))
        setCursor(Qt::SizeAllCursor);
    else
        unsetCursor();
}

int32_t ucCanvas::ToPictureX(int32_t x) const {
    if (!DIB.hDIB()) return 0;
    if (fitMode_)
        return CanvasGeometry::ToPictureFitted(x, view_.picture.x, view_.picture.w, DIB.Width());
    // Not clamped: at zoom 4 and offset 0, position 10 with the picture at 20 gives floor(-10 / 4)
    // = -3.
    return CanvasGeometry::ToPictureZoomed(x, view_.scrollX, view_.picture.x, zoom_);
}

int32_t ucCanvas::ToPictureY(int32_t y) const {
    if (!DIB.hDIB()) return 0;
    if (fitMode_)
        return CanvasGeometry::ToPictureFitted(y, view_.picture.y, view_.picture.h, DIB.Height());
    return CanvasGeometry::ToPictureZoomed(y, view_.scrollY, view_.picture.y, zoom_);
}

void ucCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ScreenContext dc(painter, rect(), backBuffer_);
    dc.SetAlphaOverChecker(showsAlpha_);
    DrawView(dc);
}

void ucCanvas::resizeEvent(QResizeEvent*) {
    // The redraw follows as the paint Qt sends after every size change.
    Layout();
    update();
    // Emitted after Layout, so receivers read the new rectangle and ranges.
    emit Resized();
}

void ucCanvas::mousePressEvent(QMouseEvent* event) {
    // The latest press decides: a second button pressed during a drag ends it.
    dragging_ = event->button() == Qt::LeftButton;
    anchorX_ = RoundHalfEven(event->position().x());
    anchorY_ = RoundHalfEven(event->position().y());
    emit MouseDown(ButtonValue(event->button()), ShiftState(event->modifiers()),
                   ToPictureX(anchorX_), ToPictureY(anchorY_));
}

void ucCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (dragging_ && workMode_ == 0) {
        // The anchor moves with every step, so DragTo gets just the latest movement. view_ changes
        // before MouseMove is emitted, which keeps the same picture pixel under the pointer: at
        // zoom 4, moving from 50 to 47 turns offset 10 into 13, and both give column 60 / 4 = 15.
        const bool moved = view_.DragTo(anchorX_, anchorY_, p.x(), p.y());
        anchorX_ = RoundHalfEven(p.x());
        anchorY_ = RoundHalfEven(p.y());
        if (moved) {
            Repaint();
            emit Scroll();
        }
    }
    emit MouseMove(ButtonValue(event->buttons()), ShiftState(event->modifiers()),
                   ToPictureX(RoundHalfEven(p.x())), ToPictureY(RoundHalfEven(p.y())));
}

void ucCanvas::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    emit MouseUp(ButtonValue(event->button()), ShiftState(event->modifiers()),
                 ToPictureX(RoundHalfEven(event->position().x())),
                 ToPictureY(RoundHalfEven(event->position().y())));
}
