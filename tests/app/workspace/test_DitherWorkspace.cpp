/*
 * Tests DitherWorkspace through a fake canvas and a fake view that log their calls in order. A
 * picture is put into the canvas, AfterLoadSetup makes it the workspace's source, and Dither
 * builds a palette and an 8-bit result from that source and draws it on the canvas; ShowReduction
 * puts a result made elsewhere in the same place. Expected optimal palettes and remapped pixels
 * are computed directly with cPal8bpp and mRemap8bpp. Loading switches saving off until a new
 * result is there.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <cstring>
#include <vector>

#include "app/workspace/DitherWorkspace.h"
#include "reduce/Reduction.h"
#include "remap/mRemap8bpp.h"

namespace {

// Holds a real picture that the workspace reads and draws on, while Resize and Repaint are only
// logged. Tests fill dib before a load and inspect it after a Dither.
class FakeCanvas : public CanvasLink {
  public:
    cDIB& DIB() override { return dib; }
    void Resize() override { calls << "Resize"; }
    void Repaint() override { calls << "Repaint"; }
    cDIB dib;
    QStringList calls;
};

// Logs busy states, warnings and focus requests in one list, so a test can check their order
// across the three methods.
class FakeView : public WorkspaceView {
  public:
    void SetBusy(bool busy) override { calls << (busy ? "busy" : "idle"); }
    void ShowWarning(const QString& text) override { calls << "warn:" + text; }
    void FocusColorsSelectAll() override { calls << "focus"; }
    QStringList calls;
};

// A 16 x 16 picture of 256 colours in 256 distinct cells of the tree: reds 2..255 (0 and 1
// would share a cell) and two greens, so 255 and 256 colours give different palettes, as do
// 8 and 9.
void FillManyCells(cDIB& dib) {
    ASSERT_TRUE(dib.Create(16, 16, 32));
    uint8_t* p = dib.lpBits();
    // Rows of 32-bit pixels have no fill bytes, so one pointer runs through all 16 rows. i = 253
    // gives red 255; 254 and 255 become the two greens.
    for (int i = 0; i < 256; ++i, p += 4) {
        p[0] = 0;
        p[1] = i < 254 ? 0 : uint8_t(i - 252);  // greens 2 and 3
        p[2] = i < 254 ? uint8_t(i + 2) : 0;
    }
}

// The values are cut to a byte and so wrap in larger pictures: x = 37, y = 0 gives blue 259,
// stored as 3. The fourth byte of a pixel is not written.
void FillRamp(cDIB& dib, int32_t w, int32_t h) {
    ASSERT_TRUE(dib.Create(w, h, 32));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = dib.lpBits() + (y * w + x) * 4;
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 9);
            p[2] = uint8_t(x * 3 + y * 5);
        }
}

// The entry count is appended in two bytes, since 256 does not fit in one (it becomes 0, 1).
// Palettes with equal tables but different counts therefore compare unequal. A palette without a
// table gives an empty vector.
std::vector<uint8_t> PaletteBytes(const cPal8bpp& pal) {
    if (!pal.lpPalette()) return {};
    std::vector<uint8_t> out(pal.lpPalette(), pal.lpPalette() + 1024);
    out.push_back(uint8_t(pal.Entries()));
    out.push_back(uint8_t(pal.Entries() >> 8));
    return out;
}

// Returns a copy, so a snapshot taken before a command stays as it was when the workspace rewrites
// its buffers.
std::vector<uint8_t> Pixels(const cDIB& dib) {
    return std::vector<uint8_t>(dib.lpBits(), dib.lpBits() + dib.Size());
}

// The palette the Dither command should build from a small picture with n colours.
std::vector<uint8_t> DirectOptimal(const cDIB& picture, int32_t n, bool weighted) {
    // The depth of 8 and the three channel factors have to agree with what Dither passes on;
    // change them there and the tests that compare palettes with this one fail.
    cPal8bpp pal;
    if (weighted)
        pal.CreateOptimal(picture, n, 8, 0.36f, 0.436f, 0.341f);
    else
        pal.CreateOptimal(picture, n, 8);
    return PaletteBytes(pal);
}

struct Workspace : ::testing::Test {
    FakeCanvas canvas;
    FakeView view;
    DitherWorkspace ws;
    DitherSettings settings;
    // Takes a plain function pointer, so a lambda passed here cannot capture and has to carry its
    // picture size itself.
    void Load(void (*fill)(cDIB&)) {
        fill(canvas.dib);
        ws.AfterLoadSetup(canvas);
    }
};

TEST_F(Workspace, AfterLoadSetupTakesThePicture) {
    FillRamp(canvas.dib, 7, 5);
    // Gives the palette a known content of 8 entries, so that the check below can tell whether the
    // load touched it.
    ws.Palette().CreateHalftone(0);
    ws.AfterLoadSetup(canvas);
    EXPECT_EQ(canvas.calls, QStringList({"Resize", "Repaint"}));
    EXPECT_EQ(ws.Source().bpp(), 32);
    EXPECT_EQ(Pixels(ws.Source()), Pixels(canvas.dib));
    EXPECT_EQ(ws.Result().bpp(), 8);
    EXPECT_EQ(ws.Result().Width(), 7);
    EXPECT_EQ(ws.Result().Height(), 5);
    EXPECT_EQ(Pixels(ws.Result()), std::vector<uint8_t>(size_t(ws.Result().Size()), 0));
    EXPECT_EQ(ws.Palette().Entries(), 8);  // kept until the next Dither
    EXPECT_TRUE(ws.ditherEnabled);
    EXPECT_FALSE(ws.saveEnabled);
}

// The command line shows nothing: its source takes the canvas's memory, and every Dither gives
// the palette and result of the copying set-up.
TEST_F(Workspace, AfterLoadSetupWithoutShowingTakesTheMemory) {
    for (const bool optimal : {false, true}) {
        FakeCanvas shownCanvas, emptyCanvas;
        FillRamp(shownCanvas.dib, 37, 23);
        FillRamp(emptyCanvas.dib, 37, 23);
        // Noted before the load: finding the same address in Source() shows that the buffer
        // changed hands instead of being copied, which leaves the canvas without a picture.
        const uint8_t* memory = emptyCanvas.dib.lpBits();
        DitherWorkspace shown, taken;
        shown.AfterLoadSetup(shownCanvas);
        taken.AfterLoadSetup(emptyCanvas, false);
        EXPECT_EQ(emptyCanvas.calls, QStringList({"Resize", "Repaint"}));
        EXPECT_EQ(taken.Source().lpBits(), memory);
        EXPECT_EQ(emptyCanvas.dib.hDIB(), nullptr);
        EXPECT_EQ(Pixels(taken.Source()), Pixels(shown.Source()));
        EXPECT_EQ(taken.Result().Width(), 37);
        EXPECT_EQ(taken.Result().Height(), 23);

        settings.optimal = optimal;
        settings.orderedDither = true;
        settings.colorsText = "16";
        ASSERT_TRUE(shown.Dither(settings, shownCanvas, view));
        ASSERT_TRUE(taken.Dither(settings, emptyCanvas, view));
        EXPECT_EQ(PaletteBytes(taken.Palette()), PaletteBytes(shown.Palette()));
        EXPECT_EQ(Pixels(taken.Result()), Pixels(shown.Result()));
        EXPECT_EQ(emptyCanvas.dib.hDIB(), nullptr);  // nothing drawn, nothing made
        EXPECT_TRUE(taken.saveEnabled);
    }
}

TEST_F(Workspace, ColourCountTexts) {
    struct Case {
        const char* text;
        int32_t count;  // 0: rejected
    };
    // The range applies to the value before rounding. 7.9 and 256.5 would round to 8 and 256 but
    // are rejected; 8.5 and 255.5 lie within the range and then round to the even neighbours 8 and
    // 256.
    const Case cases[] = {{"256", 256}, {"8", 8},   {"8.5", 8},   {"255.5", 256}, {" 100 ", 100},
                          {"257", 0},   {"7", 0},   {"0", 0},     {"-8", 0},      {"", 0},
                          {"abc", 0},   {"7.9", 0}, {"256.5", 0}, {"12a", 0}};
    Load(FillManyCells);
    // The neighbouring counts give different palettes on this picture, so equality below
    // shows which count was used.
    ASSERT_NE(DirectOptimal(ws.Source(), 8, false), DirectOptimal(ws.Source(), 9, false));
    ASSERT_NE(DirectOptimal(ws.Source(), 255, false), DirectOptimal(ws.Source(), 256, false));
    settings.optimal = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Start every case from a known dithered state with distinct labels.
        settings.colorsText = "16";
        ASSERT_TRUE(ws.Dither(settings, canvas, view));
        // Two Dithers can take the same number of milliseconds, so real times could not prove that
        // a rejected count leaves the labels alone; these markers can.
        ws.paletteExtractionTimeText = "before 1";
        ws.remapTimeText = "before 2";
        const std::vector<uint8_t> palette = PaletteBytes(ws.Palette());
        const std::vector<uint8_t> result = Pixels(ws.Result());
        const std::vector<uint8_t> shown = Pixels(canvas.dib);
        view.calls.clear();

        settings.colorsText = c.text;
        const bool done = ws.Dither(settings, canvas, view);
        EXPECT_EQ(done, c.count != 0);
        if (c.count) {
            EXPECT_EQ(view.calls, QStringList({"busy", "idle"}));
            EXPECT_EQ(PaletteBytes(ws.Palette()), DirectOptimal(ws.Source(), c.count, false));
        } else {
            // The busy state ends before the warning appears, and the focus moves to the text only
            // after it. Everything from the earlier Dither must survive, and saving stays enabled
            // because that result is still there.
            EXPECT_EQ(view.calls,
                      QStringList({"busy", "idle", "warn:Enter a valid number of colors [8-256]",
                                   "focus"}));
            EXPECT_EQ(PaletteBytes(ws.Palette()), palette);
            EXPECT_EQ(Pixels(ws.Result()), result);
            EXPECT_EQ(Pixels(canvas.dib), shown);
            EXPECT_EQ(ws.paletteExtractionTimeText, "before 1");
            EXPECT_EQ(ws.remapTimeText, "before 2");
            EXPECT_TRUE(ws.saveEnabled);
        }
    }
}

TEST_F(Workspace, WeightsReachTheExtraction) {
    Load(FillManyCells);
    settings.optimal = true;
    settings.colorsText = "40";
    // One workspace serves both passes, so nothing of the weighted palette may linger in the
    // unweighted one.
    for (bool weighted : {true, false}) {
        settings.weightChannels = weighted;
        ASSERT_TRUE(ws.Dither(settings, canvas, view));
        EXPECT_EQ(PaletteBytes(ws.Palette()), DirectOptimal(ws.Source(), 40, weighted));
    }
}

TEST_F(Workspace, HalftoneNeverReadsTheText) {
    Load(FillManyCells);
    settings.optimal = false;
    // With optimal set this text would be refused with a warning, so a Dither that succeeds
    // without one shows that the text was not used.
    settings.colorsText = "abc";
    // Position p stands for p + 2 levels per channel, and the entries are that number cubed:
    // position 0 gives 2 * 2 * 2 = 8, position 4 gives 6 * 6 * 6 = 216.
    const struct { int32_t position, entries; } cases[] = {{0, 8}, {4, 216}};
    for (const auto& c : cases) {
        settings.halftoneLevelsPosition = c.position;
        view.calls.clear();
        ASSERT_TRUE(ws.Dither(settings, canvas, view));
        EXPECT_EQ(view.calls, QStringList({"busy", "idle"}));
        EXPECT_EQ(ws.Palette().Entries(), c.entries);
        EXPECT_EQ(ws.Colors().ClassicTables().setup().n, c.position + 2);
    }
}

TEST_F(Workspace, DitherShowsTimesAndTheResult) {
    Load([](cDIB& d) { FillRamp(d, 9, 6); });
    settings.optimal = false;
    settings.halftoneLevelsPosition = 1;
    settings.orderedDither = true;
    // Drops the calls logged by the load, so that the list holds those of Dither alone.
    canvas.calls.clear();
    ASSERT_TRUE(ws.Dither(settings, canvas, view));
    EXPECT_EQ(canvas.calls, QStringList({"Repaint"}));
    // The measured time differs from run to run, so only the form of the label is checked.
    EXPECT_TRUE(QRegularExpression("^Palette extraction time: \\d+ ms$")
                    .match(ws.paletteExtractionTimeText)
                    .hasMatch())
        << ws.paletteExtractionTimeText.toStdString();
    EXPECT_TRUE(QRegularExpression("^Remap time: \\d+ ms$").match(ws.remapTimeText).hasMatch());
    // Every canvas pixel shows the table colour of its result pixel.
    std::vector<uint8_t> table;
    ws.Result().GetPalette(table);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            // The 8-bit rows are padded to a multiple of 4 bytes, so 9 pixels take 12 and the step
            // must come from BytesPerScanline. The canvas has 4 bytes per pixel and no padding, so
            // y * 9 + x finds the pixel there.
            const uint8_t i = ws.Result().lpBits()[y * ws.Result().BytesPerScanline() + x];
            const uint8_t* shown = canvas.dib.lpBits() + (y * 9 + x) * 4;
            // Compares blue, green and red only; the fourth byte carries no colour.
            ASSERT_EQ(0, std::memcmp(shown, &table[size_t(i) * 4], 3)) << x << "," << y;
        }
}

TEST_F(Workspace, EachDitherStartsFromTheLoadedPicture) {
    Load([](cDIB& d) { FillRamp(d, 20, 12); });
    const std::vector<uint8_t> loaded = Pixels(ws.Source());
    // The first Dither uses another palette kind and ordered dithering on purpose: had it altered
    // the source, the second result would be built from the altered pixels.
    settings.optimal = false;
    settings.halftoneLevelsPosition = 0;
    settings.orderedDither = true;
    ASSERT_TRUE(ws.Dither(settings, canvas, view));
    settings.optimal = true;
    settings.colorsText = "32";
    settings.orderedDither = false;
    ASSERT_TRUE(ws.Dither(settings, canvas, view));
    EXPECT_EQ(Pixels(ws.Source()), loaded);

    // The second result is what the Optimal remap of the loaded picture gives.
    cDIB expected;
    ASSERT_TRUE(expected.Create(20, 12, 8));
    // Uses the palette the workspace has just built, so this compares the remap alone; the default
    // options go with orderedDither = false above.
    ASSERT_TRUE(mRemap8bpp::Remap(ws.Source(), expected, ws.Palette(),
                                  mRemap8bpp::RemapTables::Optimal(ws.Palette()), {})
                    .ok());
    EXPECT_EQ(Pixels(ws.Result()), Pixels(expected));
}

TEST_F(Workspace, CommandStatesAcrossLoadsAndDithers) {
    EXPECT_FALSE(ws.ditherEnabled);
    EXPECT_FALSE(ws.saveEnabled);
    struct Step {
        const char* action;  // "load", "dither", "bad dither"
        bool dither, save;
    };
    // A bad dither changes neither flag: saving stays off before the first good one and stays on
    // after it, since the earlier result is kept. Each load switches saving off again, because the
    // old result does not belong to the new picture.
    const Step steps[] = {{"load", true, false},  {"bad dither", true, false},
                          {"dither", true, true}, {"bad dither", true, true},
                          {"load", true, false},  {"dither", true, true},
                          {"dither", true, true}, {"load", true, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.action);
        const QString a = s.action;
        if (a == "load") {
            Load(FillManyCells);
        } else {
            settings.optimal = true;
            // 300 is above the limit of 256, so Dither returns false.
            settings.colorsText = a == "dither" ? "64" : "300";
            EXPECT_EQ(ws.Dither(settings, canvas, view), a == "dither");
        }
        EXPECT_EQ(ws.ditherEnabled, s.dither);
        EXPECT_EQ(ws.saveEnabled, s.save);
    }
}

// A reduction made elsewhere becomes the workspace's result as if Dither had made it: its pixels,
// palette and times, drawn on the canvas, saving enabled; the reduction itself stays untouched.
TEST_F(Workspace, ShowReductionTakesACopyOfTheResult) {
    Load([](cDIB& d) { FillRamp(d, 13, 7); });
    ReductionSettings s;
    s.palette = PaletteMethod::Refined;
    s.colors = 12;
    s.dither = DitherMethod::FloydSteinberg;
    // Made from the workspace's own source, so its size matches the loaded picture, which
    // ShowReduction requires.
    Result<Reduction> made = Reduce(ws.Source(), s);
    ASSERT_TRUE(made.ok()) << made.status.message();
    Reduction& r = made.value;
    r.paletteMs = 41.9;  // whole milliseconds on the labels, as the command line prints them
    r.remapMs = 2.2;
    // Kept for two checks: that the workspace shows these pixels, and that later edits to its copy
    // do not reach the reduction.
    const std::vector<uint8_t> pixels = Pixels(*r.result);
    canvas.calls.clear();

    ASSERT_TRUE(ws.ShowReduction(r, canvas, view));
    EXPECT_EQ(view.calls, QStringList({"busy", "idle"}));
    EXPECT_EQ(canvas.calls, QStringList({"Repaint"}));
    EXPECT_EQ(Pixels(ws.Result()), pixels);
    // Equal pixels at a different address mean a copy, not a shared buffer.
    EXPECT_NE(ws.Result().lpBits(), r.result->lpBits());
    EXPECT_EQ(PaletteBytes(ws.Palette()), PaletteBytes(*r.palette));
    EXPECT_TRUE(ws.saveEnabled);
    EXPECT_TRUE(ws.gifSegmented);  // its GIF is saved in segments
    // The time is cut, not rounded: 41.9 gives 41 where rounding would give 42.
    EXPECT_EQ(ws.paletteExtractionTimeText, "Palette extraction time: 41 ms");
    EXPECT_EQ(ws.remapTimeText, "Remap time: 2 ms");
    EXPECT_EQ(ws.lastExtractionMs, 41u);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 13; ++x) {
            // The index and colour are read from the reduction, not from the workspace's copy, so
            // the canvas is checked against the original. Canvas bytes run blue, green, red, hence
            // red at shown[2].
            const uint8_t i = r.result->lpBits()[y * r.result->BytesPerScanline() + x];
            const uint8_t* shown = canvas.dib.lpBits() + (y * 13 + x) * 4;
            ASSERT_EQ(shown[2], r.palette->rgbR(i)) << x << "," << y;
            ASSERT_EQ(shown[1], r.palette->rgbG(i));
            ASSERT_EQ(shown[0], r.palette->rgbB(i));
        }

    // What the saves do to the workspace's copy (compaction rewrites it) leaves the row alone.
    ws.Result().lpBits()[0] ^= 0xFF;
    // Flipping all bits changes the value whatever it was; writing a constant could hit the value
    // already there and prove nothing.
    ws.Palette().rgbR(0, uint8_t(ws.Palette().rgbR(0) ^ 0xFF));
    EXPECT_EQ(Pixels(*r.result), pixels);
    EXPECT_NE(PaletteBytes(ws.Palette()), PaletteBytes(*r.palette));

    // The window's own Dither makes a classic result again.
    ASSERT_TRUE(ws.Dither(DitherSettings{}, canvas, view));
    // The flag follows the latest result, so a Dither after a shown reduction has to clear it.
    EXPECT_FALSE(ws.gifSegmented);
}

TEST_F(Workspace, ShowReductionRefusesWhatDoesNotFit) {
    Load([](cDIB& d) { FillRamp(d, 13, 7); });
    ReductionSettings s;
    s.palette = PaletteMethod::Halftone;
    s.halftoneLevels = 3;
    // Each row breaks one condition against the loaded 13 x 7 picture: width, height, depth,
    // palette or result. A width of 0 leaves the result pointer null.
    const struct {
        const char* what;
        int32_t w, h, bpp;
        bool palette;
    } cases[] = {{"wider", 14, 7, 8, true},
                 {"shorter", 13, 6, 8, true},
                 {"not 8 bpp", 13, 7, 32, true},
                 {"no palette", 13, 7, 8, false},
                 {"no result", 0, 0, 0, true}};
    settings.halftoneLevelsPosition = 2;
    // A good result is made first, so that each refusal has pixels, palette, label and save state
    // it could damage.
    ASSERT_TRUE(ws.Dither(settings, canvas, view));
    const std::vector<uint8_t> result = Pixels(ws.Result());
    const std::vector<uint8_t> palette = PaletteBytes(ws.Palette());
    const QString remap = ws.remapTimeText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reduction r;
        if (c.w) {
            r.result = std::make_unique<cDIB>();
            ASSERT_TRUE(r.result->Create(c.w, c.h, c.bpp));
        }
        if (c.palette) {
            r.palette = std::make_unique<cPal8bpp>();
            r.palette->CreateHalftone(0);
        }
        EXPECT_FALSE(ws.ShowReduction(r, canvas, view));
        EXPECT_EQ(Pixels(ws.Result()), result);
        EXPECT_EQ(PaletteBytes(ws.Palette()), palette);
        EXPECT_EQ(ws.remapTimeText, remap);
        EXPECT_TRUE(ws.saveEnabled);
    }
    // Before any picture is loaded there is nothing it could belong to.
    DitherWorkspace empty;
    // This reduction is complete and valid, so only the workspace's lack of a picture can be the
    // reason for refusing it.
    Result<Reduction> made = Reduce(ws.Source(), s);
    ASSERT_TRUE(made.ok());
    EXPECT_FALSE(empty.ShowReduction(made.value, canvas, view));
    EXPECT_FALSE(empty.saveEnabled);
}

TEST(DitherWorkspaceShrink, FitsTheBoxWithoutAZeroSide) {
    struct Case {
        int32_t w, h, fitW, fitH;
    };
    // The longer side sets the scale for the 150 x 150 box and the other is cut to whole pixels:
    // 151 x 150 gives 150 * 150 / 151 = 149.007, so 149. For 1000 x 5 the height would be 0.75 and
    // is raised to 1. A picture that already fits is not enlarged.
    const Case cases[] = {{100, 80, 100, 80},   {1000, 600, 150, 90}, {300, 200, 150, 100},
                          {200, 300, 100, 150}, {151, 150, 150, 149}, {1000, 5, 150, 1},
                          {5, 1000, 1, 150},    {1, 1, 1, 1}};
    for (const auto& c : cases) {
        cDIB dib;
        FillRamp(dib, c.w, c.h);
        DitherWorkspace::ShrinkToFit(dib, 150, 150);
        EXPECT_EQ(dib.Width(), c.fitW) << c.w << "x" << c.h;
        EXPECT_EQ(dib.Height(), c.fitH) << c.w << "x" << c.h;
        EXPECT_EQ(dib.bpp(), 32);
    }
    // A picture without memory has no sides to scale; it must come back still empty.
    cDIB empty;
    DitherWorkspace::ShrinkToFit(empty, 150, 150);
    EXPECT_EQ(empty.hDIB(), nullptr);
}

TEST_F(Workspace, ThinPictureGetsAnOptimalPalette) {
    // The same 1000 x 5 shape as in the shrink test, where the height has to be kept from falling
    // to 0. More than one entry shows that the extraction saw real pixels.
    Load([](cDIB& d) { FillRamp(d, 1000, 5); });
    settings.optimal = true;
    settings.colorsText = "16";
    ASSERT_TRUE(ws.Dither(settings, canvas, view));
    EXPECT_GT(ws.Palette().Entries(), 1);
    EXPECT_TRUE(ws.saveEnabled);
}

}  // namespace
