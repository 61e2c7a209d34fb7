#include "imaging/BmpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

#include "imaging/RowBands.h"
#include "io/LargeMemory.h"

// The reader works in three steps, and nothing is allocated before the second:
//   1. Parse the headers into a Layout: depth, compression, sizes, where the colour table, the
//      bit masks and the pixel rows are. Every field that came from the file is checked against
//      the file's length here, in 64-bit arithmetic that cannot overflow (all factors are below
//      2^32, so every product fits).
//   2. Check the output's size against Bitmap::MemoryLimit() and create the bitmap.
//   3. Convert the rows. The loop is chosen once from the file's format and the output depth;
//      each row loop walks a source and a destination pointer and reads tables only.
//
// Pixels that the reader makes up itself (from a colour table, bit masks or 24-bit triples) get
// 0xFF in the reserved byte, as libjpeg and Qt's RGB32 do; a 32-bit file's own fourth byte is
// copied as it is. Nothing downstream reads that byte, unless alpha is asked for and the file
// declares an alpha mask: then the fourth byte is that straight alpha (Bitmap::hasAlpha).

namespace BmpReader {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kOpaque = 0xFF000000u;

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t LoadU32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return U32(p);
    }
}
void StoreU32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
    }
}

Result<DecodedBmp> Fail(ErrorCode code, std::string why) {
    return Status(code, std::move(why));
}

// One channel of a bit-field format: value = (pixel >> shift) & max, scaled to 0..255 by
// rounding value * 255 / max to the nearest integer (31 -> 255, 16 -> 132 for five bits).
struct Channel {
    uint32_t shift = 0;
    uint32_t max = 0;  // 0: the channel is absent and reads as 0
};

bool MakeChannel(uint32_t mask, Channel& c) {
    if (mask == 0) return true;
    const uint32_t shift = uint32_t(std::countr_zero(mask));
    const uint32_t bits = mask >> shift;
    if ((bits & (bits + 1)) != 0) return false;  // not one contiguous run of ones
    c.shift = shift;
    c.max = bits;
    return true;
}

inline uint8_t Scale(const Channel& c, uint32_t pixel) {
    if (c.max == 0) return 0;
    const uint64_t v = (pixel >> c.shift) & c.max;
    return uint8_t((v * 255 + c.max / 2) / c.max);
}

struct Layout {
    int64_t width = 0, height = 0;  // height > 0; topDown says the row order
    bool topDown = false;
    uint32_t bpp = 0, compression = kRgb;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    uint32_t alphaMask = 0;         // 0: none declared
    bool hasMasks = false;
    RgbQuad table[256] = {};  // entries beyond those in the file stay black
    uint64_t pixelOffset = 0;
    uint64_t fileStride = 0;     // uncompressed rows
    uint64_t compressedEnd = 0;  // RLE: end of the compressed data
};

// Step 1: the headers. Returns an empty string when the layout is usable. `size` is the file's
// length; `data` holds the file from its start, all of it or at least its first 64 KiB and
// everything before the pixel data, which is all this reads.
std::string ParseHeaders(std::span<const uint8_t> data, uint64_t size, Layout& L) {
    const uint8_t* d = data.data();
    if (size < kFileHeaderBytes + 4) return "file is truncated";
    L.pixelOffset = U32(d + 10);
    const uint64_t headerSize = U32(d + 14);
    const uint64_t headerEnd = kFileHeaderBytes + headerSize;
    const bool core = headerSize == 12;
    if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return "unsupported BMP header of " + std::to_string(headerSize) + " bytes";
    if (headerEnd > size) return "file is truncated";

    const uint8_t* h = d + kFileHeaderBytes;
    uint32_t colorsUsed = 0;
    uint64_t tableStart = headerEnd;
    uint64_t entryBytes = 4;
    if (core) {
        L.width = U16(h + 4);
        L.height = U16(h + 6);
        L.bpp = U16(h + 10);
        entryBytes = 3;
        if (L.bpp != 1 && L.bpp != 4 && L.bpp != 8 && L.bpp != 24)
            return "unsupported BMP depth of " + std::to_string(L.bpp) + " bits";
    } else {
        L.width = int32_t(U32(h + 4));
        const int64_t height = int32_t(U32(h + 8));
        L.topDown = height < 0;
        L.height = height < 0 ? -height : height;  // int64: INT32_MIN negates safely
        L.bpp = U16(h + 14);
        L.compression = U32(h + 16);
        colorsUsed = U32(h + 32);
        if (!Bitmap::IsSupportedDepth(L.bpp))
            return "unsupported BMP depth of " + std::to_string(L.bpp) + " bits";
        const bool fields = L.compression == kBitFields || L.compression == kAlphaBitFields;
        const bool ok = (L.compression == kRgb) || (L.compression == kRle8 && L.bpp == 8) ||
                        (L.compression == kRle4 && L.bpp == 4) ||
                        (fields && (L.bpp == 16 || L.bpp == 32));
        if (!ok) return "unsupported BMP compression " + std::to_string(L.compression);
        if (fields) {
            // The masks sit in the header from 52 bytes on (the alpha mask from 56), else right
            // after a 40-byte one (four of them with alpha bit fields).
            const uint8_t* m = h + 40;
            if (headerSize == 40) {
                const uint64_t count = L.compression == kAlphaBitFields ? 4 : 3;
                if (headerEnd + 4 * count > size) return "file is truncated";
                tableStart += 4 * count;
                m = d + headerEnd;
                if (count == 4) L.alphaMask = U32(m + 12);
            } else if (headerSize >= 56) {
                L.alphaMask = U32(m + 12);
            }
            L.masks[0] = U32(m), L.masks[1] = U32(m + 4), L.masks[2] = U32(m + 8);
            L.hasMasks = true;
        }
        if ((L.compression == kRle8 || L.compression == kRle4) && L.topDown)
            return "unsupported BMP: top-down compressed rows";
    }
    if (L.width <= 0 || L.height <= 0) return "bad BMP size";
    if (L.pixelOffset < tableStart || L.pixelOffset > size) return "bad BMP pixel data offset";

    // The colour table: clrUsed entries (all 2^bpp when 0), at most 2^bpp, and never more than
    // fit between the headers and the pixels; indices beyond it read as black.
    if (L.bpp <= 8) {
        const uint64_t full = uint64_t(1) << L.bpp;
        uint64_t count = colorsUsed == 0 ? full : std::min<uint64_t>(colorsUsed, full);
        count = std::min(count, (L.pixelOffset - tableStart) / entryBytes);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = d + tableStart + i * entryBytes;
            L.table[i] = RgbQuad{e[0], e[1], e[2], 0};
        }
    }

    if (L.compression == kRle8 || L.compression == kRle4) {
        const uint64_t declared = core ? 0 : U32(h + 20);
        if (declared != 0 && L.pixelOffset + declared > size) return "file is truncated";
        L.compressedEnd = declared != 0 ? L.pixelOffset + declared : size;
    } else {
        const int64_t stride = Bitmap::RowBytes(L.width, L.bpp);
        if (stride < 0) return PictureTooLarge(L.width, L.height);
        L.fileStride = uint64_t(stride);
    }
    return {};
}

// Whole rows of pixel data must be present; only the last row may lack its padding.
bool RowsPresent(uint64_t size, const Layout& L) {
    const uint64_t lastRow = (uint64_t(L.width) * L.bpp + 7) / 8;
    const uint64_t need = L.fileStride * uint64_t(L.height - 1) + lastRow;
    return need <= size - L.pixelOffset;
}

// --- row loops into 32 bpp -------------------------------------------------------------------

// Three 4-byte loads give four pixels, so the loop never reads past the row's own bytes.
void Row24To32(const uint8_t* s, uint8_t* d, int64_t w) {
    int64_t x = 0;
    for (; x + 4 <= w; x += 4, s += 12, d += 16) {
        const uint32_t a = LoadU32(s), b = LoadU32(s + 4), c = LoadU32(s + 8);
        StoreU32(d, a | kOpaque);
        StoreU32(d + 4, (a >> 24) | (b << 8) | kOpaque);
        StoreU32(d + 8, (b >> 16) | (c << 16) | kOpaque);
        StoreU32(d + 12, (c >> 8) | kOpaque);
    }
    for (; x < w; ++x, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF;
}

void RowIndexedTo32(const uint8_t* s, uint8_t* d, int64_t w, uint32_t bpp, const uint32_t* lut) {
    auto* out = reinterpret_cast<uint32_t*>(d);  // rows of a 32-bpp bitmap are 4-byte aligned
    switch (bpp) {
        case 8:
            for (int64_t x = 0; x < w; ++x) out[x] = lut[s[x]];
            break;
        case 4:
            for (int64_t x = 0; x < w; ++x) out[x] = lut[(s[x >> 1] >> ((~x & 1) * 4)) & 0x0F];
            break;
        case 1:
            for (int64_t x = 0; x < w; ++x) out[x] = lut[(s[x >> 3] >> (7 - (x & 7))) & 1];
            break;
    }
}

void Row16To32(const uint8_t* s, uint8_t* d, int64_t w, const uint32_t* lut16) {
    auto* out = reinterpret_cast<uint32_t*>(d);
    for (int64_t x = 0; x < w; ++x) out[x] = lut16[U16(s + 2 * x)];
}

void RowMasked32To32(const uint8_t* s, uint8_t* d, int64_t w, const Channel* c) {
    for (int64_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t p = U32(s);
        d[0] = Scale(c[2], p), d[1] = Scale(c[1], p), d[2] = Scale(c[0], p), d[3] = 0xFF;
    }
}

// The same with the alpha channel's straight alpha in the fourth byte.
void RowMaskedAlphaTo32(const uint8_t* s, uint8_t* d, int64_t w, const Channel* c) {
    for (int64_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t p = U32(s);
        d[0] = Scale(c[2], p), d[1] = Scale(c[1], p), d[2] = Scale(c[0], p), d[3] = Scale(c[3], p);
    }
}

// Whether some pixel's fourth byte is not 0. Writers that declare an alpha mask and leave every
// alpha 0 are common; such a file is meant opaque, and is read so.
bool AnyAlpha(const Bitmap& out) {
    for (int32_t y = 0; y < out.height(); ++y) {
        const uint8_t* p = out.row(y);
        uint8_t any = 0;
        for (int32_t x = 0; x < out.width(); ++x) any |= p[4 * x + 3];
        if (any) return true;
    }
    return false;
}

void BuildLut(const RgbQuad* table, uint32_t* lut) {
    for (int i = 0; i < 256; ++i)
        lut[i] =
            uint32_t(table[i].b) | uint32_t(table[i].g) << 8 | uint32_t(table[i].r) << 16 | kOpaque;
}

// --- run-length data -------------------------------------------------------------------------

// Expands RLE8 or RLE4 data into a zeroed index bitmap of the file's depth, bottom row first.
// Pixels the data skips (deltas, early ends of line) keep index 0. Runs past the right edge are
// clipped. Data that ends before the end-of-picture mark, while rows are still missing, is a
// truncated file.
bool ExpandRle(std::span<const uint8_t> data, const Layout& L, Bitmap& out) {
    const uint8_t* d = data.data();
    uint64_t pos = L.pixelOffset;
    const uint64_t end = L.compressedEnd;
    const bool four = L.compression == kRle4;
    const int64_t w = L.width, h = L.height;
    int64_t x = 0, y = 0;  // y counts file rows, from the bottom
    auto put = [&](int64_t px, uint8_t index) {
        if (px >= w || y >= h) return;
        uint8_t* row = out.row(int32_t(h - 1 - y));
        if (four) {
            uint8_t& b = row[px >> 1];
            b = (px & 1) ? uint8_t((b & 0xF0) | index) : uint8_t((b & 0x0F) | index << 4);
        } else {
            row[px] = index;
        }
    };
    while (y < h) {
        if (pos + 2 > end) return false;
        const uint32_t n = d[pos], c = d[pos + 1];
        pos += 2;
        if (n > 0) {  // a run of n pixels: one index, or two alternating nibbles
            for (uint32_t i = 0; i < n && x + i < w; ++i)
                put(x + i, four ? uint8_t((i & 1) ? c & 0x0F : c >> 4) : uint8_t(c));
            x += n;
        } else if (c == 0) {  // end of line
            x = 0, ++y;
        } else if (c == 1) {  // end of picture
            return true;
        } else if (c == 2) {  // delta: move right and up
            if (pos + 2 > end) return false;
            x += d[pos], y += d[pos + 1];
            pos += 2;
        } else {  // c literal pixels, padded to a 16-bit boundary
            const uint64_t bytes = four ? (c + 1) / 2 : c;
            if (pos + bytes > end) return false;
            for (uint32_t i = 0; i < c && x + i < w; ++i)
                put(x + i, four ? uint8_t((i & 1) ? d[pos + i / 2] & 0x0F : d[pos + i / 2] >> 4)
                                : d[pos + i]);
            x += c;
            pos += bytes + (bytes & 1);
        }
    }
    return true;  // every row reached
}

// The first bytes of a file read piece by piece: enough for every header and table.
constexpr size_t kHeadBytes = size_t(64) << 10;
// Uncompressed rows read from a file this many bytes at a time, into one reused buffer.
constexpr uint64_t kRowChunkBytes = uint64_t(4) << 20;

// Where the pixel rows come from when the file is not held whole in memory.
struct RowStream {
    std::ifstream& in;
    bool needWhole = false;  // set when the file turned out to need all of it at once
};

// Decodes a file of `size` bytes. Without `rows`, `data` is the whole file. With `rows`, `data`
// is its head (see ParseHeaders) and uncompressed rows are read from `rows` as they are
// converted; run-length data sets rows->needWhole and returns, as it needs the whole file.
// Either way the result and every message are those of the whole file.
Result<DecodedBmp> DecodeFrom(std::span<const uint8_t> data, uint64_t size, RowStream* rows,
                              bool to32bpp, bool keepAlpha) {
    if (size == 0) return Fail(ErrorCode::Truncated, "empty file");
    if (size < 2 || data[0] != 'B' || data[1] != 'M')
        return Fail(ErrorCode::Unsupported, "not a BMP file");

    Layout L;
    if (std::string why = ParseHeaders(data, size, L); !why.empty())
        return Fail(ErrorCode::Corrupt, std::move(why));

    Channel ch[4];
    const bool rle = L.compression == kRle8 || L.compression == kRle4;
    if (L.hasMasks && !(MakeChannel(L.masks[0], ch[0]) && MakeChannel(L.masks[1], ch[1]) &&
                        MakeChannel(L.masks[2], ch[2])))
        return Fail(ErrorCode::Unsupported, "unsupported BMP bit masks");
    // Straight alpha: 32-bpp bit fields with an alpha mask, when asked for. Without the request
    // the alpha bits are ignored, as they always were.
    const bool alpha =
        keepAlpha && L.bpp == 32 && L.alphaMask != 0 && MakeChannel(L.alphaMask, ch[3]);
    if (L.bpp == 16 && !L.hasMasks) {
        MakeChannel(0x7C00, ch[0]), MakeChannel(0x03E0, ch[1]), MakeChannel(0x001F, ch[2]);
    }
    const bool is555 = L.bpp == 16 && ch[0].shift == 10 && ch[0].max == 31 && ch[1].shift == 5 &&
                       ch[1].max == 31 && ch[2].shift == 0 && ch[2].max == 31;
    const bool isBgrx =
        L.bpp == 32 && (!L.hasMasks || (L.masks[0] == 0x00FF0000 && L.masks[1] == 0x0000FF00 &&
                                        L.masks[2] == 0x000000FF));

    // Our 16-bpp layout is 5-5-5; other 16-bit layouts keep their precision in 32 bpp.
    const uint32_t outBpp = (to32bpp || alpha || (L.bpp == 16 && !is555)) ? 32 : L.bpp;
    const int64_t outStride = Bitmap::RowBytes(L.width, outBpp);
    if (L.height > std::numeric_limits<int32_t>::max() || outStride < 0 ||
        uint64_t(outStride) * uint64_t(L.height) > Bitmap::MemoryLimit())
        return Fail(ErrorCode::TooLarge, PictureTooLarge(L.width, L.height));
    if (rle && outBpp == 32) {
        // The indices are expanded first, then converted: both must fit.
        const uint64_t indexBytes = uint64_t(Bitmap::RowBytes(L.width, L.bpp)) * L.height;
        if (indexBytes + uint64_t(outStride) * L.height > Bitmap::MemoryLimit())
            return Fail(ErrorCode::TooLarge, PictureTooLarge(L.width, L.height));
    }
    if (!rle && !RowsPresent(size, L)) return Fail(ErrorCode::Truncated, "file is truncated");
    if (rle && rows) {
        rows->needWhole = true;
        return {};
    }

    DecodedBmp r;
    r.fileBpp = int32_t(L.bpp);
    const int32_t w = int32_t(L.width), h = int32_t(L.height);

    // Step 2: run-length data is expanded into an index bitmap, which is the result at its own
    // depth and the source of the conversion otherwise.
    std::unique_ptr<Bitmap> indices;
    if (rle) {
        indices = Bitmap::Create(w, h, int32_t(L.bpp));
        if (!indices) return Fail(ErrorCode::OutOfMemory, "out of memory");
        std::memcpy(indices->colorTable(), L.table, sizeof(RgbQuad) << L.bpp);
        if (!ExpandRle(data, L, *indices)) return Fail(ErrorCode::Truncated, "file is truncated");
        if (outBpp == L.bpp) {
            r.bitmap = std::move(indices);
            return r;
        }
    }
    std::unique_ptr<Bitmap> out = Bitmap::Create(w, h, int32_t(outBpp));
    if (!out) return Fail(ErrorCode::OutOfMemory, "out of memory");

    // Step 3: rows. Source row i is the i-th row in the file, or of the expanded indices.
    const uint64_t srcStride = indices ? uint64_t(indices->stride()) : L.fileStride;
    const bool flip = !indices && !L.topDown;
    const uint64_t lastRowBytes = (uint64_t(L.width) * L.bpp + 7) / 8;
    auto dstRow = [&](int32_t i) { return out->row(flip ? h - 1 - i : i); };

    // The row loop, chosen once.
    enum class Rows { Own, Bgrx, Masked32, MaskedAlpha, Rgb24, Sixteen, Indexed };
    Rows kind = Rows::Indexed;
    std::unique_ptr<uint32_t[]> lut16;
    uint32_t lut[256];
    const bool native = L.bpp <= 8 || L.bpp == 24 || is555 || isBgrx;
    if (alpha && !(isBgrx && L.alphaMask == 0xFF000000u)) {
        kind = Rows::MaskedAlpha;  // (blue, green, red, alpha bytes are copied as they are)
    } else if (outBpp == L.bpp && native) {  // own depth: rows as they are, the table with them
        kind = Rows::Own;
        if (L.bpp <= 8) std::memcpy(out->colorTable(), L.table, sizeof(RgbQuad) << L.bpp);
    } else if (L.bpp == 32 && isBgrx) {
        kind = Rows::Bgrx;
    } else if (L.bpp == 32) {
        kind = Rows::Masked32;
    } else if (L.bpp == 24) {
        kind = Rows::Rgb24;
    } else if (L.bpp == 16) {
        kind = Rows::Sixteen;
        lut16.reset(new (std::nothrow) uint32_t[65536]);
        if (!lut16) return Fail(ErrorCode::OutOfMemory, "out of memory");
        for (uint32_t p = 0; p < 65536; ++p)
            lut16[p] = uint32_t(Scale(ch[2], p)) | uint32_t(Scale(ch[1], p)) << 8 |
                       uint32_t(Scale(ch[0], p)) << 16 | kOpaque;
    } else {
        BuildLut(L.table, lut);
    }
    auto convertRow = [&](const uint8_t* s, int32_t i) {
        uint8_t* d = dstRow(i);
        switch (kind) {
            case Rows::Own:
                std::memcpy(d, s, i == h - 1 ? lastRowBytes : srcStride);
                break;
            case Rows::Bgrx:
                std::memcpy(d, s, size_t(w) * 4);
                break;
            case Rows::Masked32:
                RowMasked32To32(s, d, w, ch);
                break;
            case Rows::MaskedAlpha:
                RowMaskedAlphaTo32(s, d, w, ch);
                break;
            case Rows::Rgb24:
                Row24To32(s, d, w);
                break;
            case Rows::Sixteen:
                Row16To32(s, d, w, lut16.get());
                break;
            case Rows::Indexed:
                RowIndexedTo32(s, d, w, L.bpp, lut);
                break;
        }
    };
    // Rows first .. first + n - 1, the first of them at `from`. Every row is converted on its
    // own, so many rows are done in two bands.
    auto convertRows = [&](const uint8_t* from, int32_t first, int32_t n) {
        const size_t bytes = size_t(out->stride()) * size_t(n);
        RowBands::Run(n, bytes, [&](int32_t a, int32_t b) {
            for (int32_t k = a; k < b; ++k) convertRow(from + uint64_t(k) * srcStride, first + k);
        });
    };

    if (!rows) {
        convertRows(indices ? indices->bits() : data.data() + L.pixelOffset, 0, h);
    } else {
        // A few megabytes of rows at a time through one buffer: the file's bytes are copied once,
        // into memory that stays in the cache, instead of into fresh memory of the file's size.
        const int32_t perChunk =
            int32_t(std::clamp<uint64_t>(kRowChunkBytes / srcStride, 1, uint64_t(h)));
        LargeMemory::Buffer chunk(size_t(srcStride) * size_t(perChunk));
        if (!chunk.data()) return Fail(ErrorCode::OutOfMemory, "out of memory");
        rows->in.seekg(std::streamoff(L.pixelOffset));
        for (int32_t first = 0; first < h;) {
            const int32_t n = std::min(perChunk, h - first);
            // The last row of the file may lack its padding.
            const uint64_t bytes =
                srcStride * uint64_t(n - 1) + (first + n == h ? lastRowBytes : srcStride);
            if (!rows->in ||
                !rows->in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(bytes)))
                return Fail(ErrorCode::Io, "read error");
            convertRows(chunk.data(), first, n);
            first += n;
        }
    }
    if (alpha) {
        if (AnyAlpha(*out)) {
            out->setHasAlpha(true);
        } else {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) out->row(y)[4 * x + 3] = 0xFF;
        }
    }
    r.bitmap = std::move(out);
    return r;
}

}  // namespace

Result<DecodedBmp> Decode(std::span<const uint8_t> data, bool to32bpp, bool keepAlpha) {
    return DecodeFrom(data, data.size(), nullptr, to32bpp, keepAlpha);
}

Result<DecodedBmp> DecodeFile(const std::string& path, bool to32bpp, bool keepAlpha) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return Fail(ErrorCode::NotFound, "no such file");
    if (ec) return Fail(ErrorCode::Io, ec.message());
    if (st.type() != fs::file_type::regular) return Fail(ErrorCode::Io, "not a regular file");
    const uintmax_t length = fs::file_size(path, ec);
    if (ec) return Fail(ErrorCode::Io, ec.message());
    if (length == 0) return Fail(ErrorCode::Truncated, "empty file");

    // A picture that fits the memory limit has no more pixel bytes in its file than the limit;
    // the slack covers headers and anything stored before the pixels.
    const uint64_t cap = uint64_t(Bitmap::MemoryLimit()) + (uint64_t(16) << 20);
    const size_t n = size_t(std::min<uint64_t>(length, cap));
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(ErrorCode::Io, "read error");

    // The head first: the headers, the tables and anything else before the pixel data.
    size_t headBytes = std::min(n, kHeadBytes);
    std::vector<uint8_t> head(headBytes);
    if (!in.read(reinterpret_cast<char*>(head.data()), std::streamsize(headBytes)))
        return Fail(ErrorCode::Io, "read error");
    if (headBytes >= 14) {
        const uint64_t pixelOffset = U32(head.data() + 10);
        if (pixelOffset > headBytes && pixelOffset <= n) {
            head.resize(size_t(pixelOffset));
            if (!in.read(reinterpret_cast<char*>(head.data() + headBytes),
                         std::streamsize(pixelOffset - headBytes)))
                return Fail(ErrorCode::Io, "read error");
            headBytes = size_t(pixelOffset);
        }
    }
    if (headBytes == n) return Decode(head, to32bpp, keepAlpha);  // the head is the whole file
    RowStream rows{in};
    Result<DecodedBmp> r = DecodeFrom(head, n, &rows, to32bpp, keepAlpha);
    if (!rows.needWhole) return r;

    // Run-length data is read whole.
    LargeMemory::Buffer bytes(n);
    if (!bytes.data()) return Fail(ErrorCode::OutOfMemory, "out of memory");
    in.clear();
    in.seekg(0);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n)))
        return Fail(ErrorCode::Io, "read error");
    return Decode(std::span<const uint8_t>(bytes.data(), n), to32bpp, keepAlpha);
}

}  // namespace BmpReader
