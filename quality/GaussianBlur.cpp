/*
 * Applies a narrow Gaussian as two one-dimensional passes over the plane, and a wide one on a
 * small level of cell sums. The wide route has a fixed order: CellSpan lays out the cells of each
 * axis, LevelBuilder takes the pixel rows from top to bottom and is closed by Finish, FinishLevel
 * makes averages and blurs them, and AddLevelRow reads them back at pixels. FastGaussianBlur runs
 * the whole chain for one plane, but the steps also stand alone, so several builders can fill
 * separate cell rows of one level.
 */
#include "quality/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <utility>

std::vector<float> GaussianTaps(double sigma) {
    // At least one neighbour is kept on each side however small sigma is; sigma 1 gives radius 4
    // and so five taps.
    const int32_t radius = std::max(1, int32_t(std::ceil(4.0 * sigma)));
    std::vector<double> g(size_t(radius) + 1);
    double sum = 0.0;
    for (int32_t d = 0; d <= radius; ++d) {
        g[size_t(d)] = std::exp(-double(d) * double(d) / (2.0 * sigma * sigma));
        // An off-centre tap is stored once but used on both sides, so it counts twice in the sum.
        sum += d == 0 ? g[0] : 2.0 * g[size_t(d)];
    }
    std::vector<float> taps(g.size());
    for (size_t d = 0; d < g.size(); ++d) taps[d] = float(g[d] / sum);
    return taps;
}

GaussianPlan PlanGaussian(double sigma) {
    GaussianPlan plan;
    if (!(sigma >= kLevelRatio * kBaseFactor)) {
        plan.taps = GaussianTaps(sigma);
        return plan;
    }
    // Doubles while the next size still satisfies the ratio: for sigma 25, 4 grows to 8 because 25
    // >= 20, and stops there because 25 < 40. The cap keeps k far from overflow.
    int32_t k = kBaseFactor;
    while (k < (1 << 24) && sigma >= kLevelRatio * 2.0 * k) k *= 2;
    plan.factor = k;
    return plan;
}

// length and factor must be at least 1. Cells are then never shorter than a pixel, so a pixel
// touches two at most. Length 10 with factor 4 gives 3 cells of 3.33 pixels; pixel 3 puts 0.33 of
// itself in cell 0 and the rest in cell 1.
CellSpan::CellSpan(int32_t length, int32_t factor)
    : count(int32_t((int64_t(length) + factor - 1) / factor)),
      size(double(length) / count),
      first(size_t(length)),
      share(size_t(length)) {
    for (int32_t p = 0; p < length; ++p) {
        const int32_t cell = std::min(int32_t(std::floor(p / size)), count - 1);
        first[size_t(p)] = cell;
        share[size_t(p)] = float(std::min(1.0, (cell + 1) * size - p));
    }
    // Rounding could leave this share just under 1, and the remainder would go to a cell past the
    // end and be lost.
    share[size_t(length) - 1] = 1.0f;  // the last pixel ends the last cell
    if (int64_t(count) * factor == length) whole = factor;
}

namespace {

// The cells' sums of one row, kept in registers along the row: a pixel on a cell line sends the
// rest of itself to the next cell.
void SplitIntoCells(const float* row, const CellSpan& span, float* out) {
    // Without split pixels the shares are all 1, so plain sums of k pixels do.
    if (span.whole > 0) {
        const int32_t k = span.whole;
        for (int32_t i = 0; i < span.count; ++i, row += k) {
            float sum = row[0];
            for (int32_t j = 1; j < k; ++j) sum += row[j];
            out[i] = sum;
        }
        return;
    }
    const int32_t* first = span.first.data();
    const float* share = span.share.data();
    float sum = 0.0f, carry = 0.0f;
    int32_t cell = 0;
    for (size_t p = 0; p < span.first.size(); ++p) {
        // The pixel before this one was the last to reach the old cell. What it carried over opens
        // the new cell's sum; pixels lying wholly in one cell carry exactly 0.
        if (first[p] != cell) {
            out[cell] = sum;
            sum = carry;
            carry = 0.0f;
            cell = first[p];
        }
        const float part = share[p] * row[p];
        sum += part;
        carry += row[p] - part;
    }
    out[cell] = sum;
}

}  // namespace

// The spans and the level are held by reference and must outlive the builder.
LevelBuilder::LevelBuilder(const CellSpan& across, const CellSpan& down, int32_t first, int32_t end,
                           FloatPlane& level)
    : across_(across),
      down_(down),
      first_(first),
      end_(end),
      level_(level),
      current_(across.first.size()),
      next_(across.first.size()) {}

// Rows outside first_ .. end_ - 1 are dropped, but the buffers still move on. The swapped-out
// buffer keeps stale values; its empty flag makes AddRow overwrite them, and a row that received
// nothing is zeroed before it is written.
void LevelBuilder::Flush() {
    if (cellRow_ >= first_ && cellRow_ < end_) {
        if (currentEmpty_) std::fill(current_.begin(), current_.end(), 0.0f);
        SplitIntoCells(current_.data(), across_, level_.row(cellRow_));
    }
    current_.swap(next_);
    currentEmpty_ = nextEmpty_;
    nextEmpty_ = true;
    ++cellRow_;
}

// The first call sets the starting cell row, so a builder may begin partway down the plane. It
// must then also be given the pixel row that crosses into its first kept cell row from above, or
// that row's sum comes out short.
void LevelBuilder::AddRow(const float* row, int32_t y) {
    const int32_t j = down_.first[size_t(y)];
    if (cellRow_ < 0) cellRow_ = j;
    while (cellRow_ < j) Flush();
    const float part = down_.share[size_t(y)];
    const size_t n = current_.size();
    float* __restrict a = current_.data();
    float* __restrict b = next_.data();
    // The first row a cell row receives is copied in, the others added.
    if (part == 1.0f) {
        if (currentEmpty_)
            std::copy(row, row + n, a);
        else
            for (size_t x = 0; x < n; ++x) a[x] += row[x];
    } else if (currentEmpty_ || nextEmpty_) {
        // An empty buffer holds stale values, so it is assigned while a started one is added to.
        // Crossing a cell line usually finds the current row started and the next one empty.
        for (size_t x = 0; x < n; ++x) {
            const float v = part * row[x];
            a[x] = currentEmpty_ ? v : a[x] + v;
            b[x] = nextEmpty_ ? row[x] - v : b[x] + (row[x] - v);
        }
        nextEmpty_ = false;
    } else {
        for (size_t x = 0; x < n; ++x) {
            const float v = part * row[x];
            a[x] += v;
            b[x] += row[x] - v;
        }
    }
    currentEmpty_ = false;
}

// The second Flush writes the cell row below, which a split pixel row may already have reached
// when the rows stop early. After the plane's last row there is none below, hence the height test.
void LevelBuilder::Finish() {
    if (cellRow_ < 0) return;
    Flush();
    if (cellRow_ < level_.height) Flush();
}

FloatPlane FinishLevel(FloatPlane level, const CellSpan& across, const CellSpan& down,
                       double sigma) {
    // Cells may have fractional sides, so the divisor is their exact area, not a count of pixels.
    const float area = float(1.0 / (across.size * down.size));
    float* v = level.data();
    for (size_t i = 0; i < level.size(); ++i) v[i] *= area;
    return BlurPlane(std::move(level), LevelTaps(sigma, across.size), LevelTaps(sigma, down.size));
}

std::vector<float> LevelTaps(double sigma, double cellSize) {
    // For sigma 10 and cells of 4 pixels, 100 - 4 leaves 96, or about 2.45 cells: a radius of 10
    // cells instead of 40 pixels. The floor of 0.01 keeps the sigma passed on above zero.
    const double rest = sigma * sigma - cellSize * cellSize / 4.0;
    return GaussianTaps(std::sqrt(std::max(rest, 0.01)) / cellSize);
}

namespace {

// out[x] = taps[0] * centre[x] + the sum over d of taps[d] * (above[d][x] + below[d][x]).
void AddTapsRow(const float* __restrict a, const float* __restrict b, float t, int32_t width,
                float* __restrict out) {
    // a and b may be the same row, since both are only read, but out must overlap neither.
    for (int32_t x = 0; x < width; ++x) out[x] += t * (a[x] + b[x]);
}

}  // namespace

FloatPlane BlurPlane(FloatPlane plane, std::span<const float> tapsX, std::span<const float> tapsY) {
    // Both passes work in place: across, each row from a reflected copy of itself; down, each
    // row from the rows around it, those above already overwritten being read from a ring of
    // their old values (a reflected row above the top or below the bottom is never further than
    // the kernel's radius above the current row).
    const int32_t w = plane.width, h = plane.height;
    const int32_t rx = int32_t(tapsX.size()) - 1, ry = int32_t(tapsY.size()) - 1;
    std::vector<float> line(size_t(w) + 2 * size_t(rx));
    for (int32_t y = 0; y < h; ++y) {
        float* row = plane.row(y);
        std::copy(row, row + w, line.begin() + rx);
        for (int64_t i = 1; i <= rx; ++i) {
            line[size_t(rx - i)] = row[Reflect(-i, w)];
            line[size_t(rx + w - 1 + i)] = row[Reflect(int64_t(w) - 1 + i, w)];
        }
        const float* c = line.data() + rx;
        for (int32_t x = 0; x < w; ++x) row[x] = tapsX[0] * c[x];
        for (int32_t d = 1; d <= rx; ++d) AddTapsRow(c - d, c + d, tapsX[size_t(d)], w, row);
    }
    // With ry = 2 there are 3 slots: row 5 reads old rows 3 and 4 from slots 0 and 1, then saves
    // itself in slot 2.
    const int32_t ringRows = ry + 1;
    std::vector<float> ring(size_t(ringRows) * size_t(w));
    std::vector<float> out(static_cast<size_t>(w));
    auto old = [&](int64_t r, int32_t y) -> const float* {
        const int32_t i = Reflect(r, h);
        return i < y ? ring.data() + size_t(i % ringRows) * size_t(w) : plane.row(i);
    };
    for (int32_t y = 0; y < h; ++y) {
        float* o = out.data();
        const float* c = plane.row(y);
        for (int32_t x = 0; x < w; ++x) o[x] = tapsY[0] * c[x];
        for (int32_t d = 1; d <= ry; ++d)
            AddTapsRow(old(int64_t(y) - d, y), old(int64_t(y) + d, y), tapsY[size_t(d)], w, o);
        float* row = plane.row(y);
        // The old row must reach the ring before the blurred one replaces it, as later rows still
        // need it.
        std::copy(row, row + w, ring.begin() + ptrdiff_t(y % ringRows) * w);
        std::copy(out.begin(), out.end(), row);
    }
    return plane;
}

void AddLevelRow(const FloatPlane& level, double cellWidth, double cellHeight, int32_t y,
                 int32_t x0, int32_t step, int32_t count, float weight, float* out) {
    // Pixel p's centre lies at (p + 0.5) / size - 0.5 in cells; beyond the first and last cell
    // centres the reflected level repeats the edge cell.
    const double v = (double(y) + 0.5) / cellHeight - 0.5;
    // floor, not truncation: near the top v is negative, such as -0.375 for y = 0 and cells of 4,
    // and must give j0 = -1 so that both rows clamp to row 0.
    const int32_t j0 = int32_t(std::floor(v));
    const float ty = float(v - j0);
    const float* a = level.row(std::clamp(j0, 0, level.height - 1));
    const float* b = level.row(std::clamp(j0 + 1, 0, level.height - 1));
    for (int32_t i = 0; i < count; ++i) {
        const double u = (double(x0) + double(i) * step + 0.5) / cellWidth - 0.5;
        const int32_t i0 = int32_t(std::floor(u));
        const float tx = float(u - i0);
        const int32_t c0 = std::clamp(i0, 0, level.width - 1);
        const int32_t c1 = std::clamp(i0 + 1, 0, level.width - 1);
        const float top = a[c0] + tx * (a[c1] - a[c0]);
        const float bottom = b[c0] + tx * (b[c1] - b[c0]);
        // Adding lets several weighted levels build up in one row; the caller sets the starting
        // values.
        out[i] += weight * (top + ty * (bottom - top));
    }
}

FloatPlane FastGaussianBlur(const FloatPlane& plane, double sigma) {
    const GaussianPlan plan = PlanGaussian(sigma);
    if (plan.factor == 1) {
        // BlurPlane overwrites what it is given, so the caller's plane is copied first.
        FloatPlane copy(plane.width, plane.height);
        std::copy(plane.data(), plane.data() + plane.size(), copy.data());
        return BlurPlane(std::move(copy), plan.taps, plan.taps);
    }
    const int32_t w = plane.width, h = plane.height;
    const CellSpan across(w, plan.factor), down(h, plan.factor);
    FloatPlane level(across.count, down.count);
    LevelBuilder builder(across, down, 0, down.count, level);
    for (int32_t y = 0; y < h; ++y) builder.AddRow(plane.row(y), y);
    // The last cell row sits in the builder until now, so this must come before the level is moved
    // on.
    builder.Finish();
    const FloatPlane blurred = FinishLevel(std::move(level), across, down, sigma);
    // Starts zeroed, which AddLevelRow's adding relies on.
    FloatPlane out(w, h);
    for (int32_t y = 0; y < h; ++y)
        AddLevelRow(blurred, across.size, down.size, y, 0, 1, w, 1.0f, out.row(y));
    return out;
}
