#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// INT32_MAX: a surface describes its size in 32-bit signed fields.
size_t g_memoryLimit = size_t(std::numeric_limits<int32_t>::max());

#if defined(__linux__)
// Photo-sized bitmaps come from their own mapping on 2 MiB boundaries with huge pages asked for.
// A fresh 6000 x 4000 x 32 surface is otherwise some 23 000 small page faults, each zeroing 4 KiB;
// that cost, not the copy, dominated cloning and resizing. The pages still arrive zeroed.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMapThreshold = size_t(4) << 20;

uint8_t* MapZeroed(size_t bytes, size_t& mapped) {
    mapped = 0;
    if (bytes < kMapThreshold) return nullptr;
    const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Trim the mapping to an aligned start, so that it is released by its own address.
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > base) ::munmap(p, aligned - base);
    const size_t tail = kHugePage - (aligned - base);
    if (tail) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint only
    mapped = length;
    return reinterpret_cast<uint8_t*>(aligned);
}

void UnmapZeroed(uint8_t* p, size_t mapped) {
    ::munmap(p, mapped);
}
#else
uint8_t* MapZeroed(size_t, size_t& mapped) {
    mapped = 0;
    return nullptr;
}
void UnmapZeroed(uint8_t*, size_t) {}
#endif
}  // namespace

void Bitmap::SetMemoryLimit(size_t bytes) {
    g_memoryLimit = std::min(bytes, size_t(std::numeric_limits<int32_t>::max()));
}

size_t Bitmap::MemoryLimit() {
    return g_memoryLimit;
}

int64_t Bitmap::RowBytes(int64_t width, int64_t bpp) {
    if (width < 0 || bpp <= 0 || width > std::numeric_limits<int32_t>::max()) return -1;
    const int64_t bytes = (width * bpp + 31) / 32 * 4;
    return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

std::unique_ptr<Bitmap> Bitmap::Create(int32_t width, int32_t height, int32_t bpp) {
    switch (bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return nullptr;
    }
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t stride = RowBytes(width, bpp);
    if (stride <= 0) return nullptr;
    const int64_t total = stride * int64_t(height);
    if (total > int64_t(g_memoryLimit)) return nullptr;

    size_t mapped = 0;
    uint8_t* mem = MapZeroed(size_t(total), mapped);
    // calloc hands large blocks out as fresh zero pages, so a new surface costs no clearing pass.
    if (!mem) mem = static_cast<uint8_t*>(std::calloc(size_t(total), 1));
    if (!mem) return nullptr;
    std::unique_ptr<Bitmap> bm(new Bitmap());
    bm->width_ = width;
    bm->height_ = height;
    bm->bpp_ = bpp;
    bm->stride_ = int32_t(stride);
    bm->bits_ = mem;
    bm->mapped_ = mapped;
    return bm;
}

Bitmap::~Bitmap() {
    if (mapped_)
        UnmapZeroed(bits_, mapped_);
    else
        std::free(bits_);
}
