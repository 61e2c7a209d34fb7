#pragma once
// A reduction as one call: a 32-bpp picture and the settings of one way of reducing it go in;
// the 8-bpp picture, its palette, the time each stage took and (on request) its quality figures
// come out. Reduce is the convenience over the two stages of reduce/Stages.h (BuildPalette, then
// Remap into a surface it makes), for the callers that want a whole result in the classic
// surface and palette types the writers take. Reduce reads nothing but its arguments and owns
// everything it makes, so any number of reductions may run side by side on threads and each
// gives the same bytes every time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/CancelToken.h"
#include "io/Status.h"
#include "quality/PerceivedDifference.h"
#include "quality/QualityFigures.h"
#include "reduce/Palette.h"
#include "reduce/Stages.h"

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

// The flat settings of one way, as the front ends gather them: the palette's and the remap's
// settings side by side (PaletteOf, RemapOf split them). Only the fields of the chosen methods
// apply.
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

// The two stages' settings of a way. A refined palette remapped with error diffusion is made
// for that diffusion (PaletteSettings::madeFor).
PaletteSettings PaletteOf(const ReductionSettings& settings);
RemapSettings RemapOf(const ReductionSettings& settings);

// Why a combination of settings cannot be reduced, or success. The front ends check this before
// any work, so a usage error is reported before a picture is read.
Status CheckSettings(const ReductionSettings& settings);

// Whether the settings are one of the classic paths (whose bytes the window's Dither makes):
// IsClassicPath of reduce/Stages.h on these settings. Their GIFs are written in one LZW run
// (the writers' classic layout, a save option the front ends set from this).
bool IsClassicPath(const ReductionSettings& settings);

struct Reduction {
    std::unique_ptr<cDIB> result;       // 8 bpp, the source's size, with the palette's table
    std::unique_ptr<cPal8bpp> palette;  // the same entries in the palette class the writers take
    Palette colors;                     // the same entries as a value, to read or reuse
    ReductionSettings settings;         // what made it (the saves choose the GIF layout by it)
    double paletteMs = 0, remapMs = 0;  // palette building; mapping and dithering
    std::optional<QualityFigures> quality;
    double measureMs = 0;
    // A reduction that kept its picture's alpha (reduce/AlphaReduction.h, made by the front
    // ends): colors' entries with their straight alpha in the fourth byte, in the same order.
    // Empty for every opaque reduction, which Reduce makes.
    std::vector<RgbQuad> alphaEntries;

    // Entries that at least one pixel uses.
    int32_t ColorsUsed() const;
};

// BuildPalette, then Remap into a new surface, then (settings.measure) the figures. With
// `palette`, that palette (a BuildPalette of PaletteOf(settings) made earlier, shared) is used
// instead of building one, and paletteMs is 0. The token is looked at inside both stages and
// before the figures; Cancelled when it is set.
Result<Reduction> Reduce(const cDIB& source, const ReductionSettings& settings,
                         const CancelToken& cancel = {}, const Palette* palette = nullptr);

// The quality figures of an 8-bpp result (indices into the palette's entries) against its
// 32-bpp source, the perceived difference at `viewingPpd` pixels per degree included. The token
// is looked at between the figures; Cancelled when it is set.
Result<QualityFigures> MeasureReduction(const cDIB& source, const cDIB& result,
                                        const cPal8bpp& palette, int32_t threads = 2,
                                        double viewingPpd = kDefaultViewingPpd,
                                        const CancelToken& cancel = {});

// The size of `surface` fitted into the box, keeping its aspect ratio, never a side of 0.
void FittedSize(const cDIB& surface, int32_t boxWidth, int32_t boxHeight, int32_t& width,
                int32_t& height);

// The copy the Optimal palette is built from: `surface` shrunk to fit the box (keeping its
// aspect ratio, never a side of 0) by one nearest-neighbour stretch, into `copy`.
void ShrunkCopy(const cDIB& surface, cDIB& copy, int32_t boxWidth, int32_t boxHeight);
