// The main window driven as a user would: its state at start, the option wiring, Load and Paste
// with their failures, the keypad and Enter keys, and the two save commands with their labels.
// Message boxes are caught by the window's message hook and never wait; file dialogs are
// answered through the dialog's hook.

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "canvas/ucCanvas.h"
#include "gui/fMain.h"
#include "gui/mDialogFile.h"

namespace {
// One caught message box. init()'s hook copies its texts and icon into this, since tests look at
// them after the box itself is gone.
struct Message {
    QString text;
    QMessageBox::Icon icon;
    QString info;  // the informative text under it
};

// Three vertical stripes of pure red, green and blue: colours the Halftone palette holds.
QImage Stripes(int w, int h) {
    // RGB32 has no transparency, so a pixel read back from the canvas or a saved file can be
    // compared as an opaque colour.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         x % 3 == 0   ? qRgb(255, 0, 0)
                         : x % 3 == 1 ? qRgb(0, 255, 0)
                                      : qRgb(0, 0, 255));
    return img;
}

// The dialog answers the next Load with `path` (or cancels when empty) and notes what it showed.
void AnswerLoad(const QString& path, QString* shown = nullptr) {
    // The hook stays in place until another AnswerLoad() or cleanup() replaces it, so it answers
    // every dialog opened meanwhile. The path is captured by value but `shown` as a bare pointer:
    // the string it points to must outlive those dialogs.
    mDialogFile::SetAnswerHook([path, shown](QFileDialog& d) {
        // Read before selectFile(), which would replace the selection the window had made.
        // value(0) yields an empty string when nothing is selected, where indexing the list would
        // be out of range.
        if (shown) *shown = d.selectedFiles().value(0);
        if (path.isEmpty()) return int(QDialog::Rejected);
        d.selectFile(path);
        return int(QDialog::Accepted);
    });
}
}  // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each starts
// with a new window, a new temporary folder and no messages. The private slots are found by name,
// and a slot ending in _data supplies the rows for the slot without that ending.
class tst_fMain : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startState_data();
    void startState();
    void framesAndFont();
    void orderedDitherEnablesPreserve();
    void cancelledLoadChangesNothing();
    void loadShowsThePicture();
    void corruptFileIsAnUnexpectedError_data();
    void corruptFileIsAnUnexpectedError();
    void pasteOfTextDoesNothing();
    void pasteOfImageStartsOver();
    void keypadZoomsWhileTheKeyStillTypes();
    void enterRunsDither();
    void invalidColorCountWarnsAndSelects();
    void saveGifCompactsWhatTheDibSaves();
    void failedSaveWarnsAndKeepsTheLabel();
    void saveSaysWhereAndFallsBackToTheUsersFolder_data();
    void saveSaysWhereAndFallsBackToTheUsersFolder();
    void canvasFollowsTheWindow();

  private:
    template <class T>
    T* Get(const char* name) {
        // Controls are looked up by object name and type together, so a control that keeps its
        // name but changes class is not found either.
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        // qFatal ends the whole run. QVERIFY cannot be used here because on failure it returns
        // without a value, and callers use the pointer without a check.
        if (!w) qFatal("no control %s", name);
        return w;
    }
    void Paste(const QImage& img) {
        // The image travels through the real system clipboard, replacing what was there. The menu
        // handler is then called directly, so no menu has to open.
        QGuiApplication::clipboard()->setImage(img);
        window_->mnuPaste_Click();
    }

    // Made in init() and destroyed in cleanup(), so it is null while a _data function runs.
    std::unique_ptr<fMain> window_;
    // Its destructor deletes the folder with all files the test wrote. It lives past cleanup()
    // until the next init() replaces it.
    std::unique_ptr<QTemporaryDir> dir_;
    // In the order the boxes appeared. Tests compare its size too, so an unexpected extra box
    // fails them.
    QList<Message> messages_;
};

void tst_fMain::init() {
    messages_.clear();
    // Installed before the window is built, so that a box raised during construction is caught as
    // well. The lambda uses this test object, and cleanup() removes it again.
    fMain::SetMessageHook([this](QMessageBox& box) {
        messages_ << Message{box.text(), box.icon(), box.informativeText()};
    });
    dir_ = std::make_unique<QTemporaryDir>();
    window_ = std::make_unique<fMain>();
    // Saves go to the temporary folder instead of the window's own default. Every folder passed to
    // SetOutputFolder in these tests ends in a slash.
    window_->SetOutputFolder(dir_->path() + "/");
    window_->show();
    // Grabs, clicks and focus need a window that is really on screen. If this check fails, Qt Test
    // skips the test function itself.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void tst_fMain::cleanup() {
    // The window goes first, while both hooks are still installed, so a dialog or box raised
    // during its destruction cannot wait for a user.
    window_.reset();
    mDialogFile::SetAnswerHook({});
    fMain::SetMessageHook({});
    QCOMPARE(QApplication::overrideCursor(), nullptr);  // the busy pointer never stays on
}

void tst_fMain::startState_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // The control's name serves as row tag and as lookup key, so a failure names the control.
    // `enabled` defaults to true, and only the controls that start disabled spell it out.
    auto row = [](const char* name, QRect r, const char* text, bool enabled = true) {
        QTest::newRow(name) << QString(name) << r << QString(text) << enabled;
    };
    // Places are relative to the parent widget: a control inside a frame is measured from that
    // frame's corner, not from the window's.
    row("fraPalette", {6, 9, 198, 164}, "Import palette");
    row("optPalette0", {10, 27, 102, 15}, "Halftone");
    row("Label1", {28, 50, 34, 15}, "Levels");
    row("cbHalftoneLevels", {65, 46, 106, 21}, "6 (216 colors)");
    row("optPalette1", {10, 82, 102, 15}, "Optimal");
    row("lblColors", {28, 108, 75, 15}, "Colors");
    row("txtOptimalColors", {65, 105, 60, 20}, "256");
    row("chkWeightChannels", {28, 135, 150, 16}, "Weight channels");
    row("fraDither", {6, 177, 198, 182}, "Dithering");
    row("chkOrderedDither", {10, 23, 118, 22}, "Ordered dither");
    row("chkPreserveExactColors", {10, 49, 164, 18}, "Preserve exact colors", false);
    row("cmdDither", {50, 83, 93, 35}, "&Dither", false);
    row("lblPaletteExtractionTime", {12, 135, 174, 17}, "Palette extraction time:");
    row("lblRemapTime", {12, 155, 174, 20}, "Remap time:");
    row("fraSaving", {6, 363, 198, 201}, "Saving");
    row("chkOptimizeGIFPalette", {10, 23, 135, 26}, "Optimize GIF palette");
    row("cmdSave", {50, 59, 93, 35}, "Save 8-bpp DIB", false);
    row("cmdSaveGIF", {50, 101, 93, 35}, "Save GIF", false);
    row("lblDIBsize", {12, 152, 184, 24}, "Last saved DIB size:");
    row("lblGIFsize", {12, 173, 184, 22}, "Last saved GIF size:");
}

void tst_fMain::startState() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // Looked up as a plain QWidget because the rows mix several classes. The casts below then pick
    // the right way to read the text.
    auto* w = window_->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), place);
    QCOMPARE(w->isEnabled(), enabled);
    QString shown;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        shown = b->text();
        // Applies to every button, check box and radio button in the table: only Halftone may
        // start checked. Push buttons that cannot be checked report false and so pass too.
        QCOMPARE(b->isChecked(), name == "optPalette0");
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        shown = l->text();
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        shown = g->title();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        shown = c->currentText();
        QCOMPARE(c->count(), 5);
        QCOMPARE(c->itemText(0), QString("2 (8 colors)"));
        QVERIFY(!c->isEditable());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        shown = e->text();
        QCOMPARE(e->maxLength(), 3);
    }
    // A control of a class not handled above leaves `shown` empty and fails here, since every row
    // expects some text.
    QCOMPARE(shown, text);
}

void tst_fMain::framesAndFont() {
    QCOMPARE(window_->windowTitle(), QString("PaletteLab"));
    QCOMPARE(window_->centralWidget()->size(), QSize(732, 569));
    // The canvas starts right of the frames and keeps a margin of 5 at the right and bottom: 210 +
    // 517 = 727 of 732, and 15 + 549 = 564 of 569. canvasFollowsTheWindow checks the same rule
    // after a resize.
    QCOMPARE(window_->Canvas().geometry(), QRect(210, 15, 732 - 215, 569 - 20));
    QCOMPARE(window_->Canvas().BackColor(), 0x8000000Cu);
    QCOMPARE(window_->font().pointSizeF(), 8.25);
    for (const char* frame : {"fraPalette", "fraDither", "fraSaving"}) {
        auto* f = Get<QGroupBox>(frame);
        QVERIFY(f->font().bold());
        // Child widgets inherit their parent's font, so a bold frame title would make its controls
        // bold unless they are given a font of their own.
        for (QWidget* child : f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(!child->font().bold(), qPrintable(child->objectName()));
    }
    QStringList menu;
    for (QAction* a : window_->menuBar()->actions()) {
        menu << a->text();
        QVERIFY(!a->menu());  // each item acts at once
    }
    QCOMPARE(menu, (QStringList{"&Load", "&Paste", "&Exit", "Save &As\u2026", "&Compare"}));
    QVERIFY(Get<QPushButton>("cmdDither")->isDefault());
}

void tst_fMain::orderedDitherEnablesPreserve() {
    auto* ordered = Get<QCheckBox>("chkOrderedDither");
    auto* preserve = Get<QCheckBox>("chkPreserveExactColors");
    // Real mouse clicks rather than setChecked(), so the test covers the path a user takes. A
    // click on a disabled box would do nothing, which is why `preserve` is checked for being
    // enabled first.
    QTest::mouseClick(ordered, Qt::LeftButton);
    QVERIFY(preserve->isEnabled());
    QTest::mouseClick(preserve, Qt::LeftButton);
    QVERIFY(preserve->isChecked());
    QTest::mouseClick(ordered, Qt::LeftButton);
    QVERIFY(!preserve->isEnabled());
    QVERIFY(preserve->isChecked());  // its value is kept
}

void tst_fMain::cancelledLoadChangesNothing() {
    // This file is never created: the dialog must offer the remembered path whether or not the
    // file exists.
    window_->Workspace().lastFilePath = dir_->filePath("before.bmp");
    QString shown;
    AnswerLoad({}, &shown);
    window_->mnuLoad_Click();
    QCOMPARE(shown, dir_->filePath("before.bmp"));  // the dialog opened on the last path
    QCOMPARE(window_->Workspace().lastFilePath, dir_->filePath("before.bmp"));
    QVERIFY(!window_->Canvas().DIB.hDIB());
    QVERIFY(!Get<QPushButton>("cmdDither")->isEnabled());
    QVERIFY(messages_.isEmpty());
}

void tst_fMain::loadShowsThePicture() {
    const QString path = dir_->filePath("stripes.bmp");
    QVERIFY(Stripes(30, 20).save(path));
    AnswerLoad(path);
    window_->mnuLoad_Click();
    QVERIFY(messages_.isEmpty());
    QCOMPARE(window_->Canvas().DIB.Width(), 30);
    QCOMPARE(window_->Canvas().DIB.bpp(), 32);
    QCOMPARE(window_->Workspace().Source().Width(), 30);
    QVERIFY(Get<QPushButton>("cmdDither")->isEnabled());
    // Loading only enables Dither. There is nothing to save until a dither has run.
    QVERIFY(!Get<QPushButton>("cmdSave")->isEnabled());
    const QImage shot = window_->Canvas().grab().toImage();
    const QPoint centre = window_->Canvas().rect().center();
    // The picture is centred, so half its size back from the centre is its first pixel. On a
    // canvas of 517 by 549 the centre is (258, 274), giving (243, 264), and (517 - 30) / 2 rounds
    // down to 243 as well. Stripes are one pixel wide, so a sideways shift of one pixel would not
    // show red.
    QCOMPARE(QColor(shot.pixel(centre - QPoint(15, 10))).rgb(), qRgb(255, 0, 0));
}

// Qt Test calls this before init() has made a window or folder, so the rows hold only bytes and
// the test writes the file itself.
void tst_fMain::corruptFileIsAnUnexpectedError_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(Stripes(64, 64).save(&buffer, "JPG"));
    // The first half keeps the JPEG signature and header, so the file is recognised and fails only
    // part way through its pixel data. The other rows fail from the start.
    QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2);
    QTest::newRow("not a picture") << QByteArray("this is no picture at all");
    QTest::newRow("empty") << QByteArray();
}

void tst_fMain::corruptFileIsAnUnexpectedError() {
    QFETCH(QByteArray, bytes);
    // A picture is on the canvas already; the failed load leaves it.
    Paste(Stripes(9, 4));
    const QString path = dir_->filePath("broken.jpg");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing flushes the bytes to disk before the window opens the same path.
    f.close();

    AnswerLoad(path);
    window_->mnuLoad_Click();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, QString("Unexpected error."));
    // Only the start is compared, because the reason after the colon differs between the three
    // rows.
    QVERIFY2(messages_[0].info.startsWith("cannot read " + path + ": "),
             qPrintable(messages_[0].info));
    QCOMPARE(messages_[0].icon, QMessageBox::Warning);
    // Both the displayed picture and the workspace's source must still be the pasted one, 9 wide.
    // Checking one alone would miss a load that replaced only the other.
    QCOMPARE(window_->Canvas().DIB.Width(), 9);
    QCOMPARE(window_->Workspace().Source().Width(), 9);

    QString shown;
    AnswerLoad({}, &shown);
    window_->mnuLoad_Click();
    // The path is remembered even though the load failed, so the next dialog opens on the broken
    // file.
    QCOMPARE(shown, path);
}

void tst_fMain::pasteOfTextDoesNothing() {
    QGuiApplication::clipboard()->setText("256 colours");
    window_->mnuPaste_Click();
    QVERIFY(messages_.isEmpty());
    QVERIFY(!window_->Canvas().DIB.hDIB());
    QVERIFY(!Get<QPushButton>("cmdDither")->isEnabled());
}

void tst_fMain::pasteOfImageStartsOver() {
    Paste(Stripes(12, 5));
    QVERIFY(Get<QPushButton>("cmdDither")->isEnabled());
    // Dithering first enables the save buttons. Without this step the checks that the second paste
    // disables them would prove nothing.
    Get<QPushButton>("cmdDither")->click();
    QVERIFY(Get<QPushButton>("cmdSave")->isEnabled());
    Paste(Stripes(7, 3));
    QCOMPARE(window_->Canvas().DIB.Width(), 7);
    QVERIFY(Get<QPushButton>("cmdDither")->isEnabled());
    QVERIFY(!Get<QPushButton>("cmdSave")->isEnabled());
    QVERIFY(!Get<QPushButton>("cmdSaveGIF")->isEnabled());
    QVERIFY(messages_.isEmpty());
}

void tst_fMain::keypadZoomsWhileTheKeyStillTypes() {
    Paste(Stripes(40, 30));
    window_->activateWindow();
    // Focus is only given within an active window. Without the wait, focusWidget() could still be
    // null below.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* colors = Get<QLineEdit>("txtOptimalColors");
    // One character leaves room for the two pluses typed below, as the field holds three at most.
    colors->setText("2");
    colors->setFocus();
    QCOMPARE(QApplication::focusWidget(), colors);

    QTest::keyClick(colors, Qt::Key_Plus, Qt::KeypadModifier);
    // Lets work queued by the key press finish before the zoom is read.
    QCoreApplication::processEvents();
    QCOMPARE(window_->Canvas().Zoom(), 2);
    QCOMPARE(colors->text(), QString("2+"));

    QTest::keyClick(colors, Qt::Key_Plus);  // the main keyboard's plus only types
    QCoreApplication::processEvents();
    QCOMPARE(window_->Canvas().Zoom(), 2);
    QCOMPARE(colors->text(), QString("2++"));

    QTest::keyClick(Get<QCheckBox>("chkWeightChannels"), Qt::Key_Minus, Qt::KeypadModifier);
    QCoreApplication::processEvents();
    QCOMPARE(window_->Canvas().Zoom(), 2);  // not where the key landed first: nothing
    // The text is already "2++", the full three characters, so the minus cannot be typed, yet the
    // zoom still steps back from 2 to 1.
    QTest::keyClick(colors, Qt::Key_Minus, Qt::KeypadModifier);
    QCoreApplication::processEvents();
    QCOMPARE(window_->Canvas().Zoom(), 1);
}

void tst_fMain::enterRunsDither() {
    Paste(Stripes(12, 5));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* colors = Get<QLineEdit>("txtOptimalColors");
    colors->setFocus();
    QTest::keyClick(colors, Qt::Key_Return);
    // At start the label reads "Remap time:" with nothing after it, so the trailing space and the
    // " ms" show that a time was written. The number itself varies from run to run and is not
    // compared.
    QVERIFY(Get<QLabel>("lblRemapTime")->text().startsWith("Remap time: "));
    QVERIFY(Get<QLabel>("lblRemapTime")->text().endsWith(" ms"));
    QVERIFY(Get<QPushButton>("cmdSave")->isEnabled());
}

void tst_fMain::invalidColorCountWarnsAndSelects() {
    Paste(Stripes(12, 5));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    Get<QRadioButton>("optPalette1")->setChecked(true);
    auto* colors = Get<QLineEdit>("txtOptimalColors");
    // Just below the lowest accepted count of 8.
    colors->setText("7");
    // Focus is put on the button on purpose, so that finding it in the text field afterwards
    // proves the window moved it there.
    Get<QPushButton>("cmdDither")->setFocus();
    Get<QPushButton>("cmdDither")->click();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, QString("Enter a valid number of colors [8-256]"));
    QCOMPARE(messages_[0].icon, QMessageBox::Warning);
    QCOMPARE(QApplication::focusWidget(), colors);
    QCOMPARE(colors->selectedText(), QString("7"));
    // The rejected count must stop the dither before it produces anything to save.
    QVERIFY(!Get<QPushButton>("cmdSave")->isEnabled());
}

void tst_fMain::saveGifCompactsWhatTheDibSaves() {
    Paste(Stripes(6, 2));
    Get<QPushButton>("cmdDither")->click();  // Halftone, 216 colours: three of them used
    Get<QCheckBox>("chkOptimizeGIFPalette")->setChecked(true);
    // The GIF is saved before the DIB because compaction happens in the GIF save. The DIB checks
    // below then show that the smaller palette is kept and used by the next save.
    Get<QPushButton>("cmdSaveGIF")->click();
    Get<QPushButton>("cmdSave")->click();
    QVERIFY(messages_.isEmpty());

    const QString bmp = dir_->filePath("Test.bmp"), gif = dir_->filePath("Test.gif");
    // 54 header bytes, 1024 colour-table bytes, two rows of 8 bytes.
    QCOMPARE(QFileInfo(bmp).size(), 1094);
    // Rows in a BMP are padded to a multiple of four bytes, so 6 pixels take 8 and the sum is 54 +
    // 1024 + 16 = 1094. The label groups thousands with a comma. The GIF line below expects plain
    // digits, which suits a file under 1,000 bytes.
    QCOMPARE(Get<QLabel>("lblDIBsize")->text(), QString("Last saved DIB size: 1,094 bytes"));
    QCOMPARE(Get<QLabel>("lblGIFsize")->text(),
             QString("Last saved GIF size: %1 bytes").arg(QFileInfo(gif).size()));

    // The DIB carries the compacted palette: the three colours in its first entries.
    const QImage dib(bmp);
    QCOMPARE(dib.format(), QImage::Format_Indexed8);
    const QImage stripes = Stripes(6, 2);
    const QImage gifBack(gif);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            // Indexes 0 to 2 mean the pixels were renumbered along with the palette. The colour
            // checks below then make sure that the renumbering did not mix the colours up.
            QVERIFY(dib.pixelIndex(x, y) < 3);
            QCOMPARE(QColor(dib.pixel(x, y)).rgb(), stripes.pixel(x, y));
            QCOMPARE(QColor(gifBack.pixel(x, y)).rgb(), stripes.pixel(x, y));
        }
}

void tst_fMain::failedSaveWarnsAndKeepsTheLabel() {
    Paste(Stripes(6, 2));
    Get<QPushButton>("cmdDither")->click();
    // A good save first, so there is a real size in the label that the failed save must leave
    // alone.
    Get<QPushButton>("cmdSave")->click();
    const QString label = Get<QLabel>("lblDIBsize")->text();
    QVERIFY(label.startsWith("Last saved DIB size: 1,094"));

    // A folder that can be written, where the files cannot (folders of their names).
    QVERIFY(QDir(dir_->path()).mkpath("taken/Test.bmp"));
    QVERIFY(QDir(dir_->path()).mkpath("taken/Test.gif"));
    // The folder itself exists and is writable, so the window does not turn to the user's folders,
    // and the failure comes from opening the file.
    window_->SetOutputFolder(dir_->filePath("taken") + "/");
    Get<QPushButton>("cmdSave")->click();
    Get<QPushButton>("cmdSaveGIF")->click();
    QCOMPARE(messages_.size(), 2);
    QVERIFY2(messages_[0].text.contains("taken/Test.bmp"), qPrintable(messages_[0].text));
    QVERIFY2(messages_[1].text.contains("taken/Test.gif"), qPrintable(messages_[1].text));
    QCOMPARE(messages_[0].icon, QMessageBox::Warning);
    QCOMPARE(Get<QLabel>("lblDIBsize")->text(), label);
    // No GIF was saved in this test, so its label must still show the starting text without a
    // size.
    QCOMPARE(Get<QLabel>("lblGIFsize")->text(), QString("Last saved GIF size:"));
}

// The Save buttons write into the output folder when it can be written, else into the user's
// pictures folder (else the home folder), and say where: the size label's tooltip and the
// status bar hold the file's full path.
void tst_fMain::saveSaysWhereAndFallsBackToTheUsersFolder_data() {
    QTest::addColumn<QString>("outputFolder");  // under the temporary folder; "" the folder
    QTest::addColumn<bool>("pictures");         // the home folder has a Pictures folder
    QTest::addColumn<QString>("expected");      // where the files land, under the folder
    QTest::newRow("the program's folder") << "" << true << "";
    QTest::newRow("missing folder, to Pictures") << "missing/" << true << "home/Pictures/";
    QTest::newRow("missing folder, no Pictures") << "missing/" << false << "home/";
}

void tst_fMain::saveSaysWhereAndFallsBackToTheUsersFolder() {
    QFETCH(QString, outputFolder);
    QFETCH(bool, pictures);
    QFETCH(QString, expected);
    const QString root = dir_->path() + "/";
    QVERIFY(QDir(root).mkpath(pictures ? "home/Pictures" : "home"));
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    // HOME now points into the temporary folder, so the fallback never touches the real user's
    // files. XDG_CONFIG_HOME is cleared as well because a setting there could name another
    // pictures folder.
    qputenv("HOME", (root + "home").toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    window_->SetOutputFolder(root + outputFolder);
    Paste(Stripes(6, 2));
    Get<QPushButton>("cmdDither")->click();
    const struct {
        const char *button, *label, *file;
    } saves[] = {{"cmdSave", "lblDIBsize", "Test.bmp"}, {"cmdSaveGIF", "lblGIFsize", "Test.gif"}};
    for (const auto& save : saves) {
        Get<QPushButton>(save.button)->click();
        // For the row "missing folder, no Pictures" this is home/Test.bmp and then home/Test.gif
        // under the temporary folder.
        const QString path = root + expected + save.file;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(Get<QLabel>(save.label)->toolTip(), path);
        const QString status = window_->statusBar()->currentMessage();
        QVERIFY2(status.startsWith("Saved " + path), qPrintable(status));
        // The status must mention the unwritable folder exactly when the file landed somewhere
        // else. An empty `expected` means the output folder itself was used.
        QCOMPARE(status.contains("cannot be written"), !expected.isEmpty());
    }
    // The environment belongs to the whole process, so the old values are put back for the tests
    // that follow.
    qputenv("HOME", home);
    if (!config.isEmpty()) qputenv("XDG_CONFIG_HOME", config);
    QVERIFY(messages_.isEmpty());
    // The missing output folder must not be created as a side effect of trying to save into it.
    QVERIFY(!QFileInfo::exists(root + "missing"));
}

void tst_fMain::canvasFollowsTheWindow() {
    window_->resize(900, 700);
    QCoreApplication::processEvents();
    // Measured from the central widget, since the menu bar and status bar take part of the
    // window's 700 pixels of height.
    const QSize client = window_->centralWidget()->size();
    QCOMPARE(window_->Canvas().geometry(),
             QRect(210, 15, client.width() - 215, client.height() - 20));
    const QRect before = window_->Canvas().geometry();
    // A minimum size would stop the resize below from reaching 150. At that width the usual rule
    // would give the canvas 150 - 215 = -65 pixels, so the window must keep the last geometry
    // instead.
    window_->setMinimumSize(0, 0);
    window_->resize(150, 300);  // narrower than the frames: the canvas stays
    QCoreApplication::processEvents();
    QCOMPARE(window_->Canvas().geometry(), before);
}

QTEST_MAIN(tst_fMain)
#include "tst_fMain.moc"
