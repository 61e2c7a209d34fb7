#pragma once
// Test pictures for the GIF writer and three independent readers of what it writes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"

namespace giftest {

// An 8-bpp surface whose pixel (x, y) is index(x, y); the fill bytes at the end of each row are
// set to 0xEE so that writing any of them would show.
void MakePicture(cDIB& dib, int32_t width, int32_t height,
                 const std::function<uint8_t(int32_t x, int32_t y)>& index);
// The surface's indices without the fill bytes, top row first.
std::vector<uint8_t> Indices(const cDIB& dib);
// A palette of n entries with distinct colours.
void MakePalette(cPal8bpp& pal, int n);

// Uniform noise over n colours.
std::function<uint8_t(int32_t, int32_t)> RandomIndices(int n, uint32_t seed);
// Smooth gradients with a little noise, quantized to n colours: long runs and repeats, as in a
// remapped photograph.
std::function<uint8_t(int32_t, int32_t)> PhotoLikeIndices(int n, int32_t width, int32_t height,
                                                          uint32_t seed);

// A picture of photo-like indices or of uniform noise over `colors` entries, and its palette.
void MakeTestPicture(cDIB& dib, cPal8bpp& pal, int32_t width, int32_t height, int colors,
                     bool photo, uint32_t seed);

struct DecodedGif {
    int width = 0, height = 0;
    std::vector<uint8_t> palette;  // red, green, blue; as many entries as the reader gives
    std::vector<uint8_t> indices;  // width * height, top row first
    // A reader that gives colours instead (Qt, for a picture without transparency): red,
    // green, blue of each pixel; palette and indices stay empty.
    std::vector<uint8_t> rgb;
    std::string error;  // empty when decoded
};

DecodedGif DecodeWithQt(const std::vector<uint8_t>& gif);
DecodedGif DecodeWithGiflib(const std::vector<uint8_t>& gif);
DecodedGif DecodeWithPillow(const std::vector<uint8_t>& gif, const std::string& workDir);

// Checks that what a reader decoded is the surface and palette (colours, for a reader that
// gives them instead of indices); `what` names the case in failures.
void ExpectSameAs(const DecodedGif& d, const char* reader, const cDIB& dib, const cPal8bpp& pal,
                  const char* what);
// The same for all three readers.
void ExpectReadersGiveBack(const std::vector<uint8_t>& gif, const cDIB& dib, const cPal8bpp& pal,
                           const std::string& workDir, const char* what);

// Lengths of the image data sub-blocks of a single-image file, or an empty list when the
// structure is not what the writer produces.
std::vector<int> ImageSubBlockLengths(const std::vector<uint8_t>& gif);

// The first offset where a and b differ (one ending early counts), or -1 when they are equal.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace giftest
