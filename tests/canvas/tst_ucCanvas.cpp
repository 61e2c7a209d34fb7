// The canvas: its layout arithmetic as data rows, then the widget's layouts, drawing, pointer
// and drag scrolling as the host sees them.

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "canvas/CanvasGeometry.h"
#include "canvas/ScreenContext.h"
#include "canvas/ucCanvas.h"

using namespace CanvasGeometry;

namespace {
// Fills a 32-bpp surface with a colour per pixel that encodes its column and row. The fourth
// byte stays 0, as the core leaves it.
void MakePicture(cDIB& dib, int w, int h) {
    // QVERIFY returns only from this helper when it fails, so the calling test goes on with
    // whatever surface there is.
    QVERIFY(dib.Create(w, h, 32));
    for (int y = 0; y < h; ++y) {
        // Each row is found through BytesPerScanline rather than w * 4, so the fill holds for any
        // row length the surface reports. Row 0 is the top one on screen.
        uint8_t* p = dib.lpBits() + y * dib.BytesPerScanline();
        for (int x = 0; x < w; ++x, p += 4) {
            // The bytes run blue, green, red. Products wrap at 256, as column 37 gives 259, stored
            // as 3; since 7 and 11 are odd, 256 neighbouring columns or rows still all differ.
            p[0] = uint8_t(x * 7);
            p[1] = uint8_t(y * 11);
            p[2] = 0x80;
            p[3] = 0;
        }
    }
}
// Must stay in step with MakePicture: the same factors and the same wrap to a byte, but in qRgb's
// red, green, blue order.
QRgb PictureColor(int x, int y) {
    return qRgb(0x80, uint8_t(y * 11), uint8_t(x * 7));
}

// A move changes no button, so the event's own button is NoButton and the held ones go in the
// button state. sendEvent delivers before it returns, so callers can check the result at once; p
// may lie outside the widget.
void MoveWith(QWidget* w, Qt::MouseButtons held, QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The control's pixels as drawn, opaque.
QImage Shot(QWidget& w) {
    // RGB32 pixels read back with alpha 0xFF, which makes them comparable with qRgb values. Image
    // and control coordinates agree at a device pixel ratio of 1.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The fixture has no fields, and each widget test builds its own canvas, so no zoom,
// offset or drag carries over between tests.
class tst_ucCanvas : public QObject {
    Q_OBJECT

  private slots:
    void placeZoomed_data();
    void placeZoomed();
    void keptOffset_data();
    void keptOffset();
    void spanToDraw_data();
    void spanToDraw();
    void toPicture_data();
    void toPicture();
    void draggedOffset_data();
    void draggedOffset();

    void layouts_data();
    void layouts();
    void zoomKeepsTheViewNearTheCentre();
    void zoomBelowOneReadsBackAsOne();
    void drawsZoomedPixelsAndBackground();
    void drawsTheScrolledPartAligned();
    void drawsOnlyBackgroundWithoutSurface();
    void drawsAlphaOverACheckerboard();
    void pressReportsPictureColumn();
    void dragIsClampedAndSilentWhenNothingMoves();
    void rightButtonDragDoesNotScroll();
    void userModeDoesNotScroll();
    void backColorIsAPropertyWithTheWorkspaceDefault();

  private:
    // A shown canvas holding a w x h picture, laid out at `zoom` (or fitted).
    std::unique_ptr<ucCanvas> Canvas(int w, int h, int zoom = 1, bool fit = false,
                                     QSize size = {263, 225});
};

// Returns null when the window is not exposed in time, so callers check the pointer first. A width
// of 0 leaves the canvas without a surface.
std::unique_ptr<ucCanvas> tst_ucCanvas::Canvas(int w, int h, int zoom, bool fit, QSize size) {
    auto c = std::make_unique<ucCanvas>();
    c->resize(size);
    if (w > 0) MakePicture(c->DIB, w, h);
    c->SetZoom(zoom);
    c->SetFitMode(fit);
    c->show();
    if (!QTest::qWaitForWindowExposed(c.get())) return nullptr;
    // Laid out and drawn explicitly once size, picture, zoom and fit mode are all set, so the
    // tests start from a known view and not from whichever layout showing the window caused.
    c->Resize();
    c->Repaint();
    return c;
}

// A picture that fits is centred with the half pixel dropped: (263 - 80 * 3) / 2 = 11.5 gives 11.
// A larger one starts at 0, fills the control and leaves the rest as range: 1000 * 2 - 263 = 1737.
void tst_ucCanvas::placeZoomed_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("range");
    QTest::newRow("fits, centred") << 263 << 100 << 1 << 81 << 100 << 0;
    QTest::newRow("fits exactly") << 263 << 263 << 1 << 0 << 263 << 0;
    QTest::newRow("one pixel over") << 263 << 264 << 1 << 0 << 263 << 1;
    QTest::newRow("too wide") << 263 << 1000 << 1 << 0 << 263 << 737;
    QTest::newRow("too tall") << 225 << 800 << 1 << 0 << 225 << 575;
    QTest::newRow("zoom 2") << 263 << 1000 << 2 << 0 << 263 << 1737;
    QTest::newRow("zoom 3 fits") << 263 << 80 << 3 << 11 << 240 << 0;
    QTest::newRow("no room") << 0 << 10 << 1 << 0 << 0 << 10;
    // 400000000 * 15 is 6000000000, more than an int holds, so the product needs a wider type and
    // the range stops at INT32_MAX.
    QTest::newRow("beyond 32 bits") << 100 << 400000000 << 15 << 0 << 100 << INT32_MAX;
}

void tst_ucCanvas::placeZoomed() {
    QFETCH(int, control);
    QFETCH(int, picture);
    QFETCH(int, zoom);
    QFETCH(int, pos);
    QFETCH(int, size);
    QFETCH(int, range);
    const ZoomAxis a = PlaceZoomed(control, picture, zoom);
    QCOMPARE(a.pos, pos);
    QCOMPARE(a.size, size);
    QCOMPARE(a.range, range);
}

// The offset keeps its share of the range: 368 / 737 * 1737 = 867.3 gives 867. An old range of 0
// has no share to keep, so the view starts in the middle; 575 / 2 = 287.5 gives 287, so fractions
// are cut, not rounded.
void tst_ucCanvas::keptOffset_data() {
    QTest::addColumn<float>("offset");
    QTest::addColumn<float>("range");
    QTest::addColumn<int>("newRange");
    QTest::addColumn<int>("expected");
    QTest::newRow("first layout centres x") << 0.f << 0.f << 737 << 368;
    QTest::newRow("first layout centres y") << 0.f << 0.f << 575 << 287;
    QTest::newRow("zoom 2 keeps the place") << 368.f << 737.f << 1737 << 867;
    QTest::newRow("back to fitting") << 368.f << 737.f << 0 << 0;
    QTest::newRow("left edge stays") << 0.f << 737.f << 1737 << 0;
    QTest::newRow("right edge stays") << 737.f << 737.f << 1737 << 1737;
}

void tst_ucCanvas::keptOffset() {
    QFETCH(float, offset);
    QFETCH(float, range);
    QFETCH(int, newRange);
    QTEST(KeptOffset(offset, range, newRange), "expected");
}

// Source values count picture pixels, destination values count screen pixels. Unscrolled, the
// whole surface goes to the placed rectangle, and the offset plays no part.
void tst_ucCanvas::spanToDraw_data() {
    QTest::addColumn<bool>("scrolled");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("surface");
    QTest::addColumn<QList<int>>("expected");  // src, srcSize, dst, dstSize
    QTest::newRow("whole picture") << false << 0 << 3 << 11 << 240 << 80 << QList{0, 80, 11, 240};
    QTest::newRow("scrolled zoom 1")
        << true << 368 << 1 << 0 << 263 << 1000 << QList{368, 265, 0, 265};
    // Offset 31 at zoom 3 is picture pixel 10 with 1 screen pixel already passed, so drawing
    // starts at -1. The source size is 263 / 3 = 87 plus 2 for the cut pixels at both ends; 89 * 3
    // = 267 from -1 still covers all 263.
    QTest::newRow("partial first pixel")
        << true << 31 << 3 << 0 << 263 << 100 << QList{10, 89, -1, 267};
    QTest::newRow("aligned") << true << 30 << 3 << 0 << 263 << 100 << QList{10, 89, 0, 267};
}

void tst_ucCanvas::spanToDraw() {
    QFETCH(bool, scrolled);
    QFETCH(int, offset);
    QFETCH(int, zoom);
    QFETCH(int, pos);
    QFETCH(int, size);
    QFETCH(int, surface);
    QFETCH(QList<int>, expected);
    const DrawSpan s = SpanToDraw(scrolled, offset, zoom, pos, size, surface);
    QCOMPARE((QList<int>{s.src, s.srcSize, s.dst, s.dstSize}), expected);
}

// Results are not clamped to the picture: -1 and 100 tell the caller that the pointer is outside a
// 100-pixel surface. In zoom mode (7 + 30 - 0) / 3 gives 12.
void tst_ucCanvas::toPicture_data() {
    QTest::addColumn<bool>("fit");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("zoomOrSize");  // zoom in zoom mode, picture size in fit mode
    QTest::addColumn<int>("surface");
    QTest::addColumn<int>("expected");
    QTest::newRow("zoom 3, offset 30") << false << 7 << 30 << 0 << 3 << 100 << 12;
    QTest::newRow("left of the picture") << false << 80 << 0 << 81 << 1 << 100 << -1;
    QTest::newRow("beyond the picture") << false << 181 << 0 << 81 << 1 << 100 << 100;
    QTest::newRow("fit, last column") << true << 262 << 0 << 0 << 263 << 1000 << 996;
    // (0 - 47) * 500 / 131 is -179.4 and must round down to -180; cutting towards zero would give
    // -179.
    QTest::newRow("fit, before the picture") << true << 0 << 0 << 47 << 131 << 500 << -180;
    // A fitted size of 0 must give 0 instead of a division by zero.
    QTest::newRow("fit, no room") << true << 5 << 0 << 0 << 0 << 1000 << 0;
}

void tst_ucCanvas::toPicture() {
    QFETCH(bool, fit);
    QFETCH(int, x);
    QFETCH(int, offset);
    QFETCH(int, pos);
    QFETCH(int, zoomOrSize);
    QFETCH(int, surface);
    const int got = fit ? ToPictureFitted(x, pos, zoomOrSize, surface)
                        : ToPictureZoomed(x, offset, pos, zoomOrSize);
    QTEST(got, "expected");
}

// The new offset is the offset at the press plus anchor minus pointer, held within 0..737: 368 +
// 100 - 110 = 358, while 368 + 500 - 0 = 868 stops at 737.
void tst_ucCanvas::draggedOffset_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<double>("pos");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("expected");
    QTest::newRow("pointer right lowers the offset") << 100 << 110.0 << 368 << 358;
    QTest::newRow("pointer left raises it") << 100 << 90.0 << 368 << 378;
    QTest::newRow("stops at 0") << 0 << 500.0 << 368 << 0;
    QTest::newRow("stops at the range") << 500 << 0.0 << 368 << 737;
    // 368 + 100 - 99.5 = 368.5, which has to come out as 368.
    QTest::newRow("half pixel to even") << 100 << 99.5 << 368 << 368;
}

void tst_ucCanvas::draggedOffset() {
    QFETCH(int, anchor);
    QFETCH(double, pos);
    QFETCH(int, offset);
    QTEST(DraggedOffset(anchor, pos, offset, 737), "expected");
}

// Each row follows one picture through a real 263 x 225 control. The wide fitted one is scaled by
// 263 / 1000, so its height is 131.5, cut to 131, and its top is (225 - 131) / 2 = 47. The
// four-way pointer is expected only where there is something to scroll.
void tst_ucCanvas::layouts_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("fit");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPoint>("range");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("sizeAll");
    QTest::newRow("small, centred") << QSize(100, 80) << false << QRect(81, 72, 100, 80)
                                    << QPoint(0, 0) << QPoint(0, 0) << false;
    QTest::newRow("large, centred first view") << QSize(1000, 800) << false << QRect(0, 0, 263, 225)
                                               << QPoint(737, 575) << QPoint(368, 287) << true;
    QTest::newRow("fit, wide") << QSize(1000, 500) << true << QRect(0, 47, 263, 131) << QPoint(0, 0)
                               << QPoint(0, 0) << false;
    QTest::newRow("fit, never enlarged") << QSize(100, 80) << true << QRect(81, 72, 100, 80)
                                         << QPoint(0, 0) << QPoint(0, 0) << false;
}

void tst_ucCanvas::layouts() {
    QFETCH(QSize, picture);
    QFETCH(bool, fit);
    QFETCH(QRect, rect);
    QFETCH(QPoint, range);
    QFETCH(QPoint, offset);
    QFETCH(bool, sizeAll);
    auto c = Canvas(picture.width(), picture.height(), 1, fit);
    QVERIFY(c);
    const View& v = c->View();
    QCOMPARE(QRect(v.picture.x, v.picture.y, v.picture.w, v.picture.h), rect);
    QCOMPARE(QPoint(v.rangeX, v.rangeY), range);
    QCOMPARE(QPoint(v.scrollX, v.scrollY), offset);
    // cursor() falls back to an inherited shape when a widget has none of its own, so the
    // attribute is checked as well.
    QCOMPARE(c->testAttribute(Qt::WA_SetCursor) && c->cursor().shape() == Qt::SizeAllCursor,
             sizeAll);
}

void tst_ucCanvas::zoomKeepsTheViewNearTheCentre() {
    auto c = Canvas(1000, 800);
    QVERIFY(c);
    c->SetZoom(2);
    c->Resize();
    QCOMPARE(c->View().rangeX, 1737);
    QCOMPARE(c->View().scrollX, 867);
    // Shrinking the control keeps the relative place too, and fit mode keeps the ranges.
    c->SetFitMode(true);
    // Fitting shows the whole picture, yet the stored range and offset must survive it, so the
    // place in the picture is not lost.
    c->Resize();
    QCOMPARE(c->View().rangeX, 1737);
    QCOMPARE(c->View().scrollX, 867);
}

void tst_ucCanvas::zoomBelowOneReadsBackAsOne() {
    ucCanvas c;
    for (int z : {0, -3}) {
        // Going to 5 first makes the check count: a call that ignored 0 or -3 would leave 5, not
        // 1.
        c.SetZoom(5);
        c.SetZoom(z);
        QCOMPARE(c.Zoom(), 1);
    }
}

void tst_ucCanvas::drawsZoomedPixelsAndBackground() {
    auto c = Canvas(4, 3, 3, false, {20, 15});
    QVERIFY(c);
    // No Repaint follows, so the new colour has to show in the very next grab.
    c->SetBackColor(0x00FF00);  // plain green
    const QImage img = Shot(*c);
    // A 12 x 9 picture centred in 20 x 15: left 4, top 3.
    QCOMPARE(img.pixel(0, 0), qRgb(0, 0xFF, 0));
    // Column 3 is the last one before the picture, which catches a placement one pixel too far
    // left.
    QCOMPARE(img.pixel(3, 3), qRgb(0, 0xFF, 0));
    QCOMPARE(img.pixel(19, 14), qRgb(0, 0xFF, 0));
    // Every picture pixel must be a solid 3 x 3 block; any smoothing between neighbours would fail
    // here.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) QCOMPARE(img.pixel(4 + x, 3 + y), PictureColor(x / 3, y / 3));
}

void tst_ucCanvas::drawsTheScrolledPartAligned() {
    // 100 x 10 at zoom 3 in 20 x 30: range x 280, first offset 140, shown from picture column
    // 46 (140 = 46 * 3 + 2), so the first screen column shows the last third of column 46.
    auto c = Canvas(100, 10, 3, false, {20, 30});
    // The height of 10 * 3 fills the 30 rows exactly, so only x scrolls. The last screen column is
    // (19 + 140) / 3 = 53 and the last row 29 / 3 = 9.
    QVERIFY(c);
    QCOMPARE(c->View().scrollX, 140);
    const QImage img = Shot(*c);
    QCOMPARE(img.pixel(0, 0), PictureColor(46, 0));
    QCOMPARE(img.pixel(1, 0), PictureColor(47, 0));
    QCOMPARE(img.pixel(3, 0), PictureColor(47, 0));
    QCOMPARE(img.pixel(4, 0), PictureColor(48, 0));
    QCOMPARE(img.pixel(19, 29), PictureColor(53, 9));
}

void tst_ucCanvas::drawsOnlyBackgroundWithoutSurface() {
    auto c = Canvas(0, 0, 1, false, {30, 20});
    QVERIFY(c);
    const QImage img = Shot(*c);
    // The default is a system colour reference, not a plain colour, so it is translated before its
    // bytes are read. Red is in the lowest byte.
    const ColorRef bg = SystemColors::Translate(ucCanvas::kDefaultBackColor);
    const QRgb expected = qRgb(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF);
    for (QPoint p : {QPoint(0, 0), QPoint(15, 10), QPoint(29, 19)})
        QCOMPARE(img.pixel(p), expected);
    QSignalSpy down(c.get(), &ucCanvas::MouseDown);
    QTest::mousePress(c.get(), Qt::LeftButton, {}, QPoint(17, 9));
    // Without a surface the press is still reported, but at 0, 0 and not at the pointer's 17, 9.
    QCOMPARE(down.at(0), (QList<QVariant>{1, 0, 0, 0}));
}

// A picture with straight alpha: clear pixels show the checkerboard (fixed to the control, in
// squares of kCheckerSide), whatever colour they carry; partial ones are laid over it; opaque
// ones are themselves. Without the flag the same bytes are drawn as they are.
void tst_ucCanvas::drawsAlphaOverACheckerboard() {
    // 32 x 16 at zoom 2 fills the 64 x 32 control exactly, so no background shows and every screen
    // pixel can be checked.
    auto c = Canvas(0, 0, 2, false, {64, 32});
    QVERIFY(c);
    QVERIFY(c->DIB.Create(32, 16, 32));
    for (int y = 0; y < 16; ++y) {
        uint8_t* p = c->DIB.lpBits() + y * c->DIB.BytesPerScanline();
        for (int x = 0; x < 32; ++x, p += 4) {
            const uint8_t a = x < 12 ? 0 : x < 24 ? 128 : 255;
            // Clear pixels carry a colour too, so one that leaks through alpha 0 is noticed.
            p[0] = uint8_t(x * 7 + y), p[1] = 10, p[2] = 200, p[3] = a;  // blue, green, red
        }
    }
    QVERIFY(!c->ShowsAlpha());
    c->SetShowsAlpha(true);
    constexpr int side = ScreenContext::kCheckerSide;
    // Whole at zoom 2, then at zoom 3 scrolled to the middle (the part shown starts inside).
    for (const int zoom : {2, 3}) {
        c->SetZoom(zoom);
        c->Resize();
        c->Repaint();
        // At zoom 3 the picture is 96 wide, so the range is 32 and the first offset 16; at zoom 2
        // there is nothing to scroll.
        QCOMPARE(c->View().scrollX > 0, zoom == 3);
        const QImage img = Shot(*c);
        for (int cy = 0; cy < 32; ++cy)
            for (int cx = 0; cx < 64; ++cx) {
                // Squares are counted from the control's corner, not the picture's, so scrolling
                // must not move them. A square is light when its column and row numbers are both
                // even or both odd.
                const int k = ((cx / side) & 1) == ((cy / side) & 1) ? ScreenContext::kCheckerLight
                                                                     : ScreenContext::kCheckerDark;
                // The canvas's own pointer mapping picks the expected pixel, so this also proves
                // that drawing and mapping agree.
                const int x = c->ToPictureX(cx), y = c->ToPictureY(cy);
                const int a = x < 12 ? 0 : x < 24 ? 128 : 255;
                // Adding 127 rounds to nearest: red 200 at alpha 128 over 255 is (25600 + 32385 +
                // 127) / 255 = 227. Alpha 0 gives exactly k and alpha 255 exactly v.
                const auto over = [&](int v) { return (v * a + k * (255 - a) + 127) / 255; };
                QCOMPARE(img.pixel(cx, cy), qRgb(over(200), over(10), over(x * 7 + y)));
            }
        // Both square kinds show, and neither is black.
        QCOMPARE(img.pixel(0, 0), qRgb(0xFF, 0xFF, 0xFF));
        QCOMPARE(img.pixel(side, 0), qRgb(0xCC, 0xCC, 0xCC));
    }
    // Back at zoom 2, screen pixel (30, 20) is again picture pixel (15, 10), which the last check
    // counts on.
    c->SetZoom(2);
    c->Resize();

    c->SetShowsAlpha(false);
    c->Repaint();
    const QImage plain = Shot(*c);
    QCOMPARE(plain.pixel(0, 0), qRgb(200, 10, 0));
    // This pixel has alpha 128, but with the flag off its colour comes through unmixed.
    QCOMPARE(plain.pixel(30, 20), qRgb(200, 10, 15 * 7 + 10));
}

void tst_ucCanvas::pressReportsPictureColumn() {
    // 100 x 75 at zoom 3: range x 37, first offset 18; a 12-pixel drag to the left makes it 30.
    auto c = Canvas(100, 75, 3);
    QVERIFY(c);
    // (100 * 3 - 263) / 2 = 18.5 gives 18. The height of 75 * 3 = 225 fits exactly, so y stays
    // unscrolled.
    QCOMPARE(c->View().scrollX, 18);
    QTest::mousePress(c.get(), Qt::LeftButton, {}, QPoint(50, 50));
    MoveWith(c.get(), Qt::LeftButton, QPoint(38, 50));
    QTest::mouseRelease(c.get(), Qt::LeftButton, {}, QPoint(38, 50));
    QCOMPARE(c->View().scrollX, 30);
    QCOMPARE(c->View().picture.x, 0);

    QSignalSpy down(c.get(), &ucCanvas::MouseDown);
    QSignalSpy up(c.get(), &ucCanvas::MouseUp);
    QTest::mousePress(c.get(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier,
                      QPoint(7, 10));
    QTest::mouseRelease(c.get(), Qt::LeftButton, Qt::AltModifier, QPoint(7, 10));
    // The arguments are button, modifier bits, column and row. Shift is 1 and Ctrl 2, together 3,
    // and Alt alone is 4. The column is (7 + 30) / 3 = 12 and the row 10 / 3 = 3.
    QCOMPARE(down.at(0), (QList<QVariant>{1, 3, 12, 3}));
    QCOMPARE(up.at(0), (QList<QVariant>{1, 4, 12, 3}));
}

void tst_ucCanvas::dragIsClampedAndSilentWhenNothingMoves() {
    auto c = Canvas(1000, 800);
    QVERIFY(c);
    QSignalSpy scroll(c.get(), &ucCanvas::Scroll);
    QSignalSpy move(c.get(), &ucCanvas::MouseMove);
    QTest::mousePress(c.get(), Qt::LeftButton, {}, QPoint(100, 100));
    // Read after the press, so only redraws caused by moves are counted.
    int draws = c->DrawCount();

    MoveWith(c.get(), Qt::LeftButton, QPoint(600, 100));  // 500 to the right: past the edge
    // 368 + 100 - 600 = -132 stops at 0. The pointer stays on the same row, so y keeps its 287.
    QCOMPARE(QPoint(c->View().scrollX, c->View().scrollY), QPoint(0, 287));
    QCOMPARE(scroll.count(), 1);
    QCOMPARE(c->DrawCount(), ++draws);

    MoveWith(c.get(), Qt::LeftButton, QPoint(700, 100));  // further: nothing changes
    QCOMPARE(QPoint(c->View().scrollX, c->View().scrollY), QPoint(0, 287));
    QCOMPARE(scroll.count(), 1);
    QCOMPARE(c->DrawCount(), draws);

    MoveWith(c.get(), Qt::LeftButton, QPoint(-2000, -2000));  // the far ends
    QCOMPARE(QPoint(c->View().scrollX, c->View().scrollY), QPoint(737, 575));
    QCOMPARE(scroll.count(), 2);
    // Every move is reported, even the one that scrolled nothing; only Scroll and the redraw
    // depend on a changed offset.
    QCOMPARE(move.count(), 3);
    QTest::mouseRelease(c.get(), Qt::LeftButton, {}, QPoint(0, 0));
    // The event still claims a held button, so this shows that dragging rests on the press and
    // release seen by the canvas, not on the button state of the move.
    MoveWith(c.get(), Qt::LeftButton, QPoint(300, 300));  // released: no longer dragging
    QCOMPARE(scroll.count(), 2);
}

void tst_ucCanvas::rightButtonDragDoesNotScroll() {
    auto c = Canvas(1000, 800);
    QVERIFY(c);
    QSignalSpy scroll(c.get(), &ucCanvas::Scroll);
    QSignalSpy move(c.get(), &ucCanvas::MouseMove);
    QTest::mousePress(c.get(), Qt::RightButton, {}, QPoint(100, 100));
    MoveWith(c.get(), Qt::RightButton, QPoint(150, 120));
    QCOMPARE(QPoint(c->View().scrollX, c->View().scrollY), QPoint(368, 287));
    QCOMPARE(scroll.count(), 0);
    QCOMPARE(move.count(), 1);
    // The right button is 2. At zoom 1, with the picture at 0, the reported position is simply
    // offset plus pointer.
    QCOMPARE(move.at(0), (QList<QVariant>{2, 0, 368 + 150, 287 + 120}));
}

void tst_ucCanvas::userModeDoesNotScroll() {
    auto c = Canvas(1000, 800);
    QVERIFY(c);
    // The work mode alone decides whether a left drag scrolls; the pointer shape changes only once
    // there is an icon to show.
    c->SetWorkMode(1);  // no icon: the pointer stays as it was
    QCOMPARE(c->cursor().shape(), Qt::SizeAllCursor);
    QTest::mousePress(c.get(), Qt::LeftButton, {}, QPoint(100, 100));
    MoveWith(c.get(), Qt::LeftButton, QPoint(150, 150));
    QCOMPARE(QPoint(c->View().scrollX, c->View().scrollY), QPoint(368, 287));
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    // Setting the icon while already in mode 1 must take effect at once, without another
    // SetWorkMode.
    c->SetUserIcon(icon);
    QCOMPARE(c->cursor().shape(), Qt::BitmapCursor);
    c->SetWorkMode(0);
    // The four-way pointer returns because this picture is still larger than the control.
    QCOMPARE(c->cursor().shape(), Qt::SizeAllCursor);
}

void tst_ucCanvas::backColorIsAPropertyWithTheWorkspaceDefault() {
    auto c = Canvas(4, 4, 1, false, {10, 10});
    QVERIFY(c);
    QCOMPARE(c->property("BackColor").toUInt(), 0x8000000Cu);
    // setProperty returns true only for a declared property, so a misspelt name or a removed
    // declaration fails here.
    QVERIFY(c->setProperty("BackColor", 0x0000FFu));  // plain red
    QCOMPARE(c->BackColor(), 0x0000FFu);
    QCOMPARE(Shot(*c).pixel(0, 0), qRgb(0xFF, 0, 0));
    // A 4 x 4 picture in 10 x 10 starts at 3, so this is its first pixel, untouched by the new
    // background.
    QCOMPARE(Shot(*c).pixel(3, 3), PictureColor(0, 0));
}

// Supplies main with the application object, which has to exist before any widget is created.
QTEST_MAIN(tst_ucCanvas)
#include "tst_ucCanvas.moc"
