// The PNG writer on real 8-bpp pictures, for bench/png_compare.sh: for each BMP it writes our
// PNG at the default setting into a folder for the peers to re-compress, and prints one line of
// sizes and times (the best of REPS runs, in memory):
//   name width height used_colours default_bytes default_ms_2threads default_cpu_ms_2threads
//   default_ms_1thread max_bytes max_ms_2threads gif_bytes gif_ms
// The processor time is the whole process's during the fastest two-thread run. The GIF is our
// own encoder on the same surface and palette, one thread, for scale.
//
// Usage: bench_png_compare OUTDIR REPS FILE.bmp...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"

namespace {

double Now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The best time of reps runs of f, which fills sink; cpu gets that run's processor time.
template <class F>
double Best(int reps, MemorySink& sink, F&& f, double* cpu = nullptr) {
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        sink.bytes.clear();
        const double c0 = ProcessCpu();
        const double t0 = Now();
        if (!f(sink)) {
            std::fprintf(stderr, "encode failed\n");
            std::exit(1);
        }
        const double t = Now() - t0;
        if (t < best && cpu) *cpu = ProcessCpu() - c0;
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTDIR REPS FILE.bmp...\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];
    const int reps = std::max(1, std::atoi(argv[2]));
    for (int a = 3; a < argc; ++a) {
        cDIB dib;
        Status why;
        if (dib.CreateFromBitmapFile(argv[a], &why) != 8) {
            std::fprintf(stderr, "%s: not an 8-bpp BMP (%s)\n", argv[a], why.message().c_str());
            return 1;
        }
        std::vector<uint8_t> table;
        dib.GetPalette(table);
        std::vector<RgbQuad> palette(table.size() / 4);
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
        const PixelView8 view = mGIFSave::MapPixelView8(dib);
        PixelView8 pixels = view;
        pixels.width = dib.Width();

        bool used[256] = {};
        for (int32_t y = 0; y < pixels.height; ++y)
            for (int32_t x = 0; x < pixels.width; ++x) used[pixels.row(y)[x]] = true;
        int usedCount = 0;
        for (bool u : used) usedCount += u;

        auto png = [&](PngCompression compression, int threads) {
            return [&, compression, threads](MemorySink& sink) {
                PngOptions o;
                o.compression = compression;
                o.threads = threads;
                return EncodePNG(sink, pixels, palette, o).ok();
            };
        };
        MemorySink sink;
        double cpuDefault = 0;
        const double msDefault = Best(reps, sink, png(PngCompression::Default, 0), &cpuDefault);
        const std::string name = std::filesystem::path(argv[a]).stem().string();
        if (!SavePNG(outDir + "/" + name + ".png", pixels, palette).ok()) {
            std::fprintf(stderr, "%s: cannot save\n", name.c_str());
            return 1;
        }
        const size_t bytesDefault = sink.bytes.size();
        const double msDefaultOne = Best(reps, sink, png(PngCompression::Default, 1));
        const double msMax = Best(reps, sink, png(PngCompression::Max, 0));
        const size_t bytesMax = sink.bytes.size();

        cPal8bpp gifPalette;
        gifPalette.Initialize(int16_t(palette.size()));
        for (size_t i = 0; i < palette.size(); ++i) {
            gifPalette.rgbR(uint8_t(i), palette[i].r);
            gifPalette.rgbG(uint8_t(i), palette[i].g);
            gifPalette.rgbB(uint8_t(i), palette[i].b);
        }
        const double msGif = Best(reps, sink, [&](MemorySink& s) {
            (void)mGIFSave::EncodeGIF(s, dib, gifPalette);
            return !s.bytes.empty();
        });
        std::printf("%s %d %d %d %zu %.1f %.1f %.1f %zu %.1f %zu %.1f\n", name.c_str(),
                    pixels.width, pixels.height, usedCount, bytesDefault, msDefault, cpuDefault,
                    msDefaultOne, bytesMax, msMax, sink.bytes.size(), msGif);
        std::fflush(stdout);
    }
    return 0;
}
