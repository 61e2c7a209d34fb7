#include "codec/png/PngReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

namespace PngReader {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Everything the decoding makes or learns is recorded here, so that the caller releases it
// whether or not libpng jumped out.
struct Job {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool ranOut = false;    // a read wanted more than was left
    bool tooLarge = false;  // the header's size is past the memory limit
    bool noMemory = false;
    uint32_t width = 0, height = 0;
    Bitmap* bitmap = nullptr;   // owned by the caller
    std::string message;        // libpng's reason, on failure
    uint32_t colors[256] = {};  // a palette file's entries as final pixels (past it: black)
    bool keepAlpha = false;     // straight alpha kept rather than laid over black
};

Job& JobOf(png_structp png) {
    return *static_cast<Job*>(png_get_error_ptr(png));
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    JobOf(png).message = message ? message : "unknown error";
    png_longjmp(png, 1);
}

// Warnings name harmless oddities (a colour profile libpng does not like, an unknown ancillary
// chunk's contents); the damage that matters is reported as an error. libpng would print them.
void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, size_t n) {
    Job& job = *static_cast<Job*>(png_get_io_ptr(png));
    if (n > job.size - job.pos) {
        job.ranOut = true;
        png_error(png, "file is truncated");
    }
    std::memcpy(out, job.data + job.pos, n);
    job.pos += n;
}

// Rows with alpha laid over black, alpha then set opaque: c * a / 255, rounded.
void OverBlack(Bitmap& bm) {
    const int32_t w = bm.width();
    for (int32_t y = 0; y < bm.height(); ++y) {
        uint8_t* p = bm.row(y);
        for (int32_t x = 0; x < w; ++x, p += 4) {
            const uint32_t a = p[3];
            if (a == 255) continue;
            p[0] = uint8_t((p[0] * a + 127) / 255);
            p[1] = uint8_t((p[1] * a + 127) / 255);
            p[2] = uint8_t((p[2] * a + 127) / 255);
            p[3] = 0xFF;
        }
    }
}

// A palette file's entries as the pixels they become: laid over black by their transparency, or
// with their alpha in the fourth byte when it is kept.
void PaletteColors(png_structp png, png_infop info, uint32_t* colors, bool keepAlpha) {
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &palette, &entries);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
    for (int i = 0; i < 256; ++i) {
        colors[i] = 0xFF000000u;
        if (i >= entries) continue;
        const uint32_t a = i < alphaCount ? alphas[i] : 255;
        if (keepAlpha) {
            colors[i] = a << 24 | uint32_t(palette[i].red) << 16 | uint32_t(palette[i].green) << 8 |
                        palette[i].blue;
            continue;
        }
        colors[i] |= (palette[i].red * a + 127) / 255 << 16 |
                     (palette[i].green * a + 127) / 255 << 8 | (palette[i].blue * a + 127) / 255;
    }
}

// Rows of one index a byte at the start of each row, widened in place to their colours: from the
// right, so that no index is overwritten before it is read.
void ExpandIndices(Bitmap& bm, const uint32_t* colors) {
    for (int32_t y = 0; y < bm.height(); ++y) {
        uint8_t* row = bm.row(y);
        auto* px = reinterpret_cast<uint32_t*>(row);
        for (int32_t x = bm.width() - 1; x >= 0; --x) px[x] = colors[row[x]];
    }
}

// The one function that calls into libpng. libpng reports errors by jumping back to the setjmp
// below, so nothing here has a destructor: what it allocates is recorded in `job`.
bool Run(Job& job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    if (!png) {
        job.noMemory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        job.noMemory = true;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job, ReadData);
    // A checksum error in any chunk is damage: by default libpng only warns about ancillary
    // chunks and drops them.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The size check is ours (against the memory limit, below); libpng's own default limit of a
    // million pixels a side would refuse long thin pictures we can hold.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Only the header, palette, transparency, pixels and end are used. Every other chunk is
    // skipped as it is read (its checksum still checked), never held: libpng would allocate what
    // a text or profile chunk's length claims, hundreds of megabytes for a few hostile bytes.
    static constexpr png_byte kUnused[] =
        "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
        "pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, int(sizeof kUnused / 5));
    png_read_info(png, info);
    // From here on, what libpng calls a benign error is damage to the pixels' stream (a failed
    // check value at its end, data it cannot inflate): an error, not a warning. Before, it is a
    // header chunk's odd contents, which viewers forgive.
    png_set_benign_errors(png, 0);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    job.width = w;
    job.height = h;
    if (uint64_t(w) * uint64_t(h) * 4 > Bitmap::MemoryLimit() ||
        w > uint32_t(std::numeric_limits<int32_t>::max()) ||
        h > uint32_t(std::numeric_limits<int32_t>::max())) {
        job.tooLarge = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    // A palette file is read as indices, a byte each, and widened through its own table after:
    // faster than libpng's expansion and its alpha pass.
    const bool indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool alpha = !indexed && ((colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                                    png_get_valid(png, info, PNG_INFO_tRNS) != 0);
    if (indexed) {
        PaletteColors(png, info, job.colors, job.keepAlpha);
        png_set_packing(png);
    } else {
        png_set_expand(png);  // grey below 8 bits to 8, transparency to alpha
        png_set_scale_16(png);
        if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * (indexed ? 1 : 4))
        png_error(png, "unexpected row layout");

    job.bitmap = Bitmap::Create(int32_t(w), int32_t(h), 32).release();
    if (!job.bitmap) {
        job.noMemory = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Interlaced passes each refine the rows already read, so every row lands in its place in
    // the bitmap from the first pass on.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) png_read_row(png, job.bitmap->row(int32_t(y)), nullptr);
    // The chunks after the pixels, to the end chunk: their checksums, and the file's end. Odd
    // contents of a sound chunk are forgiven there too.
    png_set_benign_errors(png, 1);
    png_read_end(png, nullptr);
    const bool declared = alpha || (indexed && png_get_valid(png, info, PNG_INFO_tRNS) != 0);
    png_destroy_read_struct(&png, &info, nullptr);
    if (indexed) ExpandIndices(*job.bitmap, job.colors);
    if (job.keepAlpha)
        job.bitmap->setHasAlpha(declared);
    else if (alpha)
        OverBlack(*job.bitmap);
    return true;
}

}  // namespace

bool IsPng(std::span<const uint8_t> data) {
    return data.size() >= sizeof kSignature &&
           std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

DecodedPicture Decode(std::span<const uint8_t> data, bool keepAlpha) {
    if (!IsPng(data)) {
        if (data.size() < sizeof kSignature &&
            std::memcmp(data.data(), kSignature, data.size()) == 0 && !data.empty())
            return Status(ErrorCode::Truncated, "file is truncated");
        return Status(ErrorCode::Unsupported, "not a picture file");
    }
    Job job;
    job.data = data.data();
    job.size = data.size();
    job.keepAlpha = keepAlpha;
    const bool ok = Run(job);
    std::unique_ptr<Bitmap> bitmap(job.bitmap);
    if (ok) return bitmap;
    if (job.tooLarge) return Status(ErrorCode::TooLarge, PictureTooLarge(job.width, job.height));
    if (job.ranOut) return Status(ErrorCode::Truncated, "file is truncated");
    if (job.noMemory) return Status(ErrorCode::OutOfMemory, "out of memory");
    return Status(ErrorCode::Corrupt, "damaged PNG file: " + job.message);
}

}  // namespace PngReader
