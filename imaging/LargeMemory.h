#pragma once
// Memory for whole pictures and whole files. On the machines we run on, the first touch of each
// fresh 4 KiB page costs far more than filling it: a 96 MB surface faulted in page by page takes
// longer than reducing it. Blocks of 2 MB and more are therefore taken straight from the system,
// aligned to 2 MB and marked for huge pages, so that they fault in 2 MB at a time. Smaller
// blocks come from the ordinary allocator.

#include <cstddef>
#include <cstdint>

namespace LargeMemory {

// Size from which blocks are taken from the system in 2 MB pages.
inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// A zeroed block of `bytes` (at least 1), or null when memory runs out. Release it with Release
// and the same size.
[[nodiscard]] uint8_t* AllocateZeroed(size_t bytes);
void Release(uint8_t* block, size_t bytes);

// Owns one such block.
class Buffer {
  public:
    Buffer() = default;
    // data() is null when the block could not be had.
    explicit Buffer(size_t bytes);
    ~Buffer() { Release(data_, size_); }
    Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace LargeMemory
