// The two stages as values: BuildPalette then Remap gives Reduce's bytes, a palette reused (by a
// copy, on another thread, for another dither) gives the bytes of a fresh build, and a cancelled
// way stops after a band of rows instead of finishing.
#include "reduce/Stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "quantize/RefinedPalette.h"
#include "reduce/AlphaReduction.h"
#include "reduce/Reduction.h"

namespace {

void FillPicture(cDIB& d, int32_t w, int32_t h, uint32_t seed) {
    ASSERT_TRUE(d.Create(w, h, 32));
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) {
            const int noise = int(rng() % 24) - 12;
            row[4 * x + 0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            row[4 * x + 1] = uint8_t(std::clamp(y * 255 / h + noise, 0, 255));
            // Flat squares of exact colours beside the gradients, for preserving exact colours.
            row[4 * x + 2] = uint8_t(((x / 16 + y / 16) % 2) ? 200 : 40);
        }
    }
}

PixelView32 View32(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}

// An output of the caller's own, padded rows on purpose: the stages write only the indices.
struct Output {
    Output(int32_t w, int32_t h)
        : width(w), height(h), stride(w + 13), bytes(size_t(stride) * h, 0xA5) {}
    PixelView8 View() { return {bytes.data(), stride, width, height}; }
    std::vector<uint8_t> Indices() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < height; ++y)
            out.insert(out.end(), bytes.begin() + ptrdiff_t(y) * stride,
                       bytes.begin() + ptrdiff_t(y) * stride + width);
        return out;
    }
    bool PaddingUntouched() const {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = width; x < stride; ++x)
                if (bytes[size_t(y) * size_t(stride) + size_t(x)] != 0xA5) return false;
        return true;
    }
    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> ResultIndices(const Reduction& r) {
    std::vector<uint8_t> out;
    const cDIB& d = *r.result;
    for (int32_t y = 0; y < d.Height(); ++y)
        out.insert(out.end(), d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline(),
                   d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline() + d.Width());
    return out;
}

ReductionSettings Way(PaletteMethod p, int32_t colors, DitherMethod d, bool preserve = false) {
    ReductionSettings s;
    s.palette = p;
    s.colors = colors;
    s.halftoneLevels = 4;
    s.dither = d;
    s.preserveExactColors = preserve;
    return s;
}

// One way of each kind: the classic tables (plain, ordered, preserving), the exact mapping, the
// runs of blue noise, the diffusions (with the palette made for them), the pattern and the curve.
std::vector<ReductionSettings> Ways() {
    using P = PaletteMethod;
    using D = DitherMethod;
    std::vector<ReductionSettings> ways = {
        Way(P::Halftone, 0, D::None),           Way(P::Halftone, 0, D::Ordered, true),
        Way(P::Optimal, 40, D::None),           Way(P::Optimal, 40, D::Ordered),
        Way(P::Optimal, 40, D::FloydSteinberg), Way(P::Refined, 24, D::None, true),
        Way(P::Refined, 24, D::BlueNoise),      Way(P::Refined, 24, D::FloydSteinberg),
        Way(P::Wu, 16, D::SierraLite),          Way(P::Wu, 16, D::Pattern),
        Way(P::MedianCut, 16, D::Riemersma),
    };
    ReductionSettings perceptual = Way(P::Refined, 24, D::FloydSteinberg);
    perceptual.distance = ColorDistance::Perceptual;
    ways.push_back(perceptual);
    return ways;
}

TEST(Stages, BuildPaletteThenRemapIsReduce) {
    cDIB picture;
    FillPicture(picture, 301, 517, 3);  // more rows than a run, fewer than two bands need
    for (const ReductionSettings& way : Ways()) {
        for (int32_t threads : {1, 2}) {
            SCOPED_TRACE(testing::Message() << int(way.palette) << "/" << int(way.dither) << " on "
                                            << threads << " threads");
            ReductionSettings s = way;
            s.threads = threads;
            Result<Reduction> whole = Reduce(picture, s);
            ASSERT_TRUE(whole.ok()) << whole.status.message();

            Result<Palette> palette = BuildPalette(picture, PaletteOf(s));
            ASSERT_TRUE(palette.ok()) << palette.status.message();
            EXPECT_TRUE(palette.value.SameEntries(whole.value.colors));
            EXPECT_EQ(palette.value.size(), whole.value.palette->Entries());
            Output out(picture.Width(), picture.Height());
            ASSERT_TRUE(Remap(View32(picture), palette.value, RemapOf(s), out.View()).ok());
            EXPECT_EQ(out.Indices(), ResultIndices(whole.value));
            EXPECT_TRUE(out.PaddingUntouched());
            EXPECT_EQ(IsClassicPath(s), palette.value.classic() != Palette::Classic::None &&
                                            IsClassicPath(s.palette, RemapOf(s)));
        }
    }
}

TEST(Stages, AReusedPaletteGivesTheBytesOfAFreshOne) {
    cDIB picture, other;
    FillPicture(picture, 250, 180, 11);
    FillPicture(other, 190, 230, 12);
    for (const ReductionSettings& way : Ways()) {
        SCOPED_TRACE(testing::Message() << int(way.palette) << "/" << int(way.dither));
        Result<Palette> built = BuildPalette(picture, PaletteOf(way));
        ASSERT_TRUE(built.ok()) << built.status.message();
        // Twice on one value, and on a copy from another thread at the same time: the maps and
        // tables the first remap built are shared, never changed.
        const Palette copy = built.value;
        Output first(picture.Width(), picture.Height()), again(picture.Width(), picture.Height()),
            beside(picture.Width(), picture.Height());
        ASSERT_TRUE(Remap(View32(picture), built.value, RemapOf(way), first.View()).ok());
        Status besideStatus;
        std::thread t(
            [&] { besideStatus = Remap(View32(picture), copy, RemapOf(way), beside.View()); });
        ASSERT_TRUE(Remap(View32(picture), built.value, RemapOf(way), again.View()).ok());
        t.join();
        ASSERT_TRUE(besideStatus.ok());
        EXPECT_EQ(again.Indices(), first.Indices());
        EXPECT_EQ(beside.Indices(), first.Indices());

        // Onto another picture, as a batch sharing one palette would: the bytes of Reduce with
        // that palette given as a file of the same entries (the classic ways keep their tables).
        Output elsewhere(other.Width(), other.Height());
        ASSERT_TRUE(Remap(View32(other), built.value, RemapOf(way), elsewhere.View()).ok());
        Result<Reduction> reduced = Reduce(other, way, {}, &built.value);
        ASSERT_TRUE(reduced.ok()) << reduced.status.message();
        EXPECT_EQ(elsewhere.Indices(), ResultIndices(reduced.value));
        EXPECT_EQ(reduced.value.paletteMs, 0.0);
    }
}

// A palette made for diffusion, started from a plain one built earlier (as compare shares it),
// is the palette built from nothing.
TEST(Stages, ADiffusionPaletteFromASharedStartIsTheSame) {
    cDIB picture;
    FillPicture(picture, 220, 160, 21);
    for (DitherMethod d : {DitherMethod::FloydSteinberg, DitherMethod::SierraLite}) {
        ReductionSettings s = Way(PaletteMethod::Refined, 32, d);
        const PaletteSettings wanted = PaletteOf(s);
        ASSERT_EQ(wanted.madeFor, d);
        Result<Palette> start = BuildPalette(picture, wanted.Start());
        Result<Palette> fresh = BuildPalette(picture, wanted);
        ASSERT_TRUE(start.ok() && fresh.ok());
        Result<Palette> shared = BuildPalette(picture, wanted, {}, &start.value);
        ASSERT_TRUE(shared.ok());
        EXPECT_TRUE(shared.value.SameEntries(fresh.value));
        EXPECT_FALSE(start.value.SameEntries(fresh.value));  // the diffusion asked for more
        EXPECT_TRUE(wanted.Start().SamePalette(
            PaletteOf(Way(PaletteMethod::Refined, 32, DitherMethod::BlueNoise))));
        EXPECT_FALSE(wanted.SamePalette(wanted.Start()));
    }
}

// Cancelled at the first rows done, a way on a large picture stops after the run of rows each
// band was in: the count of rows done shows it, whatever the machine's speed or load.
TEST(Stages, ACancelledRemapStopsAfterARunOfRows) {
    cDIB picture;
    FillPicture(picture, 600, 4096, 31);
    const int32_t rows = picture.Height();
    const struct {
        const char* what;
        ReductionSettings way;
    } cases[] = {
        {"classic ordered", Way(PaletteMethod::Halftone, 0, DitherMethod::Ordered)},
        {"classic optimal", Way(PaletteMethod::Optimal, 64, DitherMethod::None)},
        {"exact", Way(PaletteMethod::Wu, 64, DitherMethod::None)},
        {"blue noise", Way(PaletteMethod::Wu, 64, DitherMethod::BlueNoise)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result<Palette> palette = BuildPalette(picture, PaletteOf(c.way));
        ASSERT_TRUE(palette.ok());
        for (int32_t threads : {1, 2}) {
            RemapSettings r = RemapOf(c.way);
            r.threads = threads;
            // Uncancelled, the same token counts every row.
            Output whole(picture.Width(), rows);
            const CancelToken counting = CancelToken::Create();
            ASSERT_TRUE(Remap(View32(picture), palette.value, r, whole.View(), counting).ok());
            EXPECT_EQ(counting.RowsDone(), rows);

            CancelToken token;
            token = CancelToken::Create([&token](int64_t) { token.Cancel(); });
            Output out(picture.Width(), rows);
            const Status s = Remap(View32(picture), palette.value, r, out.View(), token);
            EXPECT_EQ(s.code(), ErrorCode::Cancelled) << s.message();
            // At most one more run per band after the first one ended.
            EXPECT_GE(token.RowsDone(), kCancelCheckRows);
            EXPECT_LE(token.RowsDone(), 2 * kCancelCheckRows);
        }
    }
}

TEST(Stages, ACancelledReductionStopsInEachStage) {
    cDIB picture;
    FillPicture(picture, 700, 2048, 41);
    // Cancelled before the start: no stage runs.
    const CancelToken before = CancelToken::Create();
    before.Cancel();
    for (const ReductionSettings& way : Ways()) {
        Result<Reduction> r = Reduce(picture, way, before);
        EXPECT_EQ(r.status.code(), ErrorCode::Cancelled);
    }
    EXPECT_EQ(before.RowsDone(), 0);

    // Cancelled at the first rows (of the palette's histogram): Reduce gives no result.
    CancelToken token;
    token = CancelToken::Create([&token](int64_t) { token.Cancel(); });
    Result<Reduction> r =
        Reduce(picture, Way(PaletteMethod::Refined, 64, DitherMethod::None), token);
    EXPECT_EQ(r.status.code(), ErrorCode::Cancelled);
    EXPECT_LE(token.RowsDone(), 2 * kCancelCheckRows);

    // The refined palette's builder looks at the token between its passes.
    RefinedOptions options;
    options.cancel = CancelToken::Create();
    options.cancel.Cancel();
    EXPECT_EQ(BuildRefinedPalette(View32(picture), options).status.code(), ErrorCode::Cancelled);
}

// Every way that runs long on a large picture stops soon after a cancel: cancelled from the
// token's progress call at the first rows counted, it returns Cancelled having counted a small
// part of the rows the same way counts when it runs to the end. Rows, not the clock, so that a
// sanitizer's or a loaded machine's speed cannot change the outcome. The picture is tall enough
// that one band of each loop (256 rows of Riemersma's curve, two runs of 64 rows elsewhere, on
// each of two threads) stays well under a quarter of it.
TEST(Stages, ACancelledWayStopsLongBeforeItsEnd) {
    cDIB picture;
    FillPicture(picture, 512, 4096, 53);
    const PixelView32 view = View32(picture);
    Result<Palette> wu =
        BuildPalette(picture, PaletteOf(Way(PaletteMethod::Wu, 64, DitherMethod::None)));
    ASSERT_TRUE(wu.ok());
    Result<Palette> start =
        BuildPalette(picture, PaletteOf(Way(PaletteMethod::Refined, 64, DitherMethod::None)));
    ASSERT_TRUE(start.ok());
    // The same picture with straight alpha: clear, partly clear and opaque columns.
    std::vector<uint8_t> withAlpha(size_t(view.width) * size_t(view.height) * 4);
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            uint8_t* p = withAlpha.data() + (size_t(y) * size_t(view.width) + size_t(x)) * 4;
            std::copy_n(view.row(y)[x], 3, p);
            p[3] = uint8_t(std::min(255, (x % 64) * 8));
        }
    const PixelView32 alphaView{withAlpha.data(), ptrdiff_t(view.width) * 4, view.width,
                                view.height};

    using Run = std::function<Status(const CancelToken&, int32_t threads)>;
    auto remap = [&](DitherMethod d) -> Run {
        return [&, d](const CancelToken& token, int32_t threads) {
            RemapSettings r;
            r.dither = d;
            r.threads = threads;
            Output out(view.width, view.height);
            return Remap(view, wu.value, r, out.View(), token);
        };
    };
    auto palette = [&](ReductionSettings way) -> Run {
        return [&, way](const CancelToken& token, int32_t threads) {
            PaletteSettings p = PaletteOf(way);
            p.threads = threads;
            return BuildPalette(picture, p, token).status;
        };
    };
    const struct {
        const char* what;
        Run run;
    } cases[] = {
        {"Floyd-Steinberg", remap(DitherMethod::FloydSteinberg)},
        {"Sierra Lite", remap(DitherMethod::SierraLite)},
        {"Atkinson", remap(DitherMethod::Atkinson)},
        {"blue noise", remap(DitherMethod::BlueNoise)},
        {"pattern", remap(DitherMethod::Pattern)},
        {"Riemersma", remap(DitherMethod::Riemersma)},
        // From a shared start: its passes of diffusion over the sampled rows alone.
        {"palette made for Floyd-Steinberg",
         [&](const CancelToken& token, int32_t threads) {
             PaletteSettings p =
                 PaletteOf(Way(PaletteMethod::Refined, 64, DitherMethod::FloydSteinberg));
             p.threads = threads;
             return BuildPalette(picture, p, token, &start.value).status;
         }},
        {"refined palette", palette(Way(PaletteMethod::Refined, 64, DitherMethod::None))},
        {"NeuQuant palette", palette(Way(PaletteMethod::NeuQuant, 64, DitherMethod::None))},
        // Their colour histogram.
        {"Wu palette", palette(Way(PaletteMethod::Wu, 64, DitherMethod::None))},
        {"median-cut palette", palette(Way(PaletteMethod::MedianCut, 64, DitherMethod::None))},
        {"Floyd-Steinberg with alpha",
         [&](const CancelToken& token, int32_t threads) {
             AlphaReductionSettings s;
             s.colors = 64;
             s.dither = AlphaDither::FloydSteinberg;
             s.threads = threads;
             return ReduceWithAlpha(alphaView, s, token).status;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CancelToken whole = CancelToken::Create();
        const Status ran = c.run(whole, 2);
        ASSERT_TRUE(ran.ok()) << ran.message();
        ASSERT_GT(whole.RowsDone(), 0);
        for (int32_t threads : {1, 2}) {
            SCOPED_TRACE(threads);
            CancelToken token;
            token = CancelToken::Create([&token](int64_t) { token.Cancel(); });
            const Status s = c.run(token, threads);
            EXPECT_EQ(s.code(), ErrorCode::Cancelled) << s.message();
            EXPECT_GT(token.RowsDone(), 0);
            EXPECT_LT(token.RowsDone() * 4, whole.RowsDone())
                << token.RowsDone() << " of " << whole.RowsDone() << " rows";
        }
    }
}

TEST(Stages, RefusesWhatDoesNotFit) {
    cDIB picture;
    FillPicture(picture, 40, 30, 1);
    Result<Palette> halftone =
        BuildPalette(picture, PaletteOf(Way(PaletteMethod::Halftone, 0, DitherMethod::None)));
    ASSERT_TRUE(halftone.ok());
    Output small(39, 30);
    EXPECT_EQ(Remap(View32(picture), halftone.value, {}, small.View()).code(),
              ErrorCode::InvalidArgument);
    Output out(40, 30);
    EXPECT_EQ(Remap(View32(picture), Palette(), {}, out.View()).code(), ErrorCode::InvalidArgument);
    RemapSettings ordered;
    ordered.dither = DitherMethod::Ordered;
    Result<Palette> given = Palette::FromEntries(halftone.value.entries());
    ASSERT_TRUE(given.ok());
    // The ordered dither is the classic palettes' own; the same entries given are not classic.
    EXPECT_TRUE(Remap(View32(picture), halftone.value, ordered, out.View()).ok());
    EXPECT_EQ(Remap(View32(picture), given.value, ordered, out.View()).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(Palette::FromEntries({}).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(Palette::Halftone(7).status.code(), ErrorCode::InvalidArgument);
}

}  // namespace
