#include "codec/gif/mGIFSave.h"

#include <algorithm>
#include <vector>

#include "codec/gif/mLZWEncoder.h"

namespace mGIFSave {

namespace {

// A comment goes out as one sub-block.
constexpr size_t kMaxCommentChars = 255;

// Why the surface and palette cannot be written, or nullptr.
const char* Refusal(const cDIB& oDIB, const cPal8bpp& Palette) {
    if (oDIB.bpp() != 8 || !oDIB.lpBits()) return "not an 8-bpp picture";
    if (Palette.Entries() < 2 || Palette.Entries() > 256)
        return "a GIF colour table needs 2 to 256 colours";
    if (oDIB.Width() > kMaxSide || oDIB.Height() > kMaxSide)
        return "a GIF picture is at most 65535 pixels wide and high";
    return nullptr;
}

// The smallest b >= 1 with 2^b >= entries: the colour table holds 2^b colours.
int32_t TableBits(int32_t entries) {
    int32_t b = 1;
    while ((1 << b) < entries) ++b;
    return b;
}

// One character of UTF-8 text at s[i]: its code point and length, or length 0 for a byte that
// starts no valid sequence.
uint32_t DecodeUtf8(const std::string& s, size_t i, size_t& length) {
    const uint8_t b0 = uint8_t(s[i]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    size_t n;
    uint32_t cp, least;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1Fu, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0Fu, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t b = uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF) return 0;
    length = n;
    return cp;
}

// The comment's one counted sub-block: its first 255 characters, one Latin-1 byte each, "?"
// for a character Latin-1 cannot hold (and for each byte that is not UTF-8), so the length
// byte always counts the bytes that follow it.
void WriteComment(std::vector<uint8_t>& out, const std::string& Comment) {
    std::vector<uint8_t> text;
    for (size_t i = 0; i < Comment.size() && text.size() < kMaxCommentChars;) {
        size_t length;
        const uint32_t cp = DecodeUtf8(Comment, i, length);
        text.push_back(length && cp <= 0xFF ? uint8_t(cp) : uint8_t('?'));
        i += length ? length : 1;
    }
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Status EncodeGIF(ByteSink& sink, const cDIB& oDIB, const cPal8bpp& Palette,
                 int16_t TransparentIndex, bool Interlaced, const std::string& Comment,
                 ImageDataLayout Layout) {
    if (const char* why = Refusal(oDIB, Palette)) return {ErrorCode::InvalidArgument, why};
    const int32_t width = oDIB.Width();
    const int32_t height = oDIB.Height();
    const int32_t entries = Palette.Entries();
    const int32_t b = TableBits(entries);
    const bool transparent = TransparentIndex > -1;
    // Interlacing a picture of at most 4 rows would gain nothing.
    const bool interlaced = Interlaced && height > 4;

    // Everything before the image data, in one write.
    std::vector<uint8_t> head;
    head.reserve(32 + 3 * 256 + 3 + kMaxCommentChars + 16);
    auto put = [&head](auto... bytes) { (head.push_back(uint8_t(bytes)), ...); };
    auto put16 = [&put](uint32_t v) { put(v & 0xFF, (v >> 8) & 0xFF); };

    put('G', 'I', 'F', '8', (transparent || !Comment.empty()) ? '9' : '7', 'a');

    // Logical screen: global colour table of 2^b entries, colour resolution 8 bits, unsorted.
    put16(uint32_t(width));
    put16(uint32_t(height));
    put(0xF0 | (b - 1), 0, 0);
    for (int32_t i = 0; i < (1 << b); ++i) {
        if (i < entries)
            put(Palette.rgbR(uint8_t(i)), Palette.rgbG(uint8_t(i)), Palette.rgbB(uint8_t(i)));
        else
            put(0, 0, 0);
    }

    if (!Comment.empty()) {
        put(0x21, 0xFE);
        WriteComment(head, Comment);
        put(0);
    }
    if (transparent) {
        // Graphic control: transparent colour present, no disposal, no delay.
        put(0x21, 0xF9, 4, 0x01, 0, 0, TransparentIndex & 0xFF, 0);
    }

    // Image descriptor; the low bits repeat the global table's size code although no local
    // table follows.
    put(0x2C);
    put16(0);
    put16(0);
    put16(uint32_t(width));
    put16(uint32_t(height));
    put((b - 1) | (interlaced ? 0x40 : 0));

    const int32_t minCodeSize = std::max(b, 2);
    put(minCodeSize);
    if (!sink.Write(head.data(), head.size())) return SinkFailed();
    const uint8_t tail[2] = {0x00, 0x3B};  // block terminator, trailer

    if (Layout.segmented) {
        if (Status s =
                SegmentedLzw::WriteImageData(sink, MapPixelView8(oDIB), interlaced, minCodeSize + 1,
                                             Layout.threads, Layout.segmentPixels);
            !s.ok())
            return s;
        return sink.Write(tail, sizeof tail) ? Status::Ok() : SinkFailed();
    }
    mLZWEncoder::RowCursor cursor;
    cursor.view = MapPixelView8(oDIB);
    cursor.width = width;
    cursor.height = height;
    cursor.pixelsLeft = int64_t(width) * height;
    cursor.interlaced = interlaced;
    mLZWEncoder::PacketWriter packets(sink);
    mLZWEncoder::LzwEncoder encoder(packets);
    encoder.CompressImage(minCodeSize + 1, cursor);
    if (!packets.Finish() || !sink.Write(tail, sizeof tail)) return SinkFailed();
    return Status::Ok();
}

bool SaveGIF(const std::string& Filename, const cDIB& oDIB, const cPal8bpp& Palette,
             int16_t TransparentIndex, bool Interlaced, const std::string& Comment, Status* why) {
    Status status =
        Refusal(oDIB, Palette)
            ? Status(ErrorCode::InvalidArgument, Refusal(oDIB, Palette))
            : SaveToFile(Filename, [&](ByteSink& sink) {
                  return EncodeGIF(sink, oDIB, Palette, TransparentIndex, Interlaced, Comment);
              });
    const bool ok = status.ok();
    if (why) *why = std::move(status);
    return ok;
}

PixelView8 MapPixelView8(const cDIB& oDIB) {
    PixelView8 v;
    v.base = oDIB.lpBits();
    v.stride = oDIB.BytesPerScanline();
    v.width = oDIB.Width();  // the fill bytes at the end of each row are not pixels
    v.height = oDIB.Height();
    return v;
}

}  // namespace mGIFSave
