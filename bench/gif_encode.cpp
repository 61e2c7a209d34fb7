// GIF encoding speed: our writer against giflib's encoder on the same 8-bpp indices, in memory.
// The pictures are 6000 x 4000 photo-like fields (smooth gradients with sensor-like noise),
// remapped to the 216-colour halftone palette (6 levels per channel) or to 256 colours (8 red,
// 8 green, 4 blue levels), as the remap would leave a photograph. Throughput is in pixels (one
// byte each) per second. The segmented variants show what encoding segments side by side gains.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/gif/mGIFSave.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

struct Levels {
    int r, g, b;
};

struct Picture {
    cDIB dib;
    cPal8bpp palette;
};

// A smooth colour field with a little noise, each channel snapped to its nearest level; index
// (b * g_levels + g) * r_levels + r, red fastest.
Picture& PhotoLike(Levels lv) {
    static Picture pictures[2];
    Picture& p = pictures[lv.r == 6 ? 0 : 1];
    if (p.dib.lpBits()) return p;
    if (!p.dib.Create(kWidth, kHeight, 8)) std::abort();
    uint32_t state = 0x9E3779B9u;
    auto noise = [&state] {  // roughly -8..8
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return int((state & 15) + ((state >> 4) & 3)) - 9;
    };
    auto snap = [](double v, int levels) {
        const int q = int(std::lround(std::clamp(v, 0.0, 255.0) * (levels - 1) / 255.0));
        return std::clamp(q, 0, levels - 1);
    };
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = p.dib.lpBits() + size_t(y) * p.dib.BytesPerScanline();
        const double v = double(y) / kHeight;
        for (int32_t x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth;
            const double r = 128 + 100 * std::sin(5.0 * u + 1.3 * v) + noise();
            const double g = 120 + 90 * std::cos(3.0 * v - 2.0 * u * v) + noise();
            const double b = 110 + 80 * std::sin(7.0 * u * v + 0.5) + noise();
            row[x] = uint8_t((snap(b, lv.b) * lv.g + snap(g, lv.g)) * lv.r + snap(r, lv.r));
        }
    }
    const int entries = lv.r * lv.g * lv.b;
    p.palette.Initialize(int16_t(entries));
    for (int i = 0; i < entries; ++i) {
        p.palette.rgbR(uint8_t(i), uint8_t(255 * (i % lv.r) / (lv.r - 1)));
        p.palette.rgbG(uint8_t(i), uint8_t(255 * (i / lv.r % lv.g) / (lv.g - 1)));
        p.palette.rgbB(uint8_t(i), uint8_t(255 * (i / (lv.r * lv.g)) / (lv.b - 1)));
    }
    return p;
}

Levels LevelsOf(int64_t colours) {
    return colours == 216 ? Levels{6, 6, 6} : Levels{8, 8, 4};
}

void OursEncodeGIF(benchmark::State& state) {
    Picture& p = PhotoLike(LevelsOf(state.range(0)));
    MemorySink sink;
    sink.bytes.reserve(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        sink.bytes.clear();
        if (!mGIFSave::EncodeGIF(sink, p.dib, p.palette).ok()) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["out_bytes"] = double(sink.bytes.size());
}

// The same with the image data in segments (as the writer lays out the methods beyond the
// classic paths), on 1 and 2 threads: what splitting costs in size and gains in time.
void OursEncodeGIFSegmented(benchmark::State& state) {
    Picture& p = PhotoLike(LevelsOf(state.range(0)));
    mGIFSave::ImageDataLayout layout;
    layout.segmented = true;
    layout.threads = int32_t(state.range(1));
    MemorySink sink;
    sink.bytes.reserve(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        sink.bytes.clear();
        if (!mGIFSave::EncodeGIF(sink, p.dib, p.palette, -1, false, {}, layout).ok())
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["out_bytes"] = double(sink.bytes.size());
}

int AppendToVector(GifFileType* file, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(file->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

void GiflibEncode(benchmark::State& state) {
    Picture& p = PhotoLike(LevelsOf(state.range(0)));
    const int entries = p.palette.Entries();
    int bits = 1;
    while ((1 << bits) < entries) ++bits;
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (int i = 0; i < entries; ++i)
        colours[size_t(i)] = {p.palette.rgbR(uint8_t(i)), p.palette.rgbG(uint8_t(i)),
                              p.palette.rgbB(uint8_t(i))};
    std::vector<uint8_t> out;
    out.reserve(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        out.clear();
        int err = 0;
        GifFileType* gif = EGifOpen(&out, AppendToVector, &err);
        ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
        bool ok = gif && map && EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
        for (int32_t y = 0; ok && y < kHeight; ++y)
            ok = EGifPutLine(gif, p.dib.lpBits() + size_t(y) * p.dib.BytesPerScanline(), kWidth) ==
                 GIF_OK;
        if (gif && EGifCloseFile(gif, &err) != GIF_OK) ok = false;
        GifFreeMapObject(map);
        if (!ok) state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["out_bytes"] = double(out.size());
}

}  // namespace

BENCHMARK(OursEncodeGIF)->Arg(216)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OursEncodeGIFSegmented)
    ->Args({216, 1})
    ->Args({216, 2})
    ->Args({256, 1})
    ->Args({256, 2})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(GiflibEncode)->Arg(216)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
