// Decoding a 24-megapixel 24-bit BMP held in memory straight into 32 bpp, beside a memcpy of the
// same number of output bytes: the photo path of the command line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imaging/BmpReader.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::vector<uint8_t> MakeBmp24(bool topDown) {
    const uint32_t stride = (kWidth * 24 + 31) / 32 * 4;
    std::vector<uint8_t> f(54 + size_t(stride) * kHeight, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, uint32_t(topDown ? -kHeight : kHeight));
    f[26] = 1, f[28] = 24;
    for (size_t i = 54; i < f.size(); ++i) f[i] = uint8_t(i * 131 >> 3);
    return f;
}

void BM_Decode24To32(benchmark::State& state) {
    const std::vector<uint8_t> file = MakeBmp24(state.range(0) != 0);
    for (auto _ : state) {
        Result<BmpReader::DecodedBmp> r = BmpReader::Decode(file, true);
        benchmark::DoNotOptimize(r.value.bitmap->bits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Decode24To32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same output size, copied: fresh destination each time, as the decoder gets.
void BM_MemcpySameOutput(benchmark::State& state) {
    const std::vector<uint8_t> src(size_t(kWidth) * kHeight * 4, 7);
    for (auto _ : state) {
        auto* dst = static_cast<uint8_t*>(std::calloc(src.size(), 1));
        std::memcpy(dst, src.data(), src.size());
        benchmark::DoNotOptimize(dst);
        std::free(dst);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpySameOutput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
