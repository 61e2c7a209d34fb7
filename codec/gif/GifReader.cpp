/*
 * Decodes the first image of a GIF held in memory into an 8-bpp bitmap with a colour table or a
 * 32-bpp one, using giflib. giflib pulls its bytes through GifRead, which notes in GifSource when
 * the data runs short, and GifFail consults that note before it trusts giflib's error code. Decode
 * must follow the stream's order: records up to the image, the image's description, then its
 * lines. Size, depth and the initial fill are settled before the first line is read, and later
 * frames are left unread.
 */
#include "codec/gif/GifReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace GifReader {
namespace {

DecodedPicture Fail(ErrorCode code, std::string why) {
    return Status(code, std::move(why));
}

// On a little-endian machine the bytes lie as blue, green, red, 0xFF: red 0x11, green 0x22, blue
// 0x33 gives 0xFF112233, stored as 33 22 11 FF.
uint32_t Bgrx(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | 0xFF000000u;
}

struct GifSource {
    const uint8_t* data;
    size_t size, pos;
    bool ranOut;  // a read wanted more than was left: whatever giflib says next, the file is short
};

// Copies what is left when giflib asks for more: with 10 bytes left and 16 wanted, it copies 10,
// sets ranOut and returns 10. A negative count is taken as 0.
int GifRead(GifFileType* gif, GifByteType* buf, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const size_t k = std::min(size_t(std::max(n, 0)), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    if (k < size_t(std::max(n, 0))) s->ranOut = true;
    return int(k);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The shortage is tested first, so a file cut off inside its signature is reported as truncated
// and not as something other than a picture.
DecodedPicture GifFail(int code, const GifSource& src) {
    if (src.ranOut || code == D_GIF_ERR_READ_FAILED)
        return Fail(ErrorCode::Truncated, std::string("file is truncated"));
    if (code == D_GIF_ERR_NOT_GIF_FILE)
        return Fail(ErrorCode::Unsupported, std::string("not a picture file"));
    const char* what = GifErrorString(code);
    return Fail(ErrorCode::Corrupt,
                std::string("damaged GIF file: ") + std::string(what ? what : "unknown error"));
}

}  // namespace

DecodedPicture Decode(std::span<const uint8_t> data, bool to32bpp, bool keepAlpha) {
    // Declared before the handle, so it is destroyed after it: giflib holds this address as
    // UserData.
    GifSource src{data.data(), data.size(), 0, false};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, GifRead, &code));
    // Without a handle the error is in code; later failures are read from gif->Error.
    if (!gif) return GifFail(code, src);

    // Records up to the first image; a graphic control block before it gives its transparency.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifFail(gif->Error, src);
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE)
            return Fail(ErrorCode::Corrupt, std::string("GIF file holds no picture"));
        if (type != EXTENSION_RECORD_TYPE) return GifFail(D_GIF_ERR_WRONG_RECORD, src);
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR)
            return GifFail(gif->Error, src);
        // block[0] is the length, so the test guards the read of block[4]. The bytes 4, 1, 10, 0,
        // 7 make index 7 transparent; a later control block without the flag sets -1 again.
        if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            transparent = (block[1] & 1) ? block[4] : -1;
        // The remaining sub-blocks must be read up to the null one, or the next record type would
        // be read from inside the extension.
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return GifFail(gif->Error, src);
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifFail(gif->Error, src);

    const GifImageDesc& frame = gif->Image;
    const int64_t fw = frame.Width, fh = frame.Height, left = frame.Left, top = frame.Top;
    if (fw <= 0 || fh <= 0)
        return Fail(ErrorCode::Corrupt, std::string("damaged GIF file: empty picture"));
    // The frame on the logical screen, the screen widened where the frame reaches past it.
    const int64_t w = std::max<int64_t>(gif->SWidth, left + fw);
    const int64_t h = std::max<int64_t>(gif->SHeight, top + fh);

    // Indices beyond the colour map read as black, as does a file without any map.
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    RgbQuad table[256] = {};
    const int mapSize = map ? std::clamp(map->ColorCount, 0, 256) : 0;
    for (int i = 0; i < mapSize; ++i)
        table[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = Bgrx(table[i].r, table[i].g, table[i].b);
    uint32_t background = Bgrx(0, 0, 0);
    if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        background = Bgrx(c.Red, c.Green, c.Blue);
    }

    // A frame that covers the screen without transparency keeps its own depth and colour table.
    const bool indexed = !to32bpp && transparent < 0 && fw == w && fh == h;
    if (!Bitmap::FitsMemoryLimit(w, h, indexed ? 1 : 4))
        return Fail(ErrorCode::TooLarge, PictureTooLarge(w, h));
    // GIF stores positions and sizes in 16 bits, so w and h are at most 65535 + 65535 = 131070 and
    // the casts lose nothing.
    std::unique_ptr<Bitmap> out = Bitmap::Create(int32_t(w), int32_t(h), indexed ? 8 : 32);
    if (!out) return Fail(ErrorCode::OutOfMemory, std::string("out of memory"));
    // If the caller does not keep alpha, a transparent index still forces 32 bpp, and the
    // background colour shows through instead.
    const bool alpha = keepAlpha && transparent >= 0;
    if (indexed) {
        std::memcpy(out->colorTable(), table, sizeof table);
    } else if (alpha) {
        // Created zeroed: clear everywhere until the frame's opaque pixels land.
        out->setHasAlpha(true);
        out->setBackdrop(
            {uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16), 0});
    } else {
        for (int64_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(out->row(int32_t(y)));
            std::fill(row, row + w, background);
        }
    }

    // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, then
    // every 2nd from 1.
    struct Pass {
        int64_t first, step;
    };
    // Together the passes visit each row once: 10 rows arrive as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    static constexpr Pass kSequential[] = {{0, 1}};
    const std::span<const Pass> passes =
        frame.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kSequential);
    std::vector<GifPixelType> line(size_t(fw), 0);
    for (const Pass& pass : passes) {
        for (int64_t y = pass.first; y < fh; y += pass.step) {
            // An indexed frame is as large as the screen, so left and top are 0 and giflib can
            // write straight into the bitmap's row.
            GifPixelType* target = indexed ? out->row(int32_t(y)) : line.data();
            if (DGifGetLine(gif.get(), target, int(fw)) == GIF_ERROR)
                return GifFail(gif->Error, src);
            if (indexed) continue;
            auto* row = reinterpret_cast<uint32_t*>(out->row(int32_t(top + y))) + left;
            // Without transparency the index is -1, which no pixel byte equals, so the whole line
            // is written.
            for (int64_t x = 0; x < fw; ++x)
                if (line[size_t(x)] != transparent) row[x] = lut[line[size_t(x)]];
        }
    }
    return out;
}

}  // namespace GifReader
