// Random indices and palettes written as PNG into memory and read back with libpng, an
// independent decoder. What must hold: the writer accepts every picture of 1..20,000 pixels a
// side with 1..256 entries whose pixels stay inside the palette, at every level and on one
// thread or two; libpng reads back the same size and every pixel's colour, fully transparent
// exactly where the pixel is the transparent index; the palette holds the used entries only,
// at the smallest depth that holds them. The bytes past the width of each row never matter, and
// the caller's pixels are left as they were.
//
// The pictures here are too small for more than one compression slice, so the sliced zlib
// stream is also checked on its own: the pixel bytes cut into slices of a random size, on one
// thread or two, inflate back with zlib to the same bytes.

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "codec/png/PngDeflate.h"
#include "codec/png/PngWriter.h"
#include "io/FileOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    int32_t w = in.Range(1, 300), h = in.Range(1, 64);
    switch (in.Range(0, 7)) {  // now and then a long row or a tall column
        case 0:
            w = in.Range(1, 20000), h = 1;
            break;
        case 1:
            w = 1, h = in.Range(1, 20000);
            break;
        default:
            break;
    }
    const int32_t entries = in.Range(1, 256);
    // The pixels use a subset of the palette: at most `spread` entries from `first` on, with a
    // stride, so that dropping and renumbering unused entries is exercised.
    const int32_t first = in.Range(0, entries - 1);
    const int32_t step = in.Range(1, 7);
    const int32_t spread = in.Range(1, 256);
    PngOptions options;
    options.transparentIndex = in.Bit() ? int32_t(in.Byte()) : -1;
    const int32_t setting = in.Range(0, 2);
    options.compression = setting == 0   ? PngCompression::Default
                          : setting == 1 ? PngCompression::Max
                                         : PngCompression::Fast;
    options.threads = in.Range(1, 2);
    const int32_t level = in.Range(PngDeflate::kMinLevel, PngDeflate::kMaxLevel);

    std::vector<RgbQuad> palette(static_cast<size_t>(entries));
    for (RgbQuad& c : palette) c = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};

    const size_t sliceChoice = size_t(in.Range(1, 4096));
    const int32_t padding = in.Range(0, 5);
    const ptrdiff_t stride = ptrdiff_t(w) + padding;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(h), 0xFF);
    const int mode = in.Range(0, 2);
    uint32_t state = uint32_t(in.U16()) << 16 | in.U16();
    const int32_t runLength = in.Range(1, 64);
    auto entry = [&](uint32_t v) {
        return uint8_t((first + int32_t(v % uint32_t(spread)) * step) % entries);
    };
    uint8_t current = 0;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = pixels.data() + ptrdiff_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            if (mode == 0) {
                row[x] = entry(in.Byte());
            } else if (mode == 1) {
                if ((int64_t(y) * w + x) % runLength == 0) current = entry(in.Byte());
                row[x] = current;
            } else {
                state = state * 1664525u + 1013904223u;
                row[x] = entry(state >> 16);
            }
        }
    }
    const std::vector<uint8_t> before = pixels;
    bool used[256] = {};
    int32_t usedCount = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) used[pixels[size_t(y * stride + x)]] = true;
    for (bool u : used) usedCount += u;

    PixelView8 view;
    view.base = pixels.data();
    view.stride = stride;
    view.width = w;
    view.height = h;
    MemorySink sink;
    FUZZ_CHECK(EncodePNG(sink, view, palette, options).ok());
    FUZZ_CHECK(pixels == before);

    // IHDR's bit depth (byte 24: after the signature, the chunk length and type, and the sides).
    FUZZ_CHECK(sink.bytes.size() > 33);
    const int expectedDepth = usedCount <= 2 ? 1 : usedCount <= 4 ? 2 : usedCount <= 16 ? 4 : 8;
    FUZZ_CHECK(sink.bytes[24] == expectedDepth);
    FUZZ_CHECK(sink.bytes[25] == 3);  // palette colour type

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    FUZZ_CHECK(png_image_begin_read_from_memory(&image, sink.bytes.data(), sink.bytes.size()));
    FUZZ_CHECK(image.width == uint32_t(w) && image.height == uint32_t(h));
    FUZZ_CHECK(image.colormap_entries == uint32_t(usedCount));
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    FUZZ_CHECK(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));

    const bool transparent = options.transparentIndex >= 0 && used[options.transparentIndex];
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t index = pixels[size_t(y * stride + x)];
            const uint8_t* got = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (transparent && index == options.transparentIndex) {
                FUZZ_CHECK(got[3] == 0);
                continue;
            }
            const RgbQuad& c = palette[index];
            FUZZ_CHECK(got[0] == c.r && got[1] == c.g && got[2] == c.b && got[3] == 255);
        }
    }

    // At most 64 slices, each of which sets up a compressor of its own.
    const size_t sliceBytes = std::max(sliceChoice, (pixels.size() + 63) / 64);
    const Result<PngDeflate::Stream> stream =
        PngDeflate::Compress(pixels, {level, options.threads, sliceBytes});
    FUZZ_CHECK(stream.ok());
    FUZZ_CHECK(stream.value.pieces.size() == (pixels.size() + sliceBytes - 1) / sliceBytes);
    std::vector<uint8_t> joined;
    for (const auto& piece : stream.value.pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    std::vector<uint8_t> back(pixels.size() + 1);
    uLongf backSize = uLongf(back.size());
    FUZZ_CHECK(uncompress(back.data(), &backSize, joined.data(), uLong(joined.size())) == Z_OK);
    FUZZ_CHECK(backSize == pixels.size());
    FUZZ_CHECK(std::memcmp(back.data(), pixels.data(), pixels.size()) == 0);
    return 0;
}
