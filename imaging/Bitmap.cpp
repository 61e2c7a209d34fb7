#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
// INT32_MAX: a surface describes its size in 32-bit signed fields.
size_t g_memoryLimit = size_t(std::numeric_limits<int32_t>::max());
}  // namespace

void Bitmap::SetMemoryLimit(size_t bytes) {
    g_memoryLimit = std::min(bytes, size_t(std::numeric_limits<int32_t>::max()));
}

size_t Bitmap::MemoryLimit() { return g_memoryLimit; }

int64_t Bitmap::RowBytes(int64_t width, int64_t bpp) {
    if (width < 0 || bpp <= 0 || width > std::numeric_limits<int32_t>::max()) return -1;
    const int64_t bytes = (width * bpp + 31) / 32 * 4;
    return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

std::unique_ptr<Bitmap> Bitmap::Create(int32_t width, int32_t height, int32_t bpp) {
    switch (bpp) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return nullptr;
    }
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t stride = RowBytes(width, bpp);
    if (stride <= 0) return nullptr;
    const int64_t total = stride * int64_t(height);
    if (total > int64_t(g_memoryLimit)) return nullptr;

    // calloc hands large blocks out as fresh zero pages, so a new surface costs no clearing pass.
    auto* mem = static_cast<uint8_t*>(std::calloc(size_t(total), 1));
    if (!mem) return nullptr;
    std::unique_ptr<Bitmap> bm(new Bitmap());
    bm->width_ = width;
    bm->height_ = height;
    bm->bpp_ = bpp;
    bm->stride_ = int32_t(stride);
    bm->bits_ = mem;
    bm->mapped_ = size_t(total);
    return bm;
}

Bitmap::~Bitmap() { std::free(bits_); }
