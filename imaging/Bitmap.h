#pragma once
// A block of pixel memory with its colour table: what a surface selects into its drawing
// context. Rows are always stored top-down, each padded to a multiple of 4 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/Status.h"

// One colour-table entry, and the layout of a 32-bpp pixel: blue, green, red, reserved. In a
// picture or palette that carries alpha (Bitmap::hasAlpha, the alpha palettes), the fourth byte
// is straight (not premultiplied) alpha, 0 clear to 255 opaque.
struct RgbQuad {
    uint8_t b, g, r, reserved;
};
static_assert(sizeof(RgbQuad) == 4);

class Bitmap {
  public:
    // Largest pixel memory one bitmap may take. The size fields of a surface are 32-bit signed,
    // so nothing beyond INT32_MAX can be described; the application lowers this to what the
    // machine can hold (SetMemoryLimit) so that a hostile header is refused before allocating.
    static void SetMemoryLimit(size_t bytes);
    static size_t MemoryLimit();
    // Whether a picture of w x h pixels of that many bytes each is within the limit: what every
    // decoder asks of a header before it allocates.
    static bool FitsMemoryLimit(int64_t w, int64_t h, int64_t bytesPerPixel);

    // Bytes per row for a width and depth: the row's bits rounded up to whole 4-byte words.
    // Returns -1 when the result does not fit 32 bits.
    static int64_t RowBytes(int64_t width, int64_t bpp);

    // The depths a bitmap can have: 1, 4, 8, 16 (5-5-5), 24 and 32.
    static constexpr bool IsSupportedDepth(int64_t bpp) {
        return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    }

    // A zeroed bitmap (pixels and colour table) of 1, 4, 8, 16, 24 or 32 bpp, or null when the
    // depth is unknown, a side is not positive, the size overflows the limit or memory runs out.
    static std::unique_ptr<Bitmap> Create(int32_t width, int32_t height, int32_t bpp);

    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t bpp() const { return bpp_; }
    int32_t stride() const { return stride_; }
    size_t sizeBytes() const { return size_t(stride_) * size_t(height_); }
    uint8_t* bits() { return bits_; }
    const uint8_t* bits() const { return bits_; }
    uint8_t* row(int32_t y) { return bits_ + ptrdiff_t(y) * stride_; }
    const uint8_t* row(int32_t y) const { return bits_ + ptrdiff_t(y) * stride_; }

    // 2^bpp entries for palettized depths (1, 4, 8); 0 for direct colour.
    int32_t colorCount() const { return bpp_ <= 8 ? (1 << bpp_) : 0; }
    RgbQuad* colorTable() { return table_; }
    const RgbQuad* colorTable() const { return table_; }

    // Whether a 32-bpp bitmap's fourth byte is straight alpha. False (the default) means the
    // byte carries nothing and every pixel is opaque, as for every bitmap before alpha was kept:
    // such a picture takes the opaque paths unchanged. Readers set it only for a file that
    // declares transparency; imaging/AlphaPicture.h flattens it away for the opaque paths.
    bool hasAlpha() const { return hasAlpha_; }
    void setHasAlpha(bool alpha) { hasAlpha_ = alpha && bpp_ == 32; }
    // What a picture with alpha showed under its transparent pixels when read without alpha,
    // and so what FlattenBitmap lays them over when no matte is asked for: black, or a colour
    // the file names (a GIF's screen background).
    RgbQuad backdrop() const { return backdrop_; }
    void setBackdrop(RgbQuad colour) { backdrop_ = colour; }

  private:
    Bitmap() = default;
    int32_t width_ = 0, height_ = 0, bpp_ = 0, stride_ = 0;
    bool hasAlpha_ = false;
    RgbQuad backdrop_ = {0, 0, 0, 0};
    uint8_t* bits_ = nullptr;
    RgbQuad table_[256] = {};
};

// What a decoder gives: a bitmap, or the one-line reason there is none.
using DecodedPicture = Result<std::unique_ptr<Bitmap>>;

// The message of a picture beyond the memory limit: "picture too large: W × H".
std::string PictureTooLarge(int64_t w, int64_t h);
