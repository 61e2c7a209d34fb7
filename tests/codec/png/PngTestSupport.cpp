#include "codec/png/PngTestSupport.h"

#include <png.h>
#include <zlib.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/PillowDecode.h"

namespace pngtest {

namespace {

// CRC-32 as chunks use it (polynomial 0xEDB88320, reflected), bit by bit: slow and obvious.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    }
    return crc;
}

uint32_t Argb(const RgbQuad& c, bool transparent) {
    return (transparent ? 0u : 0xFF000000u) | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

}  // namespace

Picture::Picture(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& index)
    : width(w), height(h), stride(w + 3) {
    bytes.assign(size_t(stride) * size_t(h), 0xFF);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) bytes[size_t(y) * size_t(stride) + size_t(x)] = index(x, y);
}

PixelView8 Picture::View() const {
    PixelView8 v;
    v.base = const_cast<uint8_t*>(bytes.data());
    v.stride = stride;
    v.width = width;
    v.height = height;
    return v;
}

std::vector<RgbQuad> MakePalette(int n) {
    std::vector<RgbQuad> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        p[size_t(i)] = {uint8_t(i * 7 + 3), uint8_t(255 - i), uint8_t(i), uint8_t(i * 13)};
    return p;
}

std::function<uint8_t(int32_t, int32_t)> PhotoLike(int n, uint32_t seed) {
    return [n, seed](int32_t x, int32_t y) {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const double v = 0.5 + 0.25 * std::sin(x * 0.013 + seed) + 0.2 * std::cos(y * 0.021) +
                         0.05 * (double(h & 0xFF) / 255.0 - 0.5);
        return uint8_t(std::clamp(int(v * n), 0, n - 1));
    };
}

std::function<uint8_t(int32_t, int32_t)> Noise(int n, uint32_t seed) {
    return [n, seed](int32_t x, int32_t y) {
        uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u ^ seed * 3266489917u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        return uint8_t(h % uint32_t(n));
    };
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<Chunk> ReadChunks(const Bytes& png, std::string* error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    error->clear();
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        *error = "no signature";
        return chunks;
    }
    size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12) {
            *error = "truncated chunk header at " + std::to_string(at);
            return chunks;
        }
        const uint32_t length = BigEndian32(&png[at]);
        if (length > 0x7FFFFFFFu || png.size() - at - 12 < length) {
            *error = "chunk length past the end at " + std::to_string(at);
            return chunks;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        c.data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
        const uint32_t crc = Crc32(&png[at + 4], 4 + length) ^ 0xFFFFFFFFu;
        c.crcOk = crc == BigEndian32(&png[at + 8 + length]);
        at += 12 + length;
        chunks.push_back(std::move(c));
        if (chunks.back().type == "IEND" && at != png.size()) {
            *error = "bytes after IEND";
            return chunks;
        }
    }
    if (chunks.empty() || chunks.back().type != "IEND") *error = "no IEND at the end";
    return chunks;
}

Bytes IdatStream(const std::vector<Chunk>& chunks) {
    Bytes out;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

Bytes Inflate(const Bytes& zlib, std::string* error) {
    Bytes out;
    error->clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "inflateInit failed";
        return out;
    }
    z.next_in = const_cast<Bytef*>(zlib.data());
    z.avail_in = uInt(zlib.size());
    uint8_t buf[65536];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END)
        *error = "inflate: " + std::string(z.msg ? z.msg : std::to_string(rc));
    else if (z.avail_in != 0)
        *error = "bytes after the zlib stream";
    inflateEnd(&z);
    return out;
}

Bytes Unfilter(const Bytes& data, size_t rowBytes, std::vector<int>* types, std::string* error) {
    error->clear();
    types->clear();
    const size_t line = rowBytes + 1;
    if (data.size() % line != 0) {
        *error = "image data is not a whole number of rows";
        return {};
    }
    Bytes out(data.size());
    for (size_t at = 0; at < data.size(); at += line) {
        const int type = data[at];
        types->push_back(type);
        if (type > 4) {
            *error = "filter type " + std::to_string(type);
            return {};
        }
        out[at] = 0;
        for (size_t i = 1; i < line; ++i) {
            // Left, above and above-left of this byte in the unfiltered picture, 0 outside it.
            const int a = i > 1 ? out[at + i - 1] : 0;
            const int b = at ? out[at - line + i] : 0;
            const int c = at && i > 1 ? out[at - line + i - 1] : 0;
            int predictor = 0;
            if (type == 1) predictor = a;
            if (type == 2) predictor = b;
            if (type == 3) predictor = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[at + i] = uint8_t(data[at + i] + predictor);
        }
    }
    return out;
}

Decoded DecodeWithLibpng(const Bytes& png) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        d.error = image.message;
        return d;
    }
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in a little-endian word
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        d.error = image.message;
        png_image_free(&image);
        return d;
    }
    d.width = int32_t(image.width);
    d.height = int32_t(image.height);
    d.argb = std::move(pixels);
    return d;
}

Decoded DecodeWithQt(const Bytes& png) {
    Decoded d;
    QImage image;
    if (!image.loadFromData(png.data(), int(png.size()), "PNG")) {
        d.error = "Qt could not read the file";
        return d;
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    d.width = image.width();
    d.height = image.height();
    d.argb.reserve(size_t(d.width) * size_t(d.height));
    for (int y = 0; y < d.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        d.argb.insert(d.argb.end(), row, row + d.width);
    }
    return d;
}

Decoded DecodeWithPillow(const Bytes& png, const std::string& workDir) {
    Decoded d;
    const std::string path = workDir + "/pillow.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const PillowDecode::Image image = PillowDecode::Decode(path);
    if (!image.ok()) {
        d.error = image.error;
        return d;
    }
    if (image.mode != "P") {
        d.error = "Pillow reads mode " + image.mode + ", not a palette picture";
        return d;
    }
    d.width = image.width;
    d.height = image.height;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) d.argb.push_back(0xFF000000u | image.At(x, y));
    return d;
}

std::vector<uint32_t> ExpectedArgb(const Picture& p, std::span<const RgbQuad> palette,
                                   int32_t transparent) {
    std::vector<uint32_t> out;
    out.reserve(size_t(p.width) * size_t(p.height));
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            out.push_back(Argb(palette[p.At(x, y)], p.At(x, y) == transparent));
    return out;
}

}  // namespace pngtest
