// The window's Dither command and Reduce make the same bytes for every classic setting, so the
// command line, Compare and the batch (which call Reduce) agree with the window.
#include <gtest/gtest.h>

#include <random>

#include "app/workspace/DitherWorkspace.h"
#include "reduce/Reduction.h"

namespace {

// Supplies the picture from a plain member; with no window behind it, resizing and repainting have
// nothing to do.
class Canvas final : public CanvasLink {
  public:
    cDIB& DIB() override { return dib; }
    void Resize() override {}
    void Repaint() override {}
    cDIB dib;
};

// Warnings are dropped here, so a refused setting shows only in the return value of Dither.
class View final : public WorkspaceView {
  public:
    void SetBusy(bool) override {}
    void ShowWarning(const QString&) override {}
    void FocusColorsSelectAll() override {}
};

TEST(ReduceMatchesWorkspace, ClassicSettingsGiveTheWindowsBytes) {
    Canvas canvas;
    ASSERT_TRUE(canvas.dib.Create(333, 211, 32));
    // The fixed seed gives the same picture on every run.
    std::mt19937 rng(7);
    for (int32_t y = 0; y < 211; ++y)
        for (int32_t x = 0; x < 333; ++x) {
            uint8_t* p = canvas.dib.lpBits() + y * canvas.dib.BytesPerScanline() + 4 * x;
            // The sum may pass 255 and wrap: at x = 332 the ramp gives 254, and noise of 8 makes
            // 262, stored as 6.
            p[0] = uint8_t(x * 255 / 333 + rng() % 9);
            p[1] = uint8_t(y + rng() % 40);
            p[2] = uint8_t((x ^ y) & 0xF0);
        }
    // One workspace serves all 48 combinations, so anything a run leaves behind that alters the
    // next shows up as a difference from Reduce.
    DitherWorkspace ws;
    ws.AfterLoadSetup(canvas);
    View view;
    for (bool optimal : {false, true})
        for (int32_t step : {0, 3, 4})
            for (bool weight : {false, true})
                for (bool ordered : {false, true})
                    for (bool preserve : {false, true}) {
                        DitherSettings d;
                        d.optimal = optimal;
                        d.halftoneLevelsPosition = step;
                        // Steps 0, 3 and 4 give 8, 194 and 256 colours.
                        const int32_t colors = 8 + step * 62;
                        d.colorsText = QString::number(colors);
                        d.weightChannels = weight;
                        d.orderedDither = ordered;
                        d.preserveExactColors = preserve;
                        ASSERT_TRUE(ws.Dither(d, canvas, view));

                        ReductionSettings s;
                        s.palette = optimal ? PaletteMethod::Optimal : PaletteMethod::Halftone;
                        // The window's setting is a list position counted from 0, while Reduce
                        // takes the level count: position 3 means 5 levels.
                        s.halftoneLevels = step + 2;
                        s.colors = colors;
                        s.weightChannels = weight;
                        s.dither = ordered ? DitherMethod::Ordered : DitherMethod::None;
                        s.preserveExactColors = preserve;
                        // Reads the workspace's source after Dither has run, so the comparison
                        // also relies on Dither leaving that source unchanged.
                        Result<Reduction> r = Reduce(ws.Source(), s);
                        ASSERT_TRUE(r.ok()) << r.status.message();
                        const cDIB& a = ws.Result();
                        const cDIB& b = *r.value.result;
                        // The message runs the five settings together, with bools as words:
                        // true3falsetruefalse is optimal, step 3, unweighted, ordered, not
                        // preserving.
                        ASSERT_EQ(std::vector<uint8_t>(a.lpBits(), a.lpBits() + a.Size()),
                                  std::vector<uint8_t>(b.lpBits(), b.lpBits() + b.Size()))
                            << optimal << step << weight << ordered << preserve;
                        ASSERT_EQ(ws.Palette().Entries(), r.value.palette->Entries());
                        // Compares all 1024 table bytes, so entries beyond the count in use must
                        // match as well.
                        ASSERT_EQ(std::vector<uint8_t>(ws.Palette().lpPalette(),
                                                       ws.Palette().lpPalette() + 1024),
                                  std::vector<uint8_t>(r.value.palette->lpPalette(),
                                                       r.value.palette->lpPalette() + 1024));
                    }
}

}  // namespace
