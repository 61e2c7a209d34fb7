#include "gui/CompareWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "app/workspace/DitherWorkspace.h"
#include "canvas/ScreenContext.h"
#include "imaging/AlphaPicture.h"
#include "quality/DetailRegion.h"
#include "quality/SmoothRegion.h"

namespace {

// The number a figure sorts by, apart from the text it shows.
constexpr int kValueRole = Qt::UserRole + 1;
// The list position of a row's method, kept on its method cell.
constexpr int kIndexRole = Qt::UserRole + 2;

// A cell that sorts by its number, not its text ("9.5" before "10.2", "inf" above every
// figure). A cell without a number (a method that failed or has not finished) sorts after the
// others in either order, so sorting never buries the best figures under empty rows.
class NumberItem : public QTableWidgetItem {
  public:
    NumberItem() { setTextAlignment(Qt::AlignRight | Qt::AlignVCenter); }
    NumberItem(double value, const QString& text) : NumberItem() { Set(value, text); }
    void Set(double value, const QString& text) {
        setData(kValueRole, value);
        setText(text);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant a = data(kValueRole), b = other.data(kValueRole);
        if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
        if (a.isValid() == b.isValid()) return false;
        // Sorting descending puts the greater first, so there the missing one is the smaller.
        const QTableWidget* table = tableWidget();
        const bool descending =
            table && table->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
        return descending ? !a.isValid() : a.isValid();
    }
};

QString Grouped(int64_t n) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qlonglong(n));
}

QString Fixed(double v, int decimals) {
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(v, 'f', decimals);
}

// The region clipped to the picture, so a picture smaller than the crop gives a smaller crop.
Region Clipped(Region r, const cDIB& picture) {
    r.x = std::clamp(r.x, 0, std::max(0, picture.Width() - 1));
    r.y = std::clamp(r.y, 0, std::max(0, picture.Height() - 1));
    r.width = std::clamp(r.width, 0, picture.Width() - r.x);
    r.height = std::clamp(r.height, 0, picture.Height() - r.y);
    return r;
}

// A pixel with straight alpha laid over the canvas's checkerboard at (x, y) of its crop, as
// the main canvas shows transparency.
QRgb OverChecker(int r, int g, int b, int a, int32_t x, int32_t y) {
    constexpr int32_t side = ScreenContext::kCheckerSide;
    const int k = ((x / side) & 1) == ((y / side) & 1) ? ScreenContext::kCheckerLight
                                                       : ScreenContext::kCheckerDark;
    const auto over = [&](int c) { return (c * a + k * (255 - a) + 127) / 255; };
    return qRgb(over(r), over(g), over(b));
}

// The crop as shown: a picture with alpha (HasAlpha) over the checkerboard.
QImage CropOf32(const cDIB& picture, const Region& r) {
    if (!picture.lpBits() || picture.bpp() != 32 || r.width <= 0 || r.height <= 0) return {};
    const bool alpha = picture.HasAlpha();
    QImage crop(r.width, r.height, QImage::Format_RGB32);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* from =
            picture.lpBits() + ptrdiff_t(r.y + y) * picture.BytesPerScanline() + ptrdiff_t(r.x) * 4;
        auto* to = reinterpret_cast<QRgb*>(crop.scanLine(y));
        for (int32_t x = 0; x < r.width; ++x, from += 4)
            to[x] = alpha ? OverChecker(from[2], from[1], from[0], from[3], x, y)
                          : qRgb(from[2], from[1], from[0]);
    }
    return crop;
}

// The crop of an 8-bpp result through its palette: the pixels the saved file will hold.
QImage CropOf8(const Reduction& reduction, const Region& r) {
    const cDIB* result = reduction.result.get();
    if (!result || !result->lpBits() || result->bpp() != 8 || reduction.colors.empty() ||
        r.width <= 0 || r.height <= 0 || r.x + r.width > result->Width() ||
        r.y + r.height > result->Height())
        return {};
    QRgb colours[256];
    const std::array<RgbQuad, 256> table = reduction.colors.Table();
    for (int i = 0; i < 256; ++i) colours[i] = qRgb(table[i].r, table[i].g, table[i].b);
    // A result that kept alpha: its entries over the checkerboard, which repeats every two
    // squares, so each entry has one colour per square kind.
    const std::vector<RgbQuad>& alpha = reduction.alphaEntries;
    QRgb light[256] = {}, dark[256] = {};
    for (size_t i = 0; i < alpha.size() && i < 256; ++i) {
        const RgbQuad& e = alpha[i];
        light[i] = OverChecker(e.r, e.g, e.b, e.reserved, 0, 0);
        dark[i] = OverChecker(e.r, e.g, e.b, e.reserved, ScreenContext::kCheckerSide, 0);
    }
    QImage crop(r.width, r.height, QImage::Format_RGB32);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* from =
            result->lpBits() + ptrdiff_t(r.y + y) * result->BytesPerScanline() + r.x;
        auto* to = reinterpret_cast<QRgb*>(crop.scanLine(y));
        if (alpha.empty()) {
            for (int32_t x = 0; x < r.width; ++x) to[x] = colours[from[x]];
            continue;
        }
        const int32_t band = (y / ScreenContext::kCheckerSide) & 1;
        for (int32_t x = 0; x < r.width; ++x)
            to[x] =
                ((x / ScreenContext::kCheckerSide) & 1) == band ? light[from[x]] : dark[from[x]];
    }
    return crop;
}

bool SamePicture(const cDIB& a, const cDIB& b) {
    return a.lpBits() && b.lpBits() && a.Width() == b.Width() && a.Height() == b.Height() &&
           a.bpp() == b.bpp() && a.Size() == b.Size() &&
           std::memcmp(a.lpBits(), b.lpBits(), size_t(a.Size())) == 0;
}

}  // namespace

CompareWindow::CompareWindow(const DitherWorkspace& workspace,
                             std::function<bool(const Reduction&)> show, QWidget* parent)
    : QWidget(parent, Qt::Window), workspace_(workspace), show_(std::move(show)) {
    setObjectName(QStringLiteral("CompareWindow"));
    setWindowTitle(QStringLiteral("Compare - PaletteLab"));
    BuildControls();
    resize(1060, 640);
}

CompareWindow::~CompareWindow() {
    // The worker reads this window's members until it ends.
    Cancel();
    Wait();
}

void CompareWindow::BuildControls() {
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Colors"), this));
    colors_ = new QSpinBox(this);
    colors_->setObjectName(QStringLiteral("colors"));
    colors_->setRange(kMinOptimalColors, kMaxColors);
    colors_->setValue(kMaxColors);
    top->addWidget(colors_);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Viewing"), this));
    viewing_ = new QSpinBox(this);
    viewing_->setObjectName(QStringLiteral("viewing"));
    viewing_->setRange(int(kMinViewingPpd), int(kMaxViewingPpd));
    viewing_->setValue(int(kDefaultViewingPpd));
    viewing_->setSuffix(QStringLiteral(" px/deg"));
    viewing_->setToolTip(
        QStringLiteral("The viewing condition of the perceived difference, in pixels per degree "
                       "of visual angle: 40 is a desktop screen at arm's length, the picture at "
                       "1:1; more is farther away"));
    top->addWidget(viewing_);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Methods"), this));
    methods_ = new QLineEdit(this);
    methods_->setObjectName(QStringLiteral("methods"));
    methods_->setPlaceholderText(QStringLiteral(
        "the default ways, all, or a list such as median-cut+pattern,refined+atkinson"));
    methods_->setClearButtonEnabled(true);
    top->addWidget(methods_, 1);
    runButton_ = new QPushButton(QStringLiteral("&Run"), this);
    runButton_->setObjectName(QStringLiteral("run"));
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancel"));
    top->addWidget(runButton_);
    top->addWidget(cancelButton_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v of %m methods"));

    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Crop"), QStringLiteral("Method"), QStringLiteral("Colors used"),
         QStringLiteral("Palette ms"), QStringLiteral("Remap ms"), QStringLiteral("PSNR dB"),
         QStringLiteral("Mean \u0394E00"), QStringLiteral("Perceived \u0394E"),
         QStringLiteral("GIF bytes"), QStringLiteral("BMP bytes"), QStringLiteral("PNG bytes"),
         QStringLiteral("Note")});
    table_->horizontalHeaderItem(kPerceivedColumn)
        ->setToolTip(QStringLiteral(
            "The colour difference a viewer sees (S-CIELAB): both pictures blurred as the eye "
            "blurs them at the viewing condition, then compared by CIEDE2000"));
    table_->horizontalHeaderItem(kCropColumn)
        ->setToolTip(QStringLiteral("The same part of every result, at 1:1 (the most detailed "
                                    "part or the smoothest gradient, as chosen below); sorts by "
                                    "list order"));
    table_->horizontalHeaderItem(kPaletteMsColumn)
        ->setToolTip(QStringLiteral(
            "Building the palette. With error diffusion (+floyd-steinberg) the refined palette "
            "is also adapted to the diffusion, which this time includes: it is several times "
            "that of the same palette without it"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setIconSize(QSize(kCrop, kCrop));
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kCrop + 6);
    // The lowest perceived difference first; rows without figures yet sort after the others.
    table_->horizontalHeader()->setSortIndicator(kPerceivedColumn, Qt::AscendingOrder);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kCropColumn, kCrop + 10);
    table_->setColumnWidth(kMethodColumn, 170);
    // Each figure column as wide as its title and the sort arrow beside it.
    const QFontMetrics metrics(table_->horizontalHeader()->font());
    for (int c = kColorsColumn; c <= kPngColumn; ++c)
        table_->setColumnWidth(
            c,
            std::max(72, metrics.horizontalAdvance(table_->horizontalHeaderItem(c)->text()) + 30));
    table_->setSortingEnabled(true);

    auto* bottom = new QHBoxLayout;
    original_ = new QLabel(this);
    original_->setObjectName(QStringLiteral("original"));
    original_->setFixedSize(kCrop + 2, kCrop + 2);
    original_->setFrameShape(QFrame::Box);
    original_->setAlignment(Qt::AlignCenter);
    original_->setToolTip(QStringLiteral("The loaded picture's part that the crops show"));
    auto* caption = new QLabel(QStringLiteral("Original\n(crop at 1:1)"), this);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cropKind_ = new QComboBox(this);
    cropKind_->setObjectName(QStringLiteral("cropKind"));
    cropKind_->addItem(QStringLiteral("Most detailed part"));
    cropKind_->addItem(QStringLiteral("Smoothest gradient"));
    cropKind_->setToolTip(
        QStringLiteral("Which part the crops show: the most detailed (texture, edges) or the "
                       "smoothest gradient (where banding shows first)"));
    auto* captionColumn = new QVBoxLayout;
    captionColumn->addWidget(caption);
    captionColumn->addWidget(cropKind_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showButton_ = new QPushButton(QStringLiteral("&Show in main window"), this);
    showButton_->setObjectName(QStringLiteral("show"));
    showButton_->setToolTip(
        QStringLiteral("Show the chosen result on the main canvas; its Save buttons then save it "
                       "(or double-click a row)"));
    bottom->addLayout(captionColumn);
    bottom->addWidget(original_);
    bottom->addSpacing(8);
    bottom->addWidget(status_, 1);
    bottom->addWidget(showButton_, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progress_);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(runButton_, &QPushButton::clicked, this, [this] { Run(); });
    connect(methods_, &QLineEdit::returnPressed, this, [this] { Run(); });
    connect(cancelButton_, &QPushButton::clicked, this, &CompareWindow::Cancel);
    connect(showButton_, &QPushButton::clicked, this, [this] { ShowSelected(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { ShowSelected(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &CompareWindow::UpdateButtons);
    connect(cropKind_, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowCrops(CropKind(index)); });
    UpdateButtons();
}

void CompareWindow::SetViewingPpd(int32_t ppd) {
    viewing_->setValue(ppd);
}

void CompareWindow::SetColors(int32_t colors) {
    colors_->setValue(colors);
}

QString CompareWindow::StatusText() const {
    return status_->text();
}

void CompareWindow::SetStatus(const QString& text) {
    status_->setText(text);
}

bool CompareWindow::Run() {
    const QString list = methods_->text().trimmed();
    if (list.isEmpty()) return Start(Compare::DefaultMethods(colors_->value()));
    Result<std::vector<Compare::Method>> parsed = Compare::ParseMethods(list, colors_->value());
    if (!parsed.ok()) {
        SetStatus(QStringLiteral("The list of methods cannot be used: ") +
                  ErrorText::Reason(parsed.status) + QLatin1Char('.'));
        return false;
    }
    return Start(std::move(parsed.value));
}

bool CompareWindow::Start(std::vector<Compare::Method> methods) {
    if (running_) {
        Cancel();
        Wait();
        running_ = false;
    }
    ++run_;  // whatever the last run still has queued is dropped from here on
    if (!workspace_.Original().hDIB()) {
        SetStatus(QStringLiteral("Load a picture in the main window first."));
        UpdateButtons();
        return false;
    }
    if (methods.empty()) {
        SetStatus(QStringLiteral("There is no method to compare."));
        UpdateButtons();
        return false;
    }
    // The run reads its own copy: the main window may load another picture meanwhile. A
    // picture with alpha is compared with it, as `palettelab compare` compares it.
    auto picture = std::make_shared<cDIB>();
    workspace_.Original().CloneTo(*picture);
    if (!picture->hDIB()) {
        SetStatus(QStringLiteral("There is not enough memory for a copy of the picture."));
        UpdateButtons();
        return false;
    }
    picture_ = picture;
    for (Compare::Method& m : methods) m.settings.viewingPpd = double(viewing_->value());

    const size_t n = methods.size();
    rows_.assign(n, {});
    arrived_.assign(n, false);
    crops_.assign(n, {});
    originalCrops_ = {};
    cleared_ = false;
    done_ = 0;
    table_->setSortingEnabled(false);
    table_->clearContents();
    table_->setRowCount(int(n));
    for (size_t i = 0; i < n; ++i) {
        rows_[i].method = methods[i].name;
        table_->setItem(int(i), kCropColumn, new NumberItem(double(i), QString()));
        auto* name = new QTableWidgetItem(methods[i].name);
        name->setData(kIndexRole, qulonglong(i));
        name->setToolTip(methods[i].name);
        table_->setItem(int(i), kMethodColumn, name);
        for (int c = kColorsColumn; c <= kPngColumn; ++c)
            table_->setItem(int(i), c, new NumberItem);
        table_->setItem(int(i), kNoteColumn, new QTableWidgetItem(QStringLiteral("waiting")));
    }
    table_->setSortingEnabled(true);
    table_->resizeColumnToContents(kMethodColumn);
    original_->clear();
    progress_->setRange(0, int(n));
    progress_->setValue(0);
    cancel_ = CancelToken::Create();
    running_ = true;
    setCursor(Qt::BusyCursor);  // busy, yet every control still answers
    SetStatus(QStringLiteral("Reducing the picture in %1 ways...").arg(n));
    UpdateButtons();

    const uint64_t run = run_;
    worker_ = std::thread([this, run, picture, token = cancel_, methods = std::move(methods)] {
        auto rows = std::make_shared<std::vector<Compare::Row>>();
        try {
            PixelView32 view{picture->lpBits(), ptrdiff_t(picture->BytesPerScanline()),
                             picture->Width(), picture->Height()};
            // A picture with alpha: the regions of the picture over black, as the ways without
            // alpha see it, whatever colour its clear pixels carry.
            cDIB flattened;
            if (picture->HasAlpha()) {
                picture->CloneTo(flattened);
                if (flattened.hDIB()) {
                    view.base = flattened.lpBits();
                    FlattenOverMatte(view, flattened.Backdrop());
                }
            }
            const Region regions[2] = {
                Clipped(MostDetailedRegion(view, kCrop, kCrop), *picture),
                Clipped(SmoothestGradientRegion(view, kCrop, kCrop), *picture)};
            const Crops original = {CropOf32(*picture, regions[0]), CropOf32(*picture, regions[1])};
            QMetaObject::invokeMethod(
                this, [this, run, original] { OnCrop(run, original); }, Qt::QueuedConnection);

            Compare::RunOptions options;
            options.jobs = 2;
            options.keepResults = true;
            options.cancel = token;
            options.rowStarted = [this, run](size_t index) {
                QMetaObject::invokeMethod(
                    this, [this, run, index] { OnStarted(run, index); }, Qt::QueuedConnection);
            };
            options.rowDone = [this, run, regions](size_t index, const Compare::Row& row) {
                // The crops are made here, off the window's thread.
                Crops crops;
                if (row.reduction)
                    crops = {CropOf8(*row.reduction, regions[0]),
                             CropOf8(*row.reduction, regions[1])};
                QMetaObject::invokeMethod(
                    this, [this, run, index, row, crops] { OnRow(run, index, row, crops); },
                    Qt::QueuedConnection);
            };
            *rows = Compare::Run(*picture, methods, options);
        } catch (const std::exception& e) {
            // A run that could not go on: the methods without a row say why.
            rows->assign(methods.size(), {});
            for (size_t i = 0; i < methods.size(); ++i) {
                (*rows)[i].method = methods[i].name;
                (*rows)[i].status = Status(ErrorCode::Internal, e.what());
            }
        }
        QMetaObject::invokeMethod(
            this, [this, run, rows] { OnFinished(run, *rows); }, Qt::QueuedConnection);
    });
    return true;
}

void CompareWindow::Cancel() {
    if (!running_) return;
    cancel_.Cancel();
    SetStatus(QStringLiteral("Cancelling..."));
    UpdateButtons();
}

void CompareWindow::Wait() {
    if (worker_.joinable()) worker_.join();
}

int CompareWindow::TableRowOf(size_t index) const {
    for (int r = 0; r < table_->rowCount(); ++r) {
        const QTableWidgetItem* name = table_->item(r, kMethodColumn);
        if (name && name->data(kIndexRole).toULongLong() == index) return r;
    }
    return -1;
}

void CompareWindow::OnCrop(uint64_t run, const Crops& original) {
    if (run != run_ || cleared_) return;
    originalCrops_ = original;
    original_->setPixmap(QPixmap::fromImage(originalCrops_[size_t(cropKind_->currentIndex())]));
}

void CompareWindow::OnStarted(uint64_t run, size_t index) {
    if (run != run_ || cleared_ || index >= rows_.size() || arrived_[index]) return;
    const int r = TableRowOf(index);
    if (r >= 0) table_->item(r, kNoteColumn)->setText(QStringLiteral("running"));
}

void CompareWindow::SetCropIcon(int tableRow, const QImage& crop) {
    if (crop.isNull()) return;
    // The same pixels when the row is selected: a tinted crop would misstate the colours.
    const QPixmap pixels = QPixmap::fromImage(crop);
    QIcon icon;
    icon.addPixmap(pixels, QIcon::Normal);
    icon.addPixmap(pixels, QIcon::Selected);
    table_->item(tableRow, kCropColumn)->setData(Qt::DecorationRole, icon);
}

void CompareWindow::ShowCrops(CropKind kind) {
    if (cropKind_->currentIndex() != int(kind)) {
        cropKind_->setCurrentIndex(int(kind));  // comes back here through the signal
        return;
    }
    original_->setPixmap(QPixmap::fromImage(originalCrops_[size_t(kind)]));
    table_->setSortingEnabled(false);
    for (size_t i = 0; i < crops_.size(); ++i)
        if (const int r = TableRowOf(i); r >= 0) SetCropIcon(r, crops_[i][size_t(kind)]);
    table_->setSortingEnabled(true);
}

void CompareWindow::PictureChanged() {
    // A run on the old picture stops after the methods in flight; what it still sends is
    // dropped, and its end only frees the window for the next run.
    if (running_) {
        cancel_.Cancel();
        cleared_ = true;
    }
    rows_.clear();
    arrived_.clear();
    crops_.clear();
    originalCrops_ = {};
    picture_.reset();
    table_->setRowCount(0);
    original_->clear();
    progress_->setRange(0, 1);
    progress_->setValue(0);
    SetStatus(QStringLiteral("Another picture is loaded: press Run to compare it."));
    UpdateButtons();
}

void CompareWindow::OnRow(uint64_t run, size_t index, const Compare::Row& row, const Crops& crops) {
    if (run != run_ || cleared_ || index >= rows_.size()) return;
    crops_[index] = crops;
    FillRow(index, row, &crops);
    if (!arrived_[index]) ++done_;
    arrived_[index] = true;
    progress_->setValue(int(std::min(done_, rows_.size())));
    emit rowArrived(int(index));
}

void CompareWindow::FillRow(size_t index, const Compare::Row& row, const Crops* crops) {
    rows_[index] = row;
    const int r = TableRowOf(index);
    if (r < 0) return;
    // Filled with sorting off, or the row would move between two of its cells.
    table_->setSortingEnabled(false);
    if (crops) SetCropIcon(r, (*crops)[size_t(cropKind_->currentIndex())]);
    auto number = [&](int column, double value, const QString& text) {
        static_cast<NumberItem*>(table_->item(r, column))->Set(value, text);
    };
    QTableWidgetItem* note = table_->item(r, kNoteColumn);
    if (row.status.ok()) {
        number(kColorsColumn, row.colorsUsed, QString::number(row.colorsUsed));
        number(kPaletteMsColumn, row.paletteMs, Fixed(row.paletteMs, 1));
        number(kRemapMsColumn, row.remapMs, Fixed(row.remapMs, 1));
        number(kPsnrColumn, row.quality.psnr, Fixed(row.quality.psnr, 2));
        number(kDeltaEColumn, row.quality.meanDeltaE00, Fixed(row.quality.meanDeltaE00, 3));
        number(kPerceivedColumn, row.quality.perceivedDeltaE,
               Fixed(row.quality.perceivedDeltaE, 3));
        number(kGifColumn, double(row.gifBytes),
               row.gifBytes < 0 ? QString::fromLatin1(Compare::kTooLargeForGif)
                                : Grouped(row.gifBytes));
        number(kBmpColumn, double(row.bmpBytes), Grouped(row.bmpBytes));
        number(kPngColumn, double(row.pngBytes), Grouped(row.pngBytes));
        note->setText(QString());
        note->setToolTip(QString());
    } else {
        const QString why = ErrorText::Reason(row.status);
        note->setText(why);
        note->setToolTip(why);
        if (row.status.code() != ErrorCode::Cancelled) note->setForeground(QColor(160, 0, 0));
    }
    table_->setSortingEnabled(true);
    UpdateButtons();
}

void CompareWindow::OnFinished(uint64_t run, const std::vector<Compare::Row>& rows) {
    if (run != run_) return;
    Wait();  // the worker posted this as its last act
    running_ = false;
    unsetCursor();
    if (cleared_) {  // the run of a picture no longer loaded: nothing of it to show
        UpdateButtons();
        emit runFinished();
        return;
    }
    size_t ok = 0, failed = 0, cancelled = 0;
    for (size_t i = 0; i < rows.size() && i < rows_.size(); ++i) {
        // Rows that arrived already keep their crop; the rest (never started) say why here.
        if (!arrived_[i]) FillRow(i, rows[i], nullptr);
        const Status& s = rows_[i].status;
        if (s.ok())
            ++ok;
        else if (s.code() == ErrorCode::Cancelled)
            ++cancelled;
        else
            ++failed;
    }
    // The methods that finished, whether or not they gave a result: after Cancel, fewer than all.
    progress_->setValue(int(ok + failed));
    QString text =
        cancelled
            ? QStringLiteral("Cancelled: %1 of %2 methods done.").arg(ok + failed).arg(rows_.size())
            : QStringLiteral("Done: %1 methods compared.").arg(rows_.size());
    if (failed) text += QStringLiteral(" %1 gave no result: see the Note column.").arg(failed);
    text += QStringLiteral(" Click a column's title to sort; double-click a row to show it.");
    SetStatus(text);
    UpdateButtons();
    emit runFinished();
}

bool CompareWindow::ShowSelected() {
    const QList<QTableWidgetItem*> chosen = table_->selectedItems();
    int r = chosen.isEmpty() ? -1 : chosen.first()->row();
    const QTableWidgetItem* name = r >= 0 ? table_->item(r, kMethodColumn) : nullptr;
    const size_t index = name ? size_t(name->data(kIndexRole).toULongLong()) : rows_.size();
    if (index >= rows_.size() || !rows_[index].reduction) {
        SetStatus(QStringLiteral("Choose a row with a result to show."));
        return false;
    }
    if (!picture_ || !SamePicture(*picture_, workspace_.Original())) {
        SetStatus(
            QStringLiteral("The main window holds another picture now: press Run to compare it."));
        return false;
    }
    if (!show_ || !show_(*rows_[index].reduction)) {
        SetStatus(QStringLiteral("%1 could not be shown.").arg(rows_[index].method));
        return false;
    }
    SetStatus(QStringLiteral("%1 is on the main canvas; its Save buttons save it.")
                  .arg(rows_[index].method));
    emit rowShown(rows_[index].method, rows_[index].paletteMs, rows_[index].remapMs);
    return true;
}

void CompareWindow::UpdateButtons() {
    runButton_->setEnabled(!running_ || cancel_.Cancelled());
    cancelButton_->setEnabled(running_ && !cancel_.Cancelled());
    const QList<QTableWidgetItem*> chosen = table_->selectedItems();
    bool has = false;
    if (!chosen.isEmpty()) {
        const QTableWidgetItem* name = table_->item(chosen.first()->row(), kMethodColumn);
        const size_t index = name ? size_t(name->data(kIndexRole).toULongLong()) : rows_.size();
        has = index < rows_.size() && rows_[index].reduction;
    }
    showButton_->setEnabled(has);
}

void CompareWindow::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        PlaceBesideTheMainWindow();
    }
    QWidget::showEvent(event);
}

// To the right of the main window, so that its canvas stays in view; moved left, over it, only as
// far as the screen needs.
void CompareWindow::PlaceBesideTheMainWindow() {
    const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = main ? main->screen() : nullptr;
    if (!main || !screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = main->frameGeometry();
    QRect place(frame.right() + 8, frame.top(), width(), height());
    if (place.right() > area.right()) place.moveRight(area.right());
    if (place.left() < area.left()) place.moveLeft(area.left());
    if (place.bottom() > area.bottom()) place.moveBottom(area.bottom());
    if (place.top() < area.top()) place.moveTop(area.top());
    // Not shown yet, this window has no frame of its own to place: the main window's margins
    // stand in for it (a title bar's height when those are not known yet either), so that its
    // title bar stays on the screen too.
    QPoint margins = main->geometry().topLeft() - frame.topLeft();
    if (margins.y() <= 0) margins.setY(style()->pixelMetric(QStyle::PM_TitleBarHeight));
    move(place.topLeft() + margins);
}

void CompareWindow::closeEvent(QCloseEvent* event) {
    // The token stops the methods in flight within moments (their stages look at it between
    // bands of rows) and the others are not started; the worker reads this window, so it is
    // joined before the window goes.
    if (running_) {
        Cancel();
        setCursor(Qt::WaitCursor);
        Wait();
        unsetCursor();
    }
    QWidget::closeEvent(event);
}
