#pragma once
// The Compare window: every way of reducing the loaded picture side by side, one row each, with
// the command's figures (colours used, times, PSNR, mean and perceived colour difference, file
// sizes) in a table sortable by any column and sorted by the perceived difference at first, and the
// same small crop of each result where the differences show most. The reductions run on a worker
// thread, so the main window stays usable; a chosen row can be shown on the main canvas and then
// saved with the main window's buttons.

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/compare/CompareRun.h"
#include "imaging/cDIB.h"

class DitherWorkspace;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CompareWindow : public QWidget {
    Q_OBJECT

  public:
    // The crop's side, in picture pixels shown 1:1.
    static constexpr int kCrop = 112;
    enum Column {
        kCropColumn,
        kMethodColumn,
        kColorsColumn,
        kPaletteMsColumn,
        kRemapMsColumn,
        kPsnrColumn,
        kDeltaEColumn,
        kPerceivedColumn,  // the perceived difference, which the rows sort by at first
        kGifColumn,
        kBmpColumn,
        kPngColumn,
        kNoteColumn,
        kColumnCount
    };

    // `workspace` is the main window's: a run copies its source when it starts, and a row is
    // shown only while that is still the loaded picture. `show` puts a reduction on the main
    // canvas and enables saving it; false when it could not.
    CompareWindow(const DitherWorkspace& workspace, std::function<bool(const Reduction&)> show,
                  QWidget* parent = nullptr);
    ~CompareWindow() override;

    // The colour count the methods are built for (the spin box, 8..256).
    void SetColors(int32_t colors);
    // The perceived difference's viewing condition, pixels per degree (the spin box, 5..200).
    void SetViewingPpd(int32_t ppd);
    // Starts a run of the methods typed in the list box (every method when it is empty) on a
    // copy of the loaded picture. False, with the reason in the status line, when the list
    // does not parse or no picture is loaded.
    bool Run();
    // Starts a run of these methods; a run in progress is cancelled and waited for first.
    bool Start(std::vector<Compare::Method> methods);
    // Asks the run to stop: the methods in flight finish, the others are not started.
    void Cancel();
    // Waits for the run's thread to end (after Cancel, for the methods in flight).
    void Wait();
    bool Running() const { return running_; }

    // The main window took another picture: the rows of the old one go at once (a run on it is
    // cancelled), and Run compares the new one.
    void PictureChanged();

    // Which crop the thumbnails show: the most detailed part (texture) or the smoothest
    // gradient (where banding shows first).
    enum class CropKind { Detail = 0, Smooth = 1 };
    void ShowCrops(CropKind kind);

    // Shows the selected row's result on the main canvas. False, with the reason in the status
    // line, when there is no selected result or the main window's picture has changed.
    bool ShowSelected();

    QTableWidget& Table() { return *table_; }
    // The rows of the last run in the list's order, as far as they have arrived.
    const std::vector<Compare::Row>& Rows() const { return rows_; }
    QString StatusText() const;

  signals:
    void rowArrived(int index);
    void runFinished();
    // A row's result went onto the main canvas.
    void rowShown(const QString& method, double paletteMs, double remapMs);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void PlaceBesideTheMainWindow();
    using Crops = std::array<QImage, 2>;  // by CropKind
    void OnCrop(uint64_t run, const Crops& original);
    void OnStarted(uint64_t run, size_t index);
    void OnRow(uint64_t run, size_t index, const Compare::Row& row, const Crops& crops);
    void OnFinished(uint64_t run, const std::vector<Compare::Row>& rows);
    void FillRow(size_t index, const Compare::Row& row, const Crops* crops);
    void SetCropIcon(int tableRow, const QImage& crop);
    int TableRowOf(size_t index) const;
    void UpdateButtons();
    void SetStatus(const QString& text);

    const DitherWorkspace& workspace_;
    std::function<bool(const Reduction&)> show_;

    std::shared_ptr<const cDIB> picture_;  // the run's own copy, read by the worker
    std::vector<Compare::Row> rows_;
    std::vector<bool> arrived_;  // rows_[i] came from the worker
    std::vector<Crops> crops_;   // each row's thumbnails
    Crops originalCrops_;
    bool cleared_ = false;  // the picture changed during the run: its messages are dropped
    size_t done_ = 0;
    uint64_t run_ = 0;  // numbers the runs, so a late message of an earlier run is dropped
    bool running_ = false;
    bool placed_ = false;
    CancelToken cancel_;  // the run's; closing or cancelling stops its running ways too
    std::thread worker_;

    QSpinBox* colors_ = nullptr;
    QSpinBox* viewing_ = nullptr;
    QLineEdit* methods_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QLabel* original_ = nullptr;
    QComboBox* cropKind_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};
