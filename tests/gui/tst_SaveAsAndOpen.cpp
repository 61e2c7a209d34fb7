// The window's ways in and out beyond its classic controls: Save As (each format writes what the
// Save buttons and the save commands write, the extension follows the filter, a failure keeps
// the previous file and says why), the Load dialog's entries, opening a file named on the
// command line and dropping a file on the window. Message boxes go to the window's hook, file
// dialogs to the dialog's.

#include <sys/mount.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <memory>

#include "app/compare/CompareRun.h"
#include "app/files/GuiModule.h"
#include "app/files/PictureFile.h"
#include "app/workspace/SaveCommands.h"
#include "canvas/ucCanvas.h"
#include "gui/CompareWindow.h"
#include "gui/fMain.h"
#include "gui/mDialogFile.h"
#include "support/AlphaPictures.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"

namespace {

// A gradient of many colours.
QImage Gradient(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 9 % 256, y * 13 % 256, 120));
    return img;
}

QAction* MenuEntry(fMain& w, const char* name) {
    return w.menuBar()->findChild<QAction*>(QString::fromLatin1(name));
}

}  // namespace

class tst_SaveAsAndOpen : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void menuAndLoadDialog();
    void saveDialogNamesWhatWillBeWritten();
    void saveAsWritesWhatTheSaveCommandsWrite_data();
    void saveAsWritesWhatTheSaveCommandsWrite();
    void failedSaveAsKeepsThePreviousFileAndSaysWhy();
    void windowRequestsFromTheCommandLine_data();
    void windowRequestsFromTheCommandLine();
    void windowWithoutADisplaySaysSo_data();
    void windowWithoutADisplaySaysSo();
    void openFileLoadsOrSaysWhy();
    void droppedFileLoads();
    void pngWithAlphaKeepsItToSaveAs();

  private:
    // Loads a picture and dithers it to the Halftone palette of 216 colours, many of them
    // unused, so that the GIF's palette compaction has something to do.
    void LoadAndDither();
    // Answers the next file dialog by choosing `filter` (from 1) and typing `name`.
    void AnswerSave(int filter, const QString& name);
    template <class T>
    T* Get(const char* name) {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }

    std::unique_ptr<fMain> window_;
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList messages_;
};

void tst_SaveAsAndOpen::init() {
    messages_.clear();
    fMain::SetMessageHook([this](QMessageBox& box) {
        // The reason shows at once, under the fixed text, not behind "Show Details...".
        messages_ << box.text() + QLatin1Char('|') + box.informativeText();
        QVERIFY(box.detailedText().isEmpty());
    });
    dir_ = std::make_unique<QTemporaryDir>();
    window_ = std::make_unique<fMain>();
    window_->SetOutputFolder(dir_->path() + "/");
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void tst_SaveAsAndOpen::cleanup() {
    window_.reset();
    mDialogFile::SetAnswerHook({});
    fMain::SetMessageHook({});
}

void tst_SaveAsAndOpen::LoadAndDither() {
    const QString path = dir_->filePath("sea.png");
    QVERIFY(Gradient(40, 30).save(path));
    window_->OpenFile(path);
    QVERIFY(messages_.isEmpty());
    Get<QPushButton>("cmdDither")->click();
    QVERIFY(Get<QPushButton>("cmdSave")->isEnabled());
}

void tst_SaveAsAndOpen::AnswerSave(int filter, const QString& name) {
    mDialogFile::SetAnswerHook([filter, name](QFileDialog& d) {
        d.selectNameFilter(d.nameFilters().value(filter - 1));
        emit d.filterSelected(d.selectedNameFilter());  // as choosing it in the dialog does
        d.selectFile(name);
        return int(QDialog::Accepted);
    });
}

void tst_SaveAsAndOpen::menuAndLoadDialog() {
    QStringList menu;
    for (QAction* a : window_->menuBar()->actions()) menu << a->text();
    QCOMPARE(menu.mid(0, 2), (QStringList{"&Load", "&Paste"}));
    QVERIFY(menu.indexOf("&Exit") >= 0 && menu.indexOf("&Exit") < menu.indexOf("Save &As\u2026"));
    QAction* saveAs = MenuEntry(*window_, "mnuSaveAs");
    QVERIFY(saveAs && !saveAs->isEnabled());

    // The Load dialog: the classic entry first and selected, every format read after it.
    QStringList filters, selected;
    mDialogFile::SetAnswerHook([&](QFileDialog& d) {
        filters = d.nameFilters();
        selected << d.selectedNameFilter();
        return int(QDialog::Rejected);
    });
    window_->mnuLoad_Click();
    QCOMPARE(filters, (QStringList{"Supported files (*.bmp *.jpg *.gif)",
                                   "All pictures (*.bmp *.dib *.jpg *.jpeg *.gif *.png *.tif "
                                   "*.tiff *.webp)"}));
    QCOMPARE(selected, QStringList{"Supported files (*.bmp *.jpg *.gif)"});

    // Enabled with the Save buttons: not by a loaded picture, only by a result.
    const QString path = dir_->filePath("p.bmp");
    QVERIFY(Gradient(8, 8).save(path));
    window_->OpenFile(path);
    QVERIFY(!saveAs->isEnabled());
    Get<QPushButton>("cmdDither")->click();
    QVERIFY(saveAs->isEnabled());
    QCOMPARE(saveAs->isEnabled(), Get<QPushButton>("cmdSave")->isEnabled());
}

// The dialog itself adds the filter's extension to a bare name, so its replace-this-file question
// is asked of the name that will be written; it follows a change of filter, and a name with an
// extension keeps it.
void tst_SaveAsAndOpen::saveDialogNamesWhatWillBeWritten() {
    QStringList seen;
    mDialogFile::SetAnswerHook([&](QFileDialog& d) {
        seen << QFileInfo(d.selectedFiles().value(0)).fileName();
        for (int f : {2, 0}) {
            d.selectNameFilter(d.nameFilters().value(f));
            emit d.filterSelected(d.selectedNameFilter());
            seen << QFileInfo(d.selectedFiles().value(0)).fileName();
        }
        d.selectFile(dir_->filePath("typed.gif"));
        return int(QDialog::Accepted);
    });
    int chosen = 0;
    const QString got =
        mDialogFile::ShowFileDialog(nullptr, dir_->filePath("sea"), fMain::kSaveAsFilter, 2,
                                    QStringLiteral("Save As"), false, &chosen);
    QCOMPARE(seen, (QStringList{"sea.gif", "sea.png", "sea.bmp"}));
    QCOMPARE(got, dir_->filePath("typed.gif"));
    QCOMPARE(chosen, 1);
}

void tst_SaveAsAndOpen::saveAsWritesWhatTheSaveCommandsWrite_data() {
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("optimize");
    QTest::addColumn<QString>("written");  // the name the file gets
    QTest::addColumn<QString>("format");
    QTest::newRow("DIB by its filter") << 1 << "out" << false << "out.bmp"
                                       << "bmp";
    QTest::newRow("GIF by its filter") << 2 << "out" << false << "out.gif"
                                       << "gif";
    QTest::newRow("GIF, palette optimized") << 2 << "out" << true << "out.gif"
                                            << "gif";
    QTest::newRow("PNG by its filter") << 3 << "out" << false << "out.png"
                                       << "png";
    QTest::newRow("PNG, optimize changes nothing") << 3 << "out" << true << "out.png"
                                                   << "png";
    QTest::newRow("the typed extension wins") << 1 << "mine.gif" << false << "mine.gif"
                                              << "gif";
    QTest::newRow(".dib is a DIB") << 3 << "mine.dib" << false << "mine.dib"
                                   << "bmp";
    QTest::newRow("another extension gets the filter's") << 3 << "mine.v2" << false << "mine.v2.png"
                                                         << "png";
}

void tst_SaveAsAndOpen::saveAsWritesWhatTheSaveCommandsWrite() {
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(bool, optimize);
    QFETCH(QString, written);
    QFETCH(QString, format);
    LoadAndDither();
    Get<QCheckBox>("chkOptimizeGIFPalette")->setChecked(optimize);
    const QString dibLabel = Get<QLabel>("lblDIBsize")->text();
    const QString gifLabel = Get<QLabel>("lblGIFsize")->text();

    AnswerSave(filter, dir_->filePath(typed));
    window_->mnuSaveAs_Click();
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    const QString path = dir_->filePath(written);
    const QByteArray saved = FileBytes::ReadAll(path);
    QVERIFY2(!saved.isEmpty(), qPrintable(path));
    QCOMPARE(QDir(dir_->path()).entryList({"mine*", "out*"}, QDir::Files), QStringList{written});

    // The same bytes from the Save button (fixed name) or, for PNG, from the save command.
    QByteArray reference;
    if (format == "bmp") {
        Get<QPushButton>("cmdSave")->click();
        reference = FileBytes::ReadAll(dir_->filePath("Test.bmp"));
        QCOMPARE(Get<QLabel>("lblDIBsize")->text(),
                 QStringLiteral("Last saved DIB size: %L1 bytes").arg(saved.size()));
    } else if (format == "gif") {
        Get<QPushButton>("cmdSaveGIF")->click();
        reference = FileBytes::ReadAll(dir_->filePath("Test.gif"));
        QCOMPARE(Get<QLabel>("lblGIFsize")->text(),
                 QStringLiteral("Last saved GIF size: %L1 bytes").arg(saved.size()));
    } else {
        const SaveCommands::Outcome out = SaveCommands::SavePNG(
            window_->Workspace(), dir_->filePath("reference.png"), SaveCommands::PngSaveOptions{});
        QVERIFY(out.ok());
        reference = FileBytes::ReadAll(dir_->filePath("reference.png"));
        QCOMPARE(Get<QLabel>("lblDIBsize")->text(), dibLabel);  // no PNG label: both stay
        QCOMPARE(Get<QLabel>("lblGIFsize")->text(), gifLabel);
    }
    QCOMPARE(saved, reference);
    QCOMPARE(QImage::fromData(saved).size(), QSize(40, 30));
    // The checkbox was honoured: the GIF's colour table has 256 entries only without it.
    if (format == "gif") QCOMPARE((uchar(saved[10]) & 7) == 7, !optimize);
}

void tst_SaveAsAndOpen::failedSaveAsKeepsThePreviousFileAndSaysWhy() {
    LoadAndDither();
    const QString folder = dir_->filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/kept.gif";
    const QByteArray before("an earlier file");
    FileBytes::WriteAll(target, before);

    // An unwritable folder: no write permission, or (root passes that by) a read-only mount.
    bool mounted = false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() == 0) {
        const QByteArray at = QFile::encodeName(folder);
        if (::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("running as root where no read-only mount can be made");
        mounted = ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                          nullptr) == 0;
        if (!mounted) {
            ::umount2(at.constData(), MNT_DETACH);
            QSKIP("running as root where no read-only mount can be made");
        }
    }
    AnswerSave(2, target);
    window_->mnuSaveAs_Click();
    if (mounted) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].startsWith("The GIF file was not saved: cannot write " + target + ": "),
             qPrintable(messages_[0]));
    QVERIFY2(messages_[0].contains("Read-only file system") ||
                 messages_[0].contains("Permission denied"),
             qPrintable(messages_[0]));
    QCOMPARE(FileBytes::ReadAll(target), before);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"kept.gif"});
    QCOMPARE(Get<QLabel>("lblGIFsize")->text(), QString("Last saved GIF size:"));
}

void tst_SaveAsAndOpen::windowRequestsFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("file");
    QTest::newRow("nothing") << QStringList{} << true << "";
    QTest::newRow("a picture") << QStringList{"photo.jpg"} << true << "photo.jpg";
    QTest::newRow("a path") << QStringList{"/a b/c.tif"} << true << "/a b/c.tif";
    QTest::newRow("a command") << QStringList{"dither"} << false << "";
    QTest::newRow("the other command") << QStringList{"compare"} << false << "";
    QTest::newRow("an option") << QStringList{"--version"} << false << "";
    QTest::newRow("standard input") << QStringList{"-"} << false << "";
    QTest::newRow("two pictures") << QStringList{"a.png", "b.png"} << false << "";
    QTest::newRow("a command and its input") << QStringList{"dither", "a.png"} << false << "";
}

void tst_SaveAsAndOpen::windowRequestsFromTheCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, window);
    QFETCH(QString, file);
    std::vector<QByteArray> storage{QByteArray("palettelab")};
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    QCOMPARE(GuiModule::OpensWindow(int(storage.size()), argv.data()), window);
    if (window) QCOMPARE(GuiModule::FileToOpen(QStringList{"palettelab"} + args), file);
}

// With no display to open, the window's request ends in one line pointing to the command line
// and status 1, not in Qt's abort.
void tst_SaveAsAndOpen::windowWithoutADisplaySaysSo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::newRow("no display") << QStringList{} << QStringList{};
    QTest::newRow("no display, a picture") << QStringList{"photo.png"} << QStringList{};
    QTest::newRow("a display that is not there")
        << QStringList{"photo.png"} << QStringList{"DISPLAY=:4321", "QT_QPA_PLATFORM=xcb"};
}

void tst_SaveAsAndOpen::windowWithoutADisplaySaysSo() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    for (const QString& setting : env)
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir_->path());
    program.start(QStringLiteral(PALETTELAB_BINARY), args);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("palettelab: the window needs a display") &&
                 err.contains("use palettelab dither"),
             qPrintable(err));
}

void tst_SaveAsAndOpen::openFileLoadsOrSaysWhy() {
    // TIFF and WebP through Qt's readers, PNG through ours.
    for (const char* format : {"png", "tif", "webp"}) {
        const QString path = dir_->filePath(QStringLiteral("g.%1").arg(format));
        QVERIFY(Gradient(21 + int(std::strlen(format)), 9).save(path, nullptr, 100));
        window_->OpenFile(path);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
        QCOMPARE(window_->Canvas().DIB.Width(), 21 + int(std::strlen(format)));
        QCOMPARE(window_->Workspace().lastFilePath, path);
    }
    // A file that cannot be read: the usual message with the reason, the picture kept.
    const QString missing = dir_->filePath("missing.png");
    window_->OpenFile(missing);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].startsWith("Unexpected error.|cannot read " + missing),
             qPrintable(messages_[0]));
    QCOMPARE(window_->Canvas().DIB.Width(), 25);
}

void tst_SaveAsAndOpen::droppedFileLoads() {
    const QString path = dir_->filePath("dropped.png");
    QVERIFY(Gradient(17, 11).save(path));
    const auto drag = [this](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &enter);
        if (enter.isAccepted()) {
            QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
            QCoreApplication::sendEvent(window_.get(), &drop);
        }
        QCoreApplication::processEvents();
        return enter.isAccepted();
    };
    // Refused: two files, a web address, nothing.
    QVERIFY(!drag({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
    QVERIFY(!drag({QUrl("https://example.org/a.png")}));
    QVERIFY(!drag({}));
    QVERIFY(!window_->Canvas().DIB.hDIB());

    QVERIFY(drag({QUrl::fromLocalFile(path)}));
    QTRY_COMPARE(window_->Canvas().DIB.Width(), 17);
    QCOMPARE(window_->Workspace().lastFilePath, path);
    QVERIFY(Get<QPushButton>("cmdDither")->isEnabled());

    // A dropped file that is no picture: the message, after the drop has finished.
    const QString text = dir_->filePath("notes.png");
    FileBytes::WriteAll(text, "not a picture");
    QVERIFY(drag({QUrl::fromLocalFile(text)}));
    QTRY_COMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].startsWith("Unexpected error.|"), qPrintable(messages_[0]));
    QCOMPARE(window_->Canvas().DIB.Width(), 17);
}

QTEST_MAIN(tst_SaveAsAndOpen)
// A PNG with alpha: the canvas shows it over the checkerboard, the source the classic Dither
// reduces is the picture over black exactly as it was read before alpha was kept, a way of the
// Compare window that keeps alpha is shown with it and Save As PNG writes it with its alpha;
// the classic Dither then shows and saves an opaque result again.
void tst_SaveAsAndOpen::pngWithAlphaKeepsItToSaveAs() {
    const AlphaTestPicture icon = MakeAlphaIcon(48, 4);
    QImage rgba(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const uint8_t* p = icon.at(x, y);
            rgba.setPixel(x, y, qRgba(p[2], p[1], p[0], p[3]));
        }
    const QString path = dir_->filePath("icon.png");
    QVERIFY(rgba.save(path));
    window_->OpenFile(path);
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    ucCanvas& canvas = window_->Canvas();
    const DitherWorkspace& ws = window_->Workspace();
    QVERIFY(canvas.ShowsAlpha());
    // The clear corner shows the checkerboard, not black.
    const auto corner = [&] {
        const QImage shot = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shot.pixel(canvas.View().picture.x, canvas.View().picture.y);
    };
    QVERIFY(corner() == qRgb(0xFF, 0xFF, 0xFF) || corner() == qRgb(0xCC, 0xCC, 0xCC));
    const PictureFile::Loaded asBefore = PictureFile::Load(path, true);
    QVERIFY(asBefore.value && asBefore.value->Handle());
    const Bitmap& flat = *asBefore.value->Handle();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(ws.Source().lpBits()), ws.Source().Size()),
             QByteArray(reinterpret_cast<const char*>(flat.bits()), qsizetype(flat.sizeBytes())));

    Compare::Method refined;
    refined.name = "refined";
    refined.settings.palette = PaletteMethod::Refined;
    refined.settings.colors = 32;
    window_->mnuCompare_Click();
    CompareWindow* compare = window_->Compare();
    QVERIFY(compare && compare->Start({refined}));
    QVERIFY(QTest::qWaitFor([&] { return !compare->Running(); }, 60000));
    compare->Table().selectRow(0);
    QVERIFY2(compare->ShowSelected(), qPrintable(compare->StatusText()));
    QVERIFY(!ws.ResultAlpha().empty());
    QVERIFY(canvas.ShowsAlpha());
    QVERIFY(corner() == qRgb(0xFF, 0xFF, 0xFF) || corner() == qRgb(0xCC, 0xCC, 0xCC));

    AnswerSave(3, dir_->filePath("kept"));
    window_->mnuSaveAs_Click();
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    // Read back by Pillow with alpha: every pixel its entry's colour and alpha; clear and opaque
    // pixels of the icon stay exactly that.
    const PillowDecode::Image kept =
        PillowDecode::DecodeRgba(dir_->filePath("kept.png").toStdString());
    QVERIFY2(kept.ok(), kept.error.c_str());
    QCOMPARE(kept.width, 48);
    int partial = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const RgbQuad e =
                ws.ResultAlpha()[ws.Result().lpBits()[y * ws.Result().BytesPerScanline() + x]];
            const uint8_t* got = &kept.rgb[size_t(y * 48 + x) * 4];
            QCOMPARE(got[3], e.reserved);
            if (e.reserved) QCOMPARE(qRgb(got[0], got[1], got[2]), qRgb(e.r, e.g, e.b));
            const uint8_t a = icon.at(x, y)[3];
            if (a == 0 || a == 255) QCOMPARE(got[3], a);
            partial += got[3] != 0 && got[3] != 255;
        }
    QVERIFY(partial > 0);

    // The classic Dither: opaque, shown and saved so.
    Get<QPushButton>("cmdDither")->click();
    QVERIFY(ws.ResultAlpha().empty());
    QVERIFY(!canvas.ShowsAlpha());
    AnswerSave(3, dir_->filePath("classic"));
    window_->mnuSaveAs_Click();
    const PillowDecode::Image classic =
        PillowDecode::DecodeRgba(dir_->filePath("classic.png").toStdString());
    QVERIFY2(classic.ok(), classic.error.c_str());
    for (size_t i = 3; i < classic.rgb.size(); i += 4) QCOMPARE(classic.rgb[i], uint8_t(255));
}

#include "tst_SaveAsAndOpen.moc"
