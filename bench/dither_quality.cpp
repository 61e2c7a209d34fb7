// Exact mapping, error diffusion and blue-noise dithering on real photos: speed and quality side
// by side with the alternatives they replace or are chosen over.
//
//   bench_dither_quality [--speed] PHOTO.bmp... [--big PHOTO24MP.bmp]
// (--speed: the timings only)
//
// For each photo (24-bit BMP), a 256- and a 64-colour refined palette, then:
//  - speed: ns/pixel of the exact map on one thread against a search of every entry (the brute
//    force), of Floyd-Steinberg in both scan orders, and of the blue-noise dither on one thread;
//  - quality of each method: PSNR, blurred CIEDE2000 (both pictures blurred by a Gaussian of
//    sigma 1, rounded to 8 bits, then the mean CIEDE2000: what the eye sees at a distance) and
//    the size of the GIF (giflib, the whole 256-entry table);
//    methods: plain nearest, Floyd-Steinberg left-to-right and serpentine (strength 1, the
//    carried error unlimited), serpentine with the carried error limited to several multiples
//    of the palette's spacing, both on the palette adapted to diffusion, blue noise and 8x8
//    Bayer at several amplitudes (multiples of the palette's spacing per channel).
// With --big: the figures and the exact map at 24 megapixels, on two threads.

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dither/BlueNoise.h"
#include "dither/DiffusionPalette.h"
#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "imaging/BmpReader.h"
#include "quality/Ciede2000.h"
#include "quality/QualityFigures.h"
#include "quantize/RefinedPalette.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time as fractional milliseconds; the clock is steady, so a change of the system time
// cannot distort or negate it.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Owns the decoded bitmap; view() only borrows its bytes, so a view must not outlive the Photo.
// bmp is null when decoding fails, and view() and pixels() both dereference it, so callers test it
// first.
struct Photo {
    std::string name;
    std::unique_ptr<Bitmap> bmp;
    // PixelView32 is filled with a mutable pointer, hence the const_cast: a const Photo still
    // hands out a view that could be written through.
    PixelView32 view() const {
        return {const_cast<uint8_t*>(bmp->bits()), bmp->stride(), bmp->width(), bmp->height()};
    }
    // Widened before the multiplication, so the product is formed in 64 bits.
    int64_t pixels() const { return int64_t(bmp->width()) * bmp->height(); }
};

// One palette index per pixel, rows packed with no padding: the stride equals w, which is why
// other code here addresses pixel (x, y) directly as v[y * w + x]. view() points into v and is
// valid only while this object lives.
struct Indices {
    int32_t w, h;
    std::vector<uint8_t> v;
    Indices(int32_t width, int32_t height) : w(width), h(height), v(size_t(width) * height) {}
    PixelView8 view() { return {v.data(), w, w, h}; }
};

// Squared RGB distance to every entry. The strict comparison keeps the lowest index on a tie, and
// an empty palette gives 0. The largest distance, 3 * 255 * 255 = 195075, fits easily in int32_t;
// the returned byte limits the palette to 256 entries.
uint8_t BruteNearest(const std::vector<RgbQuad>& pal, uint8_t r, uint8_t g, uint8_t b) {
    int32_t best = INT32_MAX, index = 0;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int32_t dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) best = d, index = int32_t(i);
    }
    return uint8_t(index);
}

// The refined palette, as `--palette refined` makes it.
std::vector<RgbQuad> MakePalette(const Photo& p, int32_t colors) {
    RefinedOptions options;
    options.colors = colors;
    options.threads = 2;
    Result<std::vector<RgbQuad>> pal = BuildRefinedPalette(p.view(), options);
    // There is nothing to measure without a palette, so a failure ends the whole run.
    if (!pal.ok()) std::abort();
    return pal.value;
}

// Gaussian blur, sigma 1, radius 3, edges repeated; RGB planes as floats.
std::vector<float> Blur(const std::vector<float>& in, int32_t w, int32_t h) {
    // The weights are exp(-i * i / 2): about 1, 0.607, 0.135 and 0.011 from the centre outwards.
    // Their sum is about 2.506, so after division the centre weighs about 0.399 and a flat area
    // keeps its value.
    float k[7];
    float total = 0;
    for (int i = -3; i <= 3; ++i) total += k[i + 3] = std::exp(-0.5f * float(i * i));
    for (float& v : k) v /= total;
    std::vector<float> tmp(in.size()), out(in.size());
    // The Gaussian is separable, so a horizontal pass into tmp and then a vertical one cost 7 + 7
    // samples per value instead of 49. Each pass needs its own output buffer, since writing in
    // place would feed blurred values back into later sums.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int i = -3; i <= 3; ++i)
                    s += k[i + 3] * in[(size_t(y) * w + std::clamp(x + i, 0, w - 1)) * 3 + c];
                tmp[(size_t(y) * w + x) * 3 + c] = s;
            }
    // The vertical pass reads tmp, not in. Clamping the row repeats the edge: at y = 0 the offsets
    // -3 to 0 all read row 0.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int i = -3; i <= 3; ++i)
                    s += k[i + 3] * tmp[(size_t(std::clamp(y + i, 0, h - 1)) * w + x) * 3 + c];
                out[(size_t(y) * w + x) * 3 + c] = s;
            }
    return out;
}

// Despite the name, the result is interleaved, three floats per pixel in the order R, G, B, as
// Blur expects. The index 2 - c reverses the B, G, R byte order of the bitmap.
std::vector<float> Planes(const Photo& p) {
    std::vector<float> v(size_t(p.pixels()) * 3);
    const PixelView32 s = p.view();
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c) v[(size_t(y) * s.width + x) * 3 + c] = s.row(y)[x][2 - c];
    return v;
}

// Turns the indices back into colours through pal, blurs them, and averages the colour difference
// against the source. srcBlurred must come from Blur(Planes(...)) of a picture of the same size;
// the caller passes it in so that it is computed once per photo and not once per method.
double BlurredDeltaE(const std::vector<float>& srcBlurred, Indices& ix,
                     const std::vector<RgbQuad>& pal) {
    std::vector<float> out(size_t(ix.w) * ix.h * 3);
    for (size_t i = 0; i < ix.v.size(); ++i) {
        const RgbQuad& e = pal[ix.v[i]];
        out[i * 3] = e.r, out[i * 3 + 1] = e.g, out[i * 3 + 2] = e.b;
    }
    const std::vector<float> ob = Blur(out, ix.w, ix.h);
    const SrgbToLab lab;
    // Rounds to the nearest byte. The bounds are long because lround returns long and std::clamp
    // needs one common type.
    auto q = [](float v) { return uint8_t(std::clamp(std::lround(v), 0l, 255l)); };
    double sum = 0;
    for (size_t i = 0; i < ix.v.size(); ++i)
        sum +=
            DeltaE00(lab(q(srcBlurred[i * 3]), q(srcBlurred[i * 3 + 1]), q(srcBlurred[i * 3 + 2])),
                     lab(q(ob[i * 3]), q(ob[i * 3 + 1]), q(ob[i * 3 + 2])));
    return sum / double(ix.v.size());
}

// Write callback for giflib: it discards the data and adds the length to the counter in UserData.
// It must return n, because giflib takes any other count as a failed write.
int GifCount(GifFileType* f, const GifByteType* data, int n) {
    *static_cast<size_t*>(f->UserData) += size_t(n);
    (void)data;
    return n;
}

// Encodes the picture without storing it and returns the length. &bytes travels as UserData to
// GifCount, so the counter has to live until the file is closed.
size_t GifSize(Indices& ix, const std::vector<RgbQuad>& pal) {
    size_t bytes = 0;
    int err = 0;
    GifFileType* f = EGifOpen(&bytes, GifCount, &err);
    // Entries beyond the palette stay black. Writing 256 entries even for 64 colours gives every
    // file the same table size, so the sizes differ only through the image data.
    GifColorType colors[256] = {};
    for (size_t i = 0; i < pal.size(); ++i) colors[i] = {pal[i].r, pal[i].g, pal[i].b};
    ColorMapObject* cmap = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(f, ix.w, ix.h, 8, 0, cmap);
    EGifPutImageDesc(f, 0, 0, ix.w, ix.h, false, nullptr);
    for (int32_t y = 0; y < ix.h; ++y) EGifPutLine(f, ix.v.data() + size_t(y) * ix.w, ix.w);
    // Closing writes the end of the stream, so bytes is complete only after this call. giflib
    // keeps its own copy of the colour map, which leaves cmap to be freed here.
    EGifCloseFile(f, &err);
    GifFreeMapObject(cmap);
    return bytes;
}

// 8x8 Bayer thresholds, the same offset on the three channels, then the exact map.
void BayerDither(const PixelView32& src, Indices& ix, const NearestColorMap& map,
                 int32_t amplitude16) {
    // Builds the ranks 0 to 63 by interleaving coordinate bits, the lowest bits of x and y giving
    // the highest bits of the rank. Neighbours therefore get distant ranks: the top left 2x2
    // corner is 0, 32 over 48, 16.
    int32_t b[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            for (int bit = 0; bit < 3; ++bit) {
                const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                v |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
            }
            b[y][x] = v;
        }
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const uint8_t* s = src.row(y)[x];
            // 2 * rank + 1 - 64 runs over the odd numbers from -63 to 63, so the offsets are
            // centred on zero. The shift divides by 2048 and the added 1024 rounds to nearest.
            // With amplitude16 = 320, rank 63 gives (20160 + 1024) >> 11 = 10 and rank 0 gives
            // (-20160 + 1024) >> 11 = -10.
            const int32_t t = (amplitude16 * (2 * b[y & 7][x & 7] + 1 - 64) + 16 * 64) >> 11;
            // Clamped before narrowing, so 250 + 10 becomes 255 and does not wrap to 4.
            auto c = [t](uint8_t v) { return uint8_t(std::clamp(int32_t(v) + t, 0, 255)); };
            ix.v[size_t(y) * ix.w + x] = map.Nearest(c(s[2]), c(s[1]), c(s[0]));
        }
}

// Returns the fastest run, as interruptions can only add time. The side effects of f remain after
// the last run, and Big relies on that for its figures.
template <class F>
double BestMs(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        f();
        best = std::min(best, Ms(a, Clock::now()));
    }
    return best;
}

// Sums over the photos for one method; n is the divisor for the means. The zero defaults let
// totals[...] create a row ready for adding.
struct Row {
    double psnr = 0, blurred = 0, gif = 0;
    int n = 0;
};

void Photos(const std::vector<std::string>& paths, bool speedOnly) {
    std::map<std::string, Row> totals;  // method -> sums over photos
    // Methods in the order first measured; the map alone would print them alphabetically.
    std::vector<std::string> order;
    for (int32_t colors : {256, 64}) {
        for (const std::string& path : paths) {
            Photo p{path, BmpReader::DecodeFile(path, true).value.bitmap};
            // An unreadable photo is skipped without touching the totals, and reported once per
            // palette size since it is decoded again for each.
            if (!p.bmp) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                continue;
            }
            const std::vector<RgbQuad> pal = MakePalette(p, colors);
            const auto t0 = Clock::now();
            Result<NearestColorMap> map = NearestColorMap::Build(pal);
            const double buildMs = Ms(t0, Clock::now());
            const PixelView32 src = p.view();
            Indices ix(src.width, src.height);
            const double px = double(p.pixels());

            const double exactMs = BestMs(3, [&] { map.value.MapRows(src, ix.view()); });
            // The brute force on every 8th row (it is slow), scaled to the whole.
            const double bruteMs = BestMs(1,
                                          [&] {
                                              // Rows 0, 8, 16 and so on; the scaling by 8 is exact
                                              // when the height is a multiple of 8. Storing the
                                              // indices keeps the search from being optimised
                                              // away.
                                              for (int32_t y = 0; y < src.height; y += 8)
                                                  for (int32_t x = 0; x < src.width; ++x) {
                                                      const uint8_t* s = src.row(y)[x];
                                                      ix.v[size_t(y) * ix.w + x] =
                                                          BruteNearest(pal, s[2], s[1], s[0]);
                                                  }
                                          }) *
                                   8.0;
            // Element 0 is left to right, element 1 serpentine. Both are timed with the default
            // limit on the carried error, unlike the unlimited runs measured below.
            const double fsMs[2] = {BestMs(3,
                                           [&] {
                                               (void)FloydSteinberg(src, ix.view(), pal, map.value,
                                                                    1.0f, false,
                                                                    DiffusionScan::LeftToRight);
                                           }),
                                    BestMs(3, [&] {
                                        (void)FloydSteinberg(src, ix.view(), pal, map.value, 1.0f,
                                                             false, DiffusionScan::Serpentine);
                                    })};
            // One thread: strips of 64 rows are each too small to be split.
            const double bnMs = BestMs(3, [&] {
                // s and d are copies, so moving their base leaves src and ix alone. The last strip
                // may be shorter: a height of 100 gives strips of 64 and 36 rows.
                for (int32_t y = 0; y < src.height; y += 64) {
                    PixelView32 s = src;
                    PixelView8 d = ix.view();
                    s.base += ptrdiff_t(y) * s.stride;
                    d.base += ptrdiff_t(y) * d.stride;
                    s.height = d.height = std::min(64, src.height - y);
                    (void)BlueNoiseDither(s, d, pal, map.value, false);
                }
            });
            // Milliseconds * 1e6 / pixels is ns per pixel: 24 ms for 24 000 000 pixels is 1 ns.
            std::printf(
                "%-40s %3d colours: build %.2f ms; ns/pixel: exact %.1f, brute force %.1f "
                "(x%.1f), FS left-to-right %.1f, FS serpentine %.1f, blue noise %.1f; spacing "
                "%.1f\n",
                path.c_str(), colors, buildMs, exactMs * 1e6 / px, bruteMs * 1e6 / px,
                bruteMs / exactMs, fsMs[0] * 1e6 / px, fsMs[1] * 1e6 / px, bnMs * 1e6 / px,
                BlueNoise::PaletteSpacing(pal));

            if (speedOnly) continue;
            const std::vector<float> blurredSrc = Blur(Planes(p), src.width, src.height);
            const int32_t a0 = BlueNoise::Amplitude16(pal);
            // Scores whatever ix holds at the moment, so each method must fill ix just before the
            // call, and used must be the palette those indices refer to.
            auto measureWith = [&](const std::string& method, const std::vector<RgbQuad>& used) {
                Result<QualityFigures> q = MeasureQuality(src, ix.view(), used);
                Row& r = totals[std::to_string(colors) + " " + method];
                // n is still 0 only on the first photo for this key, such as "256 nearest", so
                // each key enters order once.
                if (r.n == 0) order.push_back(std::to_string(colors) + " " + method);
                r.psnr += q.value.psnr;
                r.blurred += BlurredDeltaE(blurredSrc, ix, used);
                r.gif += double(GifSize(ix, used));
                ++r.n;
            };
            auto measure = [&](const std::string& method) { measureWith(method, pal); };
            // The timings above left blue-noise indices in ix, so the exact map has to run again
            // before it is measured.
            map.value.MapRows(src, ix.view());
            measure("nearest");
            (void)FloydSteinberg(src, ix.view(), pal, map.value, 1.0f, false,
                                 DiffusionScan::LeftToRight, 1000.0);
            measure("FS left-to-right");
            (void)FloydSteinberg(src, ix.view(), pal, map.value, 1.0f, false,
                                 DiffusionScan::Serpentine, 1000.0);
            measure("FS serpentine");
            // The limit on the carried error, then the palette made for diffusion.
            for (double limit : {0.5, 0.6, 0.7, 0.8, 1.0}) {
                (void)FloydSteinberg(src, ix.view(), pal, map.value, 1.0f, false,
                                     kDefaultDiffusionScan, limit);
                // to_string gives "0.500000"; three characters leave "0.5" as the label.
                measure("FS limit " + std::to_string(limit).substr(0, 3));
            }
            const std::vector<RgbQuad> adapted = AdaptPaletteToDiffusion(src, pal, 1.0f).value;
            // The adapted palette has its own colours, so it needs its own map; the map of pal
            // would choose indices by the wrong colours.
            Result<NearestColorMap> adaptedMap = NearestColorMap::Build(adapted);
            (void)FloydSteinberg(src, ix.view(), adapted, adaptedMap.value, 1.0f, false,
                                 kDefaultDiffusionScan, 1000.0);
            measureWith("FS unlimited, adapted", adapted);
            (void)FloydSteinberg(src, ix.view(), adapted, adaptedMap.value, 1.0f, false);
            // No limit is passed here, so this row shows the diffusion's default one, against the
            // unlimited row before it.
            measureWith("FS (default), adapted", adapted);
            for (double k : {0.5, 0.75, 1.0, 1.25}) {
                // Both ordered methods get the same amplitude, so the blue-noise and Bayer rows
                // with one factor compare directly.
                const int32_t a = int32_t(std::lround(a0 * k));
                (void)BlueNoiseDither(src, ix.view(), pal, map.value, false, a);
                measure("blue noise x" + std::to_string(k).substr(0, 4));
                BayerDither(src, ix, map.value, a);
                measure("Bayer 8x8 x" + std::to_string(k).substr(0, 4));
            }
        }
    }
    std::printf("\nmeans over photos (amplitudes: multiples of the chosen blue-noise amplitude)\n");
    std::printf("%-28s %8s %14s %12s\n", "method", "PSNR dB", "blurred dE00", "GIF bytes");
    // Every key in order has had at least one photo added, so r.n is never 0. With speedOnly the
    // list is empty and only the headings appear.
    for (const std::string& m : order) {
        const Row& r = totals[m];
        std::printf("%-28s %8.2f %14.3f %12.0f\n", m.c_str(), r.psnr / r.n, r.blurred / r.n,
                    r.gif / r.n);
    }
}

// An unreadable file prints nothing and returns.
void Big(const std::string& path) {
    Photo p{path, BmpReader::DecodeFile(path, true).value.bitmap};
    if (!p.bmp) return;
    const std::vector<RgbQuad> pal = MakePalette(p, 256);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    const PixelView32 src = p.view();
    Indices ix(src.width, src.height);
    // The order matters: this leaves the exact map in ix, which both quality timings then read.
    // The dithers overwrite ix, so they come last.
    const double mapMs = BestMs(3, [&] { (void)map.value.Map(src, ix.view()); });
    QualityFigures f;
    // f keeps the figures of the last run; the last argument is the number of threads.
    const double q2 = BestMs(3, [&] { f = MeasureQuality(src, ix.view(), pal, 2).value; });
    const double q1 = BestMs(3, [&] { (void)MeasureQuality(src, ix.view(), pal, 1); });
    const double bn =
        BestMs(3, [&] { (void)BlueNoiseDither(src, ix.view(), pal, map.value, false); });
    const double fs =
        BestMs(1, [&] { (void)FloydSteinberg(src, ix.view(), pal, map.value, 1.0f, false); });
    std::printf(
        "%s: %d x %d, 256 colours\n  exact map (two bands) %.1f ms; quality figures %.1f ms on "
        "two threads (%.2f of the map), %.1f ms on one; PSNR %.2f dB, mean dE00 %.3f over %lld "
        "pixels (step %d)\n  blue noise (two bands) %.1f ms, Floyd-Steinberg (one thread) %.1f "
        "ms\n",
        path.c_str(), src.width, src.height, mapMs, q2, q2 / mapMs, q1, f.psnr, f.meanDeltaE00,
        (long long)f.deltaESamples, DeltaESampleStep(src.width, src.height), bn, fs);
}

}  // namespace

// All arguments are parsed before any work, so --speed counts wherever it stands; it affects
// Photos but not Big. A --big with nothing after it is taken as a photo name, and a repeated --big
// replaces the earlier path.
int main(int argc, char** argv) {
    std::vector<std::string> photos;
    std::string big;
    bool speedOnly = false;
    for (int i = 1; i < argc; ++i) {
        // Wrapped in std::string so that == compares the text and not the pointers.
        if (std::string(argv[i]) == "--speed")
            speedOnly = true;
        else if (std::string(argv[i]) == "--big" && i + 1 < argc)
            big = argv[++i];
        else
            photos.push_back(argv[i]);
    }
    if (!photos.empty()) Photos(photos, speedOnly);
    if (!big.empty()) Big(big);
    return 0;
}
