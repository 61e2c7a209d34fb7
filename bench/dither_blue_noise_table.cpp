// Writes dither/BlueNoiseTable.inc: the blue-noise matrix made by BlueNoise::Generate, as the
// table the dither reads. Run it after changing the generator, and commit both:
//   build/X/bench/bench_dither_blue_noise_table > dither/BlueNoiseTable.inc
// (tests/dither checks that the committed table is still what Generate makes).

#include <cstdio>

#include "dither/BlueNoise.h"

int main() {
    const std::vector<uint16_t> m = BlueNoise::Generate(BlueNoise::kSize);
    if (m.size() != size_t(BlueNoise::kSize) * BlueNoise::kSize) return 1;
    std::printf(
        "// Made by bench/dither_blue_noise_table.cpp from BlueNoise::Generate(%d); do not edit.\n"
        "// Ranks 0..%d of a void-and-cluster pattern, row by row.\n"
        "// clang-format off\n"
        "constexpr uint16_t kTable[%d * %d] = {\n",
        BlueNoise::kSize, BlueNoise::kSize * BlueNoise::kSize - 1, BlueNoise::kSize,
        BlueNoise::kSize);
    for (size_t i = 0; i < m.size(); ++i)
        std::printf("%s%4u,%s", i % 16 == 0 ? "    " : "", unsigned(m[i]),
                    i % 16 == 15 ? "\n" : " ");
    std::printf("};\n// clang-format on\n");
    return 0;
}
