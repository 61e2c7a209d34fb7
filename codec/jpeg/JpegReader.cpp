#include "codec/jpeg/JpegReader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace JpegReader {
namespace {

DecodedPicture Fail(ErrorCode code, std::string why) {
    return Status(code, std::move(why));
}

// --- orientation -------------------------------------------------------------------------

// The orientation tag (0x0112) of IFD0 in the first APP1 "Exif" segment: 1 to 8, or 1 when there
// is none or it cannot be read. Every read is checked against the segment's length.
int ExifOrientation(std::span<const uint8_t> jpeg) {
    const uint8_t* d = jpeg.data();
    const size_t n = jpeg.size();
    size_t pos = 2;  // past SOI
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) return 1;
        const uint8_t marker = d[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // pixels or the end: no tag before them
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const size_t length = size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2 || pos + 2 + length > n) return 1;
        const uint8_t* s = d + pos + 4;
        const size_t len = length - 2;
        if (marker == 0xE1 && len >= 14 && std::memcmp(s, "Exif\0\0", 6) == 0) {
            const uint8_t* t = s + 6;  // the TIFF structure; offsets count from here
            const size_t tn = len - 6;
            const bool little = t[0] == 'I' && t[1] == 'I';
            if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
            auto u16 = [&](size_t at) -> uint32_t {
                return little ? uint32_t(t[at] | t[at + 1] << 8) : uint32_t(t[at] << 8 | t[at + 1]);
            };
            auto u32 = [&](size_t at) -> uint32_t {
                return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
            };
            if (u16(2) != 42) return 1;
            const uint64_t ifd = u32(4);
            if (ifd + 2 > tn) return 1;
            const uint32_t count = u16(size_t(ifd));
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t e = ifd + 2 + uint64_t(i) * 12;
                if (e + 12 > tn) return 1;
                if (u16(size_t(e)) != 0x0112) continue;
                if (u16(size_t(e) + 2) != 3 || u32(size_t(e) + 4) != 1) return 1;  // one SHORT
                const uint32_t v = u16(size_t(e) + 8);
                return v >= 1 && v <= 8 ? int(v) : 1;
            }
            return 1;
        }
        pos += 2 + length;
    }
    return 1;
}

// Where source pixel (x, y) of a w x h picture lands in the upright picture, for each
// orientation: as an origin (the landing place of the row's first pixel) and a step per x.
struct Placement {
    int64_t x0, y0, dx, dy;
};
Placement Place(int orientation, int64_t y, int64_t w, int64_t h) {
    switch (orientation) {
        case 2:
            return {w - 1, y, -1, 0};  // mirrored
        case 3:
            return {w - 1, h - 1 - y, -1, 0};  // turned half way
        case 4:
            return {0, h - 1 - y, 1, 0};  // upside down
        case 5:
            return {y, 0, 0, 1};  // mirrored across the main diagonal
        case 6:
            return {h - 1 - y, 0, 0, 1};  // turned a quarter clockwise
        case 7:
            return {h - 1 - y, w - 1, 0, -1};  // mirrored across the other diagonal
        case 8:
            return {y, w - 1, 0, -1};  // turned a quarter anticlockwise
        default:
            return {0, y, 1, 0};
    }
}

// Copies one decoded row of 4-byte pixels to its place in the upright bitmap.
void PlaceRow(const uint32_t* src, int64_t y, int64_t w, int64_t h, int orientation, Bitmap& out) {
    const Placement p = Place(orientation, y, w, h);
    const ptrdiff_t strideWords = out.stride() / 4;
    uint32_t* d = reinterpret_cast<uint32_t*>(out.bits()) + p.y0 * strideWords + p.x0;
    const ptrdiff_t step = p.dy * strideWords + p.dx;
    for (int64_t x = 0; x < w; ++x, d += step) *d = src[x];
}

// --- JPEG -------------------------------------------------------------------------------------

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning means damaged data (a bad code, a premature end that libjpeg would pad with grey
// rows), except for the few that only describe unusual but harmless contents: stray bytes
// between segments are skipped whole and many cameras write them, so refusing them would
// refuse sound photos.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_ADOBE_XFORM:
        case JWRN_JFIF_MAJOR:
        case JWRN_EXTRANEOUS_DATA:
            return;
        default:
            JpegFail(cinfo);
    }
}

// Everything the decoding makes is recorded here, so that the caller releases it whether or
// not libjpeg jumped out.
struct JpegJob {
    // First, so that libjpeg's progress callback finds the job from its own record.
    jpeg_progress_mgr progress{};
    const uint8_t* data = nullptr;
    size_t size = 0;
    int orientation = 1;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    Bitmap* bitmap = nullptr;  // owned by the caller
    uint8_t* rows = nullptr;   // owned by the caller (std::free)
    int64_t width = 0, height = 0;
    bool tooLarge = false;
    bool tooManyScans = false;
};

// A progressive file may hold any number of scans, each a full pass over the picture's
// coefficients: a file of a few kilobytes with thousands of them keeps the decoder busy for
// many seconds. Cameras and encoders write about ten (a few tens when they optimise the
// progression); a file with more than this is refused as it is read.
constexpr int kMaxJpegScans = 100;
static_assert(std::is_standard_layout_v<JpegJob>);

void JpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
    auto* job = reinterpret_cast<JpegJob*>(cinfo->progress);
    job->tooManyScans = true;
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

constexpr int kJpegBatch = 16;

// The one function that calls into libjpeg. libjpeg reports errors by jumping back to the setjmp
// below, so nothing here has a destructor: what it allocates is recorded in `job`.
bool RunJpeg(JpegJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = JpegFail;
    job.err.pub.emit_message = JpegMessage;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    job.progress.progress_monitor = JpegProgress;
    cinfo.progress = &job.progress;
    cinfo.mem->max_memory_to_use = long(std::min<size_t>(Bitmap::MemoryLimit(), LONG_MAX));
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&cinfo, TRUE);  // with TRUE, a file without a picture is an error
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    const bool turned = job.orientation >= 5;
    job.width = turned ? h : w;
    job.height = turned ? w : h;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Rows land in the bitmap as libjpeg writes them, unless they need converting or turning.
    const bool direct = !cmyk && job.orientation <= 4;
    const uint64_t batchBytes = direct ? 0 : uint64_t(w) * 4 * kJpegBatch;
    if (!Bitmap::FitsMemoryLimit(job.width, job.height, 4) ||
        uint64_t(w) * uint64_t(h) * 4 + batchBytes > Bitmap::MemoryLimit()) {
        job.tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    job.bitmap = Bitmap::Create(int32_t(job.width), int32_t(job.height), 32).release();
    if (!job.bitmap) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!direct) {
        job.rows = static_cast<uint8_t*>(std::malloc(size_t(batchBytes)));
        if (!job.rows) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    const bool flip = job.orientation == 3 || job.orientation == 4;
    const bool mirror = job.orientation == 2 || job.orientation == 3;
    // Adobe's CMYK files store the inks inverted: 255 is no ink.
    const bool inverted = cinfo.saw_Adobe_marker;
    JSAMPROW ptrs[kJpegBatch];
    while (cinfo.output_scanline < cinfo.output_height) {
        const int64_t y0 = cinfo.output_scanline;
        const int64_t n = std::min<int64_t>(kJpegBatch, h - y0);
        for (int64_t i = 0; i < n; ++i)
            ptrs[i] = direct ? job.bitmap->row(int32_t(flip ? h - 1 - (y0 + i) : y0 + i))
                             : job.rows + i * w * 4;
        const int64_t got = jpeg_read_scanlines(&cinfo, ptrs, JDIMENSION(n));
        for (int64_t i = 0; i < got; ++i) {
            auto* px = reinterpret_cast<uint32_t*>(ptrs[i]);
            if (direct) {
                if (mirror) std::reverse(px, px + w);
                continue;
            }
            if (cmyk) {
                uint8_t* p = ptrs[i];
                for (int64_t x = 0; x < w; ++x, p += 4) {
                    const uint32_t c = inverted ? p[0] : 255 - p[0];
                    const uint32_t m = inverted ? p[1] : 255 - p[1];
                    const uint32_t yl = inverted ? p[2] : 255 - p[2];
                    const uint32_t k = inverted ? p[3] : 255 - p[3];
                    p[0] = uint8_t((yl * k + 127) / 255);
                    p[1] = uint8_t((m * k + 127) / 255);
                    p[2] = uint8_t((c * k + 127) / 255);
                    p[3] = 0xFF;
                }
            }
            PlaceRow(px, y0 + i, w, h, job.orientation, *job.bitmap);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

DecodedPicture Decode(std::span<const uint8_t> data) {
    JpegJob job;
    job.data = data.data();
    job.size = data.size();
    job.orientation = ExifOrientation(data);
    const bool ok = RunJpeg(job);
    std::unique_ptr<Bitmap> bitmap(job.bitmap);
    std::free(job.rows);
    if (ok) return bitmap;
    if (job.tooLarge) return Fail(ErrorCode::TooLarge, PictureTooLarge(job.width, job.height));
    if (job.tooManyScans)
        return Fail(ErrorCode::TooLarge,
                    "JPEG file has more than " + std::to_string(kMaxJpegScans) + " scans");
    if (!bitmap && job.err.code == 0)
        return Fail(ErrorCode::OutOfMemory, std::string("out of memory"));
    if (job.err.code == JWRN_JPEG_EOF || job.err.code == JERR_INPUT_EOF)
        return Fail(ErrorCode::Truncated, std::string("file is truncated"));
    return Fail(ErrorCode::Corrupt,
                std::string("damaged JPEG file: ") + std::string(job.err.message));
}

}  // namespace JpegReader
