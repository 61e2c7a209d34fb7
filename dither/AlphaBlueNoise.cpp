/*
 * Turns a 32-bit picture into palette indices by adding offsets from a fixed pattern before the
 * nearest-entry search. BlueNoiseAlpha checks the arguments, computes the table of signed offsets
 * once, and lends it to DitherRows for each run of rows. The rows share only that table and the
 * map, which they read without changing.
 */
#include "dither/AlphaBlueNoise.h"

#include <algorithm>

#include "dither/AlphaDiffusion.h"
#include "dither/BlueNoise.h"
#include "imaging/RowBands.h"

namespace {

// As the opaque dither reads the matrix for green and blue; alpha reads it shifted once more.
constexpr int32_t kShiftG = 21, kShiftB = 43, kShiftA = 11;
// Wrapping with & equals a modulo only while kSize is a power of two.
constexpr int32_t kMask = BlueNoise::kSize - 1;

void DitherRows(const PixelView32& src, const PixelView8& dst, const AlphaNearestMap& map,
                const int16_t* offsets, bool preserveExact, int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t(*in)[4] = src.row(y);
        uint8_t* d = dst.row(y);
        const int16_t* o = offsets + (y & kMask) * BlueNoise::kSize;
        const int16_t* og = offsets + ((y + kShiftG) & kMask) * BlueNoise::kSize;
        const int16_t* ob = offsets + ((y + kShiftB) & kMask) * BlueNoise::kSize;
        const int16_t* oa = offsets + ((y + kShiftA) & kMask) * BlueNoise::kSize;
        uint8_t guess = 0;  // the last partial pixel's entry: often the nearest again
        for (int32_t x = 0; x < src.width; ++x) {
            const uint8_t* s = in[x];
            const int32_t a = s[3];
            if (a == 0) {
                d[x] = map.Nearest(s);
                continue;
            }
            if (preserveExact) {
                // Nearest may return an entry that is merely close, so all four bytes are compared
                // before the noise is skipped.
                const uint8_t exact = map.Nearest(s);
                const RgbQuad& e = map.palette()[exact];
                if (e.b == s[0] && e.g == s[1] && e.r == s[2] && e.reserved == a) {
                    d[x] = exact;
                    continue;
                }
            }
            // In blue, green, red order like the pixel's bytes; NearestOpaque below takes red
            // first.
            const int32_t t[3] = {ob[(x + kShiftB) & kMask], og[(x + kShiftG) & kMask],
                                  o[x & kMask]};
            if (a == 255) {
                d[x] = map.NearestOpaque(uint8_t(std::clamp(s[2] + t[2], 0, 255)),
                                         uint8_t(std::clamp(s[1] + t[1], 0, 255)),
                                         uint8_t(std::clamp(s[0] + t[0], 0, 255)));
                continue;
            }
            // In 1/255 of a level. With a = 128 and an alpha offset of -5, wa is 123 * 255 =
            // 31365; a channel of 250 with no offset gives 32000 and is cut to 31365, since a
            // premultiplied channel cannot exceed its alpha.
            const int32_t wa = std::clamp((a + oa[(x + kShiftA) & kMask]) * 255, 0, 255 * 255);
            PremultipliedColor want{{0, 0, 0}, wa};
            for (int c = 0; c < 3; ++c) want.p[c] = std::clamp((s[c] + t[c]) * a, 0, wa);
            d[x] = guess = map.NearestOfAll(want, guess);
        }
    }
}

}  // namespace

Status BlueNoiseAlpha(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const AlphaNearestMap& map,
                      bool preserveExact, const CancelToken& cancel) {
    if (Status s = CheckAlphaDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    // The opaque dither's offsets: amplitude x ((rank + 1/2) / N - 1/2) in whole levels.
    const int32_t amplitude16 = BlueNoise::Amplitude16(palette);
    constexpr int32_t n = BlueNoise::kSize * BlueNoise::kSize;
    const std::span<const uint16_t> matrix = BlueNoise::Matrix();
    int16_t offsets[n];
    for (int32_t i = 0; i < n; ++i) {
        // The shift by 17 divides by 32 * n only for n = 4096, and 16 * n rounds to nearest. An
        // amplitude16 of 160 (ten levels) then gives offsets from -5 to 5.
        const int32_t num = amplitude16 * (2 * int32_t(matrix[size_t(i)]) + 1 - n);
        offsets[i] = int16_t((num + 16 * n) >> 17);
    }
    const size_t bytes = size_t(src.width) * size_t(src.height) * 5;
    RowBands::Run(src.height, bytes, [&](int32_t first, int32_t end) {
        // A partly clear pixel searches every entry: runs of an eighth of the usual rows.
        RunsOfRows(
            first, end, cancel,
            [&](int32_t a, int32_t b) { DitherRows(src, dst, map, offsets, preserveExact, a, b); },
            kCancelCheckRows / 8);
    });
    // The bands report no status, so a cancelled run shows only here.
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    return Status::Ok();
}
