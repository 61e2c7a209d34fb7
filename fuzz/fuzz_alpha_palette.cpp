// The palette with alpha, its map and the dithers with alpha on random pictures with alpha.
// What must hold whatever the picture and colours:
//  - the palette has 1..colours entries, one fully clear entry (0,0,0,0) exactly when some pixel
//    is clear, and no two equal entries;
//  - every way (nearest, Floyd-Steinberg, blue noise) maps each pixel below the palette's size,
//    a clear pixel to the clear entry and an opaque one to an opaque entry;
//  - the nearest mapping of a colour that is an entry is that entry.

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "dither/AlphaBlueNoise.h"
#include "dither/AlphaDiffusion.h"
#include "dither/AlphaNearestMap.h"
#include "quantize/AlphaPalette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t w = in.Range(1, 48), h = in.Range(1, 48);
    const int32_t colors = in.Range(2, 256);
    // Colours from a small pool (so that the exact path and flat colours are reached) or free.
    const bool fromPool = in.Bit();
    std::vector<uint32_t> pool(size_t(in.Range(1, 24)));
    for (uint32_t& c : pool) {
        const uint8_t kind = in.Byte() % 3;
        c = uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8 | uint32_t(in.Byte()) << 16 |
            uint32_t(kind == 0   ? 0
                     : kind == 1 ? 255
                                 : in.Byte())
                << 24;
    }
    const ptrdiff_t stride = ptrdiff_t(w) * 4 + 4;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(h), 0x5A);
    bool clear = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t c = pool[in.Byte() % pool.size()];
            if (!fromPool) {
                const uint8_t kind = in.Byte() % 3;
                c = uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8 | uint32_t(in.Byte()) << 16 |
                    uint32_t(kind == 0   ? 0
                             : kind == 1 ? 255
                                         : in.Byte())
                        << 24;
            }
            std::memcpy(&pixels[size_t(y * stride + x * 4)], &c, 4);
            clear |= (c >> 24) == 0;
        }
    const PixelView32 view{pixels.data(), stride, w, h};

    RefinedOptions options;
    options.colors = colors;
    options.threads = 1 + in.Byte() % 2;
    Result<std::vector<RgbQuad>> palette = BuildRefinedAlphaPalette(view, options);
    FUZZ_CHECK(palette.ok());
    const std::vector<RgbQuad>& p = palette.value;
    FUZZ_CHECK(!p.empty() && int32_t(p.size()) <= colors);
    int32_t clearEntries = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        clearEntries += p[i].reserved == 0;
        if (p[i].reserved == 0) FUZZ_CHECK(p[i].r == 0 && p[i].g == 0 && p[i].b == 0);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(std::memcmp(&p[i], &p[j], 4) != 0);
    }
    FUZZ_CHECK(clearEntries == (clear ? 1 : 0));

    Result<AlphaNearestMap> map = AlphaNearestMap::Build(p);
    FUZZ_CHECK(map.ok());
    for (size_t i = 0; i < p.size(); ++i) {
        const uint8_t q[4] = {p[i].b, p[i].g, p[i].r, p[i].reserved};
        FUZZ_CHECK(map.value.Nearest(q) == i);
    }
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    const PixelView8 dst{out.data(), w, w, h};
    for (int way = 0; way < 3; ++way) {
        std::fill(out.begin(), out.end(), 0xFF);
        const Status st = way == 0   ? map.value.Map(view, dst)
                          : way == 1 ? FloydSteinbergAlpha(view, dst, p, map.value, 1.0f, in.Bit())
                                     : BlueNoiseAlpha(view, dst, p, map.value, in.Bit());
        FUZZ_CHECK(st.ok());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t index = out[size_t(y * w + x)];
                FUZZ_CHECK(index < p.size());
                const uint8_t a = pixels[size_t(y * stride + x * 4 + 3)];
                if (a == 0 || a == 255) FUZZ_CHECK(p[index].reserved == a);
            }
    }
    return 0;
}
