/*
 * Builds indexed test pictures and palettes, decodes GIF bytes with Qt, giflib and Pillow, and
 * compares the outcome with the source picture. MakePicture fills a surface from an index
 * function; the decoders bring their differing output into one DecodedGif, which ExpectSameAs
 * holds against the surface and palette. A decoder reports failure through the error string,
 * tested before anything else. Pillow runs in a script, so its data passes through files in the
 * caller's work directory, while the other two read from memory.
 */
#include "codec/gif/GifTestSupport.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "support/PythonScript.h"

namespace giftest {

// Calls index once per pixel, row by row from the top and left to right. The random index
// functions depend on this order, as each call draws the next number from their generator.
void MakePicture(cDIB& dib, int32_t width, int32_t height,
                 const std::function<uint8_t(int32_t, int32_t)>& index) {
    if (!dib.Create(width, height, 8)) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = dib.lpBits() + size_t(y) * dib.BytesPerScanline();
        for (int32_t x = 0; x < width; ++x) row[x] = index(x, y);
        for (int32_t x = width; x < dib.BytesPerScanline(); ++x) row[x] = 0xEE;
    }
}

std::vector<uint8_t> Indices(const cDIB& dib) {
    std::vector<uint8_t> out;
    out.reserve(size_t(dib.Width()) * dib.Height());
    for (int32_t y = 0; y < dib.Height(); ++y) {
        const uint8_t* row = dib.lpBits() + size_t(y) * dib.BytesPerScanline();
        out.insert(out.end(), row, row + dib.Width());
    }
    return out;
}

// Red is the index and green its complement, so no two entries match. Blue wraps at 256: entry 37
// gets 37 * 7 + 3 = 262, stored as 6. With entry numbers cast to a byte, n may be at most 256.
void MakePalette(cPal8bpp& pal, int n) {
    pal.Initialize(int16_t(n));
    for (int i = 0; i < n; ++i) {
        pal.rgbR(uint8_t(i), uint8_t(i));
        pal.rgbG(uint8_t(i), uint8_t(255 - i));
        pal.rgbB(uint8_t(i), uint8_t(i * 7 + 3));
    }
}

std::function<uint8_t(int32_t, int32_t)> RandomIndices(int n, uint32_t seed) {
    // The generator is shared because std::function copies its callable; copies continue one
    // sequence instead of each restarting it.
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, n](int32_t, int32_t) { return uint8_t((*rng)() % uint32_t(n)); };
}

std::function<uint8_t(int32_t, int32_t)> PhotoLikeIndices(int n, int32_t width, int32_t height,
                                                          uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, n, width, height](int32_t x, int32_t y) {
        const double u = double(x) / std::max(1, width), v = double(y) / std::max(1, height);
        // The waves keep t within 0 to 1, and the noise then adds one of seven steps from -0.012
        // to 0.012. With 200 colours that moves a pixel by at most 2.4 entries; the clamp below
        // catches values pushed off either end of the palette.
        double t = 0.5 + 0.3 * std::sin(6.0 * u + 2.0 * v) + 0.2 * std::cos(9.0 * v * u);
        t += (int((*rng)() % 7) - 3) * 0.004;
        const int i = int(t * n);
        return uint8_t(std::clamp(i, 0, n - 1));
    };
}

DecodedGif DecodeWithQt(const std::vector<uint8_t>& gif) {
    DecodedGif d;
    QImage image = QImage::fromData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size())),
        "GIF");
    if (image.isNull()) {
        d.error = "Qt could not read the file";
        return d;
    }
    d.width = image.width();
    d.height = image.height();
    // Here palette and indices stay empty. ExpectSameAs chooses its comparison by whether rgb
    // holds anything.
    if (image.format() != QImage::Format_Indexed8) {
        image = image.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < d.height; ++y) {
            const uchar* row = image.constScanLine(y);
            d.rgb.insert(d.rgb.end(), row, row + 3 * d.width);
        }
        return d;
    }
    for (QRgb c : image.colorTable()) {
        d.palette.push_back(uint8_t(qRed(c)));
        d.palette.push_back(uint8_t(qGreen(c)));
        d.palette.push_back(uint8_t(qBlue(c)));
    }
    for (int y = 0; y < d.height; ++y) {
        const uchar* row = image.constScanLine(y);
        d.indices.insert(d.indices.end(), row, row + d.width);
    }
    return d;
}

namespace {

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

// The input callback for giflib: hands out up to n bytes and advances pos. Near the end it returns
// a smaller count, down to 0, so a file cut short never causes a read past the vector.
int ReadFromMemory(GifFileType* file, GifByteType* out, int n) {
    auto* r = static_cast<MemoryReader*>(file->UserData);
    const size_t k = std::min(size_t(n), r->bytes->size() - r->pos);
    std::memcpy(out, r->bytes->data() + r->pos, k);
    r->pos += k;
    return int(k);
}

}  // namespace

DecodedGif DecodeWithGiflib(const std::vector<uint8_t>& gif) {
    DecodedGif d;
    // giflib keeps a pointer to this reader in UserData, so it must live until DGifCloseFile.
    MemoryReader reader{&gif};
    int err = 0;
    GifFileType* file = DGifOpen(&reader, ReadFromMemory, &err);
    if (!file) {
        d.error = std::string("giflib: ") + GifErrorString(err);
        return d;
    }
    if (DGifSlurp(file) != GIF_OK || file->ImageCount != 1 || !file->SColorMap) {
        d.error = std::string("giflib: ") + GifErrorString(file->Error);
    } else {
        const SavedImage& image = file->SavedImages[0];
        d.width = image.ImageDesc.Width;
        d.height = image.ImageDesc.Height;
        for (int i = 0; i < file->SColorMap->ColorCount; ++i) {
            const GifColorType& c = file->SColorMap->Colors[i];
            d.palette.insert(d.palette.end(), {c.Red, c.Green, c.Blue});
        }
        // Copied now because DGifCloseFile frees the raster and the colour table.
        d.indices.assign(image.RasterBits, image.RasterBits + size_t(d.width) * d.height);
    }
    DGifCloseFile(file, &err);
    return d;
}

// The script must write a text line with width, height and palette byte count, then the palette,
// then one index per pixel. A 1x1 picture with two colours would be "1 1 6", a newline, 6 bytes
// and 1 byte: 13 in all.
DecodedGif DecodeWithPillow(const std::vector<uint8_t>& gif, const std::string& workDir) {
    DecodedGif d;
    const std::string in = workDir + "/pillow_in.gif", out = workDir + "/pillow_out.bin";
    std::string log;
    if (!WriteFile(in, gif) || !RunSupportScript("pillow_decode_gif.py", {in, out}, &log)) {
        d.error = "Pillow: " + log;
        return d;
    }
    const std::vector<uint8_t> bytes = ReadFile(out);
    const auto eol = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
    int paletteBytes = 0;
    if (eol == bytes.end() || std::sscanf(std::string(bytes.begin(), eol).c_str(), "%d %d %d",
                                          &d.width, &d.height, &paletteBytes) != 3) {
        d.error = "Pillow: unexpected output";
        return d;
    }
    const size_t start = size_t(eol - bytes.begin()) + 1;
    // Checked before slicing, so the ranges below stay inside the buffer and surplus bytes do not
    // pass unnoticed.
    if (bytes.size() != start + paletteBytes + size_t(d.width) * d.height) {
        d.error = "Pillow: output of the wrong length";
        return d;
    }
    d.palette.assign(bytes.begin() + start, bytes.begin() + start + paletteBytes);
    d.indices.assign(bytes.begin() + start + paletteBytes, bytes.end());
    return d;
}

// Walks the file block by block. In a 35-byte 1x1 file with two colours, the descriptor is at 13 +
// 6 = 19, the code size at 29, a block of length 2 at 30, the terminator at 33 and the trailer at
// 34, giving {2}.
std::vector<int> ImageSubBlockLengths(const std::vector<uint8_t>& g) {
    size_t pos = 13;
    if (g.size() < pos) return {};
    if (g[10] & 0x80) pos += 3u << ((g[10] & 7) + 1);
    auto skipSubBlocks = [&]() {
        while (pos < g.size() && g[pos] != 0) pos += g[pos] + 1u;
        ++pos;  // terminator
    };
    while (pos < g.size() && g[pos] == 0x21) {
        pos += 2;
        skipSubBlocks();
    }
    if (pos + 11 > g.size() || g[pos] != 0x2C) return {};
    pos += 10;
    if (g[pos - 1] & 0x80) return {};  // the writer never writes a local table
    ++pos;                             // minimum code size
    std::vector<int> lengths;
    while (pos < g.size() && g[pos] != 0) {
        lengths.push_back(g[pos]);
        pos += g[pos] + 1u;
    }
    // A block length that runs past the end leaves pos beyond the size and is refused here, as are
    // bytes after the trailer.
    if (pos + 2 != g.size() || g[pos + 1] != 0x3B) return {};
    return lengths;
}

long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Stops at the end of the shorter list: {1, 2} against {1, 2, 3} gives 2.
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (m.first == a.end() && m.second == b.end()) return -1;
    return long(m.first - a.begin());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushing first brings write errors of buffered bytes into the stream state before it is
    // returned.
    return bool(f.flush());
}

void MakeTestPicture(cDIB& dib, cPal8bpp& pal, int32_t width, int32_t height, int colors,
                     bool photo, uint32_t seed) {
    MakePicture(
        dib, width, height,
        photo ? PhotoLikeIndices(colors, width, height, seed) : RandomIndices(colors, seed));
    MakePalette(pal, colors);
}

void ExpectSameAs(const DecodedGif& d, const char* reader, const cDIB& dib, const cPal8bpp& pal,
                  const char* what) {
    using Bytes = std::vector<uint8_t>;
    // ASSERT leaves only this function, so the caller still goes on to the next reader.
    ASSERT_EQ(d.error, "") << reader << ", " << what;
    EXPECT_EQ(d.width, dib.Width()) << reader << ", " << what;
    EXPECT_EQ(d.height, dib.Height()) << reader << ", " << what;
    const Bytes indices = Indices(dib);
    if (!d.rgb.empty()) {
        Bytes want;
        for (uint8_t i : indices) want.insert(want.end(), {pal.rgbR(i), pal.rgbG(i), pal.rgbB(i)});
        EXPECT_EQ(FirstDifference(d.rgb, want), -1) << reader << ", " << what;
        return;
    }
    EXPECT_EQ(FirstDifference(d.indices, indices), -1) << reader << ", " << what;
    ASSERT_GE(d.palette.size(), size_t(3 * pal.Entries())) << reader << ", " << what;
    // A reader may return the whole stored table, whose size is a power of two. With 3 palette
    // entries and a table of 4, entry 3 must be black.
    for (int i = 0; i < int(d.palette.size() / 3); ++i) {
        const bool used = i < pal.Entries();
        const Bytes want = {used ? pal.rgbR(uint8_t(i)) : uint8_t(0),
                            used ? pal.rgbG(uint8_t(i)) : uint8_t(0),
                            used ? pal.rgbB(uint8_t(i)) : uint8_t(0)};
        ASSERT_EQ(Bytes(d.palette.begin() + 3 * i, d.palette.begin() + 3 * i + 3), want)
            << reader << ", " << what << ", entry " << i;
    }
}

void ExpectReadersGiveBack(const std::vector<uint8_t>& gif, const cDIB& dib, const cPal8bpp& pal,
                           const std::string& workDir, const char* what) {
    ExpectSameAs(DecodeWithQt(gif), "Qt", dib, pal, what);
    ExpectSameAs(DecodeWithGiflib(gif), "giflib", dib, pal, what);
    ExpectSameAs(DecodeWithPillow(gif, workDir), "Pillow", dib, pal, what);
}

}  // namespace giftest
