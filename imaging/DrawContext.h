#pragma once
// A drawing context: where block copies, stretches and fills land. The memory context holds one
// selected bitmap and draws into it with PixelOps; a window's context (the canvas) overrides the
// drawing members to reach the screen.

#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/PixelOps.h"

enum class StretchMode : int32_t {
    BlackOnWhite = 1,
    WhiteOnBlack = 2,
    ColorOnColor = 3,  // drop or repeat rows and columns, never blend
    Halftone = 4,
};

// The only raster operation the system uses: a plain copy.
inline constexpr uint32_t SRCCOPY = 0xCC0020;

class DrawContext {
  public:
    DrawContext() = default;
    virtual ~DrawContext() = default;
    DrawContext(const DrawContext&) = delete;
    DrawContext& operator=(const DrawContext&) = delete;

    // Puts a bitmap into the context and returns the one it held (null for none).
    Bitmap* Select(Bitmap* bitmap) {
        Bitmap* previous = selected_;
        selected_ = bitmap;
        return previous;
    }
    Bitmap* Selected() const { return selected_; }

    StretchMode GetStretchMode() const { return mode_; }
    // Returns the previous mode.
    StretchMode SetStretchMode(StretchMode mode) {
        StretchMode previous = mode_;
        mode_ = mode;
        return previous;
    }

    // Copies a block from the bitmap selected in `src` to (x, y) here. Non-zero on success.
    virtual int32_t BlockCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                              int32_t sx, int32_t sy, uint32_t rop = SRCCOPY);
    // Scales a block of `src` onto (x, y, w, h) here in the current stretch mode.
    virtual int32_t StretchCopy(int32_t x, int32_t y, int32_t w, int32_t h, const DrawContext& src,
                                int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                uint32_t rop = SRCCOPY);
    virtual void FillRect(PixelRect rect, ColorRef color);
    // Fills `outer` less `hole` (the region difference).
    virtual void FillOutside(PixelRect outer, PixelRect hole, ColorRef color);

  private:
    Bitmap* selected_ = nullptr;
    StretchMode mode_ = StretchMode::BlackOnWhite;
};
