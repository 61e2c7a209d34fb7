#pragma once
// A control that shows one surface: at a whole-number zoom, centred when it fits and scrolled by
// dragging with the left button when it does not, or shrunk to fit (never enlarged). Around the
// picture it shows its background colour. Mouse actions are reported in picture pixels.
//
// Callers fill or draw onto DIB, change Zoom or FitMode, then call Resize (a new layout) and
// Repaint (draw now); the control lays out and draws by itself on size changes and exposure.

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "canvas/CanvasGeometry.h"
#include "imaging/SystemColors.h"
#include "imaging/cDIB.h"

class ucCanvas : public QWidget {
    Q_OBJECT
    // The one persistent property; the host's set-up code gives it its value.
    Q_PROPERTY(uint BackColor READ BackColor WRITE SetBackColor)

  public:
    static constexpr SystemColors::OleColor kDefaultBackColor = 0x8000000Cu;

    explicit ucCanvas(QWidget* parent = nullptr);
    ~ucCanvas() override;

    // The surface shown, owned by the control. Others fill it and draw onto it.
    cDIB DIB;

    void Repaint();  // draw now
    void Resize();   // lay out now (no drawing)

    int32_t Zoom() const { return zoom_; }
    void SetZoom(int32_t value) { zoom_ = value > 0 ? value : 1; }
    bool FitMode() const { return fitMode_; }
    void SetFitMode(bool value) { fitMode_ = value; }
    // 0: pan mode (dragging scrolls); other values: user mode (pointer from UserIcon).
    int32_t WorkMode() const { return workMode_; }
    void SetWorkMode(int32_t value);
    QPixmap UserIcon() const { return userIcon_; }
    void SetUserIcon(const QPixmap& icon);
    // A plain colour (red in the low byte) or a desktop-colour reference (top bit set).
    SystemColors::OleColor BackColor() const { return backColor_; }
    void SetBackColor(SystemColors::OleColor value);
    // Whether DIB's fourth bytes are straight alpha (a picture or result that kept its
    // transparency): drawn over a checkerboard, clear areas showing as clear. Off by default,
    // and every surface is then drawn as it is.
    bool ShowsAlpha() const { return showsAlpha_; }
    void SetShowsAlpha(bool value) { showsAlpha_ = value; }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool value) { setEnabled(value); }

    // The layout state: picture rectangle, scroll offsets and ranges.
    const CanvasGeometry::View& View() const { return view_; }
    // Counts of layouts and redraws so far, for callers that check what a step cost.
    int LayoutCount() const { return layoutCount_; }
    int DrawCount() const { return drawCount_; }

    // Picture column and row under a control position (whole pixels); 0 without a surface.
    int32_t ToPictureX(int32_t x) const;
    int32_t ToPictureY(int32_t y) const;

  signals:
    // Button: 1 left, 2 right, 4 middle; Shift: 1 Shift, 2 Ctrl, 4 Alt, summed; x, y: picture
    // column and row under the pointer.
    void MouseDown(int Button, int Shift, int x, int y);
    void MouseMove(int Button, int Shift, int x, int y);
    void MouseUp(int Button, int Shift, int x, int y);
    void Scroll();   // a drag step moved the view
    void Resized();  // the control's size changed

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Layout();
    void DrawView(DrawContext& dc);
    void PaintBackground(DrawContext& dc);
    void UpdateCursor();

    int32_t zoom_ = 1;
    bool fitMode_ = false;
    int32_t workMode_ = 0;
    QPixmap userIcon_;
    SystemColors::OleColor backColor_ = kDefaultBackColor;
    CanvasGeometry::View view_;
    bool dragging_ = false;
    int32_t anchorX_ = 0, anchorY_ = 0;
    std::unique_ptr<Bitmap> backBuffer_;
    bool showsAlpha_ = false;
    int layoutCount_ = 0, drawCount_ = 0;
};
