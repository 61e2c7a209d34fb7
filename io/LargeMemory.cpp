#include "io/LargeMemory.h"

#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace LargeMemory {

namespace {

#if defined(__linux__)
bool FromSystem(size_t bytes) {
    return bytes >= kHugePageBytes;
}

size_t WholePages(size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Blocks from this size on are faulted in by two threads at once.
constexpr size_t kTwoThreadFaultBytes = size_t(8) << 20;

void Touch(uint8_t* block, size_t bytes) {
    // A write, not a read: reading would only map the shared zero page.
    volatile uint8_t* const p = block;
    for (size_t i = 0; i < bytes; i += 4096) p[i] = 0;
}

// Memory that has lain free for a few seconds is slow to touch again on the virtual machines we
// run on (about 2 ms per 2 MB page, against 0.1 ms for memory just freed), and the faults of
// two threads are served side by side. Every large block is written whole soon after, so it is
// faulted in here, half by a second thread: a 96 MB surface takes about 100 ms instead of 180.
void FaultIn(uint8_t* block, size_t bytes) {
    static const bool twoCores = std::thread::hardware_concurrency() >= 2;
    if (bytes < kTwoThreadFaultBytes || !twoCores) return;
    const size_t half = bytes / 2 / kHugePageBytes * kHugePageBytes;
    try {
        std::thread second(Touch, block + half, bytes - half);
        Touch(block, half);
        second.join();
    } catch (...) {
        // No second thread: the block faults in as it is first written.
    }
}
#endif

}  // namespace

uint8_t* AllocateZeroed(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (FromSystem(bytes)) {
        // Anonymous memory reads as zero until written, so nothing needs clearing. Map one page
        // more than needed and trim both ends so that the block starts on a 2 MB boundary,
        // where the kernel can back it with huge pages.
        const size_t body = WholePages(bytes);
        if (body < bytes || body > SIZE_MAX - kHugePageBytes) return nullptr;
        const size_t span = body + kHugePageBytes;
        void* raw =
            ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const uintptr_t start = uintptr_t(raw);
        const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
        const size_t head = size_t(aligned - start);
        const size_t tail = span - head - body;
        if (head) ::munmap(raw, head);
        if (tail) ::munmap(reinterpret_cast<void*>(aligned + body), tail);
        // Only advice: without huge pages the block still works, page by page.
        (void)::madvise(reinterpret_cast<void*>(aligned), body, MADV_HUGEPAGE);
        FaultIn(reinterpret_cast<uint8_t*>(aligned), body);
        return reinterpret_cast<uint8_t*>(aligned);
    }
#endif
    return static_cast<uint8_t*>(std::calloc(bytes, 1));
}

void Release(uint8_t* block, size_t bytes) {
    if (!block) return;
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (FromSystem(bytes)) {
        ::munmap(block, WholePages(bytes));
        return;
    }
#endif
    std::free(block);
}

Buffer::Buffer(size_t bytes) : data_(AllocateZeroed(bytes)), size_(data_ ? bytes : 0) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        Release(data_, size_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

}  // namespace LargeMemory
