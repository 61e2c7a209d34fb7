#pragma once
// Ordered dithering with a blue-noise threshold matrix: each channel of a pixel gets an offset
// from a 64 x 64 matrix of ranks tiled over the picture (green and blue read it shifted), scaled
// to the palette's spacing, and the pixel then takes the exact nearest entry. The offsets have no
// low-frequency pattern, so at viewing distance they blend better than an 8 x 8 Bayer pattern, and
// being fixed per position they keep runs that a GIF's LZW compresses, unlike error diffusion.
// Every row is independent of the others: a large picture runs in two bands of rows.

#include <cstdint>
#include <span>
#include <vector>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"

namespace BlueNoise {

inline constexpr int32_t kSize = 64;

// The matrix, row-major: a permutation of 0 .. kSize^2 - 1. Generate(kSize) made it; a test
// checks that it still does.
std::span<const uint16_t> Matrix();

// Void-and-cluster ranks for a size x size torus (size a power of two, 4..256), in whole-number
// arithmetic with the lowest position winning every tie, so the result is the same everywhere.
std::vector<uint16_t> Generate(int32_t size);

// Mean distance from each distinct entry to its nearest other entry (0 for a single colour).
double PaletteSpacing(std::span<const RgbQuad> palette);

// The amplitude BlueNoiseDither uses for a palette, in 1/16 of a level: the full swing of the
// offsets on each channel, from the lowest rank's to the highest's, in proportion to the spacing.
int32_t Amplitude16(std::span<const RgbQuad> palette);

}  // namespace BlueNoise

// Dithers src onto `palette` (which `map` was built from) into dst with the palette's amplitude.
// With preserveExact a pixel whose colour is exactly an entry's keeps that entry, without noise.
Status BlueNoiseDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map,
                       bool preserveExact);

// The same with a given amplitude in 1/16 of a level (0..8160), for measuring.
Status BlueNoiseDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map,
                       bool preserveExact, int32_t amplitude16);
