#pragma once
// Test pictures for the PNG writer, a chunk reader of our own and three independent decoders of
// what it writes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

// Indices in rows of stride bytes; the bytes past the width are 0xFF, an index past every
// palette the tests use, so a writer that read them would refuse the picture or show them.
struct Picture {
    int32_t width = 0, height = 0;
    ptrdiff_t stride = 0;
    Bytes bytes;

    Picture(int32_t w, int32_t h, const std::function<uint8_t(int32_t x, int32_t y)>& index);
    uint8_t At(int32_t x, int32_t y) const { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    PixelView8 View() const;
};

// n entries of distinct colours.
std::vector<RgbQuad> MakePalette(int n);

// Smooth gradients with a little noise over n colours: runs and repeats as in a remapped
// photograph.
std::function<uint8_t(int32_t, int32_t)> PhotoLike(int n, uint32_t seed);
// Uniform noise over n colours.
std::function<uint8_t(int32_t, int32_t)> Noise(int n, uint32_t seed);

struct Chunk {
    std::string type;
    Bytes data;
    bool crcOk = false;
};
// The chunks after the signature, in order; error says what was wrong (no signature, a length
// past the end, bytes after IEND...) and is empty when the structure holds.
std::vector<Chunk> ReadChunks(const Bytes& png, std::string* error);
// The bytes of all IDAT chunks in order.
Bytes IdatStream(const std::vector<Chunk>& chunks);
// A whole zlib stream inflated with zlib; error set when it is not one complete stream.
Bytes Inflate(const Bytes& zlib, std::string* error);
uint32_t BigEndian32(const uint8_t* p);
// The image data with the filters undone, as the format defines them for one byte per
// filter unit: each row keeps a filter byte, set to 0, before its rowBytes bytes. types gets
// each row's filter; error is set for a filter type above 4 or a length that does not fit.
Bytes Unfilter(const Bytes& data, size_t rowBytes, std::vector<int>* types, std::string* error);

// Each pixel's colour as 0xAARRGGBB, rows top to bottom.
struct Decoded {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    std::string error;
};
Decoded DecodeWithLibpng(const Bytes& png);
Decoded DecodeWithQt(const Bytes& png);
// Pillow reads a file and gives colours without alpha (alpha is set to 0xFF).
Decoded DecodeWithPillow(const Bytes& png, const std::string& workDir);

// What the decoders should give: each pixel's palette colour, alpha 0 for the transparent
// index (-1 none).
std::vector<uint32_t> ExpectedArgb(const Picture& p, std::span<const RgbQuad> palette,
                                   int32_t transparent);

}  // namespace pngtest
