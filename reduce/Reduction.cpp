/*
 * Splits one flat set of settings into palette and remap settings, checks them, then builds,
 * remaps and optionally measures, in that order. Each step hands back a status, and the first
 * failure ends the run with that status alone, dropping the partly made result. Pixels pass
 * between the steps as views over the surfaces' own memory, so a surface has to outlive the views
 * taken of it. The name tables and the helpers that size and make a shrunk copy stand apart from
 * that path.
 */
#include "reduce/Reduction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

PixelView32 View32(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}
// Views over surface memory; the views of a const surface are only read through.
PixelView8 View8(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}

std::span<const RgbQuad> Entries(const cPal8bpp& p) {
    const auto* table = reinterpret_cast<const RgbQuad*>(p.lpPalette());
    // A missing table gives an empty span, and the count is clamped so that the span cannot run
    // past 256 entries.
    return {table, table ? size_t(std::clamp<int32_t>(p.Entries(), 0, 256)) : size_t(0)};
}

}  // namespace

namespace {

constexpr NamedDither kDitherNames[] = {
    {"none", DitherMethod::None},
    {"ordered", DitherMethod::Ordered},
    {"pattern", DitherMethod::Pattern},
    {"blue-noise", DitherMethod::BlueNoise},
    {"floyd-steinberg", DitherMethod::FloydSteinberg},
    {"atkinson", DitherMethod::Atkinson},
    {"burkes", DitherMethod::Burkes},
    {"jarvis-judice-ninke", DitherMethod::JarvisJudiceNinke},
    {"stucki", DitherMethod::Stucki},
    {"sierra-3", DitherMethod::Sierra3},
    {"sierra-2", DitherMethod::Sierra2},
    {"sierra-lite", DitherMethod::SierraLite},
    {"riemersma", DitherMethod::Riemersma},
};

constexpr NamedPalette kPaletteNames[] = {
    {"optimal", PaletteMethod::Optimal},      {"refined", PaletteMethod::Refined},
    {"median-cut", PaletteMethod::MedianCut}, {"wu", PaletteMethod::Wu},
    {"neuquant", PaletteMethod::NeuQuant},
};

}  // namespace

std::span<const NamedDither> DitherNames() {
    return kDitherNames;
}

std::span<const NamedPalette> BuiltPaletteNames() {
    return kPaletteNames;
}

const char* NameOf(DitherMethod d) {
    for (const NamedDither& n : kDitherNames)
        if (n.dither == d) return n.name;
    // A value without a row in the table also comes out as "none", so a new method needs its row
    // to be told apart from no dither.
    return "none";
}

PaletteSettings PaletteOf(const ReductionSettings& s) {
    PaletteSettings p;
    p.method = s.palette;
    p.halftoneLevels = s.halftoneLevels;
    p.colors = s.colors;
    p.weightChannels = s.weightChannels;
    p.given = s.given;
    p.neuquantSample = s.neuquantSample;
    p.distance = s.distance;
    // Otherwise the three madeFor fields keep their defaults. Refined with Floyd-Steinberg at
    // strength 0.5 carries 0.5 into madeForStrength; Wu with the same dither carries nothing, as
    // its palette does not depend on the remap.
    if (s.palette == PaletteMethod::Refined && IsErrorDiffusion(s.dither)) {
        p.madeFor = s.dither;
        p.madeForStrength = s.ditherStrength;
        p.madeForLimit = s.errorLimit;
    }
    p.threads = s.threads;
    return p;
}

RemapSettings RemapOf(const ReductionSettings& s) {
    RemapSettings r;
    r.dither = s.dither;
    r.strength = s.ditherStrength;
    r.errorLimit = s.errorLimit;
    r.preserveExactColors = s.preserveExactColors;
    r.distance = s.distance;
    r.threads = s.threads;
    return r;
}

bool IsClassicPath(const ReductionSettings& s) {
    // Picks the two-argument overload of reduce/Stages.h, so this is no recursion. The colour
    // count is not passed on and has no say in the answer.
    return IsClassicPath(s.palette, RemapOf(s));
}

Status CheckSettings(const ReductionSettings& s) {
    if (Status ok = CheckPaletteSettings(PaletteOf(s)); !ok.ok()) return ok;
    if (Status ok = CheckRemapSettings(s.palette, RemapOf(s)); !ok.ok()) return ok;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(s.viewingPpd >= kMinViewingPpd && s.viewingPpd <= kMaxViewingPpd))
        return {ErrorCode::InvalidArgument, "the viewing condition is 5 to 200 pixels per degree"};
    return Status::Ok();
}

int32_t Reduction::ColorsUsed() const {
    if (!result || !result->lpBits()) return 0;
    std::array<bool, 256> used{};
    for (int32_t y = 0; y < result->Height(); ++y) {
        // Rows are a scanline apart, which may be more than the width, and the offset is widened
        // before multiplying so that it does not overflow 32 bits on a large picture.
        const uint8_t* row = result->lpBits() + ptrdiff_t(y) * result->BytesPerScanline();
        for (int32_t x = 0; x < result->Width(); ++x) used[row[x]] = true;
    }
    const int32_t entries = palette ? std::clamp<int32_t>(palette->Entries(), 0, 256) : 256;
    // Indices at or beyond the entry count are marked above but not counted: with 16 entries, a
    // pixel of value 20 adds nothing. Without a palette all 256 indices count.
    return int32_t(std::count(used.begin(), used.begin() + entries, true));
}

Result<QualityFigures> MeasureReduction(const cDIB& source, const cDIB& result,
                                        const cPal8bpp& palette, int32_t threads, double viewingPpd,
                                        const CancelToken& cancel) {
    Result<QualityFigures> q =
        MeasureQuality(View32(source), View8(result), Entries(palette), threads);
    if (!q.ok()) return q;
    // MeasureQuality takes no token, so a cancel that comes while it runs is first noticed here,
    // before the perceived figures are started.
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    Result<PerceivedFigures> seen = MeasurePerceivedDifference(
        View32(source), View8(result), Entries(palette), viewingPpd, threads, cancel);
    if (!seen.ok()) return seen.status;
    q.value.perceivedDeltaE = seen.value.mean;
    q.value.perceivedDeltaE95 = seen.value.p95;
    q.value.viewingPpd = viewingPpd;
    return q;
}

void FittedSize(const cDIB& surface, int32_t boxWidth, int32_t boxHeight, int32_t& width,
                int32_t& height) {
    int32_t bfx = 0, bfy = 0;
    width = surface.Width();
    height = surface.Height();
    surface.GetBestFitInfo(boxWidth, boxHeight, bfx, bfy, width, height, false);
    // A very thin picture (1000 x 5 into 150 x 150) fits with a side of 0, which no surface
    // can have: keep one row or column so that its colours can still be extracted.
    width = std::max(width, int32_t(1));
    height = std::max(height, int32_t(1));
}

void ShrunkCopy(const cDIB& surface, cDIB& copy, int32_t boxWidth, int32_t boxHeight) {
    // There is no status to return: the old copy is dropped first, and when the surface has no
    // bitmap or Create fails the function just returns, so the caller has to look at the copy
    // itself.
    copy.Destroy();
    if (!surface.hDIB()) return;
    // The fitted size, and the single nearest-neighbour stretch that shrinking a clone in place
    // makes, onto a fresh surface of that size and the same colour table.
    int32_t bfW = 0, bfH = 0;
    FittedSize(surface, boxWidth, boxHeight, bfW, bfH);
    if (!copy.Create(bfW, bfH, surface.bpp())) return;
    // At 8 bpp or less the pixels are indices, so the copy gets the source's table before the
    // stretch and equal indices mean equal colours on both sides.
    if (surface.bpp() <= 8) {
        std::vector<uint8_t> table;
        surface.GetPalette(table);
        copy.SetPalette(table);
    }
    (void)surface.Stretch(*copy.hDIBDC(), 0, 0, bfW, bfH);
}

Result<Reduction> Reduce(const cDIB& source, const ReductionSettings& s, const CancelToken& cancel,
                         const Palette* palette) {
    // The palette settings are checked even when a palette is passed in, so settings that could
    // not build one are refused either way.
    if (Status ok = CheckSettings(s); !ok.ok()) return ok;
    if (source.bpp() != 32 || !source.lpBits() || source.Width() <= 0 || source.Height() <= 0)
        return Status(ErrorCode::InvalidArgument, "a reduction needs a 32-bpp picture");
    Reduction r;
    r.settings = s;
    r.result = std::make_unique<cDIB>();
    r.palette = std::make_unique<cPal8bpp>();
    if (!r.result->Create(source.Width(), source.Height(), 8))
        return Status(ErrorCode::OutOfMemory, "not enough memory for the reduced picture");

    Clock::time_point t0 = Clock::now();
    // An empty palette counts as none passed, and one is built.
    if (palette && !palette->empty()) {
        r.colors = *palette;
    } else {
        Result<Palette> built = BuildPalette(source, PaletteOf(s), cancel);
        if (!built.ok()) return built.status;
        r.colors = std::move(built.value);
        r.paletteMs = MsSince(t0);
    }
    if (r.colors.size() < 1) return Status(ErrorCode::Internal, "no palette was built");
    // The palette class and the surface's table hold the same entries, black beyond them.
    const std::array<RgbQuad, 256> table = r.colors.Table();
    r.colors.WriteTo(*r.palette);
    // The span's length is in bytes, not entries: 256 entries of four bytes make 1024.
    r.result->SetPalette(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(table.data()), sizeof table));

    // The clock restarts here so that remapMs leaves out the palette and the table setup.
    t0 = Clock::now();
    if (Status st = Remap(View32(source), r.colors, RemapOf(s), View8(*r.result), cancel); !st.ok())
        return st;
    r.remapMs = MsSince(t0);

    if (s.measure) {
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        t0 = Clock::now();
        Result<QualityFigures> q =
            MeasureReduction(source, *r.result, *r.palette, s.threads, s.viewingPpd, cancel);
        if (!q.ok()) return q.status;
        // A cancel that arrives during the last measurement still wins over the finished figures.
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        r.quality = q.value;
        r.measureMs = MsSince(t0);
    }
    return r;
}
