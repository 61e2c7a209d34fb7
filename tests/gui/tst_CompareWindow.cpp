// The Compare window driven from the main window: the menu entry, rows with their figures and
// crops, sorting by number, showing a row on the main canvas and saving it with the main
// window's buttons, a picture changed under the window, Cancel, and closing mid-run.

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>

#include "app/compare/CompareRun.h"
#include "canvas/ScreenContext.h"
#include "canvas/ucCanvas.h"
#include "gui/CompareWindow.h"
#include "gui/fMain.h"
#include "quality/DetailRegion.h"
#include "quality/SmoothRegion.h"
#include "support/AlphaPictures.h"

namespace {

// Smooth ramps in red and green over a blue pattern: many colours, so the palettes below use
// different numbers of entries.
QImage Colourful(int w, int h, int seed = 0) {
    // The seed shifts only the blue channel, so two pictures of one size with seeds 0 and 1 differ
    // in every pixel: blue at (0, 0) is 0 in one and 1 in the other. std::max keeps a picture one
    // pixel wide or high from dividing by zero.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1),
                              (x * 7 + y * 13 + seed) % 256));
    return img;
}

// The name is only a label here; the settings come from the other arguments. halftoneLevels is 2
// for every way, which gives a cube of 2 x 2 x 2 = 8 colours, so the halftone ways in these tests
// pass 8 as their count. measure is on because the tests read each row's quality figures.
Compare::Method Way(const char* name, PaletteMethod palette, int32_t colors,
                    DitherMethod dither = DitherMethod::None) {
    Compare::Method m;
    m.name = QString::fromLatin1(name);
    m.settings.palette = palette;
    m.settings.halftoneLevels = 2;
    m.settings.colors = colors;
    m.settings.dither = dither;
    m.settings.measure = true;
    return m;
}

// Four ways whose colour counts sort differently as text ("8" after "64") and one that fails:
// a given palette with no colours.
std::vector<Compare::Method> ShortList() {
    // The failing way stands fourth of five, so a run has to carry on past a failure to reach
    // refined-100, and a table that puts the failure last has really moved its row.
    Compare::Method none = Way("given-nothing", PaletteMethod::Given, 256);
    return {Way("halftone-2", PaletteMethod::Halftone, 8),
            Way("refined-64+fs", PaletteMethod::Refined, 64, DitherMethod::FloydSteinberg),
            Way("optimal-16", PaletteMethod::Optimal, 16), none,
            Way("refined-100", PaletteMethod::Refined, 100)};
}

// The result is a copy, so it can be held while the workspace changes and compared afterwards. The
// braces pick the vector's iterator-range constructor, since pointers cannot become uint8_t
// elements.
std::vector<uint8_t> Bytes(const cDIB& dib) {
    return {dib.lpBits(), dib.lpBits() + dib.Size()};
}

}  // namespace

// Each test drives a real main window and the Compare window it opens, mostly through the handlers
// and controls a user would reach. The helpers that return a value stop with qFatal, because
// QVERIFY and QCOMPARE leave with a plain return and so fit only void functions.
class tst_CompareWindow : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds these two by name and calls them around every test function and again around
    // every data row, so no state passes from one row to the next.
    void init();
    void cleanup();

    void menuEntryFollowsThePicture();
    // A slot ending in _data fills the table for the test of the same name; the two names have to
    // stay in step, and so do the column names and the QFETCH variables.
    void rowsCarryFiguresAndCrops_data();
    void rowsCarryFiguresAndCrops();
    void typedListAndColorCount_data();
    void typedListAndColorCount();
    void numbersSortAsNumbers();
    void chosenRowIsShownAndSaved();
    void changedPictureIsNotShown();
    void mainWindowWorksDuringARun();
    void cancelStopsTheRun();
    void closingDuringARun_data();
    void closingDuringARun();
    void alphaCropsShowTheCheckerboard();

  private:
    // The picture enters through the clipboard and the Paste handler. Calling this a second time
    // replaces the picture under an open Compare window, which changedPictureIsNotShown() relies
    // on.
    void Load(const QImage& img) {
        QGuiApplication::clipboard()->setImage(img);
        window_->mnuPaste_Click();
    }
    // Opens the window (which starts on every method), then runs `methods` to the end.
    CompareWindow& RunToEnd(const std::vector<Compare::Method>& methods) {
        // The opening run may still be going when Start is called below, so this helper depends on
        // Start accepting a new list at that moment and answering true.
        window_->mnuCompare_Click();
        CompareWindow* c = window_->Compare();
        if (!c) qFatal("no Compare window");
        if (!c->Start(methods)) qFatal("the run did not start: %s", qPrintable(c->StatusText()));
        // qWaitFor keeps processing events while it waits, so the window can go on updating during
        // the run. A plain sleep would block the GUI thread.
        if (!QTest::qWaitFor([c] { return !c->Running(); }, 60000)) qFatal("the run never ended");
        return *c;
    }
    // The table can be sorted, so a row number there says nothing about the place in Rows(). The
    // number returned holds only until the next sort or run; a repeated name gives its first row,
    // and an unknown one gives -1.
    int RowOf(CompareWindow& c, const QString& method) {
        for (int r = 0; r < c.Table().rowCount(); ++r)
            if (c.Table().item(r, CompareWindow::kMethodColumn)->text() == method) return r;
        return -1;
    }
    // The reference points into the window's own rows, so it must not be used after a new run or
    // another picture has replaced them. qFatal does not return, which is why no value follows it.
    static const Compare::Row& RowNamed(CompareWindow& c, const QString& method) {
        for (const Compare::Row& row : c.Rows())
            if (row.method == method) return row;
        qFatal("no row %s", qPrintable(method));
    }

    // Made anew by init() and dropped by cleanup(). It goes before the folder does, because the
    // next init() replaces dir_ only after the window that saves there is gone.
    std::unique_ptr<fMain> window_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Texts of the message boxes raised during one test. No test in this class expects one, so
    // cleanup() fails if anything was collected.
    QStringList messages_;
};

void tst_CompareWindow::init() {
    messages_.clear();
    // The hook is in place before the window is built, so a box raised during construction is
    // recorded too. It captures this, and cleanup() therefore has to take it out again.
    fMain::SetMessageHook([this](QMessageBox& box) { messages_ << box.text(); });
    dir_ = std::make_unique<QTemporaryDir>();
    window_ = std::make_unique<fMain>();
    // Output goes to the temporary folder, where chosenRowIsShownAndSaved() later looks for
    // Test.bmp and Test.gif. The slash is added because QTemporaryDir::path() ends without one.
    window_->SetOutputFolder(dir_->path() + "/");
    window_->show();
    // Later steps send mouse clicks and check visibility, so the window has to be on screen first.
    // A failure here makes Qt Test skip the test function itself.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void tst_CompareWindow::cleanup() {
    // The window is destroyed while the hook still listens, so a message raised on the way out is
    // caught by the check below.
    window_.reset();
    fMain::SetMessageHook({});
    QVERIFY(messages_.isEmpty());
}

void tst_CompareWindow::menuEntryFollowsThePicture() {
    auto* entry = window_->findChild<QAction*>("mnuCompare");
    QVERIFY(entry);
    QVERIFY(!entry->isEnabled());  // nothing loaded yet
    // A direct call gets round the disabled entry, so the handler itself has to refuse when there
    // is no picture.
    window_->mnuCompare_Click();
    QVERIFY(!window_->Compare());

    // Typed before the Compare window opens, because that window takes its starting colour count
    // from this field; the spin box is checked for the same 64 below.
    window_->findChild<QLineEdit*>("txtOptimalColors")->setText("64");
    Load(Colourful(24, 16));
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QPointer<CompareWindow> c = window_->Compare();
    QVERIFY(c);
    QVERIFY(c->isVisible());
    QVERIFY(c->isWindow());
    // The window must not block the main one: mainWindowWorksDuringARun() uses both at once.
    QVERIFY(!c->isModal());
    QCOMPARE(c->findChild<QSpinBox*>("colors")->value(), 64);
    // Either answer will do, as a quick run could have produced rows by the time this line is
    // reached.
    QVERIFY(c->Running() || !c->Rows().empty());  // it starts on every method at once

    entry->trigger();  // the open window comes forward; no second one
    QCOMPARE(window_->Compare(), c.data());
    // findChildren sees only objects below window_, so a count of one also shows that the Compare
    // window belongs to the main window, although it is a top-level window on screen.
    QCOMPARE(window_->findChildren<CompareWindow*>().size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return !c->Running(); }, 60000));
    QVERIFY(!c->Rows().empty());
    QCOMPARE(c->Table().rowCount(), int(c->Rows().size()));
}

void tst_CompareWindow::rowsCarryFiguresAndCrops_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("cropSize");
    QTest::newRow("smaller than a crop: the whole picture") << QSize(40, 30) << QSize(40, 30);
    // The expected size holds only while kCrop is no larger than the shorter side, 200. The row
    // above likewise needs a kCrop of at least 40.
    QTest::newRow("larger: its most detailed part")
        << QSize(300, 200) << QSize(CompareWindow::kCrop, CompareWindow::kCrop);
}

void tst_CompareWindow::rowsCarryFiguresAndCrops() {
    QFETCH(QSize, size);
    QFETCH(QSize, cropSize);
    // For 300 x 200 the patch painted over these ramps covers x 150 to 249 and y 66 to 132. Every
    // second pixel in it turns nearly white, which gives far more local contrast than the ramps
    // have.
    QImage picture = Colourful(size.width(), size.height());
    // A checkered patch: the detail a crop should land on when the picture is larger.
    for (int y = size.height() / 3; y < size.height() * 2 / 3; ++y)
        for (int x = size.width() / 2; x < size.width() * 5 / 6; ++x)
            if ((x + y) % 2) picture.setPixel(x, y, qRgb(250, 250, 250));
    Load(picture);
    // Every crop is of the same region: the one the detail search picks in the loaded picture.
    const cDIB& source = window_->Workspace().Source();
    // The search runs on the workspace's own pixels, with their scanline length, and not on the
    // QImage, so the region expected here comes from the same data that the reductions start from.
    const Region region = MostDetailedRegion(
        {source.lpBits(), source.BytesPerScanline(), source.Width(), source.Height()},
        CompareWindow::kCrop, CompareWindow::kCrop);
    QCOMPARE(QSize(region.width, region.height), cropSize);
    CompareWindow& c = RunToEnd(ShortList());
    const std::vector<Compare::Method> list = ShortList();
    QCOMPARE(c.Rows().size(), list.size());
    QCOMPARE(c.Table().rowCount(), int(list.size()));
    auto* progress = c.findChild<QProgressBar*>("progress");
    // The failed way counts as done, so the bar reaches its end with four successes out of five. A
    // cancelled way does not count, as cancelStopsTheRun() checks.
    QCOMPARE(progress->value(), progress->maximum());
    QVERIFY2(c.StatusText().startsWith("Done"), qPrintable(c.StatusText()));
    QCOMPARE(c.cursor().shape(), Qt::ArrowCursor);  // the busy pointer is gone

    for (size_t i = 0; i < list.size(); ++i) {
        const Compare::Row& row = c.Rows()[i];
        QCOMPARE(row.method, list[i].name);  // the list's order
        // Rows() keeps the order of the list while the table starts out sorted by perceived
        // difference, so the cells have to be looked up by name.
        const int r = RowOf(c, row.method);
        QVERIFY(r >= 0);
        auto cell = [&](int column) { return c.Table().item(r, column)->text(); };
        if (row.method == "given-nothing") {
            QVERIFY(!row.status.ok());
            QVERIFY(!cell(CompareWindow::kNoteColumn).isEmpty());  // why, in its own row
            QVERIFY(cell(CompareWindow::kColorsColumn).isEmpty());
            QVERIFY(
                c.Table().item(r, CompareWindow::kCropColumn)->data(Qt::DecorationRole).isNull());
            continue;
        }
        QVERIFY2(row.status.ok(), row.status.message().c_str());
        QVERIFY(row.reduction);
        QCOMPARE(cell(CompareWindow::kNoteColumn), QString());
        QCOMPARE(cell(CompareWindow::kColorsColumn), QString::number(row.colorsUsed));
        QCOMPARE(cell(CompareWindow::kPsnrColumn), QString::number(row.quality.psnr, 'f', 2));
        QCOMPARE(cell(CompareWindow::kDeltaEColumn),
                 QString::number(row.quality.meanDeltaE00, 'f', 3));
        QCOMPARE(cell(CompareWindow::kPerceivedColumn),
                 QString::number(row.quality.perceivedDeltaE, 'f', 3));
        // Nothing in this test sets the viewing box, so the rows carry the default of 40;
        // typedListAndColorCount() sets 20 and expects that instead.
        QCOMPARE(row.quality.viewingPpd, 40.0);
        // Byte counts are shown with grouped digits: a cell reading 12,345 becomes 12345 before it
        // is compared with the plain number.
        QCOMPARE(cell(CompareWindow::kBmpColumn).remove(','), QString::number(row.bmpBytes));
        QCOMPARE(cell(CompareWindow::kGifColumn).remove(','), QString::number(row.gifBytes));
        QCOMPARE(cell(CompareWindow::kPngColumn).remove(','), QString::number(row.pngBytes));
    }
    // At first the rows are in order of perceived difference, the failed one last.
    double last = -1;
    // The loop stops one row short because the last row is the failed way, which has no figure to
    // compare. Equal figures are allowed, and the start value of -1 lets any first figure through.
    for (int r = 0; r + 1 < c.Table().rowCount(); ++r) {
        const double seen = RowNamed(c, c.Table().item(r, CompareWindow::kMethodColumn)->text())
                                .quality.perceivedDeltaE;
        QVERIFY(seen >= last);
        last = seen;
    }
    QCOMPARE(c.Table().item(c.Table().rowCount() - 1, CompareWindow::kMethodColumn)->text(),
             QString("given-nothing"));
    // Both crops, by the switch: each pixel the palette colour of its result pixel's index, the
    // original's crop beside them the picture's same region.
    const Region smooth = SmoothestGradientRegion(
        {source.lpBits(), source.BytesPerScanline(), source.Width(), source.Height()},
        CompareWindow::kCrop, CompareWindow::kCrop);
    QCOMPARE(QSize(smooth.width, smooth.height), cropSize);
    // For the larger picture the two regions differ, as checked further down, so crops left over
    // from the other kind would not match. For the small picture both regions are the whole
    // picture.
    for (const auto& [kind, shown] : {std::pair{CompareWindow::CropKind::Smooth, smooth},
                                      std::pair{CompareWindow::CropKind::Detail, region}}) {
        c.ShowCrops(kind);
        // The combo box entries have to stand in the order of the CropKind values, because the
        // enum value is compared directly with the index.
        QCOMPARE(c.findChild<QComboBox*>("cropKind")->currentIndex(), int(kind));
        for (const Compare::Row& row : c.Rows()) {
            if (!row.reduction) continue;
            const QIcon icon =
                qvariant_cast<QIcon>(c.Table()
                                         .item(RowOf(c, row.method), CompareWindow::kCropColumn)
                                         ->data(Qt::DecorationRole));
            // Asking for a size the icon really holds gives the pixels unscaled. value(0) yields
            // an invalid size when the icon is empty, so such a crop fails the size check below
            // and no list is read out of range.
            const QImage crop = icon.pixmap(icon.availableSizes().value(0)).toImage();
            // Selected, the crop keeps its colours.
            QCOMPARE(icon.pixmap(crop.size(), QIcon::Selected).toImage(), crop);
            QCOMPARE(crop.size(), cropSize);
            const cDIB& result = *row.reduction->result;
            const cPal8bpp& palette = *row.reduction->palette;
            for (int y = 0; y < shown.height; ++y)
                for (int x = 0; x < shown.width; ++x) {
                    // The result holds one index byte per pixel with the top line first, and lines
                    // are BytesPerScanline() apart, which can be more than the width. With 40
                    // bytes a line and a region at (10, 2), crop pixel (3, 1) is byte 3 * 40 + 10
                    // + 3 = 133.
                    const uint8_t index =
                        result.lpBits()[(shown.y + y) * result.BytesPerScanline() + shown.x + x];
                    QCOMPARE(crop.pixel(x, y),
                             qRgb(palette.rgbR(index), palette.rgbG(index), palette.rgbB(index)));
                }
        }
        const QImage original = c.findChild<QLabel*>("original")->pixmap().toImage();
        // A pixmap may come back in another pixel format, and QImages of different formats do not
        // compare equal, so the crop is first brought to the picture's RGB32.
        QCOMPARE(original.convertToFormat(QImage::Format_RGB32),
                 picture.copy(shown.x, shown.y, shown.width, shown.height));
    }
    if (size.width() > CompareWindow::kCrop) {
        // The detail crop on the patch, not on the smooth ramps; the smooth crop off it.
        const QRect patch(size.width() / 2, size.height() / 3, size.width() / 3, size.height() / 3);
        // Overlap is enough: the crop need not lie wholly inside the patch.
        QVERIFY(QRect(region.x, region.y, region.width, region.height).intersects(patch));
        QVERIFY(QRect(smooth.x, smooth.y, smooth.width, smooth.height) !=
                QRect(region.x, region.y, region.width, region.height));
    }
    // The palette's time says what it holds for a way with error diffusion.
    QVERIFY(c.Table()
                .horizontalHeaderItem(CompareWindow::kPaletteMsColumn)
                ->toolTip()
                .contains("adapted to the diffusion"));
}

void tst_CompareWindow::typedListAndColorCount_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("colors");
    QTest::addColumn<QStringList>("methods");  // empty: the list is refused
    // The space at the start and the one after the comma must not end up in the names; the
    // expected list has neither.
    QTest::newRow("two ways") << " halftone-3, optimal+ordered" << 16
                              << QStringList{"halftone-3", "optimal+ordered"};
    QTest::newRow("a count of 8") << "optimal,refined+floyd-steinberg" << 8
                                  << QStringList{"optimal", "refined+floyd-steinberg"};
    QTest::newRow("an unknown way") << "optimal,nonsense" << 64 << QStringList();
    QTest::newRow("an empty entry") << "optimal,,refined" << 64 << QStringList();
}

void tst_CompareWindow::typedListAndColorCount() {
    QFETCH(QString, list);
    QFETCH(int, colors);
    QFETCH(QStringList, methods);
    Load(Colourful(60, 40));
    window_->mnuCompare_Click();
    CompareWindow& c = *window_->Compare();
    // The row count taken next is the yardstick for the refused lists, so the opening run has to
    // be over before it is read.
    QVERIFY(QTest::qWaitFor([&] { return !c.Running(); }, 60000));  // the opening run
    const size_t before = c.Rows().size();
    c.findChild<QSpinBox*>("colors")->setValue(colors);
    c.findChild<QSpinBox*>("viewing")->setValue(20);  // the viewing condition reaches every row
    c.findChild<QLineEdit*>("methods")->setText(list);
    QTest::mouseClick(c.findChild<QPushButton*>("run"), Qt::LeftButton);
    if (methods.isEmpty()) {
        // The list is checked during the click itself: no run has begun by the time mouseClick
        // returns.
        QVERIFY(!c.Running());
        QVERIFY2(c.StatusText().startsWith("The list of methods cannot be used"),
                 qPrintable(c.StatusText()));
        QCOMPARE(c.Rows().size(), before);  // the last run's rows stay
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return !c.Running(); }, 60000));
    QStringList shown;
    for (const Compare::Row& row : c.Rows()) {
        shown << row.method;
        QVERIFY2(row.status.ok(), row.status.message().c_str());
        // The window's count reached every palette but the halftone cube's (27 at 3 levels).
        const int most = row.method.startsWith("halftone-3") ? 27 : colors;
        QVERIFY(row.reduction->palette->Entries() <= most);
        // The lower bound catches a count that never arrived and left a much smaller palette. For
        // 27 entries at least 14 must be in use, for 16 at least 9 and for 8 at least 5.
        QVERIFY(row.colorsUsed > most / 2);
        QCOMPARE(row.quality.viewingPpd, 20.0);
    }
    QCOMPARE(shown, methods);
}

void tst_CompareWindow::numbersSortAsNumbers() {
    Load(Colourful(40, 30));
    CompareWindow& c = RunToEnd(ShortList());
    QTableWidget& table = c.Table();
    // The failing method has no figures: last in either order.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        for (const int column : {int(CompareWindow::kColorsColumn), int(CompareWindow::kPsnrColumn),
                                 int(CompareWindow::kGifColumn)}) {
            table.sortByColumn(column, order);
            // The failed row stays at the bottom in both directions, so descending order is not
            // simply the ascending one reversed.
            QCOMPARE(table.item(table.rowCount() - 1, CompareWindow::kMethodColumn)->text(),
                     QString("given-nothing"));
            double previous = 0;
            for (int r = 0; r + 1 < table.rowCount(); ++r) {
                // Each cell still belongs to its method's row after the sort.
                const Compare::Row& row =
                    RowNamed(c, table.item(r, CompareWindow::kMethodColumn)->text());
                // The expected value comes from the Row and not from the cell's text, so the check
                // does not depend on how the cell is formatted. Ties are accepted in both orders.
                const double value = column == CompareWindow::kColorsColumn ? row.colorsUsed
                                     : column == CompareWindow::kPsnrColumn ? row.quality.psnr
                                                                            : double(row.gifBytes);
                if (r > 0)
                    QVERIFY(order == Qt::AscendingOrder ? previous <= value : previous >= value);
                previous = value;
            }
        }
    }
    // As text "64" and "100" would come before "8".
    table.sortByColumn(CompareWindow::kColorsColumn, Qt::AscendingOrder);
    QCOMPARE(table.item(0, CompareWindow::kMethodColumn)->text(), QString("halftone-2"));
    // The way limited to 64 colours can never use more than 64, so this makes refined-100 the
    // largest count. It then has to stand at index 3, with the failed row after it at index 4.
    QVERIFY(RowNamed(c, "refined-100").colorsUsed > 64);
    QCOMPARE(table.item(3, CompareWindow::kMethodColumn)->text(), QString("refined-100"));
    // The crop column gives the list's order back.
    table.sortByColumn(CompareWindow::kCropColumn, Qt::AscendingOrder);
    // Every row is checked here, the failed one included: in this column it returns to its fourth
    // place and is not held at the bottom.
    for (int r = 0; r < table.rowCount(); ++r)
        QCOMPARE(table.item(r, CompareWindow::kMethodColumn)->text(), c.Rows()[size_t(r)].method);
}

void tst_CompareWindow::chosenRowIsShownAndSaved() {
    Load(Colourful(40, 30));
    CompareWindow& c = RunToEnd(ShortList());
    QTableWidget& table = c.Table();
    auto* show = c.findChild<QPushButton*>("show");
    auto* save = window_->findChild<QPushButton*>("cmdSave");
    auto* saveGif = window_->findChild<QPushButton*>("cmdSaveGIF");
    // A finished comparison leaves the main window without a result of its own; only showing a row
    // gives it one to save.
    QVERIFY(!save->isEnabled());

    // Nothing chosen, then the failed row: nothing to show.
    table.clearSelection();
    QVERIFY(!show->isEnabled());
    QVERIFY(!c.ShowSelected());
    // The row can be selected, but it holds no reduction, so the Show button stays disabled.
    table.selectRow(RowOf(c, "given-nothing"));
    QVERIFY(!show->isEnabled());
    QVERIFY(!save->isEnabled());

    // Inside this function the struct hides the helper Way() above. The flag chooses how the row
    // is shown: by a double click on it, or by selecting it and pressing Show.
    struct Way {
        const char* method;
        bool doubleClick;
    };
    for (const Way way : {Way{"refined-64+fs", true}, Way{"optimal-16", false}}) {
        const QString method = QString::fromLatin1(way.method);
        const int r = RowOf(c, method);
        if (way.doubleClick) {
            // visualItemRect answers in the viewport's coordinates, so the clicks go to the
            // viewport and not to the table around it.
            const QRect cell = table.visualItemRect(table.item(r, CompareWindow::kMethodColumn));
            QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            table.selectRow(r);
            QVERIFY(show->isEnabled());
            QTest::mouseClick(show, Qt::LeftButton);
        }
        QVERIFY2(c.StatusText().startsWith(method), qPrintable(c.StatusText()));
        // The main window says which way its canvas shows.
        const QString said = window_->statusBar()->currentMessage();
        QVERIFY2(said.startsWith("On the canvas: " + method + " from Compare (palette "),
                 qPrintable(said));

        const Reduction& reduction = *RowNamed(c, method).reduction;
        const DitherWorkspace& ws = window_->Workspace();
        QCOMPARE(Bytes(ws.Result()), Bytes(*reduction.result));
        QCOMPARE(ws.Palette().Entries(), reduction.palette->Entries());
        // The comparison covers a fixed 1024 bytes whatever Entries() says, so the part of the
        // table behind the used entries has to match as well.
        QCOMPARE(std::memcmp(ws.Palette().lpPalette(), reduction.palette->lpPalette(), 1024), 0);
        QVERIFY(save->isEnabled());
        QVERIFY(saveGif->isEnabled());
        // The cast drops any fraction, as the label does: 12.7 ms would read 12.
        QCOMPARE(window_->findChild<QLabel*>("lblRemapTime")->text(),
                 QString("Remap time: %1 ms").arg(uint32_t(reduction.remapMs)));

        // The canvas shows it: the top-left pixel in its palette colour.
        const uint8_t index = reduction.result->lpBits()[0];
        // The canvas stores its pixels as blue, green, red, which is why red is compared with byte
        // 2 and blue with byte 0.
        const uint8_t* shown = window_->Canvas().DIB.lpBits();
        QCOMPARE(shown[2], reduction.palette->rgbR(index));
        QCOMPARE(shown[1], reduction.palette->rgbG(index));
        QCOMPARE(shown[0], reduction.palette->rgbB(index));

        // The main window's buttons save this result: the DIB byte for byte as the reduction
        // writes itself, the GIF read back by Qt's decoder with the same colours.
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::mouseClick(saveGif, Qt::LeftButton);
        // The save buttons write fixed names, so the second pass replaces the first one's files
        // and has to find the new result in them.
        const QString bmp = dir_->filePath("Test.bmp"), gif = dir_->filePath("Test.gif");
        const QString expected = dir_->filePath("expected.bmp");
        QVERIFY(reduction.result->Save(QFile::encodeName(expected).toStdString()));
        QFile a(bmp), b(expected);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
        QCOMPARE(window_->findChild<QLabel*>("lblDIBsize")->text(),
                 QString("Last saved DIB size: %1 bytes").arg(QLocale().toString(b.size())));
        const QImage back(gif);
        QCOMPARE(back.size(), QSize(40, 30));
        // Steps of 7 and 3 sample 5 lines of 14 pixels each, 70 of the 1200.
        for (int y = 0; y < 30; y += 7)
            for (int x = 0; x < 40; x += 3) {
                const uint8_t i =
                    reduction.result->lpBits()[y * reduction.result->BytesPerScanline() + x];
                // Going through QColor sets alpha to opaque, so only the colours are compared,
                // whatever alpha the decoder reports.
                QCOMPARE(QColor(back.pixel(x, y)).rgb(),
                         qRgb(reduction.palette->rgbR(i), reduction.palette->rgbG(i),
                              reduction.palette->rgbB(i)));
            }
    }
}

void tst_CompareWindow::changedPictureIsNotShown() {
    Load(Colourful(40, 30));
    CompareWindow& c = RunToEnd(ShortList());
    Load(Colourful(40, 30, 1));  // the same size, other pixels
    // The old picture's rows go at once.
    QCOMPARE(c.Table().rowCount(), 0);
    QVERIFY(c.Rows().empty());
    QVERIFY(c.findChild<QLabel*>("original")->pixmap().isNull());
    QVERIFY2(c.StatusText().contains("Another picture"), qPrintable(c.StatusText()));
    // Taken after the new picture is loaded, so the check shows that the refused ShowSelected()
    // itself leaves the workspace's result alone.
    const std::vector<uint8_t> before = Bytes(window_->Workspace().Result());
    QVERIFY(!c.ShowSelected());
    QCOMPARE(Bytes(window_->Workspace().Result()), before);
    QVERIFY(!window_->findChild<QPushButton*>("cmdSave")->isEnabled());

    // Run again: the new picture is compared and can be shown.
    QVERIFY(c.Start(ShortList()));
    QVERIFY(QTest::qWaitFor([&] { return !c.Running(); }, 60000));
    c.Table().selectRow(RowOf(c, "optimal-16"));
    QVERIFY(c.ShowSelected());
    QVERIFY(window_->findChild<QPushButton*>("cmdSave")->isEnabled());
}

// The main window's own Dither runs while the worker reduces: both give their usual bytes.
void tst_CompareWindow::mainWindowWorksDuringARun() {
    Load(Colourful(300, 200));
    window_->mnuCompare_Click();
    CompareWindow& c = *window_->Compare();
    // These settings have to agree with the controls set in the main window below (Optimal, 32
    // colours, ordered dither), since the two results are compared byte for byte at the end.
    Compare::Method classic =
        Way("optimal-32+ordered", PaletteMethod::Optimal, 32, DitherMethod::Ordered);
    QVERIFY(c.Start({Way("refined-64+fs", PaletteMethod::Refined, 64, DitherMethod::FloydSteinberg),
                     classic, Way("halftone-2", PaletteMethod::Halftone, 8, DitherMethod::Ordered),
                     Way("refined-200", PaletteMethod::Refined, 200)}));
    window_->findChild<QRadioButton*>("optPalette1")->setChecked(true);
    window_->findChild<QLineEdit*>("txtOptimalColors")->setText("32");
    window_->findChild<QCheckBox*>("chkOrderedDither")->setChecked(true);
    // click() returns only after the handler has run, so the result can be read on the next lines
    // without waiting for the comparison.
    window_->findChild<QPushButton*>("cmdDither")->click();
    QVERIFY(window_->findChild<QPushButton*>("cmdSave")->isEnabled());
    // Copied while the run may still be going and compared once it has ended.
    const std::vector<uint8_t> dithered = Bytes(window_->Workspace().Result());
    QVERIFY(QTest::qWaitFor([&] { return !c.Running(); }, 60000));
    for (const Compare::Row& row : c.Rows())
        QVERIFY2(row.status.ok(), row.status.message().c_str());
    // The classic path of the run is the window's Dither, byte for byte.
    QCOMPARE(Bytes(*RowNamed(c, classic.name).reduction->result), dithered);
}

void tst_CompareWindow::cancelStopsTheRun() {
    Load(Colourful(600, 400));
    window_->mnuCompare_Click();
    CompareWindow& c = *window_->Compare();
    std::vector<Compare::Method> many;
    // Counts from 40 to 120 in steps of 10 make nine ways, enough that some are still waiting when
    // the first ones are running.
    for (int colors = 40; colors <= 120; colors += 10)
        many.push_back(Way(qPrintable(QString("refined-%1+fs").arg(colors)), PaletteMethod::Refined,
                           colors, DitherMethod::FloydSteinberg));
    QVERIFY(c.Start(many));
    // The rows in flight say so; the others wait.
    const auto notes = [&](const char* text) {
        int n = 0;
        for (int r = 0; r < c.Table().rowCount(); ++r)
            n += c.Table().item(r, CompareWindow::kNoteColumn)->text() == QLatin1String(text);
        return n;
    };
    QVERIFY(QTest::qWaitFor([&] { return notes("running") > 0; }, 20000));
    QVERIFY(notes("running") <= 2);
    QVERIFY(notes("waiting") > 0);
    auto* cancel = c.findChild<QPushButton*>("cancel");
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The button goes dead at once, but the run may still have methods to finish, hence the wait
    // that follows.
    QVERIFY(!cancel->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !c.Running(); }, 60000));

    int cancelled = 0;
    for (size_t i = 0; i < many.size(); ++i) {
        const Compare::Row& row = c.Rows()[i];
        const int r = RowOf(c, row.method);
        if (row.status.code() == ErrorCode::Cancelled) {
            ++cancelled;
            // A cancelled row keeps its place in the list and carries a note, but neither a result
            // nor figures.
            QVERIFY(!row.reduction);
            QVERIFY(c.Table().item(r, CompareWindow::kPsnrColumn)->text().isEmpty());
            QVERIFY(!c.Table().item(r, CompareWindow::kNoteColumn)->text().isEmpty());
        } else {
            // Cancelling leaves just two outcomes: a row is either marked Cancelled or complete
            // and good.
            QVERIFY2(row.status.ok(), row.status.message().c_str());
        }
    }
    // At most the two methods in flight when Cancel came finish; the bar counts those.
    QVERIFY(cancelled >= int(many.size()) - 2);
    auto* progress = c.findChild<QProgressBar*>("progress");
    QCOMPARE(progress->value(), int(many.size()) - cancelled);
    QCOMPARE(progress->maximum(), int(many.size()));
    QVERIFY2(c.StatusText().startsWith("Cancelled"), qPrintable(c.StatusText()));
    QVERIFY(c.findChild<QPushButton*>("run")->isEnabled());
    QCOMPARE(c.cursor().shape(), Qt::ArrowCursor);
}

void tst_CompareWindow::closingDuringARun_data() {
    QTest::addColumn<bool>("mainWindowToo");
    QTest::newRow("the Compare window") << false;
    QTest::newRow("the main window with it") << true;
}

void tst_CompareWindow::closingDuringARun() {
    QFETCH(bool, mainWindowToo);
    Load(Colourful(600, 400));
    window_->mnuCompare_Click();
    QPointer<CompareWindow> c = window_->Compare();
    std::vector<Compare::Method> many;
    for (int colors = 40; colors <= 120; colors += 20)
        many.push_back(
            Way("refined+fs", PaletteMethod::Refined, colors, DitherMethod::FloydSteinberg));
    QVERIFY(c->Start(many));
    QVERIFY(c->Running());
    if (mainWindowToo) {
        // Destroying the main window takes the Compare window with it in the middle of the run,
        // and the QPointer turns null. The later reset in cleanup() then finds nothing left to
        // destroy.
        window_.reset();
        QVERIFY(!c);
        return;
    }
    QVERIFY(c->close());
    QTRY_VERIFY(!c);  // deleted once closed, its run ended
    // Delivers whatever is still queued from the closed window before the main window is used
    // again.
    QCoreApplication::processEvents();
    // The main window carries on, and a new Compare window starts afresh.
    window_->findChild<QPushButton*>("cmdDither")->click();
    QVERIFY(window_->findChild<QPushButton*>("cmdSave")->isEnabled());
    window_->mnuCompare_Click();
    QVERIFY(window_->Compare());
    // The reopened window has already begun its opening run; this short list takes its place and
    // keeps the test quick.
    QVERIFY(window_->Compare()->Start({Way("halftone-2", PaletteMethod::Halftone, 8)}));
    QVERIFY(QTest::qWaitFor([&] { return !window_->Compare()->Running(); }, 60000));
    QVERIFY(window_->Compare()->Rows()[0].status.ok());
}

// Makes the application object and runs the slots. The class is complete at this point, so the
// last test can be defined after it.
QTEST_MAIN(tst_CompareWindow)
// A picture with alpha: the crops of the ways that keep it (and the original's) show the
// checkerboard under clear pixels, pixel for pixel the entries laid over it; a way that sees the
// picture over black shows black there.
void tst_CompareWindow::alphaCropsShowTheCheckerboard() {
    const AlphaTestPicture icon = MakeAlphaIcon(40, 9);
    QImage rgba(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const uint8_t* p = icon.at(x, y);
            // The icon's bytes are in the order blue, green, red, alpha, so red is p[2]. ARGB32 is
            // not premultiplied and PNG is lossless, so colours under partial alpha reach the file
            // unchanged.
            rgba.setPixel(x, y, qRgba(p[2], p[1], p[0], p[3]));
        }
    const QString path = dir_->filePath("icon.png");
    QVERIFY(rgba.save(path));
    window_->OpenFile(path);
    // A precondition: the workspace must have kept the picture's alpha, or the refined way below
    // would have none to keep.
    QVERIFY(window_->Workspace().AlphaSource().hDIB());
    CompareWindow& c = RunToEnd({Way("refined-32", PaletteMethod::Refined, 32),
                                 Way("optimal-32", PaletteMethod::Optimal, 32)});
    constexpr int side = ScreenContext::kCheckerSide;
    const auto checker = [](int x, int y) {
        // Squares alternate by the parity of their column and row. At (0, 0) both are even, which
        // gives light; at (side, 0) the column is odd and the row even, which gives dark.
        return ((x / side) & 1) == ((y / side) & 1) ? int(ScreenContext::kCheckerLight)
                                                    : int(ScreenContext::kCheckerDark);
    };
    // The picture is smaller than a crop: every crop is the whole picture.
    for (const Compare::Row& row : c.Rows()) {
        QVERIFY2(row.status.ok(), row.status.message().c_str());
        const QIcon shown =
            qvariant_cast<QIcon>(c.Table()
                                     .item(RowOf(c, row.method), CompareWindow::kCropColumn)
                                     ->data(Qt::DecorationRole));
        const QImage crop = shown.pixmap(shown.availableSizes().value(0)).toImage();
        QCOMPARE(crop.size(), QSize(40, 40));
        const Reduction& r = *row.reduction;
        // Empty alphaEntries mark a way that reduced the picture over black; the pixel loop uses
        // the same test to choose what it expects.
        QCOMPARE(r.alphaEntries.empty(), row.method == "optimal-32");
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t i = r.result->lpBits()[y * r.result->BytesPerScanline() + x];
                if (r.alphaEntries.empty()) {
                    QCOMPARE(crop.pixel(x, y),
                             qRgb(r.palette->rgbR(i), r.palette->rgbG(i), r.palette->rgbB(i)));
                    continue;
                }
                const RgbQuad e = r.alphaEntries[i];
                const int k = checker(x, y);
                const auto over = [&](int v) {
                    // The reserved byte is the entry's alpha, and adding 127 rounds to the nearest
                    // value. For v = 100, alpha 128 and k = 255 the sum is 12800 + 32385 + 127 =
                    // 45312, which gives 177. Alpha 255 returns v and alpha 0 returns k. Pixels
                    // are compared exactly, so the rounding has to agree with the crop's.
                    return (v * e.reserved + k * (255 - e.reserved) + 127) / 255;
                };
                QCOMPARE(crop.pixel(x, y), qRgb(over(e.r), over(e.g), over(e.b)));
            }
        // The clear corner: the checkerboard, or black when flattened.
        QCOMPARE(crop.pixel(0, 0), r.alphaEntries.empty() ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    const QImage original = c.findChild<QLabel*>("original")->pixmap().toImage();
    QCOMPARE(original.pixel(0, 0), qRgb(255, 255, 255));
    // The first pixel of the second square, so the original's crop must use the same square size
    // as the checker above.
    QCOMPARE(original.pixel(side, 0), qRgb(0xCC, 0xCC, 0xCC));
}

#include "tst_CompareWindow.moc"
