#pragma once
// Zoom by the mouse wheel. The hook watches every event that reaches the main window: a wheel
// turn that no control under the pointer used (the canvas leaves the wheel alone) or a posted
// keypad zoom step changes the canvas's Zoom by one, within 1..15, and asks it for a new layout
// and a redraw. The hook never consumes an event.

#include <QEvent>

class QWidget;
class ucCanvas;

namespace mWheel {

inline constexpr int kMinZoom = 1;
inline constexpr int kMaxZoom = 15;

// One zoom step posted by the window for a keypad plus (in) or minus (out).
class ZoomStepEvent : public QEvent {
  public:
    explicit ZoomStepEvent(bool zoomIn) : QEvent(Type()), zoomIn_(zoomIn) {}
    bool ZoomIn() const { return zoomIn_; }
    static QEvent::Type Type();

  private:
    bool zoomIn_;
};

// Installs the hook on the main window; it reaches the canvas through the program-wide
// reference set here. Once per window.
void HookWheel(QWidget& window, ucCanvas& canvas);
// Clears the program-wide reference as the window unloads: later events change nothing.
void ReleaseWindow();

// One step on a canvas that holds a surface: Zoom +1 or -1 within the limits, then Resize and
// Repaint. At a limit, or without a surface, nothing happens. True when the zoom changed.
bool ZoomStep(ucCanvas& canvas, bool zoomIn);

}  // namespace mWheel
