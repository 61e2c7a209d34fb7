#pragma once
// Gaussian blurs of planes of floats whose cost does not grow with the Gaussian's width, as the
// perceived difference (quality/PerceivedDifference.h) needs for blurs from a pixel to hundreds
// of pixels wide.
//
// A narrow Gaussian (sigma below kLevelRatio x kBaseFactor pixels) is applied directly: the
// sampled kernel out to 4 sigma (what lies beyond weighs under 1e-4), normalized to sum 1.
// A wide one is applied on a level of the plane: averages over cells that tile the plane
// exactly, ceil(width / k) across and ceil(height / k) down, so about k x k pixels each (k a
// power of two from kBaseFactor up, the largest with sigma >= kLevelRatio x k); a pixel on the
// line between two cells counts in each by the part of it that lies in each. The level is blurred
// directly, along each axis by the Gaussian that together with the cell average and the linear
// interpolation back to pixels has the variance asked for, and each pixel reads the level by
// linear interpolation between the four nearest cell centres. The level's cost falls with k^2
// as the kernel grows. Because the cells end where the plane ends, the level reflected about
// its edges is the cells of the reflected plane, so the edges are handled as exactly as the
// middle. Against the sampled Gaussian applied in full, the error is at most 0.0062 of the
// plane's range on the tests' steps, checkers and noise (tests/quality), where a narrow one cut
// at 4 sigma errs by 1.3e-5.
//
// Edges are reflected about the pixel edge (... c b a | a b c ...), as often as a plane smaller
// than the kernel needs.

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "io/LargeMemory.h"

// A plane of floats, row by row with no padding, zeroed. Large planes are taken in huge pages
// (imaging/LargeMemory): a level of a 24-megapixel picture faulted in 4 KiB at a time costs as
// much as computing it.
class FloatPlane {
  public:
    int32_t width = 0, height = 0;

    FloatPlane() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    FloatPlane(int32_t w, int32_t h)
        : width(w), height(h), values_(std::max<size_t>(1, size()) * sizeof(float)) {
        if (!values_.data()) throw std::bad_alloc();
    }
    size_t size() const { return size_t(width) * size_t(height); }
    float* data() { return reinterpret_cast<float*>(values_.data()); }
    const float* data() const { return reinterpret_cast<const float*>(values_.data()); }
    float* row(int32_t y) { return data() + size_t(y) * size_t(width); }
    const float* row(int32_t y) const { return data() + size_t(y) * size_t(width); }

  private:
    LargeMemory::Buffer values_;
};

inline constexpr int32_t kBaseFactor = 4;
inline constexpr double kLevelRatio = 2.5;

// The index that position i reads in a line of n values reflected about its ends, n >= 1.
inline int32_t Reflect(int64_t i, int32_t n) {
    const int64_t period = 2 * int64_t(n);
    int64_t m = i % period;
    if (m < 0) m += period;
    return int32_t(m < n ? m : period - 1 - m);
}

// Half of the sampled Gaussian of this sigma (> 0), out to ceil(4 sigma) and normalized so that
// the whole kernel sums to 1: taps[0] weighs the centre, taps[d] the offsets -d and +d.
std::vector<float> GaussianTaps(double sigma);

// How a Gaussian of sigma pixels is applied: factor 1 directly with taps; otherwise on a level
// of cells of about factor x factor pixels (taps empty: they depend on the cells' exact size).
struct GaussianPlan {
    int32_t factor = 1;
    std::vector<float> taps;
};
GaussianPlan PlanGaussian(double sigma);

// Cells tiling a line of `length` pixels: count cells of size = length / count pixels,
// count = ceil(length / factor). Pixel p adds share[p] of itself to cell first[p] and the rest
// to the next cell (the last pixel all of itself to the last cell).
struct CellSpan {
    int32_t count = 0;
    double size = 0.0;
    std::vector<int32_t> first;
    std::vector<float> share;
    int32_t whole = 0;  // when every cell is exactly this many pixels, that number
    CellSpan(int32_t length, int32_t factor);
};

// Sums a plane's pixel rows into the cells of a level (across.count x down.count), keeping only
// the level's rows first .. end - 1. Rows come in increasing order; each is added at full width
// to the one or two cell rows it reaches, and a cell row is split into its cells once no later
// row reaches it.
class LevelBuilder {
  public:
    LevelBuilder(const CellSpan& across, const CellSpan& down, int32_t first, int32_t end,
                 FloatPlane& level);
    void AddRow(const float* row, int32_t y);
    void Finish();  // after the last row

  private:
    void Flush();

    const CellSpan& across_;
    const CellSpan& down_;
    int32_t first_, end_;
    FloatPlane& level_;
    int32_t cellRow_ = -1;  // the cell row `current_` holds; `next_` holds the one below
    std::vector<float> current_, next_;
    bool currentEmpty_ = true, nextEmpty_ = true;  // no row added yet
};

// The level's cell sums made averages and blurred so that, read back by AddLevelRow, the plane
// is blurred by the Gaussian of sigma pixels.
FloatPlane FinishLevel(FloatPlane level, const CellSpan& across, const CellSpan& down,
                       double sigma);

// Taps of the level's Gaussian along an axis whose cells are cellSize pixels long, so that
// with the cell average (cellSize^2 / 12) and the linear interpolation back to pixels
// (cellSize^2 / 6 over the phases) the variance is sigma^2.
std::vector<float> LevelTaps(double sigma, double cellSize);

// The plane blurred by separable kernels (half taps as GaussianTaps gives) along x and y, edges
// reflected; the result takes the plane's memory.
FloatPlane BlurPlane(FloatPlane plane, std::span<const float> tapsX, std::span<const float> tapsY);

// Adds weight x the level (cells of cellWidth x cellHeight pixels), read by linear interpolation
// at the pixels (x0 + i * step, y) for i below count, into out[i].
void AddLevelRow(const FloatPlane& level, double cellWidth, double cellHeight, int32_t y,
                 int32_t x0, int32_t step, int32_t count, float weight, float* out);

// The whole blur of a plane by the Gaussian of sigma pixels, as PlanGaussian chooses to apply it.
FloatPlane FastGaussianBlur(const FloatPlane& plane, double sigma);
