// The bad-input corpus through the window's Load command, the file dialog answered with each
// file: "Unexpected error." and the picture before it left in place, or the new picture loaded
// and reducible. Never a crash, a hang or a stuck busy pointer.

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/BadInputCorpus.h"
#include "canvas/ucCanvas.h"
#include "gui/fMain.h"
#include "gui/mDialogFile.h"

// Lets a Case travel in a QVariant, which addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(BadInput::Case)

class tst_BadInputWindow : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs init and cleanup around every data row, so each corpus file meets a fresh
    // window and folder.
    void init();
    void cleanup();
    void load_data();
    void load();

  private:
    void LoadThroughDialog(const QString& path) {
        // The path is captured by value because the hook stays installed after this function
        // returns.
        mDialogFile::SetAnswerHook([path](QFileDialog& d) {
            d.selectFile(path);
            return int(QDialog::Accepted);
        });
        window_->mnuLoad_Click();
    }

    std::unique_ptr<fMain> window_;
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList messages_;
};

void tst_BadInputWindow::init() {
    messages_.clear();
    // QCOMPARE returns from the lambda only: a box with another icon fails the test, but its text
    // is not recorded and the load carries on.
    fMain::SetMessageHook([this](QMessageBox& box) {
        QCOMPARE(box.icon(), QMessageBox::Warning);
        messages_ << box.text();
    });
    dir_ = std::make_unique<QTemporaryDir>();
    window_ = std::make_unique<fMain>();
    window_->SetOutputFolder(dir_->path() + "/");
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// Runs after failed rows too. The window goes first, while the hooks it may call are still set.
// The hooks are static and would outlive this row, so they are cleared before the cursor check,
// whose failure would leave the function early.
void tst_BadInputWindow::cleanup() {
    window_.reset();
    mDialogFile::SetAnswerHook({});
    fMain::SetMessageHook({});
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void tst_BadInputWindow::load_data() {
    QTest::addColumn<BadInput::Case>("c");
    for (const BadInput::Case& c : BadInput::Corpus())
        QTest::newRow(c.name.toUtf8().constData()) << c;
}

void tst_BadInputWindow::load() {
    QFETCH(BadInput::Case, c);
    if (c.kind == BadInput::Kind::Unreadable && geteuid() == 0)
        QSKIP("running as root: a file without read permission can still be read");

    // A picture is on the canvas before the bad one comes.
    const QString before = dir_->filePath("before.bmp");
    // The 11x3 size is the mark by which the earlier picture is recognised after a failed load.
    QVERIFY(BadInput::Gradient(11, 3).save(before, "BMP"));
    LoadThroughDialog(before);
    QVERIFY(messages_.isEmpty());
    QCOMPARE(window_->Canvas().DIB.Width(), 11);

    const QString path = BadInput::Materialise(c, dir_->path());
    LoadThroughDialog(path);
    // The path is remembered whether or not the file loads.
    QCOMPARE(window_->Workspace().lastFilePath, path);
    // The first load left no messages, so anything here comes from the second one.
    const bool loaded = messages_.isEmpty();
    if (!loaded) {
        // Each branch rules out only the opposite verdict, so a case marked neither Loads nor
        // Fails may end either way.
        QVERIFY(c.verdict != BadInput::Verdict::Loads);
        QCOMPARE(messages_, QStringList{fMain::kUnexpectedError});
        QCOMPARE(window_->Canvas().DIB.Width(), 11);
        QCOMPARE(window_->Canvas().DIB.Height(), 3);
        QCOMPARE(window_->Workspace().Source().Width(), 11);
        return;
    }
    QVERIFY(c.verdict != BadInput::Verdict::Fails);
    QCOMPARE(window_->Canvas().DIB.Width(), c.width);
    QCOMPARE(window_->Canvas().DIB.Height(), c.height);
    QCOMPARE(window_->Workspace().Source().Width(), c.width);
    auto* dither = window_->findChild<QPushButton*>(QStringLiteral("cmdDither"));
    QVERIFY(dither && dither->isEnabled());
    // Nothing waits for events after the click, so the dithering must be finished and Save enabled
    // by the time it returns.
    window_->cmdDither_Click();
    QVERIFY(messages_.isEmpty());
    QVERIFY(window_->findChild<QPushButton*>(QStringLiteral("cmdSave"))->isEnabled());
}

QTEST_MAIN(tst_BadInputWindow)
#include "tst_BadInputWindow.moc"
