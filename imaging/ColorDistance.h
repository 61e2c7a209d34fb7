#pragma once
// The distances by which a colour's nearest palette entry is chosen.
//
// Rgb: the squared distance between the 8-bit values.
// Perceptual: the squared distance after each channel is put on a power curve and weighed,
//   sum over c of (w_c * (v_c / 255) ^ p * kScale - the same for the entry)^2, each term's
//   value rounded to a whole number first (PerceptualAxes), so that every front end, map and
//   test works with the same integers and the nearest entry is one exact answer.
//   The curve counts differences among dark values for less than among light ones (the 8-bit
//   values are gamma-encoded already, so the exponent is mild); red and blue count for less
//   than green.
//   Chosen by measurement (bench/perceptual_space.py: pngquant's own palettes of twelve photos
//   of 1 MP remapped in each candidate space, medians): at 256 colours this space gives 0.976
//   of pngquant's mean CIEDE2000 for 0.3 dB less PSNR than pngquant, Oklab 0.984 for 2.2 dB
//   less, CIELAB 0.948 for 1.5 dB less; at 64 colours 0.980 for 0.2 dB, Oklab 0.980 for 1.0 dB,
//   CIELAB 0.961 for 1.4 dB. CIELAB's PSNR loss is too large to keep within 0.5 dB of pngquant;
//   exponents 1.0 and 1.4 traded one figure for the other. And, one channel at a time, it
//   keeps the exact map's cell bounds as cheap as for RGB.

#include <array>
#include <cstdint>

enum class ColorDistance : int32_t { Rgb, Perceptual };

// The weighed curve of each channel (red, green, blue) for 8-bit values: axes[c][v]. For Rgb the
// identity. Every table rises strictly, so the nearest and farthest values of a range of 8-bit
// values are still its ends; the largest value is below 2^11, so a squared distance over the
// three channels stays below 2^24.
using ChannelAxes = std::array<std::array<int32_t, 256>, 3>;
const ChannelAxes& AxesOf(ColorDistance distance);

// The same curve without rounding, and its inverse (for palettes built in the space: a centre
// found there goes back to an 8-bit value), channel c = 0 red, 1 green, 2 blue.
double PerceptualAxis(int32_t c, double value);
double PerceptualAxisInverse(int32_t c, double axis);

// The name a front end gives the distance ("rgb", "perceptual"), and the distance of a name.
const char* NameOf(ColorDistance distance);
bool DistanceOfName(const char* name, ColorDistance& distance);
