#pragma once
// Reads a fuzzer's bytes as a stream of small decisions. When the bytes run out every further
// read gives the low end of its range, so each input, however short, is a complete case.

#include <cstddef>
#include <cstdint>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
    bool Bit() { return Byte() & 1; }
    // A value in lo..hi (inclusive), hi - lo below 65536.
    int32_t Range(int32_t lo, int32_t hi) {
        const uint32_t span = uint32_t(hi - lo) + 1;
        return lo + int32_t((span <= 256 ? Byte() : U16()) % span);
    }
    size_t Left() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
