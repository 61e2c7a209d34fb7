#include "imaging/RowBands.h"

namespace RowBands {

namespace {

bool SecondCore() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two;
}

}  // namespace

int32_t SplitRow(int32_t rows, size_t bytes) {
    if (rows < 2 || bytes < kMinBytes || !SecondCore()) return rows < 0 ? 0 : rows;
    return rows / 2;
}

}  // namespace RowBands
