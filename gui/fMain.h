#pragma once
// The program's window: the palette, dithering and saving settings in three frames down the
// left side, the canvas filling the rest, and a menu bar whose Load, Paste and Exit act at once.
// It owns the Dither workspace and wires every control to it.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>

#include "app/workspace/DitherWorkspace.h"
#include "app/workspace/SaveCommands.h"

class CompareWindow;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QRadioButton;
class ucCanvas;

class fMain : public QMainWindow, private WorkspaceView {
    Q_OBJECT

  public:
    static inline const QString kTitle = QStringLiteral("PaletteLab");
    static inline const QString kUnexpectedError = QStringLiteral("Unexpected error.");
    static inline const QString kLoadFilter = QStringLiteral("Supported files|*.bmp;*.jpg;*.gif");
    // The Load dialog's second entry: every format PictureFile reads.
    static inline const QString kAllPicturesFilter =
        QStringLiteral("All pictures|*.bmp;*.dib;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.webp");
    // Save As: the format is the filter's (or the one the typed extension names).
    static inline const QString kSaveAsFilter =
        QStringLiteral("8-bpp DIB|*.bmp;*.dib|GIF|*.gif|PNG|*.png");
    // The client area below the menu bar, in pixels at 96 dots per inch.
    static constexpr int kClientWidth = 732, kClientHeight = 569;

    explicit fMain(QWidget* parent = nullptr);
    ~fMain() override;

    // The font of the window's design: the Tahoma-metric face when it is installed, else
    // DejaVu Sans, at 8.25 pt.
    static QFont DesignFont();

    // Every message box the window shows goes through here. A hook receives the box ready to
    // show instead of it being shown (tests read and drop it); an empty hook shows the box.
    static void SetMessageHook(std::function<void(QMessageBox&)> hook);

    // The folder the save commands write into, ending in "/"; the program's folder by default.
    // When it cannot be written, they write into the user's pictures folder (else the home
    // folder) and say so.
    void SetOutputFolder(const QString& folder) { outputFolder_ = folder; }
    QString OutputFolder() const { return outputFolder_; }

    ucCanvas& Canvas() { return *canvas_; }
    DitherWorkspace& Workspace() { return workspace_; }

    // The commands, as the menu and buttons run them.
    void mnuLoad_Click();
    void mnuPaste_Click();
    void cmdDither_Click();
    void cmdSave_Click();
    void cmdSaveGIF_Click();
    // Save As: a file of the user's choice, in the format of the dialog's filter.
    void mnuSaveAs_Click();
    // Loads a picture file as Load does after its dialog: the picture replaces the loaded one,
    // or a message box says why it cannot be read and nothing changes. Opening a file named on
    // the command line and dropping one on the window go through here.
    void OpenFile(const QString& path);
    // Opens the Compare window on the loaded picture (or brings the open one forward).
    void mnuCompare_Click();
    CompareWindow* Compare() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    class CanvasAdapter;

    void BuildControls();
    void PlaceCanvas();
    void ShowMessage(const QString& text, const QString& detail = {});
    // Where the Save buttons write: the output folder, or the user's when it cannot be written.
    QString SaveFolder(bool* movedAway) const;
    // The size label, its tooltip and the status bar after a save.
    void ShowSaved(QLabel* label, const QString& file, const SaveCommands::Saved& saved,
                   bool movedAway);
    void ShowWorkspaceState();
    void TakePicture(const StdPicture* picture);
    DitherSettings Settings() const;

    // WorkspaceView
    void SetBusy(bool busy) override;
    void ShowWarning(const QString& text) override;
    void FocusColorsSelectAll() override;

    DitherWorkspace workspace_;
    std::unique_ptr<CanvasAdapter> canvasLink_;
    QString outputFolder_;
    bool busy_ = false;

    QWidget* client_ = nullptr;
    QGroupBox* fraPalette_ = nullptr;
    QButtonGroup* optPalette_ = nullptr;
    QComboBox* cbHalftoneLevels_ = nullptr;
    QLineEdit* txtOptimalColors_ = nullptr;
    QCheckBox* chkWeightChannels_ = nullptr;
    QGroupBox* fraDither_ = nullptr;
    QCheckBox* chkOrderedDither_ = nullptr;
    QCheckBox* chkPreserveExactColors_ = nullptr;
    QPushButton* cmdDither_ = nullptr;
    QLabel* lblPaletteExtractionTime_ = nullptr;
    QLabel* lblRemapTime_ = nullptr;
    QGroupBox* fraSaving_ = nullptr;
    QCheckBox* chkOptimizeGIFPalette_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdSaveGIF_ = nullptr;
    QLabel* lblDIBsize_ = nullptr;
    QLabel* lblGIFsize_ = nullptr;
    ucCanvas* canvas_ = nullptr;
    QAction* mnuCompare_ = nullptr;
    QPointer<CompareWindow> compare_;
    QAction* mnuSaveAs_ = nullptr;
    QString lastSavePath_;    // Save As opens on it
    int lastSaveFilter_ = 1;  // and on this format, 1 for the first of kSaveAsFilter
};
