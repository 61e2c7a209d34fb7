// Reading PNG files held in memory into 32 bpp: our reader against Qt's image reader with the
// conversion the window's library applies after it (what read PNG before), on the same files,
// written by Qt from a 2560 x 1600 photo-like picture: true colour, true colour with alpha and
// a 256-colour palette. Compare the pairs' times.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "codec/png/PngReader.h"

namespace {

constexpr int kWidth = 2560, kHeight = 1600;

// Smooth gradients with a little noise, as in a photograph.
QImage Photo() {
    QImage img(kWidth, kHeight, QImage::Format_ARGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245 + 12345;
            const int n = int(seed >> 28) - 8;
            row[x] = qRgba(std::clamp(x * 255 / kWidth + n, 0, 255),
                           std::clamp(y * 255 / kHeight + n, 0, 255),
                           std::clamp((x + y) * 255 / (kWidth + kHeight) + n, 0, 255),
                           (x / 64 + y / 64) % 3 == 0 ? 128 : 255);
        }
    }
    return img;
}

enum Kind { kRgb, kRgba, kPalette };

const QByteArray& File(int kind) {
    static std::map<int, QByteArray> files;
    QByteArray& bytes = files[kind];
    if (!bytes.isEmpty()) return bytes;
    const QImage photo = Photo();
    const QImage image = kind == kRgba      ? photo
                         : kind == kPalette ? photo.convertToFormat(QImage::Format_Indexed8)
                                            : photo.convertToFormat(QImage::Format_RGB32);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.write(image);
    return bytes;
}

void Label(benchmark::State& state) {
    static const char* names[] = {"true colour", "with alpha", "palette"};
    state.SetLabel(names[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_Ours(benchmark::State& state) {
    const QByteArray& file = File(int(state.range(0)));
    for (auto _ : state) {
        DecodedPicture r = PngReader::Decode(
            {reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())});
        benchmark::DoNotOptimize(r.value->bits());
    }
    Label(state);
}

void BM_Qt(benchmark::State& state) {
    const QByteArray& file = File(int(state.range(0)));
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = reader.read();
        const QImage rgb = image.hasAlphaChannel()
                               ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                               : image.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(rgb.constBits());
    }
    Label(state);
}

BENCHMARK(BM_Ours)->DenseRange(kRgb, kPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qt)->DenseRange(kRgb, kPalette)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
