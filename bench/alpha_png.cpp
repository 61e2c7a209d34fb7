// A whole reduction of a PNG with alpha as one process, for timing beside pngquant until the
// command line takes alpha pictures: read (alpha kept), the refined palette with alpha, the
// dither, the PNG with tRNS.
// Usage: bench_alpha_png IN.png OUT.png COLORS none|fs|blue

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/png/PngReader.h"
#include "codec/png/PngWriter.h"
#include "imaging/AlphaPicture.h"
#include "reduce/AlphaReduction.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IN.png OUT.png COLORS none|fs|blue\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    Clock::time_point t0 = Clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    DecodedPicture read = PngReader::Decode(bytes, true);
    if (!read.value) {
        std::fprintf(stderr, "%s: %s\n", argv[1], read.status.message().c_str());
        return 1;
    }
    const double decodeMs = since(t0);
    Bitmap& bm = *read.value;
    if (!bm.hasAlpha())  // an opaque file: every fourth byte is 0xFF already
        for (int32_t y = 0; y < bm.height(); ++y)
            for (int32_t x = 0; x < bm.width(); ++x) bm.row(y)[4 * x + 3] = 0xFF;
    AlphaReductionSettings s;
    s.colors = std::atoi(argv[3]);
    const std::string way = argv[4];
    s.dither = way == "none"   ? AlphaDither::None
               : way == "blue" ? AlphaDither::BlueNoise
                               : AlphaDither::FloydSteinberg;
    Result<AlphaReduction> r = ReduceWithAlpha(ViewOf32(bm), s);
    if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.status.message().c_str());
        return 1;
    }
    PngOptions o;
    o.paletteAlpha = true;
    if (const char* c = std::getenv("ALPHA_PNG_COMPRESSION"))  // default, max or fast
        o.compression = PngCompressionNamed(c).value_or(PngCompression::Default);
    t0 = Clock::now();
    const Status saved = SavePNG(argv[2], r.value.view(), r.value.palette, o);
    if (std::getenv("ALPHA_TIMES"))
        std::fprintf(stderr, "decode %.1f ms, palette %.1f ms, remap %.1f ms, write %.1f ms\n",
                     decodeMs, r.value.paletteMs, r.value.remapMs, since(t0));
    if (!saved.ok()) {
        std::fprintf(stderr, "%s\n", saved.message().c_str());
        return 1;
    }
    return 0;
}
