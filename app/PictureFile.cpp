#include "app/PictureFile.h"

#include <gif_lib.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "app/GuiModule.h"
#include "imaging/BmpReader.h"
#include "imaging/LargeMemory.h"
#include "imaging/PictureFormat.h"
#include "png/PngReader.h"

namespace PictureFile {
namespace {

bool g_limitSet = false;
OtherFormats g_other;

uint32_t Bgrx(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | 0xFF000000u;
}

struct Decoded {
    std::unique_ptr<Bitmap> bitmap;
    Status status;
};

Decoded Fail(ErrorCode code, const QString& why) {
    return {nullptr, Status(code, why.toStdString())};
}

// --- JPEG orientation -------------------------------------------------------------------------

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
    if (!Fits(job.width, job.height, 4) ||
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

Decoded DecodeJpeg(std::span<const uint8_t> data) {
    JpegJob job;
    job.data = data.data();
    job.size = data.size();
    job.orientation = ExifOrientation(data);
    const bool ok = RunJpeg(job);
    std::unique_ptr<Bitmap> bitmap(job.bitmap);
    std::free(job.rows);
    if (ok) return {std::move(bitmap), {}};
    if (job.tooLarge) return Fail(ErrorCode::TooLarge, TooLarge(job.width, job.height));
    if (job.tooManyScans)
        return Fail(ErrorCode::TooLarge,
                    QStringLiteral("JPEG file has more than %1 scans").arg(kMaxJpegScans));
    if (!bitmap && job.err.code == 0)
        return Fail(ErrorCode::OutOfMemory, QStringLiteral("out of memory"));
    if (job.err.code == JWRN_JPEG_EOF || job.err.code == JERR_INPUT_EOF)
        return Fail(ErrorCode::Truncated, QStringLiteral("file is truncated"));
    return Fail(ErrorCode::Corrupt,
                QStringLiteral("damaged JPEG file: ") + QString::fromLocal8Bit(job.err.message));
}

// --- GIF --------------------------------------------------------------------------------------

struct GifSource {
    const uint8_t* data;
    size_t size, pos;
    bool ranOut;  // a read wanted more than was left: whatever giflib says next, the file is short
};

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

Decoded GifFail(int code, const GifSource& src) {
    if (src.ranOut || code == D_GIF_ERR_READ_FAILED)
        return Fail(ErrorCode::Truncated, QStringLiteral("file is truncated"));
    if (code == D_GIF_ERR_NOT_GIF_FILE)
        return Fail(ErrorCode::Unsupported, QStringLiteral("not a picture file"));
    const char* what = GifErrorString(code);
    return Fail(ErrorCode::Corrupt, QStringLiteral("damaged GIF file: ") +
                                        QString::fromLatin1(what ? what : "unknown error"));
}

Decoded DecodeGif(std::span<const uint8_t> data, bool to32bpp) {
    GifSource src{data.data(), data.size(), 0, false};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, GifRead, &code));
    if (!gif) return GifFail(code, src);

    // Records up to the first image; a graphic control block before it gives its transparency.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifFail(gif->Error, src);
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE)
            return Fail(ErrorCode::Corrupt, QStringLiteral("GIF file holds no picture"));
        if (type != EXTENSION_RECORD_TYPE) return GifFail(D_GIF_ERR_WRONG_RECORD, src);
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR)
            return GifFail(gif->Error, src);
        if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            transparent = (block[1] & 1) ? block[4] : -1;
        while (block)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return GifFail(gif->Error, src);
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifFail(gif->Error, src);

    const GifImageDesc& frame = gif->Image;
    const int64_t fw = frame.Width, fh = frame.Height, left = frame.Left, top = frame.Top;
    if (fw <= 0 || fh <= 0)
        return Fail(ErrorCode::Corrupt, QStringLiteral("damaged GIF file: empty picture"));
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
    if (!Fits(w, h, indexed ? 1 : 4)) return Fail(ErrorCode::TooLarge, TooLarge(w, h));
    std::unique_ptr<Bitmap> out = Bitmap::Create(int32_t(w), int32_t(h), indexed ? 8 : 32);
    if (!out) return Fail(ErrorCode::OutOfMemory, QStringLiteral("out of memory"));
    if (indexed) {
        std::memcpy(out->colorTable(), table, sizeof table);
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
    static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    static constexpr Pass kSequential[] = {{0, 1}};
    const std::span<const Pass> passes =
        frame.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kSequential);
    std::vector<GifPixelType> line(size_t(fw), 0);
    for (const Pass& pass : passes) {
        for (int64_t y = pass.first; y < fh; y += pass.step) {
            GifPixelType* target = indexed ? out->row(int32_t(y)) : line.data();
            if (DGifGetLine(gif.get(), target, int(fw)) == GIF_ERROR)
                return GifFail(gif->Error, src);
            if (indexed) continue;
            auto* row = reinterpret_cast<uint32_t*>(out->row(int32_t(top + y))) + left;
            for (int64_t x = 0; x < fw; ++x)
                if (line[size_t(x)] != transparent) row[x] = lut[line[size_t(x)]];
        }
    }
    return {std::move(out), {}};
}

// --- everything else ---------------------------------------------------------------------------

Decoded DecodeOther(const QByteArray& bytes) {
    QString why;
    if (!g_other.decode && !GuiModule::Load(&why))
        return Fail(ErrorCode::Internal,
                    QStringLiteral("cannot load the library that reads this format: ") + why);
    if (!g_other.decode) return Fail(ErrorCode::Unsupported, QStringLiteral("not a picture file"));
    Decoded d;
    d.bitmap = g_other.decode(bytes, &d.status);
    return d;
}

}  // namespace

void SetLimitFromMachineMemory() {
    int64_t physical = 0;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        physical = int64_t(pages) * pageSize;
    } else {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        int64_t kib = 0;
        while (meminfo >> key >> kib)
            if (key == "MemTotal:") {
                physical = kib * 1024;
                break;
            } else {
                meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            }
    }
    // A quarter of the machine for one picture leaves room for the copies the work makes of it
    // (source, result, canvas, the decoder's own buffers).
    const int64_t limit = physical > 0 ? physical / 4 : int64_t(256) << 20;
    Bitmap::SetMemoryLimit(size_t(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max())));
    if (g_other.setLimit) g_other.setLimit(Bitmap::MemoryLimit());
    g_limitSet = true;
}

void SetOtherFormats(const OtherFormats& decoder) {
    g_other = decoder;
    if (g_other.setLimit) g_other.setLimit(Bitmap::MemoryLimit());
}

namespace {
// A picture within the limit has a file smaller than the limit; the slack is for headers.
qint64 FileCap() {
    return qint64(LimitBytes()) + (qint64(16) << 20);
}

Status FileTooLarge() {
    return {ErrorCode::TooLarge, "file larger than " + std::to_string(FileCap() >> 20) + " MB"};
}
}  // namespace

QString TooLarge(int64_t w, int64_t h) {
    return QStringLiteral("picture too large: %1 \u00d7 %2").arg(w).arg(h);
}

bool Fits(int64_t w, int64_t h, int64_t bytesPerPixel) {
    return w > 0 && h > 0 && w <= std::numeric_limits<int32_t>::max() &&
           h <= std::numeric_limits<int32_t>::max() &&
           uint64_t(w) * uint64_t(h) * uint64_t(bytesPerPixel) <= Bitmap::MemoryLimit();
}

size_t LimitBytes() {
    return Bitmap::MemoryLimit();
}

Status ReadToEnd(QIODevice& in, QByteArray& bytes) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    bytes.clear();
    // A device such as /dev/zero never ends: stop one chunk past the cap.
    for (QByteArray chunk; !(chunk = in.read(qint64(1) << 20)).isEmpty();) {
        bytes += chunk;
        if (bytes.size() > FileCap()) {
            bytes.clear();
            return FileTooLarge();
        }
    }
    return Status::Ok();
}

Loaded Load(const QString& path, bool to32bpp) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    Loaded result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = Status(file.error() == QFileDevice::OpenError && !QFile::exists(path)
                                   ? ErrorCode::NotFound
                                   : ErrorCode::Io,
                               file.errorString().toStdString());
        return result;
    }
    if (file.size() > FileCap()) {
        result.status = FileTooLarge();
        return result;
    }
    // A BMP file is decoded as it is read: its rows go from the file into the bitmap through a
    // small buffer, with no copy of the whole file in memory.
    const QByteArray head = file.isSequential() ? QByteArray() : file.peek(kFormatSignatureBytes);
    if (DetectFormat({reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size())}) ==
            PictureFormat::Bmp &&
        file.size() > 2) {
        BmpReader::Result r = BmpReader::DecodeFile(QFile::encodeName(path).toStdString(), to32bpp);
        if (r.bitmap)
            result.picture = std::make_unique<StdPicture>(std::move(r.bitmap));
        else
            result.status = std::move(r.status);
        return result;
    }
    // Other files whole, into memory that faults in 2 MB at a time: a large picture file
    // read into ordinary fresh memory costs more in page faults than decoding it. Something
    // that tells no size (a pipe, a special file) is read to its end as it comes.
    const qint64 expected = file.isSequential() ? 0 : file.size();
    LargeMemory::Buffer buffer;
    QByteArray bytes;
    if (expected > 0) {
        buffer = LargeMemory::Buffer(size_t(expected));
        if (!buffer.data()) {
            result.status = Status(ErrorCode::OutOfMemory, "out of memory");
            return result;
        }
        qint64 got = 0;
        while (got < expected) {
            const qint64 n =
                file.read(reinterpret_cast<char*>(buffer.data()) + got, expected - got);
            if (n <= 0) break;
            got += n;
        }
        // A view of the buffer, not a copy; it lives no longer than the buffer.
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()), got);
    } else if (Status read = ReadToEnd(file, bytes); !read.ok()) {
        result.status = std::move(read);
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.status = Status(ErrorCode::Io, file.errorString().toStdString());
        return result;
    }
    return LoadBytes(bytes, to32bpp);
}

Loaded LoadBytes(const QByteArray& bytes, bool to32bpp) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    Loaded result;
    if (bytes.isEmpty()) {
        result.status = Status(ErrorCode::Truncated, "file is empty");
        return result;
    }
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        size_t(bytes.size()));

    Decoded d;
    switch (DetectFormat(data)) {
        case PictureFormat::Bmp: {
            BmpReader::Result r = BmpReader::Decode(data, to32bpp);
            d.bitmap = std::move(r.bitmap);
            d.status = std::move(r.status);
            break;
        }
        case PictureFormat::Jpeg:
            d = DecodeJpeg(data);
            break;
        case PictureFormat::Gif:
            d = DecodeGif(data, to32bpp);
            break;
        case PictureFormat::Png: {
            PngReader::Result r = PngReader::Decode(data);
            d.bitmap = std::move(r.bitmap);
            d.status = std::move(r.status);
            break;
        }
        case PictureFormat::Unknown:
            d = DecodeOther(bytes);
            break;
    }
    if (d.bitmap) {
        result.picture = std::make_unique<StdPicture>(std::move(d.bitmap));
    } else {
        result.status = d.status.ok() ? Status(ErrorCode::Unsupported, "not a picture file")
                                      : std::move(d.status);
    }
    return result;
}

}  // namespace PictureFile
