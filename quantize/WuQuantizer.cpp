#include "quantize/WuQuantizer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "io/LargeMemory.h"
#include "quantize/PaletteFile.h"

namespace {

// The four moments a cut is judged by, kept side by side so that reading a corner of a box
// touches one cache line, not four: at 6 bits the grid is 65^3 cells and the cuts' corner
// reads are what Wu's method spends its time on.
struct Moment {
    int64_t w, r, g, b;

    Moment& operator+=(const Moment& o) {
        w += o.w, r += o.r, g += o.g, b += o.b;
        return *this;
    }
    Moment& operator-=(const Moment& o) {
        w -= o.w, r -= o.r, g -= o.g, b -= o.b;
        return *this;
    }
};

Moment operator+(Moment a, const Moment& b) {
    return a += b;
}
Moment operator-(Moment a, const Moment& b) {
    return a -= b;
}

// Cumulative moments over the grid, indexed 0..side-1 per axis with plane 0 all zero, so that a
// box's moment is an eight-term sum of corners.
struct Moments {
    int32_t side = 0;
    std::vector<Moment, LargeMemory::Allocator<Moment>> m;

    size_t at(int32_t ir, int32_t ig, int32_t ib) const {
        return (size_t(ir) * size_t(side) + size_t(ig)) * size_t(side) + size_t(ib);
    }
};

// A box holds the cells r0 < r <= r1, g0 < g <= g1, b0 < b <= b1.
struct Box {
    int32_t r0, r1, g0, g1, b0, b1;
    int64_t volume() const { return int64_t(r1 - r0) * (g1 - g0) * (b1 - b0); }
};

template <class T>
T Volume(const Box& c, const std::vector<T, LargeMemory::Allocator<T>>& m, const Moments& M) {
    return m[M.at(c.r1, c.g1, c.b1)] - m[M.at(c.r1, c.g1, c.b0)] - m[M.at(c.r1, c.g0, c.b1)] +
           m[M.at(c.r1, c.g0, c.b0)] - m[M.at(c.r0, c.g1, c.b1)] + m[M.at(c.r0, c.g1, c.b0)] +
           m[M.at(c.r0, c.g0, c.b1)] - m[M.at(c.r0, c.g0, c.b0)];
}

enum Axis { kRed, kGreen, kBlue };

// The part of a box's moment that does not depend on where along `axis` it is cut (the terms at
// the box's lower face), and the part at a cut position.
Moment Bottom(const Box& c, Axis axis, const Moments& M) {
    const auto& m = M.m;
    switch (axis) {
        case kRed:
            return m[M.at(c.r0, c.g1, c.b0)] + m[M.at(c.r0, c.g0, c.b1)] -
                   m[M.at(c.r0, c.g1, c.b1)] - m[M.at(c.r0, c.g0, c.b0)];
        case kGreen:
            return m[M.at(c.r1, c.g0, c.b0)] + m[M.at(c.r0, c.g0, c.b1)] -
                   m[M.at(c.r1, c.g0, c.b1)] - m[M.at(c.r0, c.g0, c.b0)];
        case kBlue:
            return m[M.at(c.r1, c.g0, c.b0)] + m[M.at(c.r0, c.g1, c.b0)] -
                   m[M.at(c.r1, c.g1, c.b0)] - m[M.at(c.r0, c.g0, c.b0)];
    }
    return {};
}

Moment Top(const Box& c, Axis axis, int32_t pos, const Moments& M) {
    const auto& m = M.m;
    switch (axis) {
        case kRed:
            return m[M.at(pos, c.g1, c.b1)] + m[M.at(pos, c.g0, c.b0)] - m[M.at(pos, c.g1, c.b0)] -
                   m[M.at(pos, c.g0, c.b1)];
        case kGreen:
            return m[M.at(c.r1, pos, c.b1)] + m[M.at(c.r0, pos, c.b0)] - m[M.at(c.r1, pos, c.b0)] -
                   m[M.at(c.r0, pos, c.b1)];
        case kBlue:
            return m[M.at(c.r1, c.g1, pos)] + m[M.at(c.r0, c.g0, pos)] - m[M.at(c.r1, c.g0, pos)] -
                   m[M.at(c.r0, c.g1, pos)];
    }
    return {};
}

double Norm2(const Moment& m) {
    return double(m.r) * double(m.r) + double(m.g) * double(m.g) + double(m.b) * double(m.b);
}

// The best cut of a box along one axis: the position in [first, last) whose two halves have the
// largest sum of |sum|^2 / count (which is the smallest summed squared error), or -1.
double Maximize(const Box& c, Axis axis, int32_t first, int32_t last, int32_t* cut,
                const Moment& whole, const Moments& M) {
    const Moment base = Bottom(c, axis, M);
    double best = 0;
    *cut = -1;
    for (int32_t i = first; i < last; ++i) {
        const Moment half = base + Top(c, axis, i, M);
        if (half.w == 0) continue;
        const Moment other = whole - half;
        if (other.w == 0) continue;
        const double value = Norm2(half) / double(half.w) + Norm2(other) / double(other.w);
        if (value > best) {
            best = value;
            *cut = i;
        }
    }
    return best;
}

// A box's best cut: along which axis, at which plane, and how much it lowers the summed squared
// error (0 when no cut leaves pixels on both sides).
struct Plan {
    Axis axis = kRed;
    int32_t at = -1;
    double gain = 0;
};

Plan PlanCut(const Box& a, const Moments& M) {
    const Moment whole = Volume(a, M.m, M);
    int32_t cutR, cutG, cutB;
    const double maxR = Maximize(a, kRed, a.r0 + 1, a.r1, &cutR, whole, M);
    const double maxG = Maximize(a, kGreen, a.g0 + 1, a.g1, &cutG, whole, M);
    const double maxB = Maximize(a, kBlue, a.b0 + 1, a.b1, &cutB, whole, M);
    Plan p;
    if (maxR >= maxG && maxR >= maxB) {
        p.axis = kRed, p.at = cutR;
    } else if (maxG >= maxR && maxG >= maxB) {
        p.axis = kGreen, p.at = cutG;
    } else {
        p.axis = kBlue, p.at = cutB;
    }
    if (p.at >= 0 && whole.w > 0)
        p.gain = std::max(maxR, std::max(maxG, maxB)) - Norm2(whole) / double(whole.w);
    return p;
}

// Splits `a` in two (a keeps the lower part, b gets the upper) as planned.
void Cut(Box& a, Box& b, const Plan& p) {
    b = a;
    switch (p.axis) {
        case kRed:
            b.r0 = a.r1 = p.at;
            break;
        case kGreen:
            b.g0 = a.g1 = p.at;
            break;
        case kBlue:
            b.b0 = a.b1 = p.at;
            break;
    }
}

}  // namespace

Result<WuResult> WuQuantize(const ColorHistogram& histogram, int32_t colors, int32_t bits) {
    if (colors < 1 || colors > 65535)
        return Status(ErrorCode::InvalidArgument, "wu: colours must be 1..65535");
    if (bits < 1 || bits > histogram.bits)
        return Status(ErrorCode::InvalidArgument, "wu: grid finer than the histogram");
    if (histogram.size() == 0) return Status(ErrorCode::InvalidArgument, "wu: empty histogram");

    WuResult out;
    try {
        Moments M;
        M.side = (1 << bits) + 1;
        const size_t n = size_t(M.side) * size_t(M.side) * size_t(M.side);
        M.m.assign(n, Moment{0, 0, 0, 0});
        const int32_t shift = histogram.bits - bits;
        std::vector<size_t> cellOf(histogram.size());
        for (size_t i = 0; i < histogram.size(); ++i) {
            const size_t k =
                M.at((histogram.cellR(i) >> shift) + 1, (histogram.cellG(i) >> shift) + 1,
                     (histogram.cellB(i) >> shift) + 1);
            cellOf[i] = k;
            const int64_t cnt = int64_t(histogram.counts[i]);
            const int64_t sr = int64_t(histogram.sumR[i]), sg = int64_t(histogram.sumG[i]),
                          sb = int64_t(histogram.sumB[i]);
            M.m[k] += Moment{cnt, sr, sg, sb};
        }
        // Cumulative sums along each axis in turn.
        for (int32_t r = 1; r < M.side; ++r)
            for (int32_t g = 1; g < M.side; ++g)
                for (int32_t b = 1; b < M.side; ++b) {
                    const size_t k = M.at(r, g, b);
                    const size_t kb = M.at(r, g, b - 1);
                    M.m[k] += M.m[kb];
                }
        for (int32_t r = 1; r < M.side; ++r)
            for (int32_t g = 1; g < M.side; ++g)
                for (int32_t b = 1; b < M.side; ++b) {
                    const size_t k = M.at(r, g, b);
                    const size_t kg = M.at(r, g - 1, b);
                    M.m[k] += M.m[kg];
                }
        for (int32_t r = 1; r < M.side; ++r)
            for (int32_t g = 1; g < M.side; ++g)
                for (int32_t b = 1; b < M.side; ++b) {
                    const size_t k = M.at(r, g, b);
                    const size_t kr = M.at(r - 1, g, b);
                    M.m[k] += M.m[kr];
                }

        const int32_t top = M.side - 1;
        std::vector<Box> boxes(static_cast<size_t>(colors));
        // Greedily: the box whose best cut lowers the error most is cut next.
        std::vector<Plan> plans(static_cast<size_t>(colors));
        boxes[0] = {0, top, 0, top, 0, top};
        plans[0] = PlanCut(boxes[0], M);
        int32_t count = 1;
        while (count < colors) {
            int32_t next = 0;
            for (int32_t i = 1; i < count; ++i)
                if (plans[size_t(i)].gain > plans[size_t(next)].gain) next = i;
            if (!(plans[size_t(next)].gain > 0)) break;
            Cut(boxes[size_t(next)], boxes[size_t(count)], plans[size_t(next)]);
            plans[size_t(next)] = PlanCut(boxes[size_t(next)], M);
            plans[size_t(count)] = PlanCut(boxes[size_t(count)], M);
            ++count;
        }

        // Label each grid cell with its box, then each histogram cell with its grid cell's.
        std::vector<uint16_t> tag(n, 0);
        out.centres.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            const Box& c = boxes[size_t(i)];
            for (int32_t r = c.r0 + 1; r <= c.r1; ++r)
                for (int32_t g = c.g0 + 1; g <= c.g1; ++g)
                    for (int32_t b = c.b0 + 1; b <= c.b1; ++b) tag[M.at(r, g, b)] = uint16_t(i);
            const Moment v = Volume(c, M.m, M);
            const double w = double(v.w);
            out.centres[size_t(i)] = {double(v.r) / w, double(v.g) / w, double(v.b) / w};
        }
        out.labels.resize(histogram.size());
        for (size_t i = 0; i < histogram.size(); ++i) out.labels[i] = tag[cellOf[i]];
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the wu quantizer");
    }
    return out;
}

Result<std::vector<RgbQuad>> BuildWuPalette(const PixelView32& picture, int32_t colors,
                                            int32_t threads, const CancelToken& cancel) {
    if (colors < 1 || colors > 256)
        return Status(ErrorCode::InvalidArgument, "Wu's palette: 1 to 256 colours");
    constexpr int32_t kBits = 6;
    Result<ColorHistogram> h = BuildColorHistogram(picture, kBits, threads, cancel);
    if (!h.ok()) return h.status;
    if (h.value.size() <= size_t(colors)) {
        Result<std::vector<RgbQuad>> exact = DistinctColors(picture, colors);
        if (exact.ok() || exact.status.code() != ErrorCode::TooLarge) return exact;
    }
    Result<WuResult> wu = WuQuantize(h.value, colors, kBits);
    if (!wu.ok()) return wu.status;
    auto channel = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    std::vector<RgbQuad> palette;
    for (const std::array<double, 3>& c : wu.value.centres) {
        const RgbQuad e{channel(c[2]), channel(c[1]), channel(c[0]), 0};
        if (std::none_of(palette.begin(), palette.end(),
                         [&](const RgbQuad& o) { return o.r == e.r && o.g == e.g && o.b == e.b; }))
            palette.push_back(e);
    }
    return palette;
}
