#include "gui/fMain.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/files/PictureFile.h"
#include "app/workspace/SaveCommands.h"
#include "canvas/mWheel.h"
#include "canvas/ucCanvas.h"
#include "codec/gif/mGIFSave.h"
#include "gui/CompareWindow.h"
#include "gui/PictureFileQt.h"
#include "gui/mDialogFile.h"

namespace {
std::function<void(QMessageBox&)> g_messageHook;

// The busy pointer over the whole application for one command, restored on every way out.
class BusyPointer {
  public:
    BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { Release(); }
    void Release() {
        if (on_) QApplication::restoreOverrideCursor();
        on_ = false;
    }

  private:
    bool on_ = true;
};

template <class W>
W* Place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                  int h) {
    auto* l = Place(new QLabel(text, parent), name, x, y, w, h);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* b = Place(new QPushButton(text, parent), name, x, y, 93, 35);
    b->setAutoDefault(true);  // Enter on a focused button presses that button
    b->setEnabled(false);
    return b;
}
}  // namespace

class fMain::CanvasAdapter : public CanvasLink {
  public:
    explicit CanvasAdapter(ucCanvas& c) : c_(c) {}
    cDIB& DIB() override { return c_.DIB; }
    void Resize() override { c_.Resize(); }
    void Repaint() override { c_.Repaint(); }
    void ShowAlpha(bool on) override { c_.SetShowsAlpha(on); }

  private:
    ucCanvas& c_;
};

QFont fMain::DesignFont() {
    static const QString family = [] {
        // Debian's fonts-wine ships a Tahoma-metric face outside fontconfig's folders. Only the
        // regular face is taken: the character map of its bold file is unreadable to fontconfig,
        // so text asked of it falls back to another family; bold is drawn from the regular face.
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        const QString found = families.value(0);
        return found.isEmpty() ? QStringLiteral("DejaVu Sans") : found;
    }();
    QFont font(family);
    font.setPointSizeF(8.25);
    return font;
}

void fMain::SetMessageHook(std::function<void(QMessageBox&)> hook) {
    g_messageHook = std::move(hook);
}

fMain::fMain(QWidget* parent) : QMainWindow(parent), outputFolder_(HostServices::AppFolder()) {
    setWindowTitle(kTitle);
    setFont(DesignFont());
    BuildControls();

    // Load of the window: the workspace is already created, empty.
    cbHalftoneLevels_->setCurrentIndex(4);
    txtOptimalColors_->setText(QStringLiteral("256"));
    canvasLink_ = std::make_unique<CanvasAdapter>(*canvas_);
    mWheel::HookWheel(*this, *canvas_);
    // The window sees every key before the control that has the focus.
    qApp->installEventFilter(this);

    // The status bar says where the last save went; the client area keeps its size below the
    // menu and above it.
    statusBar()->setSizeGripEnabled(false);
    resize(kClientWidth,
           kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

fMain::~fMain() {
    delete compare_;  // its run ends before the workspace it reads goes
    qApp->removeEventFilter(this);
    mWheel::ReleaseWindow();
}

void fMain::BuildControls() {
    QMenuBar* bar = menuBar();
    QAction* load = bar->addAction(QStringLiteral("&Load"));
    QAction* paste = bar->addAction(QStringLiteral("&Paste"));
    QAction* exit = bar->addAction(QStringLiteral("&Exit"));
    load->setObjectName(QStringLiteral("mnuLoad"));
    paste->setObjectName(QStringLiteral("mnuPaste"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    connect(load, &QAction::triggered, this, &fMain::mnuLoad_Click);
    connect(paste, &QAction::triggered, this, &fMain::mnuPaste_Click);
    connect(exit, &QAction::triggered, this, &fMain::close);
    // After the classic entries, so that none of them moves.
    mnuSaveAs_ = bar->addAction(QStringLiteral("Save &As\u2026"));
    mnuCompare_ = bar->addAction(QStringLiteral("&Compare"));
    mnuSaveAs_->setObjectName(QStringLiteral("mnuSaveAs"));
    mnuSaveAs_->setEnabled(false);  // until there is a result, as the Save buttons
    connect(mnuSaveAs_, &QAction::triggered, this, &fMain::mnuSaveAs_Click);
    setAcceptDrops(true);
    mnuCompare_->setObjectName(QStringLiteral("mnuCompare"));
    mnuCompare_->setEnabled(false);  // until a picture is loaded
    connect(mnuCompare_, &QAction::triggered, this, &fMain::mnuCompare_Click);

    client_ = new QWidget(this);
    setCentralWidget(client_);
    client_->installEventFilter(this);  // its size changes place the canvas

    // Frame captions are bold, their contents not.
    QFont plain = font();
    plain.setBold(false);  // said explicitly, or the contents would inherit the frame's weight
    QFont bold = plain;
    bold.setBold(true);
    auto frame = [&](const char* name, const QString& caption, int x, int y, int w, int h) {
        auto* f = Place(new QGroupBox(caption, client_), name, x, y, w, h);
        f->setFont(bold);
        return f;
    };

    fraPalette_ = frame("fraPalette", QStringLiteral("Import palette"), 6, 9, 198, 164);
    auto* halftone = Place(new QRadioButton(QStringLiteral("Halftone"), fraPalette_), "optPalette0",
                           10, 27, 102, 15);
    MakeLabel(fraPalette_, "Label1", QStringLiteral("Levels"), 28, 50, 34, 15);
    cbHalftoneLevels_ = Place(new QComboBox(fraPalette_), "cbHalftoneLevels", 65, 46, 106, 21);
    cbHalftoneLevels_->addItems(
        {"2 (8 colors)", "3 (27 colors)", "4 (64 colors)", "5 (125 colors)", "6 (216 colors)"});
    auto* optimal = Place(new QRadioButton(QStringLiteral("Optimal"), fraPalette_), "optPalette1",
                          10, 82, 102, 15);
    MakeLabel(fraPalette_, "lblColors", QStringLiteral("Colors"), 28, 108, 75, 15);
    txtOptimalColors_ = Place(new QLineEdit(fraPalette_), "txtOptimalColors", 65, 105, 60, 20);
    txtOptimalColors_->setMaxLength(3);
    chkWeightChannels_ = Place(new QCheckBox(QStringLiteral("Weight channels"), fraPalette_),
                               "chkWeightChannels", 28, 135, 150, 16);
    optPalette_ = new QButtonGroup(this);
    optPalette_->setObjectName(QStringLiteral("optPalette"));
    optPalette_->addButton(halftone, 0);
    optPalette_->addButton(optimal, 1);
    halftone->setChecked(true);

    fraDither_ = frame("fraDither", QStringLiteral("Dithering"), 6, 177, 198, 182);
    chkOrderedDither_ = Place(new QCheckBox(QStringLiteral("Ordered dither"), fraDither_),
                              "chkOrderedDither", 10, 23, 118, 22);
    chkPreserveExactColors_ =
        Place(new QCheckBox(QStringLiteral("Preserve exact colors"), fraDither_),
              "chkPreserveExactColors", 10, 49, 164, 18);
    chkPreserveExactColors_->setEnabled(false);
    cmdDither_ = MakeButton(fraDither_, "cmdDither", QStringLiteral("&Dither"), 50, 83);
    cmdDither_->setDefault(true);
    lblPaletteExtractionTime_ = MakeLabel(fraDither_, "lblPaletteExtractionTime",
                                          workspace_.paletteExtractionTimeText, 12, 135, 174, 17);
    lblRemapTime_ =
        MakeLabel(fraDither_, "lblRemapTime", workspace_.remapTimeText, 12, 155, 174, 20);

    fraSaving_ = frame("fraSaving", QStringLiteral("Saving"), 6, 363, 198, 201);
    chkOptimizeGIFPalette_ =
        Place(new QCheckBox(QStringLiteral("Optimize GIF palette"), fraSaving_),
              "chkOptimizeGIFPalette", 10, 23, 135, 26);
    cmdSave_ = MakeButton(fraSaving_, "cmdSave", QStringLiteral("Save 8-bpp DIB"), 50, 59);
    cmdSaveGIF_ = MakeButton(fraSaving_, "cmdSaveGIF", QStringLiteral("Save GIF"), 50, 101);
    lblDIBsize_ = MakeLabel(fraSaving_, "lblDIBsize", QStringLiteral("Last saved DIB size:"), 12,
                            152, 184, 24);
    lblGIFsize_ = MakeLabel(fraSaving_, "lblGIFsize", QStringLiteral("Last saved GIF size:"), 12,
                            173, 184, 22);

    for (QGroupBox* f : {fraPalette_, fraDither_, fraSaving_})
        for (QWidget* w : f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->setFont(plain);

    canvas_ = Place(new ucCanvas(client_), "ucCanvas", 212, 15, 263, 225);
    canvas_->setProperty("BackColor", ucCanvas::kDefaultBackColor);

    connect(chkOrderedDither_, &QCheckBox::toggled, chkPreserveExactColors_, &QWidget::setEnabled);
    connect(cmdDither_, &QPushButton::clicked, this, &fMain::cmdDither_Click);
    connect(cmdSave_, &QPushButton::clicked, this, &fMain::cmdSave_Click);
    connect(cmdSaveGIF_, &QPushButton::clicked, this, &fMain::cmdSaveGIF_Click);
}

void fMain::PlaceCanvas() {
    const int w = client_->width() - 215, h = client_->height() - 20;
    if (w < 0 || h < 0) return;  // too small: the canvas stays where it was
    canvas_->setGeometry(210, 15, w, h);
}

bool fMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client_ && event->type() == QEvent::Resize) {
        PlaceCanvas();
    } else if (event->type() == QEvent::KeyPress) {
        // Act once per key, where it first lands: the control with the focus (or the window
        // when none has it). The key is never consumed.
        QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == first && first->window() == this &&
            key->modifiers().testFlag(Qt::KeypadModifier)) {
            if (key->key() == Qt::Key_Plus)
                QCoreApplication::postEvent(this, new mWheel::ZoomStepEvent(true));
            else if (key->key() == Qt::Key_Minus)
                QCoreApplication::postEvent(this, new mWheel::ZoomStepEvent(false));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void fMain::keyPressEvent(QKeyEvent* event) {
    // Enter that no control used goes to the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        cmdDither_->isEnabled()) {
        cmdDither_->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void fMain::closeEvent(QCloseEvent* event) {
    mWheel::ReleaseWindow();
    QMainWindow::closeEvent(event);
}

void fMain::ShowMessage(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, this);
    // The fixed message stays what it always was; the reason shows under it at once.
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // A reason with a long path would otherwise wrap into a narrow column beside the icon.
        if (auto* info = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            info->setMinimumWidth(std::min(480, info->fontMetrics().horizontalAdvance(detail) + 8));
    }
    if (g_messageHook)
        g_messageHook(box);
    else
        box.exec();
}

void fMain::ShowWorkspaceState() {
    cmdDither_->setEnabled(workspace_.ditherEnabled);
    cmdSave_->setEnabled(workspace_.saveEnabled);
    cmdSaveGIF_->setEnabled(workspace_.saveEnabled);
    lblPaletteExtractionTime_->setText(workspace_.paletteExtractionTimeText);
    lblRemapTime_->setText(workspace_.remapTimeText);
    mnuCompare_->setEnabled(workspace_.ditherEnabled);
    mnuSaveAs_->setEnabled(workspace_.saveEnabled);
}

void fMain::TakePicture(const StdPicture* picture) {
    BusyPointer busy;
    // A picture the import refuses (not a bitmap) is passed over without a message.
    if (canvas_->DIB.CreateFromStdPicture(picture, true) != 0) {
        workspace_.AfterLoadSetup(*canvasLink_);
        ShowWorkspaceState();
        if (compare_) compare_->PictureChanged();
    }
}

void fMain::mnuLoad_Click() {
    const QString path = mDialogFile::ShowFileDialog(
        this, workspace_.lastFilePath, kLoadFilter + QLatin1Char('|') + kAllPicturesFilter, 1,
        QStringLiteral("Load"), true);
    if (path.isEmpty()) return;
    OpenFile(path);
}

void fMain::OpenFile(const QString& path) {
    workspace_.lastFilePath = path;  // kept even when the file then fails to load
    try {
        // Let the window repaint where the dialog was; user input waits for the command's end.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        PictureFile::Loaded loaded;
        {
            BusyPointer busy;
            // A PNG with transparency keeps it: the canvas shows it over a checkerboard and the
            // ways with alpha of the Compare window reduce it (the workspace's source, which
            // Dither reduces, is the picture over black as ever).
            loaded = PictureFile::Load(path, true, true);
        }
        if (!loaded.value) {
            ShowMessage(kUnexpectedError, ErrorText::CannotRead(path, loaded.status));
            return;
        }
        TakePicture(loaded.value.get());
    } catch (const std::exception& e) {
        ShowMessage(kUnexpectedError, QString::fromLocal8Bit(e.what()));
    }
}

void fMain::mnuPaste_Click() {
    try {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!mime || !mime->hasImage()) return;  // no bitmap: nothing to do
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        std::unique_ptr<StdPicture> picture =
            image.isNull() ? nullptr : PictureFile::FromImage(image);
        if (!picture) {
            ShowMessage(kUnexpectedError, QStringLiteral("the clipboard's picture cannot be used"));
            return;
        }
        TakePicture(picture.get());
    } catch (const std::exception& e) {
        ShowMessage(kUnexpectedError, QString::fromLocal8Bit(e.what()));
    }
}

DitherSettings fMain::Settings() const {
    DitherSettings s;
    s.optimal = optPalette_->checkedId() == 1;
    s.halftoneLevelsPosition = cbHalftoneLevels_->currentIndex();
    s.colorsText = txtOptimalColors_->text();
    s.weightChannels = chkWeightChannels_->isChecked();
    s.orderedDither = chkOrderedDither_->isChecked();
    s.preserveExactColors = chkPreserveExactColors_->isChecked();
    return s;
}

void fMain::cmdDither_Click() {
    try {
        (void)workspace_.Dither(Settings(), *canvasLink_, *this);
    } catch (const std::exception& e) {
        SetBusy(false);
        ShowMessage(kUnexpectedError, QString::fromLocal8Bit(e.what()));
    }
    ShowWorkspaceState();
}

QString fMain::SaveFolder(bool* movedAway) const {
    const QFileInfo folder(outputFolder_);
    *movedAway = !(folder.isDir() && folder.isWritable());
    if (!*movedAway) return outputFolder_;
    // The program's folder cannot take the file (installed under a system folder, say): the
    // user's pictures folder can, or else the home folder.
    QString elsewhere = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (elsewhere.isEmpty() || !QFileInfo(elsewhere).isDir() || !QFileInfo(elsewhere).isWritable())
        elsewhere = QDir::homePath();
    return elsewhere.endsWith(QLatin1Char('/')) ? elsewhere : elsewhere + QLatin1Char('/');
}

void fMain::ShowSaved(QLabel* label, const QString& file, const SaveCommands::Saved& saved,
                      bool movedAway) {
    const QString path = QFileInfo(file).absoluteFilePath();
    if (label) {
        label->setText(saved.sizeText);
        label->setToolTip(path);
    }
    statusBar()->showMessage(
        movedAway ? QStringLiteral("Saved %1 (the program's folder cannot be written)").arg(path)
                  : QStringLiteral("Saved %1").arg(path));
}

void fMain::cmdSave_Click() {
    BusyPointer busy;
    bool movedAway = false;
    const QString path = SaveFolder(&movedAway) + QStringLiteral("Test.bmp");
    const SaveCommands::Outcome out = SaveCommands::SaveDIB(workspace_, path);
    busy.Release();
    if (out.ok())
        ShowSaved(lblDIBsize_, path, out.value, movedAway);
    else
        ShowMessage(QStringLiteral("The DIB file was not saved: ") +
                    ErrorText::CannotWrite(path, out.status) + QLatin1Char('.'));
}

void fMain::cmdSaveGIF_Click() {
    BusyPointer busy;
    SaveCommands::GifOptions options;
    options.optimizePalette = chkOptimizeGIFPalette_->isChecked();
    options.segmented = workspace_.gifSegmented;
    bool movedAway = false;
    const QString path = SaveFolder(&movedAway) + QStringLiteral("Test.gif");
    const SaveCommands::Outcome out = SaveCommands::SaveGIF(workspace_, path, options);
    busy.Release();
    if (out.ok())
        ShowSaved(lblGIFsize_, path, out.value, movedAway);
    else
        ShowMessage(QStringLiteral("The GIF file was not saved: ") +
                    ErrorText::CannotWrite(path, out.status) + QLatin1Char('.'));
}

CompareWindow* fMain::Compare() const {
    return compare_;
}

void fMain::mnuCompare_Click() {
    if (!workspace_.Source().hDIB()) return;
    if (compare_) {
        compare_->raise();
        compare_->activateWindow();
        return;
    }
    compare_ = new CompareWindow(
        workspace_,
        [this](const Reduction& reduction) {
            const bool shown = workspace_.ShowReduction(reduction, *canvasLink_, *this);
            ShowWorkspaceState();
            return shown;
        },
        this);
    compare_->setAttribute(Qt::WA_DeleteOnClose);
    // The left panel keeps the settings of the last Dither; the status bar says which way the
    // canvas shows instead, with its times to the tenth of a millisecond.
    connect(compare_, &CompareWindow::rowShown, this,
            [this](const QString& method, double paletteMs, double remapMs) {
                statusBar()->showMessage(
                    QStringLiteral("On the canvas: %1 from Compare (palette %2 ms, remap %3 ms)")
                        .arg(method)
                        .arg(paletteMs, 0, 'f', 1)
                        .arg(remapMs, 0, 'f', 1));
            });
    compare_->setFont(DesignFont());
    // The colours box's count when it holds a valid one; the window's own box otherwise.
    const QString text = txtOptimalColors_->text();
    if (DitherWorkspace::ValidColorCount(text))
        if (const std::optional<int32_t> colors = HostServices::ToInt32(text))
            compare_->SetColors(*colors);
    compare_->show();
    compare_->Run();
}

namespace {

enum class SaveFormat { Dib, Gif, Png };

// The format a Save As name asks for: the one its extension names, else the chosen filter's,
// whose extension is then added ("photo.v2" under GIF becomes "photo.v2.gif").
SaveFormat SaveAsFormat(QString& path, int filter) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("bmp") || ext == QLatin1String("dib")) return SaveFormat::Dib;
    if (ext == QLatin1String("gif")) return SaveFormat::Gif;
    if (ext == QLatin1String("png")) return SaveFormat::Png;
    const SaveFormat format = filter == 2   ? SaveFormat::Gif
                              : filter == 3 ? SaveFormat::Png
                                            : SaveFormat::Dib;
    path += format == SaveFormat::Gif   ? QStringLiteral(".gif")
            : format == SaveFormat::Png ? QStringLiteral(".png")
                                        : QStringLiteral(".bmp");
    return format;
}

// The one local file a drag carries, or empty.
QString DraggedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    return urls.size() == 1 && urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
}

}  // namespace

void fMain::mnuSaveAs_Click() {
    if (!workspace_.saveEnabled) return;
    // The first time, the loaded picture's folder and name (the dialog adds the extension).
    QString initial = lastSavePath_;
    if (initial.isEmpty() && !workspace_.lastFilePath.isEmpty()) {
        const QFileInfo picture(workspace_.lastFilePath);
        initial = picture.dir().filePath(picture.completeBaseName());
    }
    int filter = lastSaveFilter_;
    QString path = mDialogFile::ShowFileDialog(this, initial, kSaveAsFilter, lastSaveFilter_,
                                               QStringLiteral("Save As"), false, &filter);
    if (path.isEmpty()) return;
    const SaveFormat format = SaveAsFormat(path, filter);
    lastSavePath_ = path;
    lastSaveFilter_ = int(format) + 1;

    BusyPointer busy;
    SaveCommands::Outcome out;
    QLabel* label = nullptr;
    QString kind;
    switch (format) {
        case SaveFormat::Dib:
            out = SaveCommands::SaveDIB(workspace_, path);
            label = lblDIBsize_;
            kind = QStringLiteral("DIB");
            break;
        case SaveFormat::Gif: {
            SaveCommands::GifOptions options;
            options.optimizePalette = chkOptimizeGIFPalette_->isChecked();
            options.segmented = workspace_.gifSegmented;
            out = SaveCommands::SaveGIF(workspace_, path, options);
            label = lblGIFsize_;
            kind = QStringLiteral("GIF");
            break;
        }
        case SaveFormat::Png:
            // The PNG writer keeps only the entries in use, so "Optimize GIF palette" would not
            // change its bytes. The form has no PNG size label; the DIB and GIF labels stay.
            out = SaveCommands::SavePNG(workspace_, path, SaveCommands::PngSaveOptions{});
            kind = QStringLiteral("PNG");
            break;
    }
    busy.Release();
    if (!out.ok())
        ShowMessage(QStringLiteral("The %1 file was not saved: ").arg(kind) +
                    ErrorText::CannotWrite(path, out.status) + QLatin1Char('.'));
    else
        ShowSaved(label, path, out.value, false);
}

void fMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void fMain::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // After the drop has finished: a message box inside it would hold the program the file
    // came from until it is closed.
    QTimer::singleShot(0, this, [this, path] { OpenFile(path); });
}

void fMain::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void fMain::ShowWarning(const QString& text) {
    ShowMessage(text);
}

void fMain::FocusColorsSelectAll() {
    txtOptimalColors_->setFocus();
    txtOptimalColors_->selectAll();
}
