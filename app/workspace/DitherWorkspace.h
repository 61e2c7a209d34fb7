#pragma once
// The model behind the main window: the loaded picture (source surface), the 8-bpp result, the
// palette and the last file path, and the Dither command that builds a palette, remaps and
// times both stages. Dither is the core's two stages (reduce/Stages.h) on the classic settings
// the window offers, the same path every front end takes. It reads a settings record that mirrors
// the window's controls and writes label texts, enabled states and message requests, so tests drive
// it without a window.

#include <QString>
#include <cstdint>
#include <vector>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "reduce/Palette.h"

struct Reduction;

// The values of the window's controls that the Dither command reads.
struct DitherSettings {
    bool optimal = false;                // "Optimal" selected (else "Halftone")
    int32_t halftoneLevelsPosition = 4;  // list position 0..4: 2..6 levels per channel
    QString colorsText = "256";          // the colours box
    bool weightChannels = false;
    bool orderedDither = false;
    bool preserveExactColors = false;
};

// What the workspace needs of the canvas.
class CanvasLink {
  public:
    virtual ~CanvasLink() = default;
    virtual cDIB& DIB() = 0;
    virtual void Resize() = 0;
    virtual void Repaint() = 0;
    // Whether the surface's fourth bytes are straight alpha, to be shown over a checkerboard;
    // a canvas that shows none ignores it.
    virtual void ShowAlpha(bool) {}
};

// What the workspace asks of the window while a command runs.
class WorkspaceView {
  public:
    virtual ~WorkspaceView() = default;
    virtual void SetBusy(bool busy) = 0;
    // A modal warning with one OK button; returns when closed.
    virtual void ShowWarning(const QString& text) = 0;
    // Focus to the colours box with its whole text selected.
    virtual void FocusColorsSelectAll() = 0;
};

class DitherWorkspace {
  public:
    // The colours box's limits are the Optimal palette's (kMinOptimalColors..kMaxColors of
    // reduce/Stages.h).
    static inline const QString kInvalidColors =
        QStringLiteral("Enter a valid number of colors [8-256]");

    // Takes the picture that just landed in the canvas's surface. With keepShown false the
    // source takes the canvas's memory instead of a copy and the canvas is left empty, so
    // Dither draws nothing there: for callers that show nothing (a 24-megapixel picture is
    // 96 MB less to copy, and to fault in).
    // A picture with alpha (the surface's HasAlpha) is shown as it is, over the canvas's
    // checkerboard; the source is that picture laid over black, the bytes every picture was
    // read as before alpha was kept, which Dither reduces as ever; AlphaSource keeps it as it is
    // when some pixel is not opaque.
    void AfterLoadSetup(CanvasLink& canvas, bool keepShown = true);
    // The Dither command. False when it stopped at the colour-count message (nothing changed).
    bool Dither(const DitherSettings& settings, CanvasLink& canvas, WorkspaceView& view);
    // Shows a reduction made elsewhere (a row of the Compare window) as if Dither had made it: its
    // result and palette are copied in (the saves may compact them in place, and the reduction
    // stays its owner's), drawn on the canvas, its times go to the labels and saving is enabled.
    // One that kept the picture's alpha (its alphaEntries) keeps it here too (ResultAlpha), and
    // the canvas shows it over the checkerboard.
    // False, with nothing changed, when it is not an 8-bpp result of the loaded picture's size
    // (and with saving disabled when the copy cannot be made).
    bool ShowReduction(const Reduction& reduction, CanvasLink& canvas, WorkspaceView& view);
    // Shrinks a surface in place to fit the box, keeping its aspect ratio (never a side of 0).
    static void ShrinkToFit(cDIB& surface, int32_t boxWidth, int32_t boxHeight);
    // Makes `copy` what CloneTo followed by ShrinkToFit would make of `surface`, byte for byte,
    // without the full-size clone in between.
    static void ShrunkCopy(const cDIB& surface, cDIB& copy, int32_t boxWidth, int32_t boxHeight);
    // The colour-count test of the colours box (whole text numeric, leading value 8..256).
    static bool ValidColorCount(const QString& text);

    cDIB& Source() { return source_; }
    cDIB& Result() { return result_; }
    cPal8bpp& Palette() { return palette_; }
    const cDIB& Source() const { return source_; }
    const cDIB& Result() const { return result_; }
    const cPal8bpp& Palette() const { return palette_; }
    // The palette of the result shown as a value (with its remap tables), for reuse.
    const ::Palette& Colors() const { return colors_; }
    // The loaded picture with its straight alpha, when it has some pixel that is not opaque;
    // empty otherwise. Original: that picture, else the source.
    const cDIB& AlphaSource() const { return alphaSource_; }
    const cDIB& Original() const { return alphaSource_.hDIB() ? alphaSource_ : source_; }
    // The result's entries with their alpha when the result shown kept the picture's alpha
    // (Palette() then holds them laid over black); empty otherwise.
    const std::vector<RgbQuad>& ResultAlpha() const { return resultAlpha_; }

    QString lastFilePath;
    // Outputs the window shows.
    QString paletteExtractionTimeText = QStringLiteral("Palette extraction time:");
    QString remapTimeText = QStringLiteral("Remap time:");
    bool ditherEnabled = false;
    bool saveEnabled = false;
    // The GIF save option that keeps the bytes of the way that made the result shown: one LZW
    // run for the classic paths (the window's Dither, or a reduction of those settings),
    // segments for the others (SaveCommands::GifOptions::segmented).
    bool gifSegmented = false;
    // Elapsed times of the last completed Dither, in milliseconds.
    uint32_t lastExtractionMs = 0, lastRemapMs = 0;

  private:
    cDIB source_, result_, alphaSource_;
    std::vector<RgbQuad> resultAlpha_;
    cPal8bpp palette_;
    ::Palette colors_;
};
