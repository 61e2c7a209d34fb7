/*
 * Picks the row where a loop is cut in two, or returns the full count for one band.
 */
#include "imaging/RowBands.h"

namespace RowBands {

namespace {

bool SecondCore() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two;
}

}  // namespace

int32_t SplitRow(int32_t rows, size_t bytes, int32_t align) {
    if (rows < 0) return 0;
    if (align < 1) align = 1;
    // Halves first, then rounds down to the period: 103 rows with align 4 give 51, then 48.
    const int32_t split = rows / 2 / align * align;
    if (split == 0 || bytes < kMinBytes || !SecondCore()) return rows;
    return split;
}

}  // namespace RowBands
