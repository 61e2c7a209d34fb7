#include "app/workspace/DitherWorkspace.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "app/HostServices.h"
#include "imaging/AlphaPicture.h"
#include "reduce/Reduction.h"
#include "reduce/Stages.h"

namespace {

// The busy pointer for the length of a command, restored on every way out (an early return,
// an exception) unless the command restores it earlier itself.
class BusyScope {
  public:
    explicit BusyScope(WorkspaceView& view) : view_(view) { view_.SetBusy(true); }
    ~BusyScope() { Release(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    void Release() {
        if (!on_) return;
        on_ = false;
        view_.SetBusy(false);
    }

  private:
    WorkspaceView& view_;
    bool on_ = true;
};

PixelView32 ViewOf(const cDIB& d) {
    return {d.lpBits(), d.BytesPerScanline(), d.Width(), d.Height()};
}

}  // namespace

void DitherWorkspace::AfterLoadSetup(CanvasLink& canvas, bool keepShown) {
    cDIB& picture = canvas.DIB();
    const bool alpha = picture.HasAlpha();
    const bool clear = alpha && !SpreadOfAlpha(ViewOf(picture)).opaque();
    canvas.ShowAlpha(clear);
    canvas.Resize();
    canvas.Repaint();
    resultAlpha_.clear();
    alphaSource_.Destroy();
    if (clear) picture.CloneTo(alphaSource_);
    if (keepShown)
        picture.CloneTo(source_);
    else
        picture.MoveTo(source_);
    if (alpha && source_.hDIB()) {
        FlattenOverMatte(ViewOf(source_), source_.Backdrop());
        source_.SetHasAlpha(false);
    }
    // A result that cannot be created stays empty; the remap then leaves it alone.
    (void)result_.Create(source_.Width(), source_.Height(), 8);
    ditherEnabled = true;
    saveEnabled = false;
}

bool DitherWorkspace::ValidColorCount(const QString& text) {
    if (!HostServices::IsNumeric(text)) return false;
    // The leading value is compared as it reads, fractions included: 7.9 fails, 256.5 fails.
    const double value = HostServices::LeadingValue(text);
    return value >= double(kMinOptimalColors) && value <= double(kMaxColors);
}

void DitherWorkspace::ShrinkToFit(cDIB& surface, int32_t boxWidth, int32_t boxHeight) {
    if (!surface.hDIB()) return;
    int32_t bfW = 0, bfH = 0;
    FittedSize(surface, boxWidth, boxHeight, bfW, bfH);
    surface.Resize(bfW, bfH, true);
}

void DitherWorkspace::ShrunkCopy(const cDIB& surface, cDIB& copy, int32_t boxWidth,
                                 int32_t boxHeight) {
    if (&copy == &surface) return ShrinkToFit(copy, boxWidth, boxHeight);
    ::ShrunkCopy(surface, copy, boxWidth, boxHeight);
}

bool DitherWorkspace::ShowReduction(const Reduction& reduction, CanvasLink& canvas,
                                    WorkspaceView& view) {
    const cDIB* made = reduction.result.get();
    const cPal8bpp* palette = reduction.palette.get();
    if (!made || !palette || !palette->lpPalette() || made->bpp() != 8 || !source_.hDIB() ||
        made->Width() != source_.Width() || made->Height() != source_.Height())
        return false;
    BusyScope busy(view);
    made->CloneTo(result_);
    if (!result_.hDIB()) {  // no memory for the copy: the old result is gone with it
        saveEnabled = false;
        return false;
    }
    palette_.Initialize(palette->Entries());
    for (int32_t i = 0; i < 256; ++i) {
        palette_.rgbR(uint8_t(i), palette->rgbR(uint8_t(i)));
        palette_.rgbG(uint8_t(i), palette->rgbG(uint8_t(i)));
        palette_.rgbB(uint8_t(i), palette->rgbB(uint8_t(i)));
    }
    colors_ = reduction.colors;
    gifSegmented = !IsClassicPath(reduction.settings);
    resultAlpha_ = reduction.alphaEntries;

    // Whole milliseconds, as the command line prints the same reduction's times.
    lastExtractionMs = uint32_t(std::max(0.0, reduction.paletteMs));
    lastRemapMs = uint32_t(std::max(0.0, reduction.remapMs));
    paletteExtractionTimeText =
        QStringLiteral("Palette extraction time: ") + HostServices::FormatMs(lastExtractionMs);
    remapTimeText = QStringLiteral("Remap time: ") + HostServices::FormatMs(lastRemapMs);

    cDIB& shown = canvas.DIB();
    if (!resultAlpha_.empty() && shown.bpp() == 32 && shown.Width() == result_.Width() &&
        shown.Height() == result_.Height()) {
        // The entries with their alpha, pixel for pixel (the canvas's surface is the picture's
        // size): the canvas lays them over its checkerboard.
        RgbQuad table[256] = {};
        std::copy_n(resultAlpha_.begin(), std::min<size_t>(256, resultAlpha_.size()), table);
        for (int32_t y = 0; y < result_.Height(); ++y) {
            const uint8_t* from = result_.lpBits() + ptrdiff_t(y) * result_.BytesPerScanline();
            auto* to = reinterpret_cast<RgbQuad*>(shown.lpBits() +
                                                  ptrdiff_t(y) * shown.BytesPerScanline());
            for (int32_t x = 0; x < result_.Width(); ++x) to[x] = table[from[x]];
        }
        canvas.ShowAlpha(true);
    } else {
        canvas.ShowAlpha(false);
        if (DrawContext* dc = shown.hDIBDC())
            (void)result_.Stretch(*dc, 0, 0, shown.Width(), shown.Height(), 0, 0, 0, 0, SRCCOPY);
    }
    canvas.Repaint();
    saveEnabled = true;
    return true;
}

bool DitherWorkspace::Dither(const DitherSettings& settings, CanvasLink& canvas,
                             WorkspaceView& view) {
    BusyScope busy(view);
    const uint32_t t0 = HostServices::timeGetTime();

    // The list offers positions 0..4 (2..6 levels); anything else is taken as its nearest.
    const int32_t position = std::clamp(settings.halftoneLevelsPosition, int32_t(0), int32_t(4));
    PaletteSettings wanted;
    if (settings.optimal) {
        const std::optional<int32_t> count = ValidColorCount(settings.colorsText)
                                                 ? HostServices::ToInt32(settings.colorsText)
                                                 : std::nullopt;
        if (!count) {
            busy.Release();
            view.ShowWarning(kInvalidColors);
            view.FocusColorsSelectAll();
            return false;
        }
        wanted.method = PaletteMethod::Optimal;
        // An accepted text rounds into 8..256 already; the clamp only keeps a locale's reading
        // of a longer text inside the table.
        wanted.colors = std::clamp(*count, kMinOptimalColors, kMaxColors);
        wanted.weightChannels = settings.weightChannels;
    } else {
        wanted.method = PaletteMethod::Halftone;
        wanted.halftoneLevels = position + 2;
    }
    // Without a picture there is nothing to extract from: the palette stays as it was.
    if (::Result<::Palette> built = BuildPalette(source_, wanted); built.ok()) {
        colors_ = std::move(built.value);
        colors_.WriteTo(palette_);
    }

    const uint32_t t1 = HostServices::timeGetTime();
    lastExtractionMs = t1 - t0;  // unsigned: a clock wrap in between still gives the difference
    paletteExtractionTimeText =
        QStringLiteral("Palette extraction time: ") + HostServices::FormatMs(lastExtractionMs);

    const uint32_t t2 = HostServices::timeGetTime();
    // The result carries the palette's whole table; its pixels are left alone when it could
    // not be made at the picture's size.
    const std::array<RgbQuad, 256> table = colors_.Table();
    result_.SetPalette(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(table.data()), sizeof table));
    RemapSettings remap;
    remap.dither = settings.orderedDither ? DitherMethod::Ordered : DitherMethod::None;
    remap.preserveExactColors = settings.preserveExactColors;
    const PixelView32 from{source_.lpBits(), source_.BytesPerScanline(), source_.Width(),
                           source_.Height()};
    const PixelView8 into{result_.lpBits(), result_.BytesPerScanline(), result_.Width(),
                          result_.Height()};
    (void)Remap(from, colors_, remap, into);
    gifSegmented = false;
    const uint32_t t3 = HostServices::timeGetTime();
    lastRemapMs = t3 - t2;
    remapTimeText = QStringLiteral("Remap time: ") + HostServices::FormatMs(lastRemapMs);

    // The classic result is opaque, whatever the picture was.
    resultAlpha_.clear();
    canvas.ShowAlpha(false);
    cDIB& shown = canvas.DIB();
    if (DrawContext* dc = shown.hDIBDC())
        (void)result_.Stretch(*dc, 0, 0, shown.Width(), shown.Height(), 0, 0, 0, 0, SRCCOPY);
    canvas.Repaint();

    saveEnabled = true;
    busy.Release();
    return true;
}
