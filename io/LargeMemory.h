#pragma once
// Memory for whole pictures and whole files. On the machines we run on, the first touch of each
// fresh 4 KiB page costs far more than filling it: a 96 MB surface faulted in page by page takes
// longer than reducing it. Blocks of 2 MB and more are therefore taken straight from the system,
// aligned to 2 MB and marked for huge pages, so that they fault in 2 MB at a time. Smaller
// blocks come from the ordinary allocator.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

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

// For std::vector: tables of 2 MB and more come from AllocateZeroed, the rest from the ordinary
// allocator. A colour table or a grid of moments is allocated afresh for every picture and
// written whole, so its first touch is its cost: 35 ms of faults for a 9 MB grid page by page.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        if (n * sizeof(T) < kHugePageBytes) return std::allocator<T>().allocate(n);
        uint8_t* block = AllocateZeroed(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kHugePageBytes)
            std::allocator<T>().deallocate(p, n);
        else
            Release(reinterpret_cast<uint8_t*>(p), n * sizeof(T));
    }
    friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

}  // namespace LargeMemory
