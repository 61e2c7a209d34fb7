#include "codec/png/PngWriter.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/png/PngDeflate.h"
#include "io/LargeMemory.h"

namespace {

// IDAT chunks of at most a mebibyte: the 12 bytes each chunk adds cost nothing at that size,
// and no reader has to take one huge chunk in one piece.
constexpr size_t kMaxIdat = size_t(1) << 20;
// Below this many pixels the rows are read on one thread: starting another would cost more.
constexpr int64_t kSplitPixels = int64_t(1) << 20;

// Which palette entries the file holds and what the pixels become.
struct Plan {
    uint8_t newIndex[256] = {};  // for each used entry of the caller's palette
    uint8_t oldIndex[256] = {};  // the caller's entry of each written entry
    int32_t count = 0;           // entries written
    int32_t depth = 8;           // bits per pixel
    bool transparent = false;    // entry 0 is transparent
    int32_t alphaCount = 0;      // with the palette's alpha: the entries first that are not opaque
};

Status Invalid(const std::string& message) {
    return Status(ErrorCode::InvalidArgument, message);
}

Status CheckArguments(const PixelView8& v, std::span<const RgbQuad> palette,
                      const PngOptions& options) {
    if (v.width <= 0 || v.height <= 0)
        return Invalid("picture is " + std::to_string(v.width) + " x " + std::to_string(v.height) +
                       " pixels; a png side is 1 to 2147483647");
    // A png side is at most 2^31 - 1, which is also the largest int32_t: every positive
    // side fits.
    if (!v.base) return Invalid("no pixels");
    if ((v.stride >= 0 ? v.stride : -v.stride) < v.width)
        return Invalid("pixel rows are shorter than the picture is wide");
    if (palette.empty() || palette.size() > 256)
        return Invalid("palette has " + std::to_string(palette.size()) +
                       " entries; a png palette has 1 to 256");
    if (options.transparentIndex < -1 || options.transparentIndex > 255)
        return Invalid("transparent index " + std::to_string(options.transparentIndex) +
                       " is not -1 (none) or 0 to 255");
    if (options.paletteAlpha && options.transparentIndex != -1)
        return Invalid("a palette with alpha takes no transparent index");
    if (options.compression != PngCompression::Default &&
        options.compression != PngCompression::Max && options.compression != PngCompression::Fast)
        return Invalid("unknown png compression setting");
    return Status::Ok();
}

// Runs work(y0, y1) over the rows, in two halves on two threads when asked and when the
// picture is large enough to pay for a thread. The halves write to separate memory, so the
// result does not depend on it.
template <class Work>
void OverRows(const PixelView8& v, int32_t threads, Work&& work) {
    const bool split = threads > 1 && v.height > 1 && int64_t(v.width) * v.height >= kSplitPixels;
    const int32_t mid = split ? v.height / 2 : v.height;
    std::thread helper;
    if (split) {
        try {
            helper = std::thread([&work, mid, &v] { work(mid, v.height); });
        } catch (const std::system_error&) {
            // No second thread to be had: this one does both halves.
        }
    }
    work(0, mid);
    if (helper.joinable())
        helper.join();
    else if (mid < v.height)
        work(mid, v.height);
}

// Which entries the pixels use; an index past the palette is named by its first pixel.
Status FindUsed(const PixelView8& v, size_t entries, int32_t threads, bool used[256]) {
    bool half[2][256] = {};
    OverRows(v, threads, [&v, &half](int32_t y0, int32_t y1) {
        bool* mark = half[y0 == 0 ? 0 : 1];
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* row = v.row(y);
            for (int32_t x = 0; x < v.width; ++x) mark[row[x]] = true;
        }
    });
    for (int i = 0; i < 256; ++i) used[i] = half[0][i] || half[1][i];
    if (std::none_of(used + entries, used + 256, [](bool u) { return u; })) return Status::Ok();
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.row(y);
        for (int32_t x = 0; x < v.width; ++x) {
            if (row[x] >= entries)
                return Invalid("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") has index " + std::to_string(row[x]) + " but the palette has " +
                               std::to_string(entries) + " entries");
        }
    }
    return Status::Ok();
}

Plan MakePlan(const bool used[256], int32_t transparentIndex, std::span<const RgbQuad> palette,
              bool paletteAlpha) {
    Plan plan;
    auto add = [&plan](int32_t old) {
        plan.newIndex[old] = uint8_t(plan.count);
        plan.oldIndex[plan.count++] = uint8_t(old);
    };
    if (paletteAlpha) {
        // Entries that are not opaque first, so that the tRNS chunk ends at the last of them.
        for (int32_t i = 0; i < int32_t(palette.size()); ++i)
            if (used[i] && palette[size_t(i)].reserved != 255) add(i);
        plan.alphaCount = plan.count;
        for (int32_t i = 0; i < int32_t(palette.size()); ++i)
            if (used[i] && palette[size_t(i)].reserved == 255) add(i);
    } else if (transparentIndex >= 0 && used[transparentIndex]) {
        plan.transparent = true;
        add(transparentIndex);
    }
    if (!paletteAlpha)
        for (int32_t i = 0; i < 256; ++i)
            if (used[i] && !(plan.transparent && i == transparentIndex)) add(i);
    plan.depth = plan.count <= 2 ? 1 : plan.count <= 4 ? 2 : plan.count <= 16 ? 4 : 8;
    return plan;
}

// The image data before compression: each row its filter byte (0, none) and the renumbered
// indices packed at the plan's depth, the first pixel in the high bits, unused low bits zero.
void PackRows(const PixelView8& v, const Plan& plan, int32_t y0, int32_t y1, uint8_t* out,
              size_t rowBytes) {
    const uint8_t* map = plan.newIndex;
    const int32_t d = plan.depth, perByte = 8 / d, w = v.width;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* in = v.row(y);
        uint8_t* o = out + size_t(y) * (rowBytes + 1);
        *o++ = 0;
        if (d == 8) {
            for (int32_t x = 0; x < w; ++x) o[x] = map[in[x]];
            continue;
        }
        int32_t x = 0;
        for (; x + perByte <= w; x += perByte) {
            uint32_t b = 0;
            for (int32_t k = 0; k < perByte; ++k) b = (b << d) | map[in[x + k]];
            *o++ = uint8_t(b);
        }
        if (x < w) {
            uint32_t b = 0;
            for (int32_t k = 0; k < perByte; ++k) b = (b << d) | (x + k < w ? map[in[x + k]] : 0);
            *o = uint8_t(b);
        }
    }
}

// --- filters and levels ------------------------------------------------------------------
//
// A palette index names a colour, so most pictures compress best unfiltered. But a palette
// whose order follows the colours (as a quantizer's often does) makes neighbouring indices
// close numbers, and then the filters can pay. Which way a picture goes is measured on a sample
// of its rows (ChooseEncoding); the filtered way picks each row's filter by the least sum of the
// residuals' magnitudes, the usual estimate of what compresses best.
//
// The sample also sets the default setting's level. On dithered pictures the fast level 6 is
// as small as a deeper search (and smaller than the classic deflate at its best); on flat
// pictures, where long matches repeat row after row, a deeper search pays several percent and
// only the block-wide parse of level 10 makes the file no larger than the classic deflate's.
// So level 6 is kept when level 9 does not beat it on the sample, and level 10 taken when it
// does (bench/png_compare.sh shows both kinds of picture).

// The sample: bands of kSampleBand rows spread evenly, about a 32nd of the image data but at
// least kMinSample bytes; image data of up to twice that are taken whole. A sample of that size
// decides as the whole would on the benchmark's photos, at a few percent of the time.
constexpr int32_t kSampleBand = 8;
constexpr size_t kSampleShare = 32;
constexpr size_t kMinSample = size_t(256) << 10;
constexpr int32_t kFastLevel = 6, kProbeLevel = 9, kFlatLevel = 10, kMaxLevel = 12;

int32_t Paeth(int32_t a, int32_t b, int32_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p,
                  pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row cur (n bytes, prev the row above or nullptr for the first) filtered into out: the filter
// type, then n residuals. scratch holds 5 * n bytes.
void FilterRow(const uint8_t* prev, const uint8_t* cur, size_t n, uint8_t* out, uint8_t* scratch) {
    uint8_t* r[5];
    for (int f = 0; f < 5; ++f) r[f] = scratch + size_t(f) * n;
    uint32_t sum[5] = {};
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = cur[i], a = i ? cur[i - 1] : 0, b = prev ? prev[i] : 0,
                      c = prev && i ? prev[i - 1] : 0;
        r[0][i] = uint8_t(x);
        r[1][i] = uint8_t(x - a);
        r[2][i] = uint8_t(x - b);
        r[3][i] = uint8_t(x - ((a + b) >> 1));
        r[4][i] = uint8_t(x - Paeth(a, b, c));
        for (int f = 0; f < 5; ++f) {
            const int32_t v = int8_t(r[f][i]);
            sum[f] += uint32_t(v < 0 ? -v : v);
        }
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sum[f] < sum[best]) best = f;
    out[0] = uint8_t(best);
    std::memcpy(out + 1, r[best], n);
}

// Rows y0..y1 of the packed, unfiltered image data (each row its filter byte 0 and rowBytes
// bytes) filtered into out, laid out alike. scratch holds 5 * rowBytes bytes.
void FilterRows(const uint8_t* packed, uint8_t* out, size_t rowBytes, int32_t y0, int32_t y1,
                uint8_t* scratch) {
    const size_t line = rowBytes + 1;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* prev = y ? packed + size_t(y - 1) * line + 1 : nullptr;
        FilterRow(prev, packed + size_t(y) * line + 1, rowBytes, out + size_t(y) * line, scratch);
    }
}

struct Encoding {
    bool filtered = false;
    int32_t level = kFastLevel;
    // When the sample was the whole image data and the trial at the chosen level was the
    // final compression already: its raw deflate stream (empty otherwise).
    std::vector<uint8_t> stream;
};

// How the rows go out and at which level, judged on bands of rows compressed each way.
Result<Encoding> ChooseEncoding(const uint8_t* packed, size_t rowBytes, int32_t height,
                                PngCompression compression) {
    const size_t line = rowBytes + 1;
    std::vector<uint8_t> plain, filtered;
    bool whole = false;
    try {
        std::vector<uint8_t> scratch(5 * rowBytes), row(line);
        const size_t total = line * size_t(height);
        const size_t target = std::max(total / kSampleShare, kMinSample);
        whole = total <= 2 * target;
        // Rows from the start of one band to the next.
        const int32_t every = whole ? height : int32_t(size_t(kSampleBand) * total / target);
        const int32_t band = whole ? height : kSampleBand;
        const size_t rows = size_t(height / every + 1) * size_t(band);
        plain.reserve(rows * line);
        filtered.reserve(rows * line);
        for (int32_t y0 = 0; y0 < height; y0 += every) {
            const int32_t y1 = std::min(height, y0 + band);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* cur = packed + size_t(y) * line;
                plain.insert(plain.end(), cur, cur + line);
                FilterRow(y ? cur - line + 1 : nullptr, cur + 1, rowBytes, row.data(),
                          scratch.data());
                filtered.insert(filtered.end(), row.begin(), row.end());
            }
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the png rows");
    }
    const bool max = compression == PngCompression::Max;
    Encoding e;
    e.level = max ? kMaxLevel : kFastLevel;
    const std::span<const uint8_t> both[2] = {plain, filtered};
    std::vector<std::vector<uint8_t>> trials = PngDeflate::RawStreams(both, e.level);
    if (trials.size() != 2)
        return Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
    const size_t plainSize = trials[0].size(), filteredSize = trials[1].size();
    e.filtered = filteredSize < plainSize;
    if (compression == PngCompression::Default) {
        const std::vector<uint8_t>& chosen = e.filtered ? filtered : plain;
        const size_t probe = PngDeflate::RawSize(chosen, kProbeLevel);
        if (!probe) return Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
        if (probe < std::min(plainSize, filteredSize)) e.level = kFlatLevel;
    }
    // A whole sample's trial at the final level is the final compression (one slice, the same
    // compressor and level): small pictures are not compressed twice.
    if (whole && e.level == (max ? kMaxLevel : kFastLevel) &&
        plain.size() <= PngDeflate::SliceBytesFor(plain.size()))
        e.stream = std::move(trials[e.filtered ? 1 : 0]);
    return e;
}

// --- libpng -------------------------------------------------------------------------------
//
// libpng reports errors by longjmp to the setjmp in WriteStructure. Everything that function
// and the callbacks use is plain data owned by the caller, so that a jump skips no destructor.

struct PngIo {
    ByteSink* sink = nullptr;
    bool sinkFailed = false;
    char message[128] = {};
};

struct Structure {
    uint32_t width = 0, height = 0;
    int32_t depth = 8;
    png_color colors[256] = {};
    int32_t count = 0;
    bool transparent = false;
    png_byte alphas[256] = {};  // the tRNS chunk's entries, alphaCount of them (0: none)
    int32_t alphaCount = 0;
    const std::vector<uint8_t>* pieces = nullptr;
    size_t pieceCount = 0;
    size_t idatBytes = 0;
};

void OnError(png_structp png, png_const_charp message) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, size_t size) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (!io->sink->Write(data, size)) {
        io->sinkFailed = true;
        png_error(png, "write failed");
    }
}

void OnFlush(png_structp) {}

bool WriteStructure(PngIo& io, const Structure& s) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(io.message, sizeof io.message, "out of memory for libpng");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &io, OnWrite, OnFlush);
    // libpng's own default caps a side at a million pixels; PNG itself allows 2^31 - 1.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, s.width, s.height, s.depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, s.colors, s.count);
    png_byte alpha[1] = {0};
    if (s.transparent) png_set_tRNS(png, info, alpha, 1, nullptr);
    if (s.alphaCount > 0) png_set_tRNS(png, info, s.alphas, s.alphaCount, nullptr);
    png_write_info(png, info);

    static constexpr png_byte kIdat[5] = "IDAT";
    static constexpr png_byte kIend[5] = "IEND";
    size_t piece = 0, offset = 0;  // where the next IDAT byte is
    for (size_t left = s.idatBytes; left > 0;) {
        const size_t chunk = std::min(left, kMaxIdat);
        png_write_chunk_start(png, kIdat, png_uint_32(chunk));
        for (size_t need = chunk; need > 0;) {
            const std::vector<uint8_t>& p = s.pieces[piece];
            const size_t n = std::min(need, p.size() - offset);
            png_write_chunk_data(png, p.data() + offset, n);
            need -= n;
            offset += n;
            if (offset == p.size()) ++piece, offset = 0;
        }
        png_write_chunk_end(png);
        left -= chunk;
    }
    png_write_chunk(png, kIend, nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Everything libpng may jump out of lives here, with no object that needs destroying: the row
// buffer belongs to the caller.
bool WriteRgb(PngIo& io, const PixelView32& picture, png_byte* rgb, bool withAlpha) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(io.message, sizeof io.message, "out of memory for libpng");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &io, OnWrite, OnFlush);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int32_t channels = withAlpha ? 4 : 3;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t(*row)[4] = picture.row(y);
        png_byte* out = rgb;
        for (int32_t x = 0; x < picture.width; ++x, out += channels) {
            out[0] = row[x][2];
            out[1] = row[x][1];
            out[2] = row[x][0];
            if (withAlpha) out[3] = row[x][3];
        }
        png_write_row(png, rgb);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

const char* PngCompressionName(PngCompression compression) {
    return compression == PngCompression::Max    ? "max"
           : compression == PngCompression::Fast ? "fast"
                                                 : "default";
}

std::optional<PngCompression> PngCompressionNamed(std::string_view name) {
    if (name == "default") return PngCompression::Default;
    if (name == "max") return PngCompression::Max;
    if (name == "fast") return PngCompression::Fast;
    return std::nullopt;
}

Status EncodePNG(ByteSink& sink, const PixelView8& indices, std::span<const RgbQuad> palette,
                 const PngOptions& options) {
    if (Status s = CheckArguments(indices, palette, options); !s.ok()) return s;
    const int32_t threads = PngDeflate::ThreadCount(options.threads);
    bool used[256];
    if (Status s = FindUsed(indices, palette.size(), threads, used); !s.ok()) return s;
    const Plan plan = MakePlan(used, options.transparentIndex, palette, options.paletteAlpha);

    const size_t rowBytes = (size_t(indices.width) * size_t(plan.depth) + 7) / 8;
    // Whole-picture buffers come in 2 MB pages: faulting 24 MB in page by page would cost
    // more than packing them.
    const size_t rawSize = (rowBytes + 1) * size_t(indices.height);
    LargeMemory::Buffer raw(rawSize);
    if (!raw.data()) return Status(ErrorCode::OutOfMemory, "out of memory for the png rows");
    OverRows(indices, threads, [&](int32_t y0, int32_t y1) {
        PackRows(indices, plan, y0, y1, raw.data(), rowBytes);
    });

    // A large picture with alpha stays at the fast level: the block-wide parse would take
    // seconds on a dozen megapixels, longer than the whole reduction, for a tenth off a file
    // that the palette with alpha makes small already. (Pictures without alpha keep the
    // default's choice, and their bytes.)
    const bool largeAlpha = options.paletteAlpha &&
                            options.compression == PngCompression::Default &&
                            int64_t(indices.width) * indices.height >= kSplitPixels;
    Result<Encoding> encoding =
        ChooseEncoding(raw.data(), rowBytes, indices.height,
                       largeAlpha ? PngCompression::Fast : options.compression);
    if (!encoding.ok()) return encoding.status;
    if (encoding.value.filtered) {
        LargeMemory::Buffer filtered(rawSize);
        std::vector<uint8_t> scratch;  // one part for each half of the rows
        try {
            scratch.resize(10 * rowBytes);
        } catch (const std::bad_alloc&) {
            return Status(ErrorCode::OutOfMemory, "out of memory for the png rows");
        }
        if (!filtered.data())
            return Status(ErrorCode::OutOfMemory, "out of memory for the png rows");
        OverRows(indices, threads, [&](int32_t y0, int32_t y1) {
            FilterRows(raw.data(), filtered.data(), rowBytes, y0, y1,
                       scratch.data() + (y0 == 0 ? 0 : 5 * rowBytes));
        });
        raw = std::move(filtered);
    }

    PngDeflate::Settings settings;
    settings.level = encoding.value.level;
    settings.threads = threads;
    const std::span<const uint8_t> data(raw.data(), rawSize);
    Result<PngDeflate::Stream> stream =
        encoding.value.stream.empty()
            ? PngDeflate::Compress(data, settings)
            : PngDeflate::FromRawStream(std::move(encoding.value.stream), data, settings.level);
    if (!stream.ok()) return stream.status;
    raw = LargeMemory::Buffer();

    Structure s;
    s.width = uint32_t(indices.width);
    s.height = uint32_t(indices.height);
    s.depth = plan.depth;
    s.count = plan.count;
    s.transparent = plan.transparent;
    s.alphaCount = plan.alphaCount;
    for (int32_t i = 0; i < plan.count; ++i) {
        const RgbQuad& c = palette[plan.oldIndex[i]];
        s.colors[i] = png_color{c.r, c.g, c.b};
        s.alphas[i] = c.reserved;
    }
    s.pieces = stream.value.pieces.data();
    s.pieceCount = stream.value.pieces.size();
    s.idatBytes = stream.value.Size();

    PngIo io;
    io.sink = &sink;
    if (WriteStructure(io, s)) return Status::Ok();
    if (io.sinkFailed) return SinkFailed();
    return Status(ErrorCode::Internal, std::string("libpng: ") + io.message);
}

Status SavePNG(const std::string& path, const PixelView8& indices, std::span<const RgbQuad> palette,
               const PngOptions& options) {
    // Refusals first, so that they create no temporary file.
    if (Status s = CheckArguments(indices, palette, options); !s.ok()) return s;
    return SaveToFile(path,
                      [&](ByteSink& sink) { return EncodePNG(sink, indices, palette, options); });
}

Status EncodeRgbPNG(ByteSink& sink, const PixelView32& picture, bool withAlpha) {
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "a picture needs at least one pixel");
    if (picture.width > 0x7FFFFFFF / (withAlpha ? 4 : 3))
        return Status(ErrorCode::TooLarge, "the picture is too wide for a PNG row");
    std::vector<png_byte> rgb(size_t(picture.width) * (withAlpha ? 4 : 3));
    PngIo io;
    io.sink = &sink;
    if (WriteRgb(io, picture, rgb.data(), withAlpha)) return Status::Ok();
    if (io.sinkFailed) return SinkFailed();
    return Status(ErrorCode::Internal, io.message);
}
