#include "reduce/Reduction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>

#include "dither/BlueNoise.h"
#include "dither/DiffusionPalette.h"
#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "dither/PatternDither.h"
#include "dither/Riemersma.h"
#include "quantize/MedianCut.h"
#include "quantize/NeuQuant.h"
#include "quantize/RefinedPalette.h"
#include "quantize/WuQuantizer.h"
#include "remap/mRemap8bpp.h"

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
    return {table, table ? size_t(std::clamp<int32_t>(p.Entries(), 0, 256)) : size_t(0)};
}

void SetEntries(cPal8bpp& p, const std::vector<RgbQuad>& colours) {
    p.Initialize(int16_t(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        p.rgbR(uint8_t(i), colours[i].r);
        p.rgbG(uint8_t(i), colours[i].g);
        p.rgbB(uint8_t(i), colours[i].b);
    }
}

DiffusionKernel KernelOf(DitherMethod d) {
    switch (d) {
        case DitherMethod::Atkinson:
            return DiffusionKernel::Atkinson;
        case DitherMethod::Burkes:
            return DiffusionKernel::Burkes;
        case DitherMethod::JarvisJudiceNinke:
            return DiffusionKernel::JarvisJudiceNinke;
        case DitherMethod::Stucki:
            return DiffusionKernel::Stucki;
        case DitherMethod::Sierra3:
            return DiffusionKernel::Sierra3;
        case DitherMethod::Sierra2:
            return DiffusionKernel::Sierra2;
        case DitherMethod::SierraLite:
            return DiffusionKernel::SierraLite;
        default:
            return DiffusionKernel::FloydSteinberg;
    }
}

// The exact mapping and the dithers that use it, for every path but the classic ones.
Status MapExactly(const cDIB& source, cDIB& target, const cPal8bpp& palette,
                  const ReductionSettings& s) {
    const std::span<const RgbQuad> entries = Entries(palette);
    Result<NearestColorMap> map = NearestColorMap::Build(entries, s.distance);
    if (!map.ok()) return map.status;
    // The target carries the whole 256-entry table, as the classic remap gives it.
    std::array<uint8_t, 1024> table{};
    std::memcpy(table.data(), palette.lpPalette(), table.size());
    target.SetPalette(table);
    const PixelView32 src = View32(source);
    const PixelView8 dst = View8(target);
    const double limit = s.errorLimit ? kCarryLimitPerSpacing : kNoCarryLimit;
    switch (s.dither) {
        case DitherMethod::FloydSteinberg:
            // Shaped by the picture, unless asked for as published (no limit, no shape).
            if (!s.errorLimit)
                return FloydSteinberg(src, dst, entries, map.value, s.ditherStrength,
                                      s.preserveExactColors, kDefaultDiffusionScan, limit,
                                      s.threads);
            return FloydSteinberg(src, dst, entries, map.value, s.ditherStrength,
                                  s.preserveExactColors, DiffusionShape{}, s.threads);
        case DitherMethod::Atkinson:
        case DitherMethod::Burkes:
        case DitherMethod::JarvisJudiceNinke:
        case DitherMethod::Stucki:
        case DitherMethod::Sierra3:
        case DitherMethod::Sierra2:
        case DitherMethod::SierraLite:
            return DiffuseErrors(src, dst, entries, map.value, KernelOf(s.dither), s.ditherStrength,
                                 s.preserveExactColors, limit, s.threads);
        case DitherMethod::Riemersma:
            return RiemersmaDither(src, dst, entries, map.value, s.ditherStrength,
                                   s.preserveExactColors, limit, s.threads);
        case DitherMethod::Pattern:
            return PatternDither(src, dst, entries, map.value, s.preserveExactColors, s.threads);
        case DitherMethod::BlueNoise:
            return BlueNoiseDither(src, dst, entries, map.value, s.preserveExactColors);
        case DitherMethod::None:
        case DitherMethod::Ordered:
            break;
    }
    if (s.threads > 1) return map.value.Map(src, dst);  // two bands, the bytes of one
    map.value.MapRows(src, dst);
    return Status::Ok();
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
    return "none";
}

bool IsErrorDiffusion(DitherMethod d) {
    return d != DitherMethod::None && d != DitherMethod::Ordered && d != DitherMethod::BlueNoise &&
           d != DitherMethod::Pattern;
}

bool IsClassicPath(const ReductionSettings& s) {
    return (s.palette == PaletteMethod::Halftone || s.palette == PaletteMethod::Optimal) &&
           (s.dither == DitherMethod::None || s.dither == DitherMethod::Ordered) &&
           s.distance == ColorDistance::Rgb;
}

Status CheckSettings(const ReductionSettings& s) {
    using E = ErrorCode;
    if (s.palette == PaletteMethod::Halftone && (s.halftoneLevels < 2 || s.halftoneLevels > 6))
        return {E::InvalidArgument, "halftone levels must be 2 to 6"};
    if (s.palette == PaletteMethod::Optimal && (s.colors < 8 || s.colors > 256))
        return {E::InvalidArgument, "the optimal palette has 8 to 256 colours"};
    if (s.palette == PaletteMethod::Refined && (s.colors < 2 || s.colors > 256))
        return {E::InvalidArgument, "the refined palette has 2 to 256 colours"};
    if ((s.palette == PaletteMethod::Wu || s.palette == PaletteMethod::NeuQuant) &&
        (s.colors < 2 || s.colors > 256))
        return {E::InvalidArgument, "the Wu and NeuQuant palettes have 2 to 256 colours"};
    if (s.palette == PaletteMethod::MedianCut && (s.colors < 1 || s.colors > 256))
        return {E::InvalidArgument, "the median-cut palette has 1 to 256 colours"};
    if (s.palette == PaletteMethod::NeuQuant &&
        (s.neuquantSample < 1 || s.neuquantSample > kNeuQuantMaxSample))
        return {E::InvalidArgument, "the NeuQuant sampling factor is 1 to 30"};
    if (s.palette == PaletteMethod::Given && (s.given.empty() || s.given.size() > 256))
        return {E::InvalidArgument, "a palette holds 1 to 256 colours"};
    if (s.dither == DitherMethod::Ordered && !IsClassicPath(s))
        return {
            E::InvalidArgument,
            s.distance == ColorDistance::Rgb
                ? "the ordered dither works with the halftone and optimal palettes (use pattern)"
                : "the ordered dither maps by RGB distance only (use pattern)"};
    if (!(s.ditherStrength >= 0.0f && s.ditherStrength <= 1.0f))
        return {E::InvalidArgument, "the dither strength is a number from 0 to 1"};
    if (s.threads < 1) return {E::InvalidArgument, "at least one thread"};
    if (!(s.viewingPpd >= kMinViewingPpd && s.viewingPpd <= kMaxViewingPpd))
        return {E::InvalidArgument, "the viewing condition is 5 to 200 pixels per degree"};
    return Status::Ok();
}

int32_t Reduction::ColorsUsed() const {
    if (!result || !result->lpBits()) return 0;
    std::array<bool, 256> used{};
    for (int32_t y = 0; y < result->Height(); ++y) {
        const uint8_t* row = result->lpBits() + ptrdiff_t(y) * result->BytesPerScanline();
        for (int32_t x = 0; x < result->Width(); ++x) used[row[x]] = true;
    }
    const int32_t entries = palette ? std::clamp<int32_t>(palette->Entries(), 0, 256) : 256;
    return int32_t(std::count(used.begin(), used.begin() + entries, true));
}

Result<QualityFigures> MeasureReduction(const cDIB& source, const cDIB& result,
                                        const cPal8bpp& palette, int32_t threads,
                                        double viewingPpd) {
    Result<QualityFigures> q =
        MeasureQuality(View32(source), View8(result), Entries(palette), threads);
    if (!q.ok()) return q;
    Result<PerceivedFigures> seen = MeasurePerceivedDifference(
        View32(source), View8(result), Entries(palette), viewingPpd, threads);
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
    copy.Destroy();
    if (!surface.hDIB()) return;
    // The fitted size, and the single nearest-neighbour stretch that shrinking a clone in place
    // makes, onto a fresh surface of that size and the same colour table.
    int32_t bfW = 0, bfH = 0;
    FittedSize(surface, boxWidth, boxHeight, bfW, bfH);
    if (!copy.Create(bfW, bfH, surface.bpp())) return;
    if (surface.bpp() <= 8) {
        std::vector<uint8_t> table;
        surface.GetPalette(table);
        copy.SetPalette(table);
    }
    (void)surface.Stretch(*copy.hDIBDC(), 0, 0, bfW, bfH);
}

Result<Reduction> Reduce(const cDIB& source, const ReductionSettings& s) {
    if (Status ok = CheckSettings(s); !ok.ok()) return ok;
    if (source.bpp() != 32 || !source.lpBits() || source.Width() <= 0 || source.Height() <= 0)
        return Status(ErrorCode::InvalidArgument, "a reduction needs a 32-bpp picture");
    Reduction r;
    r.classicPath = IsClassicPath(s);
    r.result = std::make_unique<cDIB>();
    r.palette = std::make_unique<cPal8bpp>();
    if (!r.result->Create(source.Width(), source.Height(), 8))
        return Status(ErrorCode::OutOfMemory, "not enough memory for the reduced picture");

    Clock::time_point t0 = Clock::now();
    switch (s.palette) {
        case PaletteMethod::Halftone:
            r.palette->CreateHalftone(s.halftoneLevels - 2);
            break;
        case PaletteMethod::Optimal: {
            cDIB extraction;
            ShrunkCopy(source, extraction, kExtractionBox, kExtractionBox);
            const bool w = s.weightChannels;
            r.palette->CreateOptimal(extraction, s.colors, kOctreeDepth, w ? kRWeight : 1.0f,
                                     w ? kGWeight : 1.0f, w ? kBWeight : 1.0f);
            break;
        }
        case PaletteMethod::Refined: {
            RefinedOptions options;
            options.colors = s.colors;
            options.threads = s.threads;
            options.distance = s.distance;
            Result<std::vector<RgbQuad>> built = BuildRefinedPalette(View32(source), options);
            if (!built.ok()) return built.status;
            // Made for the diffusion that will use it (preserving exact colours only keeps
            // more pixels where they are, and a palette of the picture's own colours stays).
            // The demand is Floyd-Steinberg's for every kernel (not yet measured kernel by
            // kernel): what it corrects, a hull drawn inwards by fitting the plain mapping,
            // holds back any diffusion. The shaped Floyd-Steinberg asks with its shape and keeps
            // the palette, of the first and those after each pass, whose diffusion drifts least:
            // on smooth gradients and some screenshots every pass only adds drift.
            if (IsErrorDiffusion(s.dither)) {
                DiffusionPaletteOptions adapt;
                adapt.threads = s.threads;
                const DiffusionShape shape;
                if (s.dither == DitherMethod::FloydSteinberg && s.errorLimit) {
                    adapt.shape = &shape;
                    adapt.leastDrift = true;
                }
                adapt.distance = s.distance;
                built =
                    AdaptPaletteToDiffusion(View32(source), built.value, s.ditherStrength, adapt);
                if (!built.ok()) return built.status;
            }
            SetEntries(*r.palette, built.value);
            break;
        }
        case PaletteMethod::Given:
            SetEntries(*r.palette, s.given);
            break;
        case PaletteMethod::MedianCut:
        case PaletteMethod::Wu:
        case PaletteMethod::NeuQuant: {
            Result<std::vector<RgbQuad>> built =
                s.palette == PaletteMethod::MedianCut
                    ? BuildMedianCutPalette(View32(source), s.colors, s.threads)
                : s.palette == PaletteMethod::Wu
                    ? BuildWuPalette(View32(source), s.colors, s.threads)
                    : BuildNeuQuantPalette(View32(source), s.colors, s.neuquantSample);
            if (!built.ok()) return built.status;
            SetEntries(*r.palette, built.value);
            break;
        }
    }
    r.paletteMs = MsSince(t0);
    if (r.palette->Entries() < 1) return Status(ErrorCode::Internal, "no palette was built");

    t0 = Clock::now();
    if (IsClassicPath(s)) {
        const mRemap8bpp::RemapTables tables =
            s.palette == PaletteMethod::Optimal
                ? mRemap8bpp::RemapTables::Optimal(*r.palette)
                : mRemap8bpp::RemapTables::Halftone(s.halftoneLevels);
        mRemap8bpp::RemapOptions options;
        options.dither = s.dither == DitherMethod::Ordered ? mRemap8bpp::DitherMode::Ordered
                                                           : mRemap8bpp::DitherMode::Plain;
        options.preserveExactColors = s.preserveExactColors;
        if (Status st = mRemap8bpp::Remap(source, *r.result, *r.palette, tables, options); !st.ok())
            return st;
    } else if (Status st = MapExactly(source, *r.result, *r.palette, s); !st.ok()) {
        return st;
    }
    r.remapMs = MsSince(t0);

    if (s.measure) {
        t0 = Clock::now();
        Result<QualityFigures> q =
            MeasureReduction(source, *r.result, *r.palette, s.threads, s.viewingPpd);
        if (!q.ok()) return q.status;
        r.quality = q.value;
        r.measureMs = MsSince(t0);
    }
    return r;
}
