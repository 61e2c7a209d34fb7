#pragma once
// A borrowed two-dimensional view over a surface's pixel memory: a row pointer and a stride.
// Nothing is copied; the view is valid only while its surface is neither re-created nor freed.

#include <cstddef>
#include <cstdint>

template <class Pixel>
struct PixelView {
    uint8_t* base = nullptr;
    ptrdiff_t stride = 0;  // bytes from one row to the next
    int32_t width = 0;     // elements per row the view's users may touch
    int32_t height = 0;

    Pixel* row(int32_t y) const { return reinterpret_cast<Pixel*>(base + ptrdiff_t(y) * stride); }
    bool empty() const { return base == nullptr; }
};

// 32-bpp pixels as blue, green, red, reserved bytes.
using PixelView32 = PixelView<uint8_t[4]>;
using PixelView8 = PixelView<uint8_t>;
