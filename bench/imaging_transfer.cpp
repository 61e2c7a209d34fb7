// Surface transfer at photo size (6000 x 4000), each beside a memcpy of the same bytes:
//   CloneTo of a 32-bpp surface            vs memcpy of its 96 000 000 bytes;
//   Stretch 1:1 of 8 bpp onto 32 bpp       vs memcpy of the 96 000 000 bytes it writes;
//   EncodeDIB of an 8-bpp surface to memory vs memcpy of its 24 000 000 bytes;
//   Save of it to a file (in /dev/shm when present, so the disk does not dominate).
// The goal is each within twice its memcpy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "imaging/cDIB.h"

namespace {

constexpr int kW = 6000, kH = 4000;

void Fill(cDIB& d) {
    uint8_t* p = d.lpBits();
    for (int32_t i = 0; i < d.Size(); ++i) p[i] = uint8_t(i * 2654435761u >> 24);
    if (d.bpp() == 8) {
        std::vector<uint8_t> table(1024);
        for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
        d.SetPalette(table);
    }
}

cDIB& Surface32() {
    static cDIB d;
    if (!d.hDIB()) {
        if (!d.Create(kW, kH, 32)) std::abort();
        Fill(d);
    }
    return d;
}

cDIB& Surface8() {
    static cDIB d;
    if (!d.hDIB()) {
        if (!d.Create(kW, kH, 8)) std::abort();
        Fill(d);
    }
    return d;
}

// memcpy between two warm buffers of n bytes.
void Memcpy(benchmark::State& state, size_t n) {
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_CloneTo_32bpp(benchmark::State& state) {
    const cDIB& src = Surface32();
    cDIB dst;
    for (auto _ : state) {
        src.CloneTo(dst);
        benchmark::DoNotOptimize(dst.lpBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src.Size());
}
BENCHMARK(BM_CloneTo_32bpp)->Unit(benchmark::kMillisecond);

void BM_Memcpy_96MB(benchmark::State& state) {
    Memcpy(state, size_t(kW) * kH * 4);
}
BENCHMARK(BM_Memcpy_96MB)->Unit(benchmark::kMillisecond);

void BM_Stretch_1to1_8to32(benchmark::State& state) {
    const cDIB& src = Surface8();
    cDIB dst;
    if (!dst.Create(kW, kH, 32)) std::abort();
    for (auto _ : state) {
        benchmark::DoNotOptimize(src.Stretch(*dst.hDIBDC(), 0, 0, kW, kH));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * dst.Size());
}
BENCHMARK(BM_Stretch_1to1_8to32)->Unit(benchmark::kMillisecond);

void BM_EncodeDIB_8bpp(benchmark::State& state) {
    const cDIB& src = Surface8();
    MemorySink sink;
    sink.bytes.reserve(size_t(src.Size()) + 2048);
    for (auto _ : state) {
        sink.bytes.clear();
        if (!src.EncodeDIB(sink).ok()) std::abort();
        benchmark::DoNotOptimize(sink.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src.Size());
}
BENCHMARK(BM_EncodeDIB_8bpp)->Unit(benchmark::kMillisecond);

void BM_Save_8bpp(benchmark::State& state) {
    const cDIB& src = Surface8();
    const std::filesystem::path folder = std::filesystem::exists("/dev/shm")
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
    const std::string path = (folder / "palettelab_bench_Test.bmp").string();
    for (auto _ : state) {
        if (!src.Save(path)) std::abort();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * src.Size());
}
BENCHMARK(BM_Save_8bpp)->Unit(benchmark::kMillisecond);

// The floor under Save: the same bytes written once to a new file in the same folder, without
// the temporary name and rename that keep an earlier file safe.
void BM_PlainWrite_24MB(benchmark::State& state) {
    const cDIB& src = Surface8();
    const std::filesystem::path folder = std::filesystem::exists("/dev/shm")
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
    const std::string path = (folder / "palettelab_bench_plain.bin").string();
    for (auto _ : state) {
        std::filesystem::remove(path);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(src.lpBits(), 1, size_t(src.Size()), f) != size_t(src.Size()) ||
            std::fclose(f) != 0)
            std::abort();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * src.Size());
}
BENCHMARK(BM_PlainWrite_24MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy_24MB(benchmark::State& state) {
    Memcpy(state, size_t(kW) * kH);
}
BENCHMARK(BM_Memcpy_24MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
