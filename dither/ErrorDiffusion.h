#pragma once
// Floyd-Steinberg error diffusion onto a palette, in whole integers so that the same picture
// gives the same indices with any compiler and flags.
//
// Each pixel's wanted colour is its own plus the error carried to it, the carried error first
// limited on each channel to kCarryLimitPerSpacing times the palette's spacing (BlueNoise::
// PaletteSpacing) and the sum then clamped to 0..255. An error larger than the distance between
// neighbouring entries is one the palette cannot settle nearby: carried on, it comes out pixels
// later as a far entry, noise rather than shading. Limited, a smooth area still averages to its
// colour, and the result is much closer to the picture for a barely larger error at a distance
// (measured in bench/dither_constants.md).
// Then the pixel takes the entry nearest to that colour rounded to whole levels, and strength x
// (wanted - entry) goes on: 7/16 to the next pixel of the row, 3/16, 5/16 and 1/16 to the pixels
// below, behind, under and ahead; what falls outside the picture is lost.
//
// The limit is kept in 1/65536 of a level, rounded (halves up) from the palette's spacing.
//
// A picture taller than kDiffusionBandRows is diffused in bands of that many rows, each started
// kDiffusionWarmRows above its first row with no error (those rows only carry their error down):
// the error entering a band is then like the one the rows above would have carried, so no seam
// shows, and the bands are independent, so two threads can share them and each thread works on
// two at once, their pixels taken in turn (one band's next lookup waits on its last one; the
// other band's fills that wait). The bands are the same for any number of threads, and so are
// the bytes; what the bands cost and gain is in bench/dither_constants.md.
//
// Fixed point: the wanted colour and the carried errors are kept in 1/65536 of a level; the
// strength is rounded to 1/256; strength x error is rounded (halves up) to 1/4096 of a level
// before it is split by the sixteenths, which are then exact.
//
// The other published kernels (DiffusionKernel) run the same way: the same limit, bands, scan
// and fixed point, with strength x error / divisor rounded (halves up) to 1/65536 of a level
// and then multiplied by each tap's whole weight. For the sixteenths of Floyd-Steinberg that is
// the rule above, so the kernel table gives its bytes too; Floyd-Steinberg keeps its own loop,
// which holds the error for the next pixel in registers.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

enum class DiffusionScan : int32_t {
    LeftToRight,  // every row from left to right
    Serpentine,   // even rows left to right, odd rows right to left (the kernel mirrored)
};

// The scan order FloydSteinberg uses unless told otherwise, chosen by measurement (see
// bench/dither_quality.cpp).
inline constexpr DiffusionScan kDefaultDiffusionScan = DiffusionScan::Serpentine;

inline constexpr int32_t kDiffusionBandRows = 256;
inline constexpr int32_t kDiffusionWarmRows = 24;

// The carry limit in multiples of the palette's spacing: the balance between the error at a
// distance and the pixel-level error, with the palette made for diffusion
// (dither/DiffusionPalette.h); the figures that chose it are in bench/dither_constants.md.
inline constexpr double kCarryLimitPerSpacing = 0.7;

// The limit on the carried error for a palette, in 1/65536 of a level.
int32_t DiffusionCarryLimit(std::span<const RgbQuad> palette,
                            double limitPerSpacing = kCarryLimitPerSpacing);

// Diffuses src onto `palette` (which `map` was built from) and writes one index per pixel of
// dst. strength 0..1: 0 is the plain nearest mapping. With preserveExact, a pixel whose colour is
// exactly an entry's keeps that entry whatever error reaches it; the error that reached it is
// dropped and it passes none on, so the noise of dithered areas stops at the edge of an exact
// area instead of running through it. threads above 1: the bands on two threads. The token is
// looked at every quarter of kCancelCheckRows rows of each band and given the rows written; once
// it is cancelled the bands stop and the result is Cancelled, dst then partly written.
Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan = kDefaultDiffusionScan,
                      int32_t threads = 1, const CancelToken& cancel = {});
// The same with another limit on the carried error, in multiples of the spacing (above 441
// when unlimited), for measuring.
Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan, double limitPerSpacing,
                      int32_t threads = 1, const CancelToken& cancel = {});

// Floyd-Steinberg shaped by the picture: each pixel passes on its error at a strength that
// follows its activity (the largest difference, on any channel, from its four neighbours), full
// where the picture is calm (gradients, where diffusion is what shows the shading) and falling
// to busyStrength where it is busy (edges and texture, which hide the palette's steps anyway,
// and where full diffusion only carries noise into the calm areas beside them); both bounds in
// multiples of the palette's spacing (BlueNoise::PaletteSpacing). With stillExact, a pixel of no
// activity whose colour is exactly an entry keeps that entry whatever error reaches it, drops
// that error and passes nothing on: a flat area the palette holds stays exact instead of
// speckling with the error of the edges around it. The strength asked for scales all of
// it.
//
// The defaults are what measured finest (bench/dither_constants.md): the still exact pixels
// matter on graphics, while a lower strength on busy pixels cost the photos, so busyStrength
// stays 1 (the activity then only finds the still pixels) and the bounds are kept for
// measuring. A shape that gives every activity the same strength, as that one does, finds its
// still pixels by comparing whole pixels with their neighbours, without the activity or the
// table.
struct DiffusionShape {
    double calm = 0.25;
    double busy = 1.0;
    double busyStrength = 1.0;
    bool stillExact = true;
    double limitPerSpacing = kCarryLimitPerSpacing;
};

// The strength (in 1/256) of a pixel by its activity 0..255: the bounds rounded (halves up) to
// 1/16 of a level, busyStrength to 1/256, the part between them linear, rounded halves up to
// 1/256, then times the strength asked for (rounded to 1/256) rounded halves up to 1/256.
std::array<int32_t, 256> ShapedStrengths(std::span<const RgbQuad> palette, float strength,
                                         const DiffusionShape& shape);

// Floyd-Steinberg shaped by `shape`, serpentine, with its limit; otherwise as above.
Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, const DiffusionShape& shape, int32_t threads = 1,
                      const CancelToken& cancel = {});

// The error diffusion kernels as published: taps (dx for a row scanned left to right, dy rows
// down) and their whole weights over a divisor. Atkinson's weights sum to 6/8: a quarter of the
// error is dropped on purpose.
enum class DiffusionKernel : int32_t {
    FloydSteinberg,
    Atkinson,
    Burkes,
    JarvisJudiceNinke,
    Stucki,
    Sierra3,
    Sierra2,
    SierraLite,
};

struct DiffusionTap {
    int32_t dx, dy, weight;
};

struct DiffusionKernelTable {
    int32_t divisor;
    std::span<const DiffusionTap> taps;  // dy 0..2, dx -2..2, ahead of the pixel on its own row
};

const DiffusionKernelTable& KernelTable(DiffusionKernel kernel);

// A carry limit that limits nothing, for the kernels as published (--no-error-limit): the error
// that reaches a pixel never exceeds 256 levels.
inline constexpr double kNoCarryLimit = 1e9;

// Diffuses src onto `palette` with `kernel`, serpentine, with the same carry limit, bands,
// threads, exact-colour rule and looks at the token as FloydSteinberg (which it calls for that
// kernel).
Status DiffuseErrors(const PixelView32& src, const PixelView8& dst,
                     std::span<const RgbQuad> palette, const NearestColorMap& map,
                     DiffusionKernel kernel, float strength, bool preserveExact,
                     double limitPerSpacing = kCarryLimitPerSpacing, int32_t threads = 1,
                     const CancelToken& cancel = {});

// How far a diffused picture's colours drift from the source's where the eye no longer sees
// single pixels: over blocks of kDriftBlock x kDriftBlock pixels (aligned to the bands' first
// kept rows and to the left edge; smaller at the picture's edges), the CIELAB distance between
// the block's mean colour (of its 8-bit sRGB values) in the source and in the result, each
// rounded to 1/65536, summed, and the number of blocks.
inline constexpr int32_t kDriftBlock = 8;
struct DiffusionDrift {
    int64_t sum = 0;
    int64_t blocks = 0;
};

// What error diffusion asks of each entry: diffuses src as FloydSteinberg does (default scan,
// no preserving, the same bands; shaped when `shape` is given) without writing indices, and adds to
// demand[4 i .. 4 i + 3] the sums of the wanted colours of the pixels that took entry i (red,
// green, blue in 1/65536 of a level) and their count. demand holds four sums per palette entry.
// With `drift`, adds the diffused picture's drift to it. Looks at the token as FloydSteinberg does
// (the rows diffused count as done); when cancelled, adds nothing and returns Cancelled.
Status AddDiffusionDemand(const PixelView32& src, std::span<const RgbQuad> palette,
                          const NearestColorMap& map, float strength, std::vector<int64_t>& demand,
                          int32_t threads = 1, const DiffusionShape* shape = nullptr,
                          DiffusionDrift* drift = nullptr, const CancelToken& cancel = {});
