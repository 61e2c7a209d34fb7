/*
 * Takes a picture with transparency through the whole chain: ReduceWithAlpha makes indices and a
 * palette whose reserved byte carries alpha, the PNG writer encodes them into memory, and the
 * reader decodes them again. The decoded pixels are then compared both with the palette entries
 * they came from and with the source icon.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/png/PngReader.h"
#include "codec/png/PngWriter.h"
#include "io/FileOutput.h"
#include "reduce/AlphaReduction.h"
#include "support/AlphaPictures.h"

// Each way, written as a PNG with its palette's alpha and read back with alpha kept: every pixel
// is its entry, clear pixels stay clear and opaque ones opaque, and the figures are filled.
TEST(AlphaReduction, EveryWayRoundTripsThroughThePngWithAlpha) {
    const AlphaTestPicture icon = MakeAlphaIcon(72, 11);
    for (AlphaDither way :
         {AlphaDither::None, AlphaDither::FloydSteinberg, AlphaDither::BlueNoise}) {
        AlphaReductionSettings s;
        s.colors = 48;
        s.dither = way;
        s.measure = true;
        Result<AlphaReduction> r = ReduceWithAlpha(icon.view(), s);
        ASSERT_TRUE(r.ok()) << r.status.message();
        AlphaReduction& red = r.value;
        ASSERT_TRUE(red.quality.has_value());
        EXPECT_GT(red.quality->psnr, 25.0);
        EXPECT_GT(red.quality->perceivedDeltaE, 0.0);
        EXPECT_EQ(red.palette[size_t(red.ClearIndex())].reserved, 0);

        MemorySink sink;
        PngOptions o;
        o.paletteAlpha = true;
        ASSERT_TRUE(EncodePNG(sink, red.view(), red.palette, o).ok());
        DecodedPicture back = PngReader::Decode(sink.bytes, true);
        ASSERT_TRUE(back.value);
        ASSERT_TRUE(back.value->hasAlpha());
        for (int32_t y = 0; y < icon.height; ++y)
            for (int32_t x = 0; x < icon.width; ++x) {
                const uint8_t* p = back.value->row(y) + 4 * x;
                const RgbQuad& e = red.palette[red.indices[size_t(y * icon.width + x)]];
                ASSERT_EQ(p[3], e.reserved);
                // Under alpha 0 the colour is invisible, so it may differ; the alpha itself was
                // compared above.
                if (e.reserved) {
                    ASSERT_TRUE(p[0] == e.b && p[1] == e.g && p[2] == e.r);
                }
                const uint8_t a = icon.at(x, y)[3];
                // Partial alpha may move to that of the chosen entry, but the two extremes must
                // survive exactly, or holes would fill and solid areas turn translucent.
                if (a == 0 || a == 255) {
                    ASSERT_EQ(p[3], a) << x << "," << y;
                }
            }
    }
}
