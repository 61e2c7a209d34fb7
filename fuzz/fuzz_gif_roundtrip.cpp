// Random 8-bpp surfaces and palettes written as GIF into memory and read back with giflib, an
// independent decoder. What must hold: the encoder accepts every surface of 1..65535 pixels a
// side with 2..256 entries, and the decoder gets back the same size, the palette (padded with
// black to a power of two), the same index of every pixel, interlaced or not, and the
// transparent index and comment that were asked for. The fill bytes at the end of the rows
// never reach the file. Half the inputs write the image data in segments (any size down to one
// pixel, one to three threads): the same must hold, with the bytes of one thread.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "codec/gif/mGIFSave.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"

namespace {

struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

int Read(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t k = std::min(size_t(std::max(n, 0)), r->bytes->size() - r->pos);
    std::memcpy(buf, r->bytes->data() + r->pos, k);
    r->pos += k;
    return int(k);
}

// Pixel indices: free bytes, long runs (which grow long dictionary strings), or a generated
// texture large enough to fill the dictionary and force its resets.
void FillIndices(FuzzInput& in, cDIB& dib, int32_t entries) {
    const int mode = in.Range(0, 2);
    uint32_t state = uint32_t(in.U16()) << 16 | in.U16();
    const int32_t runLength = in.Range(1, 64);
    uint8_t current = 0;
    for (int32_t y = 0; y < dib.Height(); ++y) {
        uint8_t* row = dib.lpBits() + ptrdiff_t(y) * dib.BytesPerScanline();
        for (int32_t x = 0; x < dib.Width(); ++x) {
            if (mode == 0) {
                row[x] = uint8_t(in.Byte() % entries);
            } else if (mode == 1) {
                if ((y * dib.Width() + x) % runLength == 0) current = uint8_t(in.Byte() % entries);
                row[x] = current;
            } else {
                state = state * 1664525u + 1013904223u;
                row[x] = uint8_t((state >> 24) % uint32_t(entries));
            }
        }
        // Fill bytes hold indices beyond the palette, which a writer that sent them would show.
        std::fill(row + dib.Width(), row + dib.BytesPerScanline(), uint8_t(0xFF));
    }
}

}  // namespace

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
    const int32_t entries = in.Range(2, 256);
    const bool interlaced = in.Bit();
    const int16_t transparent = in.Bit() ? int16_t(in.Byte()) : int16_t(-1);
    std::string comment;
    const int32_t commentLength = in.Bit() ? in.Range(1, 300) : 0;
    for (int32_t i = 0; i < commentLength; ++i) comment.push_back(char(' ' + in.Byte() % 95));
    mGIFSave::ImageDataLayout layout;
    layout.segmented = in.Bit();
    layout.segmentPixels = in.Range(1, 5000);
    layout.threads = in.Range(1, 3);

    cPal8bpp pal;
    pal.Initialize(int16_t(entries));
    for (int i = 0; i < entries; ++i) {
        pal.rgbR(uint8_t(i), in.Byte());
        pal.rgbG(uint8_t(i), in.Byte());
        pal.rgbB(uint8_t(i), in.Byte());
    }
    cDIB dib;
    FUZZ_CHECK(dib.Create(w, h, 8));
    FillIndices(in, dib, entries);

    MemorySink sink;
    FUZZ_CHECK(mGIFSave::EncodeGIF(sink, dib, pal, transparent, interlaced, comment, layout).ok());
    if (layout.segmented && layout.threads > 1) {
        MemorySink alone;
        mGIFSave::ImageDataLayout one = layout;
        one.threads = 1;
        FUZZ_CHECK(
            mGIFSave::EncodeGIF(alone, dib, pal, transparent, interlaced, comment, one).ok());
        FUZZ_CHECK(alone.bytes == sink.bytes);
    }

    Reader reader{&sink.bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, Read, &error);
    FUZZ_CHECK(gif);
    FUZZ_CHECK(DGifSlurp(gif) == GIF_OK);
    FUZZ_CHECK(reader.pos == sink.bytes.size());  // nothing after the trailer
    FUZZ_CHECK(gif->SWidth == w && gif->SHeight == h);
    FUZZ_CHECK(gif->ImageCount == 1);
    const SavedImage& image = gif->SavedImages[0];
    FUZZ_CHECK(image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0);
    FUZZ_CHECK(image.ImageDesc.Width == w && image.ImageDesc.Height == h);
    FUZZ_CHECK(bool(image.ImageDesc.Interlace) == (interlaced && h > 4));
    FUZZ_CHECK(!image.ImageDesc.ColorMap);

    const ColorMapObject* map = gif->SColorMap;
    FUZZ_CHECK(map);
    int tableSize = 2;
    while (tableSize < entries) tableSize *= 2;
    FUZZ_CHECK(map->ColorCount == tableSize);
    for (int i = 0; i < tableSize; ++i) {
        const GifColorType& c = map->Colors[i];
        const bool used = i < entries;
        FUZZ_CHECK(c.Red == (used ? pal.rgbR(uint8_t(i)) : 0));
        FUZZ_CHECK(c.Green == (used ? pal.rgbG(uint8_t(i)) : 0));
        FUZZ_CHECK(c.Blue == (used ? pal.rgbB(uint8_t(i)) : 0));
    }

    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = dib.lpBits() + ptrdiff_t(y) * dib.BytesPerScanline();
        FUZZ_CHECK(std::memcmp(row, image.RasterBits + ptrdiff_t(y) * w, size_t(w)) == 0);
    }

    // The comment (its first 255 characters) and the graphic control block, in that order.
    std::string readComment;
    int readTransparent = -1;
    bool commentBeforeControl = true, sawControl = false;
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = image.ExtensionBlocks[i];
        if (block.Function == COMMENT_EXT_FUNC_CODE) {
            if (sawControl) commentBeforeControl = false;
            readComment.append(reinterpret_cast<const char*>(block.Bytes), size_t(block.ByteCount));
        } else if (block.Function == GRAPHICS_EXT_FUNC_CODE) {
            sawControl = true;
            FUZZ_CHECK(block.ByteCount == 4);
            FUZZ_CHECK(block.Bytes[0] == 0x01);
            readTransparent = block.Bytes[3];
        }
    }
    FUZZ_CHECK(readComment == comment.substr(0, 255));
    FUZZ_CHECK(readTransparent == transparent);
    FUZZ_CHECK(commentBeforeControl);
    const bool extended = transparent >= 0 || !comment.empty();
    FUZZ_CHECK(std::memcmp(sink.bytes.data(), extended ? "GIF89a" : "GIF87a", 6) == 0);

    DGifCloseFile(gif, &error);
    return 0;
}
