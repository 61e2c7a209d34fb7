/*
 * Measures how alpha is spread over 32-bpp pixels, or removes partial alpha in place by blending
 * over a matte or cutting at a threshold. The bitmap overloads blend through a view of the
 * bitmap's own memory, then clear its alpha flag; functions given a bare view cannot touch that
 * flag.
 */
#include "imaging/AlphaPicture.h"

AlphaSpread SpreadOfAlpha(const PixelView32& picture) {
    AlphaSpread spread;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t(*row)[4] = picture.row(y);
        // Two flags gathered without a branch per pixel; the row is left as soon as both are known.
        bool clear = false, partial = false;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t a = row[x][3];
            clear |= a == 0;
            // Alpha 0 wraps to 255 and 255 gives 254, so both fail; 1..254 give 0..253 and pass.
            partial |= uint8_t(a - 1) < 254;
        }
        spread.clear |= clear;
        spread.partial |= partial;
        if (spread.clear && spread.partial) break;
    }
    return spread;
}

void FlattenOverMatte(const PixelView32& picture, RgbQuad matte) {
    const uint32_t m[3] = {matte.b, matte.g, matte.r};
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t(*row)[4] = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            uint8_t* p = row[x];
            const uint32_t a = p[3];
            // Channel 200 at alpha 128 over matte 255 gives (25600 + 32385 + 127) / 255 = 227; the
            // sum never exceeds 65152, so the quotient fits a byte.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + m[c] * (255 - a) + 127) / 255);
            p[3] = 0xFF;
        }
    }
}

PixelView32 ViewOf32(Bitmap& bitmap) {
    if (bitmap.bpp() != 32) return {};
    return {bitmap.bits(), bitmap.stride(), bitmap.width(), bitmap.height()};
}

void FlattenBitmap(Bitmap& bitmap, RgbQuad matte) {
    // setHasAlpha admits the flag only at 32 bpp, so past this line the view covers real pixels.
    if (!bitmap.hasAlpha()) return;
    FlattenOverMatte(ViewOf32(bitmap), matte);
    bitmap.setHasAlpha(false);
}

void FlattenBitmap(Bitmap& bitmap) {
    FlattenBitmap(bitmap, bitmap.backdrop());
}

void ThresholdAlpha(const PixelView32& picture, int32_t threshold, const RgbQuad* matte) {
    const uint32_t m[3] = {matte ? matte->b : 0u, matte ? matte->g : 0u, matte ? matte->r : 0u};
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t(*row)[4] = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            uint8_t* p = row[x];
            const uint32_t a = p[3];
            // At threshold 128, alpha 127 clears and 128 stays; at 0 nothing clears, and even
            // alpha 0 turns opaque.
            if (int32_t(a) < threshold) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            if (matte)
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((p[c] * a + m[c] * (255 - a) + 127) / 255);
            p[3] = 0xFF;
        }
    }
}
