// The comparison run as a library: method names to settings, rows in the list's order whatever
// the workers do, the sizes as the writers count them, cancelling, and palette files read once.

#include "app/compare/CompareRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <mutex>
#include <set>

#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

// ASSERT_TRUE leaves the function with a bare return, so this helper has to be void and hands the
// picture back through d. The pixels depend on x and y alone, so the same size gives the same
// bytes in every test and run.
void Picture(cDIB& d, int32_t w, int32_t h) {
    ASSERT_TRUE(d.Create(w, h, 32));
    for (int32_t y = 0; y < h; ++y) {
        // Rows are found by the surface's own scanline length rather than by 4 * w, and the
        // product is taken as ptrdiff_t so it is not limited to 32 bits.
        uint8_t* row = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) {
            // The casts keep the low 8 bits, so the ramps wrap and give many distinct colours. In
            // the last pixel of a 61 x 37 picture (x = 60, y = 36) the three bytes are 336 - 256 =
            // 80, 252 ^ 60 = 192 (the product binds before the ^) and 2160 % 251 = 152.
            row[4 * x] = uint8_t(x * 5 + y);
            row[4 * x + 1] = uint8_t(y * 7 ^ x);
            row[4 * x + 2] = uint8_t((x * y) % 251);
            row[4 * x + 3] = 0;
        }
    }
}

TEST(CompareMethods, NamesGiveTheirSettings) {
    struct Case {
        const char* name;
        PaletteMethod palette;
        // Compared only for halftone entries; the 6 in the other rows of the table is a filler.
        int32_t levels;
        bool weighted;
        DitherMethod dither;
        bool preserve;
    };
    using P = PaletteMethod;
    using D = DitherMethod;
    // The names mix the suffixes in both orders, so "+preserve" is tried before a dither as well
    // as after one. The last entry has a '+' inside the file name, which must not be taken for the
    // start of a suffix.
    const Case cases[] = {
        {"halftone-2", P::Halftone, 2, false, D::None, false},
        {"halftone-6+ordered", P::Halftone, 6, false, D::Ordered, false},
        {"optimal", P::Optimal, 6, false, D::None, false},
        {"optimal-weighted+ordered+preserve", P::Optimal, 6, true, D::Ordered, true},
        {"optimal+preserve+floyd-steinberg", P::Optimal, 6, false, D::FloydSteinberg, true},
        {"refined+blue-noise", P::Refined, 6, false, D::BlueNoise, false},
        {"file:a+b.gpl+preserve", P::Given, 6, false, D::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::vector<Compare::Method>> m = Compare::ParseMethods(c.name, 40);
        ASSERT_TRUE(m.ok()) << m.status.message();
        ASSERT_EQ(m.value.size(), 1u);
        const ReductionSettings& s = m.value[0].settings;
        EXPECT_EQ(m.value[0].name, c.name);
        EXPECT_EQ(s.palette, c.palette);
        if (c.palette == P::Halftone) {
            EXPECT_EQ(s.halftoneLevels, c.levels);
        }
        // The colour count comes from the argument and not from the name, so it is 40 even for
        // halftone-2.
        EXPECT_EQ(s.colors, 40);
        EXPECT_EQ(s.weightChannels, c.weighted);
        EXPECT_EQ(s.dither, c.dither);
        EXPECT_EQ(s.preserveExactColors, c.preserve);
        // Parsing only notes the path of a "file:" entry. Its colours stay empty until the file is
        // read, by ReadPaletteFiles or during the run.
        EXPECT_TRUE(s.given.empty());
    }
    // The file's path keeps its own '+'; blanks around the commas go.
    Result<std::vector<Compare::Method>> two =
        Compare::ParseMethods(" file:a+b.gpl+preserve , refined", 40);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two.value[0].paletteFile, "a+b.gpl");
    EXPECT_EQ(two.value[1].name, "refined");

    // Every default method is a valid list entry that gives itself back.
    for (int32_t colors : {2, 8, 256}) {
        const std::vector<Compare::Method> defaults = Compare::DefaultMethods(colors);
        ASSERT_FALSE(defaults.empty());
        for (const Compare::Method& d : defaults) {
            EXPECT_TRUE(CheckSettings(d.settings).ok()) << d.name.toStdString();
            EXPECT_TRUE(Compare::ParseMethods(d.name, colors).ok()) << d.name.toStdString();
        }
    }
}

// The palettes and dithers beside the first ones, +no-limit, and what the grammar refuses.
TEST(CompareMethods, NewNamesGiveTheirSettingsAndBadOnesAreRefused) {
    // Six entries that between them put "+no-limit" after the dither (wu) and before it (refined),
    // give NeuQuant a sampling number and leave it out, and set the pattern dither on a halftone
    // palette, where the ordered one would also be allowed.
    Result<std::vector<Compare::Method>> m = Compare::ParseMethods(
        "median-cut+pattern,wu+stucki+no-limit,neuquant-3+riemersma+preserve,neuquant+sierra-lite,"
        "halftone-4+pattern,refined+no-limit+jarvis-judice-ninke",
        64);
    ASSERT_TRUE(m.ok()) << m.status.message();
    ASSERT_EQ(m.value.size(), 6u);
    const ReductionSettings* s = &m.value[0].settings;
    EXPECT_EQ(s->palette, PaletteMethod::MedianCut);
    EXPECT_EQ(s->dither, DitherMethod::Pattern);
    s = &m.value[1].settings;
    EXPECT_EQ(s->palette, PaletteMethod::Wu);
    EXPECT_EQ(s->dither, DitherMethod::Stucki);
    EXPECT_FALSE(s->errorLimit);
    s = &m.value[2].settings;
    EXPECT_EQ(s->palette, PaletteMethod::NeuQuant);
    EXPECT_EQ(s->neuquantSample, 3);
    EXPECT_EQ(s->dither, DitherMethod::Riemersma);
    EXPECT_TRUE(s->preserveExactColors);
    // Without "+no-limit" the error limit stays on, so the suffix is what turned it off in the
    // entry before.
    EXPECT_TRUE(m.value[2].settings.errorLimit);
    // Plain "neuquant" falls back to a sample of 10, whereas "neuquant-3" above carries its own
    // number.
    EXPECT_EQ(m.value[3].settings.neuquantSample, 10);
    EXPECT_EQ(m.value[4].settings.dither, DitherMethod::Pattern);
    EXPECT_EQ(m.value[5].settings.dither, DitherMethod::JarvisJudiceNinke);
    EXPECT_FALSE(m.value[5].settings.errorLimit);

    // +perceptual: the distance, with any other suffix, in any order; the classic palette under
    // it leaves the classic path (and its ordered dither is refused).
    Result<std::vector<Compare::Method>> p = Compare::ParseMethods(
        "refined+perceptual,halftone-6+perceptual,file:a+b.gpl+floyd-steinberg+perceptual+preserve,"
        "refined",
        64);
    ASSERT_TRUE(p.ok()) << p.status.message();
    ASSERT_EQ(p.value.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(p.value[i].settings.distance, ColorDistance::Perceptual) << i;
    // The last entry has no suffix and shows that "+perceptual" in the earlier ones does not leak
    // into the entries after them.
    EXPECT_EQ(p.value[3].settings.distance, ColorDistance::Rgb);
    EXPECT_FALSE(IsClassicPath(p.value[1].settings));
    EXPECT_EQ(p.value[2].paletteFile, QStringLiteral("a+b.gpl"));
    EXPECT_EQ(p.value[2].settings.dither, DitherMethod::FloydSteinberg);
    EXPECT_TRUE(p.value[2].settings.preserveExactColors);

    // Reasons for refusal covered here: a suffix given twice, two dithers at once, misspelt or
    // unknown names, the ordered dither off the classic path, "+no-limit" with no dither or with
    // pattern, and a NeuQuant sample that is 0, 31 or not a number.
    for (const char* bad :
         {"refined+perceptual+perceptual", "halftone-6+ordered+perceptual", "refined+perceptal",
          "refined+ordered", "median-cut+no-limit", "wu+pattern+no-limit", "neuquant-0",
          "neuquant-31", "neuquant-x", "wu+atkinson+burkes", "wu+no-limit+stucki+no-limit",
          "wu+sierra-4", "median"}) {
        Result<std::vector<Compare::Method>> r = Compare::ParseMethods(bad, 64);
        EXPECT_FALSE(r.ok()) << bad;
        // The message has to quote the whole entry as typed, so that a user with a long list can
        // find the one at fault.
        EXPECT_NE(r.status.message().find(bad), std::string::npos) << r.status.message();
    }
    // Refusing the ordered dither on a palette that cannot take it also has to point to the
    // pattern dither.
    EXPECT_NE(Compare::ParseMethods("refined+ordered", 64).status.message().find("pattern"),
              std::string::npos);
}

// all: every palette with every dither it takes, each name valid on its own and listed once;
// the classic ordered dither only on its palettes, the octree's palettes only from 8 colours.
TEST(CompareMethods, AllIsEveryPaletteWithEveryDitherItTakes) {
    // One count on each side of the 8-colour threshold, as the list differs between them.
    for (int32_t colors : {4, 256}) {
        Result<std::vector<Compare::Method>> all = Compare::ParseMethods(" all ", colors);
        ASSERT_TRUE(all.ok());
        std::set<QString> names;
        std::set<DitherMethod> dithers;
        std::set<PaletteMethod> palettes;
        for (const Compare::Method& m : all.value) {
            // insert() reports false in second when the name is already there, so a way listed
            // twice fails here.
            EXPECT_TRUE(names.insert(m.name).second) << m.name.toStdString();
            EXPECT_TRUE(Compare::ParseMethods(m.name, colors).ok()) << m.name.toStdString();
            dithers.insert(m.settings.dither);
            palettes.insert(m.settings.palette);
            if (m.settings.dither == DitherMethod::Ordered) {
                EXPECT_TRUE(IsClassicPath(m.settings));
            }
        }
        EXPECT_EQ(dithers.size(), DitherNames().size());
        // The six are halftone, optimal, median-cut, Wu, NeuQuant and refined; a palette from a
        // file cannot be listed without a path. With 4 colours the optimal one drops out, leaving
        // five, and its weighted form goes with it, as the last check shows.
        EXPECT_EQ(palettes.size(), colors >= 8 ? 6u : 5u);
        EXPECT_EQ(names.count(QStringLiteral("neuquant+riemersma")), 1u);
        EXPECT_EQ(names.count(QStringLiteral("optimal-weighted+pattern")), colors >= 8 ? 1u : 0u);
    }
}

TEST(CompareRun, RowsInListOrderForAnyJobsWithTheWritersLengths) {
    cDIB picture;
    Picture(picture, 61, 37);
    Result<std::vector<Compare::Method>> methods = Compare::ParseMethods(
        "refined+floyd-steinberg,halftone-3,optimal+ordered,refined,optimal-weighted+preserve", 32);
    ASSERT_TRUE(methods.ok());
    std::vector<Compare::Row> first;
    // Five methods against 1, 2, 3 and 16 jobs: one after another, shared unevenly, and more jobs
    // than there are methods.
    for (int32_t jobs : {1, 2, 3, 16}) {
        SCOPED_TRACE(jobs);
        Compare::RunOptions options;
        options.jobs = jobs;
        // The checks below encode and compare each row's reduction, so the run must keep them.
        options.keepResults = true;
        std::mutex m;
        // A multiset, so that a row reported twice shows up as an extra element instead of
        // vanishing.
        std::multiset<size_t> done;
        // Rows may finish on several workers at once and in any order, hence the lock and a
        // comparison that ignores order. The index is the method's place in the list, not the
        // order of finishing.
        options.rowDone = [&](size_t i, const Compare::Row& row) {
            std::lock_guard<std::mutex> lock(m);
            done.insert(i);
            EXPECT_EQ(row.method, methods.value[i].name);
        };
        const std::vector<Compare::Row> rows = Compare::Run(picture, methods.value, options);
        ASSERT_EQ(rows.size(), methods.value.size());
        EXPECT_EQ(done, (std::multiset<size_t>{0, 1, 2, 3, 4}));
        for (size_t i = 0; i < rows.size(); ++i) {
            const Compare::Row& r = rows[i];
            ASSERT_TRUE(r.status.ok()) << r.status.message();
            EXPECT_EQ(r.method, methods.value[i].name);
            ASSERT_TRUE(r.reduction);
            EXPECT_EQ(r.colorsUsed, r.reduction->ColorsUsed());
            // The lengths are those of the writers' own bytes.
            MemorySink bmp, gif, png;
            ASSERT_TRUE(r.reduction->result->EncodeDIB(bmp).ok());
            ASSERT_TRUE(mGIFSave::EncodeGIF(gif, *r.reduction->result, *r.reduction->palette).ok());
            const auto* table = reinterpret_cast<const RgbQuad*>(r.reduction->palette->lpPalette());
            ASSERT_TRUE(EncodePNG(png, mGIFSave::MapPixelView8(*r.reduction->result),
                                  {table, size_t(r.reduction->palette->Entries())})
                            .ok());
            EXPECT_EQ(r.bmpBytes, int64_t(bmp.bytes.size()));
            EXPECT_EQ(r.gifBytes, int64_t(gif.bytes.size()));
            EXPECT_EQ(r.pngBytes, int64_t(png.bytes.size()));
            // From the second round on, each row is held against the one from jobs = 1. The
            // figures are compared exactly, without a tolerance, because the number of jobs must
            // not change the arithmetic.
            if (!first.empty()) {
                const Compare::Row& f = first[i];
                EXPECT_EQ(r.colorsUsed, f.colorsUsed);
                EXPECT_EQ(r.quality.psnr, f.quality.psnr);
                EXPECT_EQ(r.quality.meanDeltaE00, f.quality.meanDeltaE00);
                EXPECT_EQ(r.gifBytes, f.gifBytes);
                EXPECT_EQ(r.pngBytes, f.pngBytes);
                const cDIB &a = *r.reduction->result, &b = *f.reduction->result;
                EXPECT_EQ(0, std::memcmp(a.lpBits(), b.lpBits(), size_t(a.Size())));
            }
        }
        if (first.empty()) first = rows;
    }
}

TEST(CompareRun, CancelledAndUnreadableMethodsFailOnlyTheirRows) {
    cDIB picture;
    Picture(picture, 20, 12);
    TempDir dir;
    const QString gpl = QString::fromStdString(dir.File("p.gpl"));
    FileBytes::WriteAll(gpl, "GIMP Palette\n0 0 0\n255 255 255\n255 0 0\n");
    // A good file, a missing one, then the good one again with a dither: the failure in the middle
    // must not stop or shift the row after it.
    Result<std::vector<Compare::Method>> methods = Compare::ParseMethods(
        "file:" + gpl + ",file:" + QString::fromStdString(dir.File("none.gpl")) + ",file:" + gpl +
            "+blue-noise",
        256);
    ASSERT_TRUE(methods.ok());
    std::vector<Compare::Row> rows = Compare::Run(picture, methods.value, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].status.ok());
    EXPECT_EQ(rows[1].status.code(), ErrorCode::NotFound) << rows[1].status.message();
    EXPECT_EQ(rows[1].method, methods.value[1].name);
    EXPECT_TRUE(rows[2].status.ok());
    // The palette file holds three colours, so the 256 asked for cannot be reached.
    EXPECT_LE(rows[0].colorsUsed, 3);

    // ReadPaletteFiles stops at the unreadable file and names it.
    QString failed;
    EXPECT_FALSE(Compare::ReadPaletteFiles(methods.value, &failed).ok());
    EXPECT_TRUE(failed.endsWith("none.gpl"));
    // The entry before the unreadable one has already been filled in when the call fails, so a
    // failure does not undo earlier reads.
    EXPECT_EQ(methods.value[0].settings.given.size(), 3u);

    // Cancelled before the run begins, so no method may report success.
    const CancelToken cancel = CancelToken::Create();
    cancel.Cancel();
    Compare::RunOptions options;
    options.cancel = cancel;
    rows = Compare::Run(picture, Compare::DefaultMethods(256), options);
    for (const Compare::Row& r : rows) EXPECT_EQ(r.status.code(), ErrorCode::Cancelled);
}

}  // namespace

namespace {

// Ways with the same palette share one build, and each row still holds the bytes of its own
// Reduce: refined plainly and with blue noise share a palette (one build, so one time), and
// refined with Floyd-Steinberg starts from it.
TEST(CompareRun, SharedPalettesGiveEachWaysOwnBytes) {
    cDIB picture;
    Picture(picture, 97, 71);
    Result<std::vector<Compare::Method>> methods = Compare::ParseMethods(
        "refined,refined+blue-noise,refined+floyd-steinberg,wu,wu+pattern,optimal,optimal+ordered",
        48);
    ASSERT_TRUE(methods.ok());
    for (int32_t jobs : {1, 2}) {
        Compare::RunOptions options;
        options.jobs = jobs;
        options.keepResults = true;
        const std::vector<Compare::Row> rows = Compare::Run(picture, methods.value, options);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].method.toStdString());
            ASSERT_TRUE(rows[i].status.ok()) << rows[i].status.message();
            ReductionSettings s = methods.value[i].settings;
            // The reference is a plain single-threaded Reduce with the same settings, which knows
            // nothing of shared palettes.
            s.threads = 1;
            Result<Reduction> own = Reduce(picture, s);
            ASSERT_TRUE(own.ok());
            const cDIB &a = *rows[i].reduction->result, &b = *own.value.result;
            EXPECT_EQ(0, std::memcmp(a.lpBits(), b.lpBits(), size_t(a.Size())));
            // Equal indices mean equal pictures only if the colour tables agree too, so both are
            // compared.
            EXPECT_TRUE(rows[i].reduction->colors.SameEntries(own.value.colors));
        }
        // Exact equality of two measured times is meant: both rows carry the time of the single
        // build, while two separate builds would hardly ever measure the same.
        EXPECT_EQ(rows[0].paletteMs, rows[1].paletteMs);  // one build
        EXPECT_EQ(rows[3].paletteMs, rows[4].paletteMs);
        EXPECT_EQ(rows[5].paletteMs, rows[6].paletteMs);
        EXPECT_GE(rows[2].paletteMs, rows[0].paletteMs);  // the start's build counted in
    }
}

// The run's token stops the ways in flight too, not only those still to start.
TEST(CompareRun, CancelStopsTheWaysRunning) {
    cDIB picture;
    Picture(picture, 400, 1200);
    Result<std::vector<Compare::Method>> methods =
        Compare::ParseMethods("halftone-6,halftone-6+ordered,wu,wu+blue-noise", 64);
    ASSERT_TRUE(methods.ok());
    Compare::RunOptions options;
    options.jobs = 2;
    CancelToken token;
    // The token cancels itself from its own progress callback, so the cancel arrives while a way
    // is at work. The lambda holds the variable by reference, which is why token is declared first
    // and assigned here, and it must outlive the run.
    token = CancelToken::Create([&token](int64_t) { token.Cancel(); });
    // Copied only after the assignment above, so that the run holds the token with the callback;
    // cancelling through the variable has to reach this copy.
    options.cancel = token;
    // Counted from the workers, so it has to be atomic.
    std::atomic<int> started{0};
    options.rowStarted = [&](size_t) { ++started; };
    const std::vector<Compare::Row> rows = Compare::Run(picture, methods.value, options);
    for (const Compare::Row& r : rows) EXPECT_EQ(r.status.code(), ErrorCode::Cancelled);
    EXPECT_GE(started.load(), 1);
    // Each way that started stopped after a run of rows in each of its bands.
    EXPECT_LE(token.RowsDone(), int64_t(started.load()) * 2 * kCancelCheckRows);
}

}  // namespace
