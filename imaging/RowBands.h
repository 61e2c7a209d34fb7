#pragma once
// Large row loops split in two bands of rows, the lower band on a second thread. Every row is
// still computed by the same code from the same inputs, so the bytes are those of one pass;
// only loops whose rows do not depend on each other may be split. Small loops, machines with one
// core, and a thread that cannot be started all run as one band on the calling thread.

#include <cstddef>
#include <cstdint>
#include <thread>

namespace RowBands {

// Bytes a loop must touch before a second thread pays for itself.
inline constexpr size_t kMinBytes = size_t(2) << 20;

// The first row of the second band for a loop over `rows` rows touching `bytes` bytes, a
// multiple of `align` (for loops whose rows follow a pattern of that period), or `rows` when the
// loop should run as one band.
int32_t SplitRow(int32_t rows, size_t bytes, int32_t align = 1);

// Calls body(first, end) for the rows [first, end) of [0, rows), in one or two bands; returns
// when every row is done. body must not throw.
template <class Body>
void Run(int32_t rows, size_t bytes, Body&& body, int32_t align = 1) {
    const int32_t split = SplitRow(rows, bytes, align);
    if (split >= rows) {
        body(int32_t(0), rows);
        return;
    }
    std::thread second;
    try {
        second = std::thread([&body, split, rows] { body(split, rows); });
    } catch (...) {
        body(int32_t(0), rows);
        return;
    }
    body(int32_t(0), split);
    second.join();
}

}  // namespace RowBands
