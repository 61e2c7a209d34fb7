#include "dither/BlueNoise.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/RowBands.h"

namespace BlueNoise {

namespace {

#include "dither/BlueNoiseTable.inc"

static_assert(sizeof(kTable) / sizeof(kTable[0]) == size_t(kSize) * kSize);

// The offsets' full swing as a multiple of the palette's spacing per channel. Measured with
// bench/dither_quality.cpp on six photos at 256 and 64 colours: 1.0 keeps the blurred CIEDE2000
// below an 8 x 8 Bayer dither of the same swing (0.959 against 0.973 at 256 colours) and the GIF
// 9 to 13 % below Floyd-Steinberg's; 1.25 gains 0.015 more but its GIF nears diffusion's.
constexpr double kAmplitudePerSpacing = 1.0;

struct KernelTap {
    int32_t dx, dy, weight;
};

// A Gaussian of sigma 1.5 on the torus, in 1/65536, without the taps that round to zero.
std::vector<KernelTap> Kernel(int32_t size) {
    std::vector<KernelTap> taps;
    const int32_t reach = std::min(size / 2, 9);
    for (int32_t dy = -reach; dy < reach || (dy == reach && reach < size / 2); ++dy)
        for (int32_t dx = -reach; dx < reach || (dx == reach && reach < size / 2); ++dx) {
            const int32_t weight =
                int32_t(std::lround(65536.0 * std::exp(-(dx * dx + dy * dy) / 4.5)));
            if (weight > 0) taps.push_back({dx, dy, weight});
        }
    return taps;
}

class Torus {
  public:
    explicit Torus(int32_t size)
        : size_(size),
          mask_(size - 1),
          taps_(Kernel(size)),
          energy_(size_t(size) * size, 0),
          on_(size_t(size) * size, 0) {}

    int32_t count() const { return size_ * size_; }
    bool on(int32_t p) const { return on_[size_t(p)] != 0; }

    void Set(int32_t p, bool value) {
        on_[size_t(p)] = value;
        const int32_t px = p & mask_, py = p / size_, sign = value ? 1 : -1;
        for (const KernelTap& t : taps_)
            energy_[size_t(((py + t.dy) & mask_) * size_ + ((px + t.dx) & mask_))] +=
                sign * t.weight;
    }

    // The set point with the most energy around it (the tightest cluster).
    int32_t TightestCluster() const {
        int32_t best = -1;
        for (int32_t p = 0; p < count(); ++p)
            if (on_[size_t(p)] && (best < 0 || energy_[size_t(p)] > energy_[size_t(best)]))
                best = p;
        return best;
    }

    // The unset point with the least energy around it (the largest void).
    int32_t LargestVoid() const {
        int32_t best = -1;
        for (int32_t p = 0; p < count(); ++p)
            if (!on_[size_t(p)] && (best < 0 || energy_[size_t(p)] < energy_[size_t(best)]))
                best = p;
        return best;
    }

  private:
    int32_t size_, mask_;
    std::vector<KernelTap> taps_;
    std::vector<int64_t> energy_;
    std::vector<uint8_t> on_;
};

}  // namespace

std::span<const uint16_t> Matrix() {
    return {kTable, size_t(kSize) * kSize};
}

std::vector<uint16_t> Generate(int32_t size) {
    if (size < 4 || size > 256 || (size & (size - 1)) != 0) return {};
    Torus start(size);
    const int32_t n = start.count();
    const int32_t ones = n / 10;

    // A fixed pseudo-random start of one point in ten.
    uint32_t state = 0x2545F491u;
    for (int32_t placed = 0; placed < ones;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int32_t p = int32_t(state % uint32_t(n));
        if (!start.on(p)) {
            start.Set(p, true);
            ++placed;
        }
    }
    // Spread it: move the tightest cluster's point into the largest void until that is where it
    // came from. Each move lowers the pattern's energy, so this ends; the bound is a guard.
    for (int32_t moves = 0; moves < n; ++moves) {
        const int32_t cluster = start.TightestCluster();
        start.Set(cluster, false);
        const int32_t gap = start.LargestVoid();
        start.Set(gap, true);
        if (gap == cluster) break;
    }

    std::vector<uint16_t> rank(size_t(n), 0);
    // Below the start's count: take its points away, tightest cluster first, last rank first.
    Torus down = start;
    for (int32_t r = ones - 1; r >= 0; --r) {
        const int32_t p = down.TightestCluster();
        down.Set(p, false);
        rank[size_t(p)] = uint16_t(r);
    }
    // Above it: fill the largest void each time. (Past half the points this is also the tightest
    // cluster of the unset points, as their energy is the kernel's total less the set points'.)
    Torus up = start;
    for (int32_t r = ones; r < n; ++r) {
        const int32_t p = up.LargestVoid();
        up.Set(p, true);
        rank[size_t(p)] = uint16_t(r);
    }
    return rank;
}

double PaletteSpacing(std::span<const RgbQuad> palette) {
    std::vector<RgbQuad> distinct;
    for (const RgbQuad& e : palette) {
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const RgbQuad& d) {
            return d.r == e.r && d.g == e.g && d.b == e.b;
        });
        if (!seen) distinct.push_back(e);
    }
    if (distinct.size() < 2) return 0.0;
    double sum = 0.0;
    for (const RgbQuad& e : distinct) {
        int32_t nearest = INT32_MAX;
        for (const RgbQuad& o : distinct) {
            const int32_t dr = e.r - o.r, dg = e.g - o.g, db = e.b - o.b;
            const int32_t d = dr * dr + dg * dg + db * db;
            if (d > 0) nearest = std::min(nearest, d);
        }
        sum += std::sqrt(double(nearest));
    }
    return sum / double(distinct.size());
}

int32_t Amplitude16(std::span<const RgbQuad> palette) {
    // The offset moves all three channels together, so a spacing d along the grey axis is a step
    // of d / sqrt(3) on each channel.
    const double a = kAmplitudePerSpacing * PaletteSpacing(palette) / std::sqrt(3.0) * 16.0;
    return int32_t(std::clamp<long>(std::lround(a), 0, 255 * 2 * 16));
}

}  // namespace BlueNoise

namespace {

// Green and blue read the matrix shifted by these many rows and columns: three offsets that are
// each blue noise but differ at every pixel let the dither reach entries off the grey diagonal
// (measured: lower blurred CIEDE2000 and higher PSNR than one offset on all three channels).
constexpr int32_t kShiftG = 21, kShiftB = 43;

template <bool Preserve>
void DitherRows(const PixelView32& src, const PixelView8& dst, const NearestColorMap& map,
                const int16_t* offsets, int32_t first, int32_t end) {
    constexpr int32_t kMask = BlueNoise::kSize - 1;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = src.row(y)[0];
        uint8_t* d = dst.row(y);
        const int16_t* o = offsets + (y & kMask) * BlueNoise::kSize;
        const int16_t* og = offsets + ((y + kShiftG) & kMask) * BlueNoise::kSize;
        const int16_t* ob = offsets + ((y + kShiftB) & kMask) * BlueNoise::kSize;
        uint32_t last = 0xFFFFFFFF;
        uint8_t lastIndex = 0;
        for (int32_t x = 0; x < src.width; ++x, s += 4) {
            if constexpr (Preserve) {
                if (map.IsEntry(s[2], s[1], s[0])) {
                    d[x] = map.Nearest(s[2], s[1], s[0]);
                    continue;
                }
            }
            const int32_t t = o[x & kMask];
            const int32_t tg = og[(x + kShiftG) & kMask];
            const int32_t tb = ob[(x + kShiftB) & kMask];
            const uint32_t r = uint32_t(std::clamp(s[2] + t, 0, 255));
            const uint32_t g = uint32_t(std::clamp(s[1] + tg, 0, 255));
            const uint32_t b = uint32_t(std::clamp(s[0] + tb, 0, 255));
            const uint32_t rgb = r | g << 8 | b << 16;
            if (rgb != last) {
                last = rgb;
                lastIndex = map.Nearest(uint8_t(r), uint8_t(g), uint8_t(b));
            }
            d[x] = lastIndex;
        }
    }
}

}  // namespace

Status BlueNoiseDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map,
                       bool preserveExact) {
    return BlueNoiseDither(src, dst, palette, map, preserveExact, BlueNoise::Amplitude16(palette));
}

Status BlueNoiseDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map,
                       bool preserveExact, int32_t amplitude16) {
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (amplitude16 < 0 || amplitude16 > 255 * 2 * 16)
        return Status(ErrorCode::InvalidArgument, "dither amplitude out of range");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();

    // Each rank's offset in whole levels: amplitude x ((rank + 1/2) / N - 1/2), rounded.
    constexpr int32_t n = BlueNoise::kSize * BlueNoise::kSize;
    const std::span<const uint16_t> matrix = BlueNoise::Matrix();
    int16_t offsets[n];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t num = amplitude16 * (2 * int32_t(matrix[size_t(i)]) + 1 - n);
        offsets[i] = int16_t((num + 16 * n) >> 17);  // / (2 N x 16), halves up
    }
    static_assert(2 * n * 16 == 1 << 17);

    const size_t bytes = size_t(src.width) * size_t(src.height) * 5;
    RowBands::Run(src.height, bytes, [&](int32_t first, int32_t end) {
        if (preserveExact)
            DitherRows<true>(src, dst, map, offsets, first, end);
        else
            DitherRows<false>(src, dst, map, offsets, first, end);
    });
    return Status::Ok();
}
