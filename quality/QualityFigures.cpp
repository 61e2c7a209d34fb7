/*
 * Scores a palettized picture against its 32-bpp source by accumulating squared channel errors and
 * colour differences row by row. MeasureQuality checks the arguments, copies the palette into a
 * 256-entry table with matching Lab values, and runs MeasureBand on the upper and lower rows, the
 * lower ones on a second thread when it can. The bands share only the Job, which they read; each
 * returns its own BandSums, and these are combined after the join.
 */
#include "quality/QualityFigures.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "quality/Ciede2000.h"

int32_t DeltaESampleStep(int32_t width, int32_t height) {
    // Starting at 1 and adding 2 keeps the step odd. The divisions round up because column 0 and
    // row 0 are on the lattice: 1000 x 1000 pixels are too many at step 1, while step 3 gives 334
    // x 334 = 111,556 samples, so 3 is returned.
    int64_t step = 1;
    while (((width + step - 1) / step) * ((height + step - 1) / step) > kDeltaESamples) step += 2;
    return int32_t(step);
}

namespace {

struct BandSums {
    uint64_t squared = 0;
    double deltaE = 0.0;
    int64_t samples = 0;
    bool badIndex = false;
};

// Borrowed pointers into the caller's arguments and MeasureQuality's locals, so a thread using a
// Job must be joined before that function returns.
struct Job {
    const PixelView32* source;
    const PixelView8* indices;
    const RgbQuad* palette;
    const LabColor* paletteLab;
    const SrgbToLab* toLab;
    int32_t entries;
    int32_t step;
};

BandSums MeasureBand(const Job& job, int32_t first, int32_t end) {
    BandSums sums;
    const int32_t w = job.source->width;
    uint32_t badIndex = 0;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = job.source->row(y)[0];
        const uint8_t* d = job.indices->row(y);
        uint64_t rowSquared = 0;  // at most 3 x 255^2 x 2^31, well within 64 bits
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t i = d[x];
            // A bad index is only noted here, without leaving the loop; the caller rejects the
            // whole measurement afterwards.
            badIndex |= uint32_t(i >= job.entries);
            const RgbQuad& e = job.palette[i];
            const int32_t db = int32_t(s[4 * x]) - e.b;
            const int32_t dg = int32_t(s[4 * x + 1]) - e.g;
            const int32_t dr = int32_t(s[4 * x + 2]) - e.r;
            rowSquared += uint64_t(dr * dr + dg * dg + db * db);
        }
        sums.squared += rowSquared;
        // y counts from the top of the picture, not of the band, so the lattice does not shift
        // with the split.
        if (y % job.step != 0) continue;
        // A run of the same source colour on the same entry has the same difference.
        uint32_t lastKey = 0xFFFFFFFF;
        double lastDelta = 0.0;
        for (int32_t x = 0; x < w; x += job.step) {
            const uint8_t i = d[x];
            const uint8_t* p = s + 4 * size_t(x);
            const uint32_t key =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(i) << 24;
            if (key != lastKey) {
                lastKey = key;
                lastDelta = DeltaE00((*job.toLab)(p[2], p[1], p[0]), job.paletteLab[i]);
            }
            sums.deltaE += lastDelta;
            ++sums.samples;
        }
    }
    sums.badIndex = badIndex != 0;
    return sums;
}

}  // namespace

Result<QualityFigures> MeasureQuality(const PixelView32& source, const PixelView8& indices,
                                      std::span<const RgbQuad> palette, int32_t threads) {
    if (source.width != indices.width || source.height != indices.height)
        return Status(ErrorCode::InvalidArgument, "source and result differ in size");
    if (source.width <= 0 || source.height <= 0 || source.empty() || indices.empty())
        return Status(ErrorCode::InvalidArgument, "picture is empty");
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "palette must have 1 to 256 entries");
    if (threads < 1) return Status(ErrorCode::InvalidArgument, "thread count must be at least 1");

    const SrgbToLab toLab;
    // Indices beyond the palette read a zeroed entry (and fail the call) rather than memory.
    RgbQuad table[256] = {};
    LabColor tableLab[256];
    for (size_t i = 0; i < palette.size(); ++i) {
        table[i] = palette[i];
        tableLab[i] = toLab(palette[i].r, palette[i].g, palette[i].b);
    }
    const int32_t h = source.height;
    const Job job{&source,
                  &indices,
                  table,
                  tableLab,
                  &toLab,
                  int32_t(palette.size()),
                  DeltaESampleStep(source.width, h)};

    // Always the same two bands, whatever the thread count, so the sums are the same.
    const int32_t split = h / 2;
    // With 5 rows the upper band is rows 0 and 1 and the lower is rows 2 to 4. A single row gives
    // split 0: the upper band is empty and no thread is started.
    BandSums lower;
    bool ranLower = false;
    std::thread second;
    if (threads >= 2 && split > 0) {
        try {
            second = std::thread([&] { lower = MeasureBand(job, split, h); });
            ranLower = true;
        } catch (...) {
            // A thread that cannot be started is no error: the lower band then runs on this thread
            // after the upper one.
            ranLower = false;
        }
    }
    const BandSums upper = MeasureBand(job, 0, split);
    // The second thread writes lower, so it may be read only after the join.
    if (ranLower)
        second.join();
    else
        lower = MeasureBand(job, split, h);

    if (upper.badIndex || lower.badIndex)
        return Status(ErrorCode::InvalidArgument, "an index is beyond the palette");
    QualityFigures f;
    const uint64_t squared = upper.squared + lower.squared;
    // An error of 1 in every channel gives an MSE of 1 and a PSNR of about 48.13 dB. Identical
    // pictures give 0, which is handled apart to avoid dividing by it.
    const double mse = double(squared) / (3.0 * double(source.width) * double(h));
    f.psnr = squared == 0 ? std::numeric_limits<double>::infinity()
                          : 10.0 * std::log10(255.0 * 255.0 / mse);
    f.deltaESamples = upper.samples + lower.samples;
    // The divisor is at least 1, as pixel (0, 0) is on every lattice.
    f.meanDeltaE00 = (upper.deltaE + lower.deltaE) / double(f.deltaESamples);
    return f;
}
