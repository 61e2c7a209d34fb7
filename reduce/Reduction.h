#pragma once
// A reduction as a value: a 32-bpp picture and the settings of one way of reducing it go in; the
// 8-bpp picture, its palette, the time each stage took and (on request) its quality figures come
// out. Reduce reads nothing but its arguments and owns everything it makes, so any number of
// reductions may run side by side on threads and each gives the same bytes every time.
//
// The classic palettes (Halftone, Optimal) remapped plainly or with the 8x8 ordered dither run
// through the remap engine's own tables and give exactly the bytes of the window's Dither
// command. Every other combination maps each pixel to its nearest entry exactly (smallest
// distance of settings.distance, lowest index on ties), through the dithers of dither/.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/Status.h"
#include "quality/PerceivedDifference.h"
#include "quality/QualityFigures.h"

enum class PaletteMethod {
    Halftone,   // L levels per channel, L = 2..6
    Optimal,    // the colour octree on a copy shrunk to 150 x 150, 8..256 colours
    Refined,    // the whole picture's histogram, Wu's cuts refined by k-means, 2..256 colours
    Given,      // a palette the caller supplies (a palette file)
    MedianCut,  // Heckbert's median cut, 1..256 colours
    Wu,         // Wu's cuts alone (the refined palette without k-means), 2..256 colours
    NeuQuant,   // Dekker's self-organising network, 2..256 colours
};

enum class DitherMethod {
    None,
    Ordered,         // the 8x8 ordered dither of the classic palettes
    BlueNoise,       // a 64 x 64 blue-noise threshold matrix, then the exact mapping
    FloydSteinberg,  // error diffusion, serpentine
    // The other diffusion kernels (dither/ErrorDiffusion.h), with Floyd-Steinberg's limit and
    // bands.
    Atkinson,
    Burkes,
    JarvisJudiceNinke,
    Stucki,
    Sierra3,
    Sierra2,
    SierraLite,
    Riemersma,  // diffusion along a Hilbert curve (dither/Riemersma.h)
    Pattern,    // ordered dithering onto any palette (dither/PatternDither.h)
};

// Whether the dither carries error from pixel to pixel (the strength and the limit apply).
bool IsErrorDiffusion(DitherMethod dither);

// The names the front ends give the palettes and dithers (`dither --palette/--dither`, compare's
// methods and suffixes), in the order their help lists them. Halftone's name there carries its
// levels and a palette file its path, so neither is in the palette list; Given's name is "file".
struct NamedDither {
    const char* name;
    DitherMethod dither;
};
struct NamedPalette {
    const char* name;
    PaletteMethod palette;
};
std::span<const NamedDither> DitherNames();
std::span<const NamedPalette> BuiltPaletteNames();  // optimal, refined, median-cut, wu, neuquant
const char* NameOf(DitherMethod dither);

struct ReductionSettings {
    PaletteMethod palette = PaletteMethod::Halftone;
    int32_t halftoneLevels = 6;
    int32_t colors = 256;         // Optimal and Refined
    bool weightChannels = false;  // Optimal
    std::vector<RgbQuad> given;   // Given: 1..256 entries
    DitherMethod dither = DitherMethod::None;
    float ditherStrength = 1.0f;  // the error diffusions, 0..1
    bool errorLimit = true;       // the error diffusions: limit the carried error
    int32_t neuquantSample = 10;  // NeuQuant's sampling factor, 1..30
    bool preserveExactColors = false;
    bool measure = false;                    // also compute the quality figures
    double viewingPpd = kDefaultViewingPpd;  // the perceived difference's viewing condition
    // The distance by which pixels go to their nearest entries (and the refined palette is
    // built). Perceptual takes the classic palettes off their classic path.
    ColorDistance distance = ColorDistance::Rgb;
    int32_t threads = 2;  // for the stages that split their work (the bytes never depend on it)
};

// Why a combination of settings cannot be reduced, or success. The front ends check this before
// any work, so a usage error is reported before a picture is read.
Status CheckSettings(const ReductionSettings& settings);

// Whether the settings are one of the classic paths (whose bytes the window's Dither makes): a
// classic palette, plain or ordered, by RGB distance.
bool IsClassicPath(const ReductionSettings& settings);

struct Reduction {
    std::unique_ptr<cDIB> result;       // 8 bpp, the source's size
    std::unique_ptr<cPal8bpp> palette;  // Entries() entries
    double paletteMs = 0, remapMs = 0;  // palette building; mapping and dithering
    std::optional<QualityFigures> quality;
    double measureMs = 0;
    bool classicPath = false;  // made by one of the classic paths (IsClassicPath)

    // Entries that at least one pixel uses.
    int32_t ColorsUsed() const;
};

Result<Reduction> Reduce(const cDIB& source, const ReductionSettings& settings);

// The quality figures of an 8-bpp result (indices into the palette's entries) against its
// 32-bpp source, the perceived difference at `viewingPpd` pixels per degree included.
Result<QualityFigures> MeasureReduction(const cDIB& source, const cDIB& result,
                                        const cPal8bpp& palette, int32_t threads = 2,
                                        double viewingPpd = kDefaultViewingPpd);

// The size of `surface` fitted into the box, keeping its aspect ratio, never a side of 0.
void FittedSize(const cDIB& surface, int32_t boxWidth, int32_t boxHeight, int32_t& width,
                int32_t& height);

// The copy the Optimal palette is built from: `surface` shrunk to fit the box (keeping its
// aspect ratio, never a side of 0) by one nearest-neighbour stretch, into `copy`.
void ShrunkCopy(const cDIB& surface, cDIB& copy, int32_t boxWidth, int32_t boxHeight);

inline constexpr int32_t kExtractionBox = 150;
inline constexpr int32_t kOctreeDepth = 8;
inline constexpr float kRWeight = 0.36f, kGWeight = 0.436f, kBWeight = 0.341f;
