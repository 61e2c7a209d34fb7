#pragma once
// The bad-input corpus: files the program may be handed, made byte by byte here (nothing is
// downloaded), with what loading each must give. Shared by the tests that feed the corpus to
// the picture loader and the command line (test_BadInput.cpp) and to the window
// (tst_BadInputWindow.cpp).
//
// BMP and GIF files are written by the small encoders below, independent of the program's own
// readers and writers; the GIF encoder sends every index as a literal code and restarts the
// dictionary before the code size would grow, which any decoder reads. JPEG files come from Qt's
// writer.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <functional>
#include <vector>

namespace BadInput {

enum class Verdict {
    Fails,   // a clear one-line error, no picture
    Loads,   // a picture of the expected size
    Either,  // damaged in a way a reader may forgive: a clear error or a sound picture
};

enum class Kind {
    Bytes,       // a file holding `bytes`
    Directory,   // a folder where a file is expected
    Unreadable,  // a file without read permission
    Missing,     // no file at all
};

struct Case {
    QString name;  // also the file name, with its extension
    QByteArray bytes;
    Verdict verdict = Verdict::Fails;
    int width = 0, height = 0;  // the picture's size when it loads
    bool tooLarge = false;      // refused for its size, before its pixels are allocated
    Kind kind = Kind::Bytes;
};

inline void Put16(QByteArray& b, qsizetype at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
inline void Put32(QByteArray& b, qsizetype at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
inline void Append16(QByteArray& b, uint32_t v) {
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void Append32(QByteArray& b, uint32_t v) {
    Append16(b, v & 0xFFFF);
    Append16(b, v >> 16);
}

// A bottom-up BMP with a 40-byte header. For 1, 4 and 8 bpp `pixel` gives indices and `table`
// is written as the colour table (its entry count stored in the colours-used field); for 24 bpp
// it gives 0xRRGGBB.
inline QByteArray Bmp(int w, int h, int bpp, const std::function<uint32_t(int, int)>& pixel,
                      const std::vector<uint32_t>& table = {}) {
    const int stride = (w * bpp + 31) / 32 * 4;
    const int tableBytes = int(table.size()) * 4;
    const int offset = 14 + 40 + tableBytes;
    QByteArray b;
    b.append("BM");
    Append32(b, uint32_t(offset + stride * h));
    Append32(b, 0);
    Append32(b, uint32_t(offset));
    Append32(b, 40);
    Append32(b, uint32_t(w));
    Append32(b, uint32_t(h));
    Append16(b, 1);
    Append16(b, uint32_t(bpp));
    Append32(b, 0);  // uncompressed
    Append32(b, uint32_t(stride * h));
    Append32(b, 2835);
    Append32(b, 2835);
    Append32(b, uint32_t(table.size()));
    Append32(b, 0);
    for (uint32_t rgb : table) Append32(b, rgb);  // blue, green, red, 0 in memory order
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            if (bpp == 24) {
                row[3 * x] = char(v & 0xFF);
                row[3 * x + 1] = char((v >> 8) & 0xFF);
                row[3 * x + 2] = char((v >> 16) & 0xFF);
            } else {
                const int bit = x * bpp;
                const int shift = 8 - bpp - bit % 8;
                row[bit / 8] = char(uchar(row[bit / 8]) | uchar(v << shift));
            }
        }
        b.append(row);
    }
    return b;
}

// Offsets into a BMP written by Bmp().
enum BmpField {
    kBmpFileSize = 2,
    kBmpDataOffset = 10,
    kBmpHeaderSize = 14,
    kBmpWidth = 18,
    kBmpHeight = 22,
    kBmpPlanes = 26,
    kBmpBitCount = 28,
    kBmpCompression = 30,
    kBmpColorsUsed = 46,
};

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::function<uint8_t(int, int)> index;
};

// The LZW data of one frame at minimum code size `m`: literal codes only, a clear code first and
// again before the dictionary would need a wider code, then the end code; in sub-blocks.
inline QByteArray GifImageData(const GifFrame& f, int m) {
    const int clear = 1 << m, end = clear + 1, width = m + 1;
    const int group = std::max(1, (1 << m) - 3);  // codes that keep the code width at m + 1
    QByteArray packed;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.append(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int sent = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            if (sent % group == 0) put(clear);
            put(f.index(x, y) & ((1 << m) - 1));
            ++sent;
        }
    put(end);
    if (bits) packed.append(char(acc & 0xFF));
    QByteArray out;
    out.append(char(m));
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        out.append(char(block.size())).append(block);
    }
    out.append('\0');
    return out;
}

// A GIF89a with a global colour table of 2^tableBits entries (grey ramp unless given) and the
// frames in order, each after a graphic control block when there is more than one.
inline QByteArray Gif(int screenW, int screenH, const std::vector<GifFrame>& frames,
                      int tableBits = 8, const std::vector<uint32_t>& colours = {}) {
    QByteArray b("GIF89a");
    Append16(b, uint32_t(screenW));
    Append16(b, uint32_t(screenH));
    b.append(char(0xF0 | (tableBits - 1))).append('\0').append('\0');
    const int entries = 1 << tableBits;
    for (int i = 0; i < entries; ++i) {
        const uint32_t c = i < int(colours.size()) ? colours[size_t(i)]
                                                   : uint32_t(i * 255 / (entries - 1)) * 0x010101u;
        b.append(char((c >> 16) & 0xFF)).append(char((c >> 8) & 0xFF)).append(char(c & 0xFF));
    }
    for (const GifFrame& f : frames) {
        if (frames.size() > 1) b.append(QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8));
        b.append(char(0x2C));
        Append16(b, uint32_t(f.left));
        Append16(b, uint32_t(f.top));
        Append16(b, uint32_t(f.width));
        Append16(b, uint32_t(f.height));
        b.append('\0');
        b.append(GifImageData(f, std::max(2, tableBits)));
    }
    b.append(';');
    return b;
}

// Offsets into a GIF written by Gif() with a table of 2^tableBits entries.
constexpr qsizetype kGifScreenWidth = 6, kGifScreenHeight = 8;
constexpr qsizetype GifDescriptor(int tableBits) {
    return 13 + 3 * (qsizetype(1) << tableBits);
}

inline QByteArray Jpeg(const QImage& image, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// The frame header of a baseline JPEG: the offset of its height field (width follows).
inline qsizetype JpegFrameSize(const QByteArray& jpeg) {
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    return sof < 0 ? -1 : sof + 5;
}

// A picture in one of Qt's writable formats ("PNG", "TIFF", "WEBP"); quality 100 makes WebP
// lossless; compression 1 makes TIFF strips LZW-compressed.
inline QByteArray Written(const QImage& image, const char* format, int quality = -1,
                          int compression = 0) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setCompression(compression);
    writer.write(image);
    return bytes;
}

// A PNG chunk's checksum (CRC-32 of its type and data), so that an edited header is still
// read as such and only the edit is wrong.
inline uint32_t Crc32(const char* data, qsizetype n) {
    uint32_t c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < n; ++i) {
        c ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
// The PNG's header size set to w x h, its checksum renewed.
inline QByteArray PngSized(QByteArray png, uint32_t w, uint32_t h) {
    const auto be = [&png](qsizetype at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
    };
    be(16, w);
    be(20, h);
    be(29, Crc32(png.constData() + 12, 17));
    return png;
}

inline QImage Gradient(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 90));
    return img;
}

inline std::vector<Case> Corpus() {
    std::vector<Case> c;
    auto fails = [&c](QString name, QByteArray bytes, bool tooLarge = false) {
        c.push_back({std::move(name), std::move(bytes), Verdict::Fails, 0, 0, tooLarge});
    };
    auto loads = [&c](QString name, QByteArray bytes, int w, int h) {
        c.push_back({std::move(name), std::move(bytes), Verdict::Loads, w, h});
    };
    auto either = [&c](QString name, QByteArray bytes, int w, int h) {
        c.push_back({std::move(name), std::move(bytes), Verdict::Either, w, h});
    };
    auto with = [](QByteArray b, const std::function<void(QByteArray&)>& edit) {
        edit(b);
        return b;
    };

    fails("empty.bmp", {});
    fails("text.jpg", "This is a letter, not a photograph.\nRegards\n");
    fails("zeros.gif", QByteArray(300, '\0'));

    // BMP: a sound 24-bpp file, cut in the file header, the information header and the pixels.
    const QByteArray bmp24 =
        Bmp(13, 7, 24, [](int x, int y) { return uint32_t(x * 19 << 16 | y * 36 << 8 | 77); });
    loads("sound24.bmp", bmp24, 13, 7);
    for (qsizetype cut : {qsizetype(1), qsizetype(2), qsizetype(10), qsizetype(14), qsizetype(30),
                          qsizetype(54), qsizetype(54 + 40), bmp24.size() - 2})
        fails(QStringLiteral("bmp24_cut%1.bmp").arg(cut), bmp24.left(cut));
    // Only the fill byte at the end of the last row is missing: every pixel is there.
    either("bmp24_no_last_fill_byte.bmp", bmp24.left(bmp24.size() - 1), 13, 7);
    const std::vector<uint32_t> grey = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) t[i] = i * 0x010101u;
        return t;
    }();
    const QByteArray bmp8 = Bmp(
        9, 5, 8, [](int x, int y) { return uint32_t(x * 28 + y); }, grey);
    loads("sound8.bmp", bmp8, 9, 5);
    for (qsizetype cut : {qsizetype(54 + 100), qsizetype(54 + 1024 + 3), bmp8.size() - 4})
        fails(QStringLiteral("bmp8_cut%1.bmp").arg(cut), bmp8.left(cut));

    // BMP headers with wrong sizes, offsets and depths.
    fails("bmp_offset_past_end.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpDataOffset, 100000); }));
    fails("bmp_offset_huge.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpDataOffset, 0xFFFFFFF0u); }));
    either("bmp_offset_zero.bmp", with(bmp24, [](QByteArray& b) { Put32(b, kBmpDataOffset, 0); }),
           13, 7);
    either("bmp_filesize_wrong.bmp",
           with(bmp24, [](QByteArray& b) { Put32(b, kBmpFileSize, 0x7FFFFFFF); }), 13, 7);
    fails("bmp_header_size_0.bmp", with(bmp24, [](QByteArray& b) { Put32(b, kBmpHeaderSize, 0); }));
    fails("bmp_header_size_huge.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpHeaderSize, 0x10000); }));
    for (uint32_t depth : {0u, 3u, 7u, 12u, 48u, 64u, 0xFFFFu})
        fails(QStringLiteral("bmp_depth_%1.bmp").arg(depth),
              with(bmp24, [depth](QByteArray& b) { Put16(b, kBmpBitCount, depth); }));
    fails("bmp_depth_32_short.bmp", with(bmp24, [](QByteArray& b) { Put16(b, kBmpBitCount, 32); }));
    fails("bmp_negative_width.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpWidth, uint32_t(-13)); }));
    fails("bmp_height_min.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpHeight, 0x80000000u); }));
    fails("bmp_compression_9.bmp",
          with(bmp24, [](QByteArray& b) { Put32(b, kBmpCompression, 9); }));
    either("bmp_planes_0.bmp", with(bmp24, [](QByteArray& b) { Put16(b, kBmpPlanes, 0); }), 13, 7);
    either("bmp8_colors_used_huge.bmp",
           with(bmp8, [](QByteArray& b) { Put32(b, kBmpColorsUsed, 100000); }), 9, 5);

    // Sizes: 60,000 x 60,000 claimed by headers over a few bytes of data; 0 x 0; 1 x 1.
    const QByteArray bmpTiny = Bmp(1, 1, 24, [](int, int) { return 0x336699u; });
    loads("one24.bmp", bmpTiny, 1, 1);
    loads("one8.bmp",
          Bmp(
              1, 1, 8, [](int, int) { return 200u; }, grey),
          1, 1);
    loads("one1.bmp", Bmp(1, 1, 1, [](int, int) { return 1u; }, {0, 0xFFFFFF}), 1, 1);
    for (int depth : {1, 8, 24}) {
        fails(QStringLiteral("bmp%1_60000.bmp").arg(depth),
              with(Bmp(
                       4, 4, depth, [](int, int) { return 0u; },
                       depth <= 8 ? grey : std::vector<uint32_t>{}),
                   [](QByteArray& b) {
                       Put32(b, kBmpWidth, 60000);
                       Put32(b, kBmpHeight, 60000);
                   }),
              depth == 24);
    }
    fails("bmp_0x0.bmp", with(bmpTiny, [](QByteArray& b) {
              Put32(b, kBmpWidth, 0);
              Put32(b, kBmpHeight, 0);
          }));
    fails("bmp_width_0.bmp", with(bmp24, [](QByteArray& b) { Put32(b, kBmpWidth, 0); }));

    // Palettized BMPs whose pixels point beyond their colour table.
    either("bmp8_index_beyond_table.bmp",
           Bmp(6, 3, 8, [](int x, int) { return x < 3 ? uint32_t(x) : 250u; },
               {0xFF0000, 0x00FF00, 0x0000FF}),
           6, 3);
    either("bmp4_index_beyond_table.bmp",
           Bmp(5, 2, 4, [](int x, int) { return uint32_t(x * 3); }, {0x112233, 0x445566}), 5, 2);
    either("bmp1_one_entry_table.bmp",
           Bmp(9, 2, 1, [](int x, int) { return uint32_t(x & 1); }, {0xABCDEF}), 9, 2);

    // GIF: a sound picture, cut in the signature, screen, colour table, descriptor, data, and
    // just before the trailer.
    const auto pattern = [](int x, int y) { return uint8_t((x * 7 + y * 13) & 0xFF); };
    const QByteArray gif = Gif(10, 6, {{0, 0, 10, 6, pattern}});
    loads("sound.gif", gif, 10, 6);
    const qsizetype desc = GifDescriptor(8);
    for (qsizetype cut : {qsizetype(3), qsizetype(6), qsizetype(10), qsizetype(13 + 100), desc,
                          desc + 5, desc + 12, desc + 30, gif.size() - 4})
        fails(QStringLiteral("gif_cut%1.gif").arg(cut), gif.left(cut));
    either("gif_no_trailer.gif", gif.left(gif.size() - 1), 10, 6);

    // GIF headers: sizes, code sizes, tables.
    loads("one.gif", Gif(1, 1, {{0, 0, 1, 1, pattern}}), 1, 1);
    fails("gif_0x0.gif", with(Gif(1, 1, {{0, 0, 1, 1, pattern}}), [desc](QByteArray& b) {
              Put16(b, kGifScreenWidth, 0);
              Put16(b, kGifScreenHeight, 0);
              Put16(b, desc + 5, 0);
              Put16(b, desc + 7, 0);
          }));
    fails("gif_screen_60000.gif",
          with(gif,
               [](QByteArray& b) {
                   Put16(b, kGifScreenWidth, 60000);
                   Put16(b, kGifScreenHeight, 60000);
               }),
          true);
    fails("gif_frame_60000.gif",
          with(gif,
               [desc](QByteArray& b) {
                   Put16(b, kGifScreenWidth, 60000);
                   Put16(b, kGifScreenHeight, 60000);
                   Put16(b, desc + 5, 60000);
                   Put16(b, desc + 7, 60000);
               }),
          true);
    either("gif_screen_0x0.gif",
           with(gif,
                [](QByteArray& b) {
                    Put16(b, kGifScreenWidth, 0);
                    Put16(b, kGifScreenHeight, 0);
                }),
           10, 6);
    either("gif_frame_past_screen.gif", with(gif, [desc](QByteArray& b) { Put16(b, desc + 1, 7); }),
           17, 6);
    fails("gif_frame_taller_than_data.gif",
          with(gif, [desc](QByteArray& b) { Put16(b, desc + 7, 600); }));
    for (int codeSize : {0, 1, 9, 12, 255})
        fails(QStringLiteral("gif_code_size_%1.gif").arg(codeSize),
              with(gif, [desc, codeSize](QByteArray& b) { b[desc + 10] = char(codeSize); }));
    fails("gif_code_beyond_dictionary.gif", with(gif, [desc](QByteArray& b) {
              // Replace the data after the clear code with 9-bit codes of 511, never defined.
              for (qsizetype i = desc + 13; i < desc + 20; ++i) b[i] = char(0xFF);
          }));
    either(
        "gif_no_colour_table.gif",
        [] {
            QByteArray b("GIF87a");
            Append16(b, 3);
            Append16(b, 2);
            b.append('\0').append('\0').append('\0');
            b.append(char(0x2C));
            Append32(b, 0);
            Append16(b, 3);
            Append16(b, 2);
            b.append('\0');
            b.append(GifImageData({0, 0, 3, 2, [](int x, int) { return uint8_t(x); }}, 2));
            b.append(';');
            return b;
        }(),
        3, 2);
    // An animated GIF: three frames of different colours; the first one counts.
    loads("animated.gif",
          Gif(8, 5,
              {{0, 0, 8, 5, [](int, int) { return uint8_t(1); }},
               {2, 1, 4, 3, [](int, int) { return uint8_t(2); }},
               {0, 0, 8, 5, [](int, int) { return uint8_t(3); }}},
              2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}),
          8, 5);

    // JPEG: a sound picture, cut at several points; frame headers with wrong sizes.
    const QByteArray jpeg = Jpeg(Gradient(32, 24));
    loads("sound.jpg", jpeg, 32, 24);
    for (qsizetype cut : {qsizetype(2), qsizetype(4), qsizetype(20), jpeg.size() / 4,
                          jpeg.size() / 2, jpeg.size() - 2})
        fails(QStringLiteral("jpeg_cut%1.jpg").arg(cut), jpeg.left(cut));
    const qsizetype frame = JpegFrameSize(jpeg);
    loads("one.jpg", Jpeg(Gradient(1, 1)), 1, 1);
    fails("jpeg_0x0.jpg", with(jpeg, [frame](QByteArray& b) {
              b[frame] = b[frame + 1] = b[frame + 2] = b[frame + 3] = '\0';
          }));
    fails("jpeg_60000.jpg",
          with(jpeg,
               [frame](QByteArray& b) {
                   b[frame] = b[frame + 2] = char(0xEA);
                   b[frame + 1] = b[frame + 3] = char(0x60);
               }),
          true);
    fails("jpeg_taller_than_data.jpg",
          with(jpeg, [frame](QByteArray& b) { b[frame] = char(0x10); }));
    fails("jpeg_precision_0.jpg", with(jpeg, [frame](QByteArray& b) { b[frame - 1] = '\0'; }));
    fails("jpeg_components_0.jpg", with(jpeg, [frame](QByteArray& b) { b[frame + 4] = '\0'; }));
    fails("jpeg_header_length_huge.jpg", with(jpeg, [frame](QByteArray& b) {
              b[frame - 3] = char(0xFF);
              b[frame - 2] = char(0xFF);
          }));

    // PNG: a sound picture, cut anywhere (the end chunk too), a checksum that does not match,
    // header sizes over the same pixels.
    const QByteArray png = Written(Gradient(19, 11), "PNG");
    loads("sound.png", png, 19, 11);
    for (qsizetype cut : {qsizetype(4), qsizetype(8), qsizetype(20), qsizetype(33), png.size() / 2,
                          png.size() - 12, png.size() - 1})
        fails(QStringLiteral("png_cut%1.png").arg(cut), png.left(cut));
    fails("png_pixels_checksum.png", with(png, [](QByteArray& b) { b[b.size() - 20] ^= 0x01; }));
    fails("png_header_checksum.png", with(png, [](QByteArray& b) { b[20] ^= 0x01; }));
    fails("png_60000.png", PngSized(png, 60000, 60000), true);
    fails("png_0x0.png", PngSized(png, 0, 0));
    fails("png_taller_than_data.png", PngSized(png, 19, 200));

    // TIFF and WebP, read by Qt's plugins: sound pictures and cuts.
    const QByteArray tiff = Written(Gradient(19, 11), "TIFF");
    loads("sound.tif", tiff, 19, 11);
    for (qsizetype cut : {qsizetype(4), qsizetype(8), qsizetype(20), tiff.size() / 2,
                          tiff.size() - 12, tiff.size() - 1})
        fails(QStringLiteral("tiff_cut%1.tif").arg(cut), tiff.left(cut));
    const QByteArray lzw = Written(Gradient(40, 30), "TIFF", -1, 1);
    loads("sound_lzw.tif", lzw, 40, 30);
    for (qsizetype cut : {lzw.size() / 3, lzw.size() / 2, lzw.size() - 1})
        fails(QStringLiteral("tiff_lzw_cut%1.tif").arg(cut), lzw.left(cut));
    for (const int quality : {75, 100}) {
        const QByteArray webp = Written(Gradient(19, 11), "WEBP", quality);
        loads(QStringLiteral("sound_q%1.webp").arg(quality), webp, 19, 11);
        for (qsizetype cut :
             {qsizetype(4), qsizetype(12), qsizetype(30), webp.size() / 2, webp.size() - 1})
            fails(QStringLiteral("webp_q%1_cut%2.webp").arg(quality).arg(cut), webp.left(cut));
        // WebP holds no checksum: damage inside the picture's data may decode to other colours.
        either(QStringLiteral("webp_q%1_damaged.webp").arg(quality),
               with(webp,
                    [](QByteArray& b) {
                        for (qsizetype i = b.size() / 2; i < b.size() / 2 + 8; ++i)
                            b[i] = char(~b[i]);
                    }),
               19, 11);
    }

    // Not files at all, or not ours to read.
    c.push_back({"folder.bmp", {}, Verdict::Fails, 0, 0, false, Kind::Directory});
    c.push_back({"locked.bmp", bmp24, Verdict::Fails, 0, 0, false, Kind::Unreadable});
    c.push_back({"missing.bmp", {}, Verdict::Fails, 0, 0, false, Kind::Missing});
    return c;
}

// Puts a case in place inside `folder` and returns its path.
inline QString Materialise(const Case& c, const QString& folder) {
    const QString path = QDir(folder).filePath(c.name);
    switch (c.kind) {
        case Kind::Missing:
            break;
        case Kind::Directory:
            QDir(folder).mkdir(c.name);
            break;
        case Kind::Bytes:
        case Kind::Unreadable: {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(c.bytes);
            f.close();
            if (c.kind == Kind::Unreadable) f.setPermissions(QFileDevice::WriteOwner);
            break;
        }
    }
    return path;
}

}  // namespace BadInput
