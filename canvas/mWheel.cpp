#include "canvas/mWheel.h"

#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

#include "canvas/ucCanvas.h"

namespace mWheel {
namespace {

class WheelFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct State {
    QPointer<ucCanvas> canvas;  // the program-wide way to the window's canvas
};
State g_state;

bool WheelFilter::eventFilter(QObject* watched, QEvent* event) {
    if (ucCanvas* canvas = g_state.canvas.data()) {
        if (event->type() == QEvent::Wheel) {
            // Only the sign of a vertical turn counts. A wheel event without vertical movement
            // (a sideways tilt, or the start and end marks of a touchpad gesture) is no turn.
            const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (dy != 0) ZoomStep(*canvas, dy > 0);
        } else if (event->type() == ZoomStepEvent::Type()) {
            ZoomStep(*canvas, static_cast<ZoomStepEvent*>(event)->ZoomIn());
        }
    }
    return QObject::eventFilter(watched, event);  // passed on unchanged
}

}  // namespace

QEvent::Type ZoomStepEvent::Type() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void HookWheel(QWidget& window, ucCanvas& canvas) {
    g_state.canvas = &canvas;
    window.installEventFilter(new WheelFilter(&window));
}

void ReleaseWindow() {
    g_state.canvas.clear();
}

bool ZoomStep(ucCanvas& canvas, bool zoomIn) {
    if (!canvas.DIB.hDIB()) return false;
    const int32_t zoom = canvas.Zoom();
    if (zoomIn ? zoom >= kMaxZoom : zoom <= kMinZoom) return false;
    canvas.SetZoom(zoomIn ? zoom + 1 : zoom - 1);
    canvas.Resize();
    canvas.Repaint();
    return true;
}

}  // namespace mWheel
