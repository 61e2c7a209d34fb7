// The wheel hook: wheel turns that reach the window and posted keypad steps zoom its canvas one
// step within 1..15; every event still reaches the window unchanged.

#include <QtTest/qtestspontaneevent.h>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "canvas/mWheel.h"
#include "canvas/ucCanvas.h"

namespace {
// A window that records what reaches it after the hook.
class Window : public QWidget {
  public:
    Window() {
        canvas = new ucCanvas(this);
        canvas->setGeometry(10, 10, 200, 150);
        resize(220, 170);
    }
    ucCanvas* canvas;
    QList<QPoint> wheelDeltas;
    int zoomEvents = 0;

  protected:
    void wheelEvent(QWheelEvent* e) override {
        wheelDeltas << e->angleDelta();
        e->ignore();
    }
    bool event(QEvent* e) override {
        if (e->type() == mWheel::ZoomStepEvent::Type()) ++zoomEvents;
        return QWidget::event(e);
    }
};

// A wheel turn over the canvas, as from the mouse: Qt passes it up to the parents of a widget
// that leaves it alone (the canvas does) only when it came from the system.
void Turn(QWidget* over, int dy, int dx = 0) {
    const QPointF pos(20, 20);
    QWheelEvent e(pos, over->mapToGlobal(pos), QPoint(), QPoint(dx, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(over, &e);  // sendEvent would mark it as sent by the program
}
}  // namespace

class tst_mWheel : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup() { window_.reset(); }

    void nothingWithoutPicture();
    void stepsWithinLimits();
    void onlyTheSignCounts_data();
    void onlyTheSignCounts();
    void postedKeypadSteps();
    void eventsPassOnUnchanged();
    void nothingAfterUnload();

  private:
    std::unique_ptr<Window> window_;
    ucCanvas* canvas() { return window_->canvas; }
};

void tst_mWheel::init() {
    window_ = std::make_unique<Window>();
    mWheel::HookWheel(*window_, *window_->canvas);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void tst_mWheel::nothingWithoutPicture() {
    Turn(canvas(), 120);
    QCoreApplication::postEvent(window_.get(), new mWheel::ZoomStepEvent(true));
    QCoreApplication::processEvents();
    QCOMPARE(canvas()->Zoom(), 1);
    QCOMPARE(canvas()->LayoutCount(), 1);  // only the one of the first size change
}

void tst_mWheel::stepsWithinLimits() {
    QVERIFY(canvas()->DIB.Create(40, 30, 32));
    QCoreApplication::processEvents();
    // From 1, one step up and one layout and one redraw per turn, up to 15.
    for (int expected = 2; expected <= 16; ++expected) {
        const int layouts = canvas()->LayoutCount(), draws = canvas()->DrawCount();
        Turn(canvas(), 120);
        const bool moved = expected <= 15;
        QCOMPARE(canvas()->Zoom(), moved ? expected : 15);
        QCOMPARE(canvas()->LayoutCount(), layouts + (moved ? 1 : 0));
        QCOMPARE(canvas()->DrawCount(), draws + (moved ? 1 : 0));
    }
    for (int expected = 14; expected >= 0; --expected) {
        const int layouts = canvas()->LayoutCount(), draws = canvas()->DrawCount();
        Turn(canvas(), -120);
        const bool moved = expected >= 1;
        QCOMPARE(canvas()->Zoom(), moved ? expected : 1);
        QCOMPARE(canvas()->LayoutCount(), layouts + (moved ? 1 : 0));
        QCOMPARE(canvas()->DrawCount(), draws + (moved ? 1 : 0));
    }
}

void tst_mWheel::onlyTheSignCounts_data() {
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("zoom");
    QTest::newRow("two notches away") << 240 << 0 << 4;
    QTest::newRow("a fine touchpad step") << 8 << 0 << 4;
    QTest::newRow("towards the user") << -120 << 0 << 2;
    QTest::newRow("sideways tilt") << 0 << 120 << 3;
    QTest::newRow("gesture mark") << 0 << 0 << 3;
}

void tst_mWheel::onlyTheSignCounts() {
    QFETCH(int, dy);
    QFETCH(int, dx);
    QVERIFY(canvas()->DIB.Create(40, 30, 32));
    canvas()->SetZoom(3);
    Turn(canvas(), dy, dx);
    QTEST(canvas()->Zoom(), "zoom");
}

void tst_mWheel::postedKeypadSteps() {
    QVERIFY(canvas()->DIB.Create(40, 30, 32));
    QCoreApplication::postEvent(window_.get(), new mWheel::ZoomStepEvent(true));
    QCoreApplication::postEvent(window_.get(), new mWheel::ZoomStepEvent(true));
    QCOMPARE(canvas()->Zoom(), 1);  // posted: handled later
    QCoreApplication::processEvents();
    QCOMPARE(canvas()->Zoom(), 3);
    QCoreApplication::postEvent(window_.get(), new mWheel::ZoomStepEvent(false));
    QCoreApplication::processEvents();
    QCOMPARE(canvas()->Zoom(), 2);
    QCOMPARE(window_->zoomEvents, 3);
}

void tst_mWheel::eventsPassOnUnchanged() {
    QVERIFY(canvas()->DIB.Create(40, 30, 32));
    Turn(canvas(), 120);
    Turn(canvas(), -360, 7);
    Turn(canvas(), 0, 120);
    QCOMPARE(window_->wheelDeltas, (QList<QPoint>{{0, 120}, {7, -360}, {120, 0}}));
}

void tst_mWheel::nothingAfterUnload() {
    QVERIFY(canvas()->DIB.Create(40, 30, 32));
    mWheel::ReleaseWindow();
    Turn(canvas(), 120);
    QCOMPARE(canvas()->Zoom(), 1);
    QCOMPARE(window_->wheelDeltas.size(), 1);
    // Hooked again and then destroyed: the reference does not outlive the window.
    mWheel::HookWheel(*window_, *window_->canvas);
    QWidget other;
    mWheel::HookWheel(other, *std::make_unique<ucCanvas>());
    Turn(&other, 120);  // reaches a hook whose canvas is gone
    window_.reset();
}

QTEST_MAIN(tst_mWheel)
#include "tst_mWheel.moc"
