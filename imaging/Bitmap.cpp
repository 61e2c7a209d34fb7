#include "imaging/Bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "io/LargeMemory.h"

namespace {
// INT32_MAX: a surface describes its size in 32-bit signed fields.
std::atomic<size_t> g_memoryLimit{size_t(std::numeric_limits<int32_t>::max())};
}  // namespace

void Bitmap::SetMemoryLimit(size_t bytes) {
    g_memoryLimit = std::min(bytes, size_t(std::numeric_limits<int32_t>::max()));
}

size_t Bitmap::MemoryLimit() {
    return g_memoryLimit;
}

bool Bitmap::FitsMemoryLimit(int64_t w, int64_t h, int64_t bytesPerPixel) {
    return w > 0 && h > 0 && w <= std::numeric_limits<int32_t>::max() &&
           h <= std::numeric_limits<int32_t>::max() &&
           uint64_t(w) * uint64_t(h) * uint64_t(bytesPerPixel) <= MemoryLimit();
}

std::string PictureTooLarge(int64_t w, int64_t h) {
    return "picture too large: " + std::to_string(w) + " \u00d7 " + std::to_string(h);
}

int64_t Bitmap::RowBytes(int64_t width, int64_t bpp) {
    if (width < 0 || bpp <= 0 || width > std::numeric_limits<int32_t>::max()) return -1;
    const int64_t bytes = (width * bpp + 31) / 32 * 4;
    return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

std::unique_ptr<Bitmap> Bitmap::Create(int32_t width, int32_t height, int32_t bpp) {
    if (!IsSupportedDepth(bpp)) return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t stride = RowBytes(width, bpp);
    if (stride <= 0) return nullptr;
    const int64_t total = stride * int64_t(height);
    if (total > int64_t(g_memoryLimit)) return nullptr;

    // Photo-sized blocks arrive in 2 MB pages and already zeroed: a fresh 6000 x 4000 x 32
    // surface is otherwise some 23 000 small page faults, which cost more than any pass over it.
    uint8_t* mem = LargeMemory::AllocateZeroed(size_t(total));
    if (!mem) return nullptr;
    std::unique_ptr<Bitmap> bm(new Bitmap());
    bm->width_ = width;
    bm->height_ = height;
    bm->bpp_ = bpp;
    bm->stride_ = int32_t(stride);
    bm->bits_ = mem;
    return bm;
}

Bitmap::~Bitmap() {
    LargeMemory::Release(bits_, sizeBytes());
}
