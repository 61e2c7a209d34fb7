/*
 * Turns a 32-bpp picture into an 8-bit one in two separate steps: BuildPalette chooses the
 * colours, then Remap writes an index per pixel. Each step checks its settings before it touches
 * the pixels and reports a cancel as a status. Remap asks the palette itself what kind it is and
 * sends halftone and optimal palettes with plain or ordered mapping by RGB distance to the classic
 * remapper, the rest to MapExactly. A refined palette can also be adapted to the error diffusion
 * that will use it; Start and SamePalette let a caller see when two settings can share a palette.
 */
#include "reduce/Stages.h"

#include <algorithm>

#include "dither/BlueNoise.h"
#include "dither/DiffusionPalette.h"
#include "dither/ErrorDiffusion.h"
#include "dither/PatternDither.h"
#include "dither/Riemersma.h"
#include "imaging/RowBands.h"
#include "imaging/cPal8bpp.h"
#include "quantize/MedianCut.h"
#include "quantize/NeuQuant.h"
#include "quantize/RefinedPalette.h"
#include "quantize/WuQuantizer.h"
#include "reduce/Reduction.h"

namespace {

// The view type holds a writable base, hence the const_cast; the calls here pass the view as a
// source only. It points at the DIB's own pixels, so the DIB has to outlive it.
PixelView32 View32(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}

// Whatever is not listed falls to Floyd-Steinberg, even None or Riemersma, so a caller has to sort
// those out first. MapExactly calls it only under the seven cases named here.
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

// Rows [first, end) of a view.
template <class View>
View Rows(const View& v, int32_t first, int32_t end) {
    View part = v;
    // Widened before the multiplication, since the byte offset can pass 32 bits: row 40,000 at a
    // stride of 80,000 bytes lies 3,200,000,000 bytes in.
    part.base += ptrdiff_t(first) * v.stride;
    part.height = end - first;
    return part;
}

// A mapping whose rows do not depend on each other, in one or two bands (RowBands) of runs of
// kCancelCheckRows rows, the token looked at before each run. `mapRows(srcRows, dstRows)` maps
// one run; runs start at multiples of kCancelCheckRows, so a mapping whose pattern repeats
// every 64 rows (or a divisor of it) writes the bytes of one pass. False when cancelled.
template <class MapRows>
bool InRuns(const PixelView32& src, const PixelView8& dst, const CancelToken& cancel,
            int32_t threads, MapRows&& mapRows) {
    // Each run is handed over as a view whose row 0 is the run's first row, so a pattern starts
    // afresh with it. A run starting at row 128 is in step with a 64-row matrix (128 % 64 = 0);
    // one starting at row 100 would be 36 rows out.
    static_assert(kCancelCheckRows % 64 == 0);
    // Atomic because two bands can set it at the same moment. It does not stop the other band,
    // which finds the cancel by its own look at the token.
    std::atomic<bool> stopped{false};
    auto band = [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; y += kCancelCheckRows) {
            // Rows mapped before the cancel stay in dst, so after a false return the output is
            // part new, part old.
            if (cancel.Cancelled()) {
                stopped = true;
                return;
            }
            // The last run of a band may be shorter: with runs of 64 rows, 150 rows go as 0-64,
            // 64-128 and 128-150.
            const int32_t stop = std::min(end, y + kCancelCheckRows);
            mapRows(Rows(src, y, stop), Rows(dst, y, stop));
            cancel.AddRows(stop - y);
        }
    };
    // The run length goes along as the last argument because a band counts its runs from its own
    // first row: a band that began between two multiples would put every run after it out of step
    // with the pattern.
    if (threads > 1)
        RowBands::Run(src.height, size_t(src.stride + dst.stride) * size_t(src.height), band,
                      kCancelCheckRows);
    else
        band(0, src.height);
    // A cancel that comes after the last look at the token still gives true, as by then every row
    // has been mapped.
    return !stopped;
}

// The exact mapping and the dithers that use it, for every path but the classic ones.
Status MapExactly(const PixelView32& src, const PixelView8& dst, const Palette& palette,
                  const RemapSettings& s, const CancelToken& cancel) {
    const std::span<const RgbQuad> entries = palette.entries();
    Result<const NearestColorMap*> found = palette.NearestMap(s.distance);
    if (!found.ok()) return found.status;
    const NearestColorMap& map = *found.value;
    // Has to come before the switch: the blue noise case drops the status of each run, so unfit
    // arguments would go unreported there.
    if (Status ok = CheckDitherArguments(src, dst, entries, map); !ok.ok()) return ok;
    // Used by the other kernels, the Riemersma curve and the unshaped Floyd-Steinberg. The last
    // runs only with errorLimit off, so what it receives is always kNoCarryLimit; the shaped one
    // takes a DiffusionShape in place of a limit.
    const double limit = s.errorLimit ? kCarryLimitPerSpacing : kNoCarryLimit;
    // The diffusions, the pattern and the curve look at the token within their bands and count
    // their rows; the mappings of independent rows look at it every run here.
    switch (s.dither) {
        case DitherMethod::FloydSteinberg:
            // Shaped by the picture, unless asked for as published (no limit, no shape).
            return !s.errorLimit
                       ? FloydSteinberg(src, dst, entries, map, s.strength, s.preserveExactColors,
                                        kDefaultDiffusionScan, limit, s.threads, cancel)
                       : FloydSteinberg(src, dst, entries, map, s.strength, s.preserveExactColors,
                                        DiffusionShape{}, s.threads, cancel);
        case DitherMethod::Atkinson:
        case DitherMethod::Burkes:
        case DitherMethod::JarvisJudiceNinke:
        case DitherMethod::Stucki:
        case DitherMethod::Sierra3:
        case DitherMethod::Sierra2:
        case DitherMethod::SierraLite:
            return DiffuseErrors(src, dst, entries, map, KernelOf(s.dither), s.strength,
                                 s.preserveExactColors, limit, s.threads, cancel);
        case DitherMethod::Riemersma:
            return RiemersmaDither(src, dst, entries, map, s.strength, s.preserveExactColors, limit,
                                   s.threads, cancel);
        case DitherMethod::Pattern:
            return PatternDither(src, dst, entries, map, s.preserveExactColors, s.threads, cancel);
        case DitherMethod::BlueNoise:
            // The matrix repeats every 64 rows: runs of 64 rows give the bytes of one pass.
            if (!InRuns(src, dst, cancel, s.threads,
                        [&](const PixelView32& a, const PixelView8& b) {
                            (void)BlueNoiseDither(a, b, entries, map, s.preserveExactColors);
                        }))
                return CancelToken::CancelledStatus();
            return Status::Ok();
        case DitherMethod::None:
        case DitherMethod::Ordered:
            if (!InRuns(src, dst, cancel, s.threads,
                        [&](const PixelView32& a, const PixelView8& b) { map.MapRows(a, b); }))
                return CancelToken::CancelledStatus();
            return Status::Ok();
    }
    // Every case above returns, so only a value that no case names gets here.
    return Status(ErrorCode::Internal, "no such dither");
}

// Works in two steps: a base palette, either built from the picture or copied from `start`, then
// its adaptation when madeFor is an error diffusion. For any other dither the base palette is the
// result.
Result<std::vector<RgbQuad>> Refined(const cDIB& picture, const PaletteSettings& s,
                                     const CancelToken& cancel, const Palette* start) {
    Result<std::vector<RgbQuad>> built = std::vector<RgbQuad>();
    // A `start` with entries replaces the whole build, and nothing here compares it with `s`. The
    // caller must pass one made from the same picture with the same colours and distance, as
    // s.Start() describes; a null or empty one means building afresh.
    if (start && !start->empty()) {
        built.value.assign(start->entries().begin(), start->entries().end());
    } else {
        RefinedOptions options;
        options.colors = s.colors;
        options.threads = s.threads;
        options.distance = s.distance;
        options.cancel = cancel;
        built = BuildRefinedPalette(View32(picture), options);
        if (!built.ok()) return built;
    }
    if (!IsErrorDiffusion(s.madeFor)) return built;
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    // Made for the diffusion that will use it (preserving exact colours only keeps more pixels
    // where they are, and a palette of the picture's own colours stays). The demand is
    // Floyd-Steinberg's for every kernel (not yet measured kernel by kernel): what it corrects,
    // a hull drawn inwards by fitting the plain mapping, holds back any diffusion. The shaped
    // Floyd-Steinberg asks with its shape and keeps the palette, of the first and those after
    // each pass, whose diffusion drifts least: on smooth gradients and some screenshots every
    // pass only adds drift.
    DiffusionPaletteOptions adapt;
    adapt.threads = s.threads;
    const DiffusionShape shape;
    // The same condition under which MapExactly runs the shaped Floyd-Steinberg. The two must
    // change together, or the palette is adapted to a diffusion other than the one that maps the
    // picture.
    if (s.madeFor == DitherMethod::FloydSteinberg && s.madeForLimit) {
        // A pointer to the local above, which therefore has to stay in scope until
        // AdaptPaletteToDiffusion returns.
        adapt.shape = &shape;
        adapt.leastDrift = true;
    }
    adapt.distance = s.distance;
    adapt.cancel = cancel;
    return AdaptPaletteToDiffusion(View32(picture), built.value, s.madeForStrength, adapt);
}

}  // namespace

// Decided by exclusion, so Riemersma counts as a diffusion, and so will any method added later
// unless it is named here. The answer settles both whether Refined adapts a palette and what
// SamePalette compares.
bool IsErrorDiffusion(DitherMethod d) {
    return d != DitherMethod::None && d != DitherMethod::Ordered && d != DitherMethod::BlueNoise &&
           d != DitherMethod::Pattern;
}

// CheckRemapSettings and Remap both rely on this one test, so an ordered dither that passes the
// check is sure to reach the classic remapper. Strength, error limit and threads play no part: an
// optimal palette with no dither leaves this path only through another distance.
bool IsClassicPath(PaletteMethod palette, const RemapSettings& remap) {
    return (palette == PaletteMethod::Halftone || palette == PaletteMethod::Optimal) &&
           (remap.dither == DitherMethod::None || remap.dither == DitherMethod::Ordered) &&
           remap.distance == ColorDistance::Rgb;
}

// The settings of the palette before any adaptation, with all else kept. Refined at 16 colours for
// None and for Atkinson differ, but their Start() settings are the same palette, so it can be
// built once and handed to BuildPalette as `start` for the second.
PaletteSettings PaletteSettings::Start() const {
    PaletteSettings s = *this;
    s.madeFor = DitherMethod::None;
    s.madeForStrength = 1.0f;
    s.madeForLimit = true;
    return s;
}

// Compares just the fields that shape the palette under the given method, so leftovers in other
// fields do not count, nor does the thread count. The picture is not part of the settings: the
// answer holds for one and the same picture.
bool PaletteSettings::SamePalette(const PaletteSettings& o) const {
    if (method != o.method) return false;
    switch (method) {
        case PaletteMethod::Halftone:
            return halftoneLevels == o.halftoneLevels;
        case PaletteMethod::Optimal:
            return colors == o.colors && weightChannels == o.weightChannels;
        case PaletteMethod::Given:
            // The sizes go first because std::equal takes its length from the first range alone: 5
            // entries against 3 would read past the end of the second. Entries match on r, g and b
            // only.
            return given.size() == o.given.size() &&
                   std::equal(given.begin(), given.end(), o.given.begin(),
                              [](const RgbQuad& a, const RgbQuad& b) {
                                  return a.r == b.r && a.g == b.g && a.b == b.b;
                              });
        case PaletteMethod::Refined: {
            // None, ordered, blue noise and pattern all leave the refined palette unadapted, so
            // they count as one here, and the strength is ignored for them.
            const bool diffusion = IsErrorDiffusion(madeFor);
            if (colors != o.colors || distance != o.distance ||
                diffusion != IsErrorDiffusion(o.madeFor))
                return false;
            if (!diffusion) return true;
            // Every kernel asks as Floyd-Steinberg does; the shaped one (with its limit) asks
            // with its shape.
            const bool shaped = madeFor == DitherMethod::FloydSteinberg && madeForLimit;
            const bool otherShaped = o.madeFor == DitherMethod::FloydSteinberg && o.madeForLimit;
            // Atkinson and Burkes at equal strength are both unshaped and share a palette, as do
            // Stucki and Floyd-Steinberg without its limit. Floyd-Steinberg with its limit shares
            // with neither.
            return shaped == otherShaped && madeForStrength == o.madeForStrength;
        }
        case PaletteMethod::MedianCut:
        case PaletteMethod::Wu:
            return colors == o.colors;
        case PaletteMethod::NeuQuant:
            return colors == o.colors && neuquantSample == o.neuquantSample;
    }
    return false;
}

// Ranges are tested only for the fields the chosen method uses: 500 colours pass with Halftone,
// which does not read them. The diffusion strength and the thread count are tested whatever the
// method.
Status CheckPaletteSettings(const PaletteSettings& s) {
    using E = ErrorCode;
    if (s.method == PaletteMethod::Halftone &&
        (s.halftoneLevels < kMinHalftoneLevels || s.halftoneLevels > kMaxHalftoneLevels))
        return {E::InvalidArgument, "halftone levels must be 2 to 6"};
    if (s.method == PaletteMethod::Optimal &&
        (s.colors < kMinOptimalColors || s.colors > kMaxColors))
        return {E::InvalidArgument, "the optimal palette has 8 to 256 colours"};
    if (s.method == PaletteMethod::Refined && (s.colors < kMinBuiltColors || s.colors > kMaxColors))
        return {E::InvalidArgument, "the refined palette has 2 to 256 colours"};
    if ((s.method == PaletteMethod::Wu || s.method == PaletteMethod::NeuQuant) &&
        (s.colors < kMinBuiltColors || s.colors > kMaxColors))
        return {E::InvalidArgument, "the Wu and NeuQuant palettes have 2 to 256 colours"};
    if (s.method == PaletteMethod::MedianCut && (s.colors < 1 || s.colors > kMaxColors))
        return {E::InvalidArgument, "the median-cut palette has 1 to 256 colours"};
    if (s.method == PaletteMethod::NeuQuant &&
        (s.neuquantSample < 1 || s.neuquantSample > kNeuQuantMaxSample))
        return {E::InvalidArgument, "the NeuQuant sampling factor is 1 to 30"};
    if (s.method == PaletteMethod::Given && (s.given.empty() || s.given.size() > 256))
        return {E::InvalidArgument, "a palette holds 1 to 256 colours"};
    // Written as a negated range so that NaN is refused: every comparison with NaN is false, and
    // `< 0 || > 1` would let it through.
    if (!(s.madeForStrength >= 0.0f && s.madeForStrength <= 1.0f))
        return {E::InvalidArgument, "the dither strength is a number from 0 to 1"};
    if (s.threads < 1) return {E::InvalidArgument, "at least one thread"};
    return Status::Ok();
}

Status CheckRemapSettings(PaletteMethod palette, const RemapSettings& s) {
    using E = ErrorCode;
    // Keeps the ordered dither out of MapExactly, which treats it like None and would return an
    // undithered picture without a word.
    if (s.dither == DitherMethod::Ordered && !IsClassicPath(palette, s))
        return {
            E::InvalidArgument,
            s.distance == ColorDistance::Rgb
                ? "the ordered dither works with the halftone and optimal palettes (use pattern)"
                : "the ordered dither maps by RGB distance only (use pattern)"};
    if (!(s.strength >= 0.0f && s.strength <= 1.0f))
        return {E::InvalidArgument, "the dither strength is a number from 0 to 1"};
    if (s.threads < 1) return {E::InvalidArgument, "at least one thread"};
    return Status::Ok();
}

// `start` serves the refined method alone; the others ignore it. The settings are checked before
// the switch, so the builders below can count on their ranges.
Result<Palette> BuildPalette(const cDIB& picture, const PaletteSettings& s,
                             const CancelToken& cancel, const Palette* start) {
    if (Status ok = CheckPaletteSettings(s); !ok.ok()) return ok;
    // The Halftone cube and a given palette do not read the picture.
    const bool reads = s.method != PaletteMethod::Halftone && s.method != PaletteMethod::Given;
    // Halftone and Given skip this test, so they work with an empty DIB.
    if (reads &&
        (picture.bpp() != 32 || !picture.lpBits() || picture.Width() <= 0 || picture.Height() <= 0))
        return Status(ErrorCode::InvalidArgument, "a reduction needs a 32-bpp picture");
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    switch (s.method) {
        case PaletteMethod::Halftone:
            return Palette::Halftone(s.halftoneLevels);
        case PaletteMethod::Optimal: {
            // The octree of the classic palette class, on the picture shrunk by the classic
            // surface's own stretch: the window's palette, byte for byte.
            cDIB extraction;
            ShrunkCopy(picture, extraction, kExtractionBox, kExtractionBox);
            const bool w = s.weightChannels;
            cPal8bpp octree;
            octree.CreateOptimal(extraction, s.colors, kOctreeDepth, w ? kRWeight : 1.0f,
                                 w ? kGWeight : 1.0f, w ? kBWeight : 1.0f);
            // CreateOptimal's outcome is read from the octree itself: no entries or no table means
            // it failed.
            if (octree.Entries() < 1 || !octree.lpPalette())
                return Status(ErrorCode::Internal, "no palette was built");
            const auto* table = reinterpret_cast<const RgbQuad*>(octree.lpPalette());
            // Cut to 256 entries, the most an 8-bit index can address.
            return Palette::Optimal({table, size_t(std::min<int32_t>(octree.Entries(), 256))});
        }
        case PaletteMethod::Refined: {
            Result<std::vector<RgbQuad>> built = Refined(picture, s, cancel, start);
            if (!built.ok()) return built.status;
            // A cancel that arrived during the build wins over a palette that was finished all the
            // same.
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
            return Palette::FromEntries(built.value);
        }
        case PaletteMethod::Given:
            return Palette::FromEntries(s.given);
        case PaletteMethod::MedianCut:
        case PaletteMethod::Wu:
        case PaletteMethod::NeuQuant: {
            // NeuQuant gets its sampling factor but no thread count, so `threads` has no effect on
            // it.
            Result<std::vector<RgbQuad>> built =
                s.method == PaletteMethod::MedianCut
                    ? BuildMedianCutPalette(View32(picture), s.colors, s.threads, cancel)
                : s.method == PaletteMethod::Wu
                    ? BuildWuPalette(View32(picture), s.colors, s.threads, cancel)
                    : BuildNeuQuantPalette(View32(picture), s.colors, s.neuquantSample, cancel);
            if (!built.ok()) return built.status;
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
            return Palette::FromEntries(built.value);
        }
    }
    return Status(ErrorCode::Internal, "no palette was built");
}

Status Remap(const PixelView32& picture, const Palette& palette, const RemapSettings& s,
             const PixelView8& out, const CancelToken& cancel) {
    if (palette.empty()) return Status(ErrorCode::InvalidArgument, "no palette to remap onto");
    // The kind comes from the palette, so the caller need not say how it was built. Given stands
    // for every palette that is neither halftone nor optimal, a refined or Wu one included: the
    // checks below only tell those two from the rest.
    const PaletteMethod kind =
        palette.classic() == Palette::Classic::Halftone  ? PaletteMethod::Halftone
        : palette.classic() == Palette::Classic::Optimal ? PaletteMethod::Optimal
                                                         : PaletteMethod::Given;
    if (Status ok = CheckRemapSettings(kind, s); !ok.ok()) return ok;
    // Also turns away a null base and an empty picture, so both mappings below start with at least
    // one row and one column.
    if (!picture.base || !out.base || picture.width != out.width || picture.height != out.height ||
        picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument,
                      "remapping needs a picture and an output of the same size");
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    if (IsClassicPath(kind, s)) {
        mRemap8bpp::RemapOptions options;
        // IsClassicPath lets through only Ordered and None, so what is not ordered here is plain.
        options.dither = s.dither == DitherMethod::Ordered ? mRemap8bpp::DitherMode::Ordered
                                                           : mRemap8bpp::DitherMode::Plain;
        // Of the remap settings, only the dither and this flag reach the classic remapper;
        // strength, error limit and threads change nothing on this path.
        options.preserveExactColors = s.preserveExactColors;
        return mRemap8bpp::Remap(picture, out, palette.entries(), palette.ClassicTables(), options,
                                 cancel);
    }
    return MapExactly(picture, out, palette, s, cancel);
}
