// The refined, median-cut, Wu and NeuQuant palettes and the palette files on random input. What
// must hold:
//  - the refined palette has 1 to `colors` distinct entries with zero reserved bytes, and is the
//    same on one and on two threads; so are the median cut's and Wu's entries (the median cut's
//    may repeat a rounded mean), and NeuQuant gives `colors` entries or the picture's own
//    colours, the same on every run;
//  - a picture of no more distinct colours than asked for gets exactly them, in order of first
//    appearance;
//  - DistinctColors lists each colour of the picture once, in order of first appearance, or
//    fails only when there are more than its limit;
//  - a parsed GIMP palette has 1 to 256 entries; a refused one says why on one line;
//  - under either distance, the refined palette keeps the picture's largest colour exactly when
//    it covers at least half an entry's share of the pixels, and the exact map built from the
//    palette sends every pixel to the entry a search of the whole palette finds.

#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "dither/NearestColorMap.h"
#include "imaging/ColorDistance.h"
#include "quantize/MedianCut.h"
#include "quantize/NeuQuant.h"
#include "quantize/PaletteFile.h"
#include "quantize/RefinedPalette.h"
#include "quantize/WuQuantizer.h"

namespace {

bool Same(const RgbQuad& a, const RgbQuad& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.reserved == b.reserved;
}

void CheckStatus(const Status& s) {
    FUZZ_CHECK(!s.ok());
    FUZZ_CHECK(!s.message().empty());
    FUZZ_CHECK(s.message().find('\n') == std::string::npos);
}

// The distinct colours the slow way.
std::vector<RgbQuad> Distinct(const PixelView32& v) {
    std::vector<RgbQuad> out;
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) {
            const uint8_t* p = v.row(y)[x];
            const RgbQuad c{p[0], p[1], p[2], 0};
            bool seen = false;
            for (const RgbQuad& o : out) seen |= Same(o, c);
            if (!seen) out.push_back(c);
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    if (in.Bit()) {
        // The rest of the input as a palette file, often with the right first line.
        const bool header = in.Bit();
        std::string text = header ? "GIMP Palette\n" : "";
        while (in.Left() > 0) text.push_back(char(in.Byte()));
        Result<std::vector<RgbQuad>> r = ParseGimpPalette(text);
        if (r.ok()) {
            FUZZ_CHECK(!r.value.empty() && r.value.size() <= 256);
            for (const RgbQuad& c : r.value) FUZZ_CHECK(c.reserved == 0);
        } else {
            CheckStatus(r.status);
            FUZZ_CHECK(r.value.empty());
        }
        return 0;
    }

    const int32_t w = in.Range(1, 64), h = in.Range(1, 64);
    const int32_t colors = in.Range(2, 256);
    const int32_t padding = in.Range(0, 3);
    // Either a few colours (often the lossless case) or free bytes, or a gradient with noise
    // that takes the k-means path with its exact-colour stage.
    const int32_t kind = in.Range(0, 2);
    std::vector<RgbQuad> pool(size_t(in.Range(1, 300)));
    for (RgbQuad& c : pool) c = {in.Byte(), in.Byte(), in.Byte(), 0};
    const ptrdiff_t stride = (ptrdiff_t(w) + padding) * 4;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(h), 0xA5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[size_t(y * stride + x * 4)];
            if (kind == 0) {
                const RgbQuad& c = pool[in.Byte() % pool.size()];
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            } else if (kind == 1) {
                p[0] = in.Byte(), p[1] = in.Byte(), p[2] = in.Byte();
            } else {
                const uint8_t n = in.Byte() & 7;
                p[0] = uint8_t(x * 3 + n), p[1] = uint8_t(y * 3 + n), p[2] = uint8_t(x + y + n);
            }
            p[3] = in.Byte();
        }
    PixelView32 view;
    view.base = pixels.data();
    view.stride = stride;
    view.width = w;
    view.height = h;

    const std::vector<RgbQuad> distinct = Distinct(view);
    const int32_t limit = in.Range(1, 300);
    Result<std::vector<RgbQuad>> listed = DistinctColors(view, limit);
    if (distinct.size() <= size_t(limit)) {
        FUZZ_CHECK(listed.ok());
        FUZZ_CHECK(listed.value.size() == distinct.size());
        for (size_t i = 0; i < distinct.size(); ++i) FUZZ_CHECK(Same(listed.value[i], distinct[i]));
    } else {
        CheckStatus(listed.status);
        FUZZ_CHECK(listed.status.code() == ErrorCode::TooLarge);
    }

    RefinedOptions options;
    options.colors = colors;
    options.distance = in.Bit() ? ColorDistance::Perceptual : ColorDistance::Rgb;
    Result<std::vector<RgbQuad>> one = BuildRefinedPalette(view, options);
    FUZZ_CHECK(one.ok());
    FUZZ_CHECK(!one.value.empty() && one.value.size() <= size_t(colors));
    for (size_t i = 0; i < one.value.size(); ++i) {
        FUZZ_CHECK(one.value[i].reserved == 0);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(!Same(one.value[i], one.value[j]));
    }
    if (distinct.size() <= size_t(colors)) {
        FUZZ_CHECK(one.value.size() == distinct.size());
        for (size_t i = 0; i < distinct.size(); ++i) FUZZ_CHECK(Same(one.value[i], distinct[i]));
    }
    options.threads = 2;
    Result<std::vector<RgbQuad>> two = BuildRefinedPalette(view, options);
    FUZZ_CHECK(two.ok() && two.value.size() == one.value.size());
    for (size_t i = 0; i < one.value.size(); ++i) FUZZ_CHECK(Same(one.value[i], two.value[i]));

    // The largest colour, kept exactly when it covers half an entry's share or more.
    {
        std::vector<int64_t> counts(distinct.size(), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = view.row(y)[x];
                for (size_t i = 0; i < distinct.size(); ++i)
                    if (Same(distinct[i], {p[0], p[1], p[2], 0})) {
                        ++counts[i];
                        break;
                    }
            }
        size_t largest = 0;
        for (size_t i = 1; i < counts.size(); ++i)
            if (counts[i] > counts[largest]) largest = i;
        if (colors >= 3 && 2 * counts[largest] * colors >= int64_t(w) * h) {
            bool kept = false;
            for (const RgbQuad& e : one.value) kept |= Same(e, distinct[largest]);
            FUZZ_CHECK(kept);
        }
    }

    // The exact map under the palette's distance against a search of the whole palette.
    {
        Result<NearestColorMap> map = NearestColorMap::Build(one.value, options.distance);
        FUZZ_CHECK(map.ok());
        const ChannelAxes& axes = AxesOf(options.distance);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = view.row(y)[x];
                int64_t best = INT64_MAX;
                size_t bestIndex = 0;
                for (size_t i = 0; i < one.value.size(); ++i) {
                    const RgbQuad& e = one.value[i];
                    const int64_t dr = axes[0][p[2]] - axes[0][e.r];
                    const int64_t dg = axes[1][p[1]] - axes[1][e.g];
                    const int64_t db = axes[2][p[0]] - axes[2][e.b];
                    const int64_t d = dr * dr + dg * dg + db * db;
                    if (d < best) best = d, bestIndex = i;
                }
                FUZZ_CHECK(map.value.Nearest(p[2], p[1], p[0]) == bestIndex);
            }
    }

    // The other palettes: within the count, the picture's own colours when few, and the same
    // on one and two threads or on a second run.
    auto check = [&](const Result<std::vector<RgbQuad>>& a, const Result<std::vector<RgbQuad>>& b,
                     bool distinctEntries) {
        FUZZ_CHECK(a.ok() && b.ok() && a.value.size() == b.value.size());
        FUZZ_CHECK(!a.value.empty() && a.value.size() <= size_t(colors));
        for (size_t i = 0; i < a.value.size(); ++i) {
            FUZZ_CHECK(Same(a.value[i], b.value[i]) && a.value[i].reserved == 0);
            if (distinctEntries)
                for (size_t j = 0; j < i; ++j) FUZZ_CHECK(!Same(a.value[i], a.value[j]));
        }
        if (distinct.size() <= size_t(colors)) {
            FUZZ_CHECK(a.value.size() == distinct.size());
            for (size_t i = 0; i < distinct.size(); ++i) FUZZ_CHECK(Same(a.value[i], distinct[i]));
        }
    };
    check(BuildMedianCutPalette(view, colors, 1), BuildMedianCutPalette(view, colors, 2), false);
    check(BuildWuPalette(view, colors, 1), BuildWuPalette(view, colors, 2), true);
    const int32_t sample = in.Range(1, kNeuQuantMaxSample);
    const Result<std::vector<RgbQuad>> learned = BuildNeuQuantPalette(view, colors, sample);
    check(learned, BuildNeuQuantPalette(view, colors, sample), false);
    if (distinct.size() > size_t(colors)) FUZZ_CHECK(learned.value.size() == size_t(colors));
    return 0;
}
