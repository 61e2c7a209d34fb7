#pragma once
// The two stages of a reduction as functions of values, after the attr / image / result split
// of the better quantizing libraries:
//
//   BuildPalette(picture, PaletteSettings)                        -> Palette
//   Remap(picture, Palette, RemapSettings, caller's 8-bit view, cancel token) -> Status
//
// Reduce (reduce/Reduction.h) is the convenience over the two. Keeping them apart lets a caller
// build a palette once and remap with it many times, into memory of its own, and stop a long
// run from another thread. Both read nothing but their arguments; the bytes never depend on the
// number of threads.
//
// The classic paths are settings like the others: the Halftone and Optimal palettes remapped
// plainly or with the 8x8 ordered dither, by RGB distance, go through the remap engine's tables
// (which the Palette value carries) and give the bytes of the window's Dither command, which
// calls these same stages. Every other combination maps each pixel to its nearest entry exactly
// (smallest distance, lowest index on ties), through the dithers of dither/.

#include <cstdint>

#include "imaging/ColorDistance.h"
#include "imaging/PixelView.h"
#include "imaging/cDIB.h"
#include "io/CancelToken.h"
#include "io/Status.h"
#include "reduce/Palette.h"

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

// The one set of limits every front end checks against (the window's colours box, the command
// line, compare) and the classic palettes' extraction constants.
inline constexpr int32_t kMinHalftoneLevels = 2, kMaxHalftoneLevels = 6;
inline constexpr int32_t kMinOptimalColors = 8;  // the octree's palettes
inline constexpr int32_t kMinBuiltColors = 2;    // refined, Wu, NeuQuant
inline constexpr int32_t kMaxColors = 256;
inline constexpr int32_t kExtractionBox = 150;  // the Optimal palette's shrunk copy fits this box
inline constexpr int32_t kOctreeDepth = 8;
inline constexpr float kRWeight = 0.36f, kGWeight = 0.436f, kBWeight = 0.341f;

// What the first stage makes. Only the fields of the chosen method apply.
struct PaletteSettings {
    PaletteMethod method = PaletteMethod::Halftone;
    int32_t halftoneLevels = 6;
    int32_t colors = 256;         // the built palettes
    bool weightChannels = false;  // Optimal
    std::vector<RgbQuad> given;   // Given: 1..256 entries
    int32_t neuquantSample = 10;  // NeuQuant's sampling factor, 1..30
    // Refined: the distance its k-means works in (the remap's distance, for which it is made).
    ColorDistance distance = ColorDistance::Rgb;
    // Refined: the error diffusion it is made for (None: the plain mapping), at this strength
    // and with or without the carry limit. The diffusion asks entries of its own (see
    // dither/DiffusionPalette.h), so this palette differs from the plain one.
    DitherMethod madeFor = DitherMethod::None;
    float madeForStrength = 1.0f;
    bool madeForLimit = true;
    int32_t threads = 2;  // for the builders that split their work (never changes the entries)

    // The settings of the palette a diffusion's palette starts from (madeFor cleared), which a
    // caller may build once and share (BuildPalette's `start`).
    PaletteSettings Start() const;
    // Whether two settings give the same palette of any picture (threads aside).
    bool SamePalette(const PaletteSettings& other) const;
};

// How the second stage maps. strength and errorLimit apply to the error diffusions only.
struct RemapSettings {
    DitherMethod dither = DitherMethod::None;
    float strength = 1.0f;
    bool errorLimit = true;
    bool preserveExactColors = false;
    ColorDistance distance = ColorDistance::Rgb;
    int32_t threads = 2;  // for the stages that split their work (the bytes never depend on it)
};

// The one test of the classic paths: a classic palette (Halftone, Optimal), plain or ordered,
// by RGB distance. Their bytes are the window's; their GIFs keep one LZW run.
bool IsClassicPath(PaletteMethod palette, const RemapSettings& remap);

// Why a palette or a remap cannot be made with these settings, or success; checked before any
// work, so that a usage error comes before a picture is read.
Status CheckPaletteSettings(const PaletteSettings& settings);
Status CheckRemapSettings(PaletteMethod palette, const RemapSettings& settings);

// The first stage. `picture` is 32 bpp and only read (a classic surface: the Optimal palette's
// shrunk copy is its own stretch); the Halftone cube and a given palette do not read it. `start`,
// when given, is BuildPalette(picture, settings.Start()) made earlier: a palette made for diffusion
// then starts from it instead of building it again. Checks the token between passes and within
// the long ones, which count their rows as done (the colour histogram of the built palettes, the
// diffusions that adapt a palette, NeuQuant's learning by a row's worth of samples); Cancelled
// when it is set.
Result<Palette> BuildPalette(const cDIB& picture, const PaletteSettings& settings,
                             const CancelToken& cancel = {}, const Palette* start = nullptr);

// The second stage: one index into `palette` per pixel of `picture`, written to `out` (the
// caller's memory, the picture's size; nothing else is written there). The palette's classic
// tables or exact maps are built once per palette and reused by later remaps. Every way looks at
// the token within its loops (every kCancelCheckRows rows, or per tile of Riemersma's curve) and
// counts the rows it maps as done (the pattern's first pass over the picture too); Cancelled
// when it is set, `out` then partly written.
Status Remap(const PixelView32& picture, const Palette& palette, const RemapSettings& settings,
             const PixelView8& out, const CancelToken& cancel = {});
