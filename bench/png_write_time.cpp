// One PNG write at the writer's default options, timed: for comparing two builds of the writer
// on the same picture (bench/png_compare.sh's time target). Reads an 8-bpp BMP, encodes it REPS
// times in memory on the writer's default threads and prints the bytes, the best wall time and
// the median processor time of the whole process (all threads) per write, in milliseconds:
//   bytes best_wall_ms median_cpu_ms
// Only the writer's public interface is used, so the same source builds against older trees.
//
// Usage: bench_png_write_time FILE.bmp REPS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/cDIB.h"
#include "io/FileOutput.h"

namespace {

double Cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Wall() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE.bmp REPS\n", argv[0]);
        return 2;
    }
    cDIB dib;
    Status why;
    if (dib.CreateFromBitmapFile(argv[1], &why) != 8) {
        std::fprintf(stderr, "%s: not an 8-bpp BMP (%s)\n", argv[1], why.message().c_str());
        return 1;
    }
    std::vector<uint8_t> table;
    dib.GetPalette(table);
    std::vector<RgbQuad> palette(table.size() / 4);
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
    PixelView8 pixels = mGIFSave::MapPixelView8(dib);
    pixels.width = dib.Width();

    const int reps = std::max(1, std::atoi(argv[2]));
    std::vector<double> cpu;
    double best = 1e30;
    size_t bytes = 0;
    for (int i = 0; i < reps; ++i) {
        MemorySink sink;
        const double c0 = Cpu(), t0 = Wall();
        if (!EncodePNG(sink, pixels, palette).ok()) {
            std::fprintf(stderr, "encode failed\n");
            return 1;
        }
        best = std::min(best, Wall() - t0);
        cpu.push_back(Cpu() - c0);
        bytes = sink.bytes.size();
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%zu %.1f %.1f\n", bytes, best, cpu[cpu.size() / 2]);
    return 0;
}
