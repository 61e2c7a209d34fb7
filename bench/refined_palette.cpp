// Builds the refined palette for each BMP given, maps every pixel to its nearest entry (smallest
// squared RGB distance, lowest index on ties, by brute force) and prints the time the palette
// took (median of --runs), the PSNR over RGB and the entries. With --out DIR it also writes the
// mapped picture as DIR/<name>.ppm, for refined_quality.py to measure CIEDE2000 and for
// refined_compare.py to set against the peers.
//
// Usage: bench_refined_palette [--colors K] [--threads T] [--runs R] [--bits B] [--wu B]
//        [--iters N] [--gain G] [--robust N] [--robust-floor F] [--fine N] [--fine-gain G]
//        [--fine-cells N]
//        [--space rgb|oklab]
//        [--out DIR] [--stages] picture.bmp...

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/BmpReader.h"
#include "quantize/ColorHistogram.h"
#include "quantize/KMeans.h"
#include "quantize/RefinedPalette.h"
#include "quantize/WuQuantizer.h"

namespace {

// The view points into the bitmap and owns nothing, so the bitmap has to outlive it; main keeps
// both within one pass of its file loop.
PixelView32 ViewOf(Bitmap& bmp) {
    PixelView32 v;
    v.base = bmp.bits();
    v.stride = bmp.stride();
    v.width = bmp.width();
    v.height = bmp.height();
    return v;
}

// The starting distance of 1 << 30 is above the largest possible one, 3 * 255 * 255 = 195,075, so
// the first entry always replaces it. The strict comparison is what keeps the lowest index on a
// tie.
int32_t Nearest(const std::vector<RgbQuad>& pal, int r, int g, int b) {
    int32_t best = 0;
    int bestD = 1 << 30;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = int32_t(i);
        }
    }
    return best;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The pipeline stage by stage (RGB space): histogram cells, the time of each stage, and the
// k-means error after each iteration relative to Wu's, to see where iterations stop paying.
void TraceStages(const PixelView32& view, const RefinedOptions& options,
                 const RefinedTuning& tuning) {
    // The stages are run again here, apart from BuildRefinedPalette. The histogram status is not
    // tested because main gets here only after the same build, with the same bits and threads, has
    // succeeded.
    const auto t0 = std::chrono::steady_clock::now();
    Result<ColorHistogram> h = BuildColorHistogram(view, tuning.histogramBits, options.threads);
    const auto t1 = std::chrono::steady_clock::now();
    Result<WuResult> wu = WuQuantize(h.value, options.colors, tuning.wuBits);
    const auto t2 = std::chrono::steady_clock::now();
    std::vector<std::array<float, 3>> points(h.value.size());
    std::vector<double> weights(h.value.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // Each cell becomes one point at the mean colour of its pixels, weighted by their count,
        // so n must not be zero. Four pixels with a red sum of 402 give 100.5: the mean keeps its
        // fraction.
        const double n = double(h.value.counts[i]);
        weights[i] = n;
        points[i] = {float(double(h.value.sumR[i]) / n), float(double(h.value.sumG[i]) / n),
                     float(double(h.value.sumB[i]) / n)};
    }
    KMeansOptions km;
    km.maxIterations = tuning.maxIterations;
    km.minGain = tuning.minGain;
    km.threads = options.threads;
    const auto t3 = std::chrono::steady_clock::now();
    // Wu's labels are the starting assignment, so points and weights have to stay in the
    // histogram's cell order.
    Result<KMeansResult> r = RefineKMeans(points, weights, options.colors, wu.value.labels, km);
    const auto t4 = std::chrono::steady_clock::now();
    std::printf(
        "  cells %zu  hist %.2fms  wu %.2fms  points %.2fms  kmeans %.2fms  iters %d\n  mse:",
        h.value.size(), Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4), r.value.iterations);
    // Dividing by three channels per pixel puts the errors on the scale of the mse in main: a
    // total of 6,000,000 over 1,000,000 pixels prints as 2.000.
    const double pixels3 = 3.0 * double(h.value.pixels);
    for (double e : r.value.errors) std::printf(" %.3f", e / pixels3);
    std::printf("\n");
}

// Without a slash, find_last_of gives npos and adding 1 wraps to 0, so the whole path is kept. The
// folder is cut off first, so a dot in its name does no harm; "a.b/c.d.bmp" gives "c.d".
std::string BaseName(const std::string& path) {
    std::string n = path.substr(path.find_last_of('/') + 1);
    const size_t dot = n.find_last_of('.');
    return dot == std::string::npos ? n : n.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
    RefinedOptions options;
    RefinedTuning tuning;
    int runs = 5;
    std::string out;
    bool stages = false;
    // A word that matches no option lands here as a picture path. The whole command line is read
    // before the first picture, so options placed after a file name still apply to it.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following word as the option's value and moves i past it, so the loop does not
        // read that word again as an option or a file.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--colors")
            options.colors = std::atoi(next());
        else if (a == "--threads")
            options.threads = std::atoi(next());
        else if (a == "--runs")
            runs = std::max(1, std::atoi(next()));
        else if (a == "--bits")
            tuning.histogramBits = std::atoi(next());
        else if (a == "--wu")
            tuning.wuBits = std::atoi(next());
        else if (a == "--iters")
            tuning.maxIterations = std::atoi(next());
        else if (a == "--gain")
            tuning.minGain = std::atof(next());
        else if (a == "--robust")
            tuning.robustIterations = std::atoi(next());
        else if (a == "--robust-floor")
            tuning.robustFloor = std::atof(next());
        else if (a == "--fine")
            tuning.fineIterations = std::atoi(next());
        else if (a == "--fine-gain")
            tuning.fineMinGain = std::atof(next());
        else if (a == "--fine-cells")
            tuning.fineMaxCells = std::atoi(next());
        else if (a == "--space")
            tuning.space =
                std::strcmp(next(), "oklab") == 0 ? RefineSpace::Oklab : RefineSpace::Rgb;
        else if (a == "--scale") {
            // This option takes three words. Separate statements fix the order in which next()
            // consumes them.
            tuning.rgbScale[0] = std::atof(next());
            tuning.rgbScale[1] = std::atof(next());
            tuning.rgbScale[2] = std::atof(next());
        } else if (a == "--out")
            out = next();
        else if (a == "--stages")
            stages = true;
        else
            files.push_back(a);
    }
    std::printf("%-28s %9s %9s %8s %7s %8s\n", "picture", "pixels", "palette", "hist", "psnr",
                "entries");
    for (const std::string& path : files) {
        // A picture that cannot be decoded ends the whole run; the rows of earlier pictures are
        // already printed and flushed.
        Result<BmpReader::DecodedBmp> bmp = BmpReader::DecodeFile(path, true);
        if (!bmp.value.bitmap) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), bmp.status.message().c_str());
            return 1;
        }
        const PixelView32 view = ViewOf(*bmp.value.bitmap);
        std::vector<double> times, histTimes;
        std::vector<RgbQuad> palette;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            Result<std::vector<RgbQuad>> p = BuildRefinedPalette(view, options, tuning);
            const auto t1 = std::chrono::steady_clock::now();
            if (!p.ok()) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), p.status.message().c_str());
                return 1;
            }
            // The palette of the last run is the one measured below. The move comes after t1 and
            // so is not timed.
            palette = std::move(p.value);
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            // The histogram is timed by itself after t1, so this build adds nothing to the palette
            // column. Only its status and time are used.
            const auto t2 = std::chrono::steady_clock::now();
            Result<ColorHistogram> h =
                BuildColorHistogram(view, tuning.histogramBits, options.threads);
            const auto t3 = std::chrono::steady_clock::now();
            if (!h.ok()) return 1;
            histTimes.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        }
        // Sorting puts the median at size / 2: index 2 of five runs, and the upper of the two
        // middle values for an even count. The lists cannot be empty because --runs is raised to
        // at least 1.
        std::sort(times.begin(), times.end());
        std::sort(histTimes.begin(), histTimes.end());

        // Brute-force nearest mapping, memoised per colour.
        std::vector<int16_t> memo(size_t(1) << 24, -1);
        double sse = 0;
        std::vector<uint8_t> ppm;
        if (!out.empty()) ppm.reserve(size_t(view.width) * size_t(view.height) * 3);
        for (int32_t y = 0; y < view.height; ++y) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(view.row(y));
            for (int32_t x = 0; x < view.width; ++x, p += 4) {
                // The bytes lie in the order blue, green, red, and the fourth is ignored. Bytes
                // 0x10, 0x20, 0x30 give the key 0x302010; the largest, 0xFFFFFF, is the last slot
                // of memo.
                const uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                // A slot of -1 means the colour has not been looked up yet. The reference lets the
                // search result be stored in place, so Nearest runs once per distinct colour. The
                // memo is made anew for each picture because the palette changes.
                int16_t& m = memo[key];
                if (m < 0) m = int16_t(Nearest(palette, p[2], p[1], p[0]));
                const RgbQuad& e = palette[size_t(m)];
                const int dr = p[2] - e.r, dg = p[1] - e.g, db = p[0] - e.b;
                sse += double(dr * dr + dg * dg + db * db);
                if (!out.empty()) ppm.insert(ppm.end(), {e.r, e.g, e.b});
            }
        }
        const double mse = sse / (3.0 * double(view.width) * double(view.height));
        // An exact mapping has no error and would divide by zero, so it shows 99. Otherwise an mse
        // of 6.5 gives about 40 dB.
        const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
        // The cast applies to the width before the multiplication, so the pixel count is worked
        // out in 64 bits.
        std::printf("%-28s %9lld %8.2fms %6.2fms %7.3f %8zu\n", BaseName(path).c_str(),
                    (long long)view.width * view.height, times[times.size() / 2],
                    histTimes[histTimes.size() / 2], psnr, palette.size());
        if (!out.empty()) {
            const std::string name = out + "/" + BaseName(path) + ".ppm";
            // Binary mode matters because raw samples follow the text header. fopen does not
            // create folders, so a missing output folder ends the run here.
            FILE* f = std::fopen(name.c_str(), "wb");
            if (!f) return 1;
            std::fprintf(f, "P6\n%d %d\n255\n", view.width, view.height);
            std::fwrite(ppm.data(), 1, ppm.size(), f);
            std::fclose(f);
        }
        // The trace runs after all timing for this picture, so it cannot disturb the printed row.
        if (stages) TraceStages(view, options, tuning);
        std::fflush(stdout);
    }
    return 0;
}
