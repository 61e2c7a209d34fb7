#include "quality/PerceivedDifference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "quality/Ciede2000.h"
#include "quality/GaussianBlur.h"
#include "quality/QualityFigures.h"

namespace {

// Linear sRGB to CIE XYZ (D65), as quality/Ciede2000 converts.
constexpr double kRgbToXyz[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
// XYZ to the luminance, red-green and blue-yellow planes (CIE 1931 2-degree observer).
constexpr double kXyzToOpponent[3][3] = {{0.2787336, 0.7218031, -0.1065520},
                                         {-0.4487736, 0.2898056, 0.0771569},
                                         {0.0859513, -0.5899859, 0.5011089}};

// Each plane's kernel: Gaussians of the given half width (degrees of visual angle) and weight;
// each plane's weights sum to 1.
struct Component {
    int32_t plane;
    double halfWidth;
    double weight;
};
constexpr Component kComponents[] = {
    {0, 0.05, 1.00327},   {0, 0.225, 0.114416},  {0, 7.0, -0.117686},  {1, 0.0685, 0.616725},
    {1, 0.826, 0.383275}, {2, 0.0920, 0.567885}, {2, 0.6451, 0.432115}};
constexpr double kFwhmPerSigma = 2.3548;

struct Filter {
    int32_t plane;
    float weight;
    GaussianPlan plan;
};

// A table entry: a colour's three plane values, padded to 16 bytes so that one load takes them.
struct alignas(16) PlaneValues {
    float v[4];
};

// What converts one picture's rows to the three opponent planes: the source through three
// tables of 256 (the contribution of each byte value of blue, green and red), or the result's
// indices through the palette's entries.
struct Picture {
    const PixelView32* source = nullptr;
    const PixelView8* indices = nullptr;
    const PlaneValues* table = nullptr;  // source: 3 x 256 (b, g, r); result: 256
};

void ConvertRow(const Picture& pic, int32_t y, int32_t width, float* p0, float* p1, float* p2) {
    if (pic.source) {
        const uint8_t* s = pic.source->row(y)[0];
        const PlaneValues* tb = pic.table;
        const PlaneValues* tg = pic.table + 256;
        const PlaneValues* tr = pic.table + 512;
        for (int32_t x = 0; x < width; ++x) {
            const float* b = tb[s[4 * x]].v;
            const float* g = tg[s[4 * x + 1]].v;
            const float* r = tr[s[4 * x + 2]].v;
            p0[x] = b[0] + g[0] + r[0];
            p1[x] = b[1] + g[1] + r[1];
            p2[x] = b[2] + g[2] + r[2];
        }
    } else {
        const uint8_t* d = pic.indices->row(y);
        for (int32_t x = 0; x < width; ++x) {
            const float* e = pic.table[d[x]].v;
            p0[x] = e[0];
            p1[x] = e[1];
            p2[x] = e[2];
        }
    }
}

struct Model {
    int32_t width = 0, height = 0, step = 1;
    std::vector<Filter> narrow, wide;
    std::vector<CellSpan> across, down;  // each wide filter's cells
    std::vector<size_t> wideComponent;   // each wide filter's entry of kComponents
    double toXyz[3][3] = {};             // opponent planes back to XYZ
};

// Rows of the three planes kept for the narrow filters' windows; row y lives in slot y % size.
class RowRing {
  public:
    RowRing(int32_t width, int32_t height, int32_t size)
        : width_(width),
          height_(height),
          size_(size),
          rows_(size_t(size) * 3 * size_t(width)),
          tags_(size_t(size), -1) {}

    // Starts over on another picture.
    void Reset(const Picture& pic) {
        pic_ = pic;
        std::fill(tags_.begin(), tags_.end(), -1);
    }

    // Plane c of row y (reflected into the picture).
    const float* Get(int64_t y, int32_t c) {
        const int32_t r = Reflect(y, height_);
        const size_t slot = size_t(r % size_);
        float* base = rows_.data() + slot * 3 * size_t(width_);
        if (tags_[slot] != r) {
            ConvertRow(pic_, r, width_, base, base + width_, base + 2 * size_t(width_));
            tags_[slot] = r;
        }
        return base + size_t(c) * size_t(width_);
    }

  private:
    Picture pic_;
    int32_t width_, height_, size_;
    std::vector<float> rows_;
    std::vector<int32_t> tags_;
};

void AddTapsRow(const float* __restrict a, const float* __restrict b, float t, int32_t width,
                float* __restrict out) {
    for (int32_t x = 0; x < width; ++x) out[x] += t * (a[x] + b[x]);
}

// One of the two fixed bands: sample rows sampleFirst .. sampleEnd - 1, and for the wide
// filters the picture rows levelFirst .. levelEnd - 1 and each level's cell rows
// cellFirst[k] .. cellEnd[k] - 1.
struct Band {
    int32_t sampleFirst = 0, sampleEnd = 0, levelFirst = 0, levelEnd = 0;
    std::vector<int32_t> cellFirst, cellEnd;
};

int32_t NarrowRadius(const Model& m) {
    int32_t radius = 0;
    for (const Filter& f : m.narrow) radius = std::max(radius, int32_t(f.plan.taps.size()) - 1);
    return radius;
}

// One picture's pass over a band: each row it needs converted once, added to the wide filters'
// levels and kept in a ring for the narrow filters, whose sums at the band's lattice points go
// to narrow (three planes of `columns` values per sample row). The token is looked at before
// the sample rows that start a run of about kCancelCheckRows rows; false when cancelled.
bool SweepBand(const Model& m, const Picture& pic, const Band& band, RowRing& ring,
               std::vector<FloatPlane>& levels, std::vector<float>& narrow,
               const CancelToken& cancel) {
    const int32_t w = m.width, h = m.height, s = m.step;
    const int32_t columns = (w + s - 1) / s;
    const int32_t radius = NarrowRadius(m);
    ring.Reset(pic);
    std::vector<LevelBuilder> builders;
    for (size_t k = 0; k < m.wide.size(); ++k)
        builders.emplace_back(m.across[k], m.down[k], band.cellFirst[k], band.cellEnd[k],
                              levels[k]);
    int32_t next = std::max(0, std::min(band.levelFirst, band.sampleFirst * s - radius));
    // Converts the rows up to `last` in order (the ring keeps the latest), feeding the levels.
    auto visit = [&](int64_t last) {
        for (; next <= last && next < h; ++next) {
            ring.Get(next, 0);
            if (next >= band.levelFirst && next < band.levelEnd)
                for (size_t k = 0; k < m.wide.size(); ++k)
                    builders[k].AddRow(ring.Get(next, m.wide[k].plane), next);
        }
    };
    std::vector<float> column(static_cast<size_t>(w));
    narrow.assign(size_t(band.sampleEnd - band.sampleFirst) * 3 * size_t(columns), 0.0f);
    float* acc = narrow.data();
    const int32_t rowsPerCheck = std::max(1, kCancelCheckRows / s);
    for (int32_t row = band.sampleFirst; row < band.sampleEnd; ++row, acc += 3 * size_t(columns)) {
        if ((row - band.sampleFirst) % rowsPerCheck == 0 && cancel.Cancelled()) return false;
        const int32_t y = row * s;
        visit(int64_t(y) + radius);
        for (const Filter& f : m.narrow) {
            const std::vector<float>& taps = f.plan.taps;
            const int32_t r = int32_t(taps.size()) - 1;
            const float* centre = ring.Get(y, f.plane);
            for (int32_t x = 0; x < w; ++x) column[size_t(x)] = taps[0] * centre[x];
            for (int32_t d = 1; d <= r; ++d)
                AddTapsRow(ring.Get(int64_t(y) - d, f.plane), ring.Get(int64_t(y) + d, f.plane),
                           taps[size_t(d)], w, column.data());
            float* a = acc + size_t(f.plane) * size_t(columns);
            const float* v = column.data();
            for (int32_t i = 0; i < columns; ++i) {
                const int32_t x = i * s;
                float sum = taps[0] * v[x];
                if (x >= r && x + r < w) {
                    for (int32_t d = 1; d <= r; ++d) sum += taps[size_t(d)] * (v[x - d] + v[x + d]);
                } else {
                    for (int32_t d = 1; d <= r; ++d)
                        sum += taps[size_t(d)] *
                               (v[Reflect(int64_t(x) - d, w)] + v[Reflect(int64_t(x) + d, w)]);
                }
                a[i] += f.weight * sum;
            }
        }
    }
    visit(int64_t(band.levelEnd) - 1);
    for (LevelBuilder& b : builders) b.Finish();
    return true;
}

// Lab of the blurred picture at the band's lattice points, row by row: the narrow filters' sums
// plus the wide filters' levels read at the points.
void LabBand(const Model& m, const Band& band, std::span<const FloatPlane> wideLevels,
             std::vector<float>& narrow, std::vector<LabColor>& lab) {
    const int32_t s = m.step, columns = (m.width + s - 1) / s;
    lab.resize(size_t(band.sampleEnd - band.sampleFirst) * size_t(columns));
    LabColor* outLab = lab.data();
    float* acc = narrow.data();
    for (int32_t row = band.sampleFirst; row < band.sampleEnd; ++row, acc += 3 * size_t(columns)) {
        const int32_t y = row * s;
        for (size_t k = 0; k < m.wide.size(); ++k) {
            const Filter& f = m.wide[k];
            AddLevelRow(wideLevels[k], m.across[k].size, m.down[k].size, y, 0, s, columns, f.weight,
                        acc + size_t(f.plane) * size_t(columns));
        }
        const float* o0 = acc;
        const float* o1 = o0 + columns;
        const float* o2 = o1 + columns;
        for (int32_t i = 0; i < columns; ++i) {
            const double o[3] = {o0[i], o1[i], o2[i]};
            double xyz[3];
            for (int32_t c = 0; c < 3; ++c)
                xyz[c] = m.toXyz[c][0] * o[0] + m.toXyz[c][1] * o[1] + m.toXyz[c][2] * o[2];
            *outLab++ = XyzToLab(xyz[0], xyz[1], xyz[2]);
        }
    }
}

struct BandResult {
    double sum = 0.0;
    std::vector<double> deltas;
    bool ok = true;
};

// Runs work(0) and work(1), the second on its own thread when threads allow; the work is the
// same whichever thread runs it.
template <class Work>
void RunTwo(int32_t threads, Work&& work) {
    std::thread second;
    bool ran = false;
    if (threads >= 2) {
        try {
            second = std::thread([&] { work(1); });
            ran = true;
        } catch (...) {
            ran = false;
        }
    }
    work(0);
    if (ran)
        second.join();
    else
        work(1);
}

void Invert3(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            out[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
}

}  // namespace

Result<PerceivedFigures> MeasurePerceivedDifference(const PixelView32& source,
                                                    const PixelView8& indices,
                                                    std::span<const RgbQuad> palette,
                                                    double pixelsPerDegree, int32_t threads,
                                                    const CancelToken& cancel) {
    if (source.width != indices.width || source.height != indices.height)
        return Status(ErrorCode::InvalidArgument, "source and result differ in size");
    if (source.width <= 0 || source.height <= 0 || source.empty() || indices.empty())
        return Status(ErrorCode::InvalidArgument, "picture is empty");
    if (palette.empty() || palette.size() > 256)
        return Status(ErrorCode::InvalidArgument, "palette must have 1 to 256 entries");
    if (threads < 1) return Status(ErrorCode::InvalidArgument, "thread count must be at least 1");
    if (!(pixelsPerDegree >= kMinViewingPpd && pixelsPerDegree <= kMaxViewingPpd))
        return Status(ErrorCode::InvalidArgument,
                      "viewing condition must be 5 to 200 pixels per degree");
    const int32_t w = source.width, h = source.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* d = indices.row(y);
        uint8_t top = 0;
        for (int32_t x = 0; x < w; ++x) top = std::max(top, d[x]);
        if (top >= palette.size())
            return Status(ErrorCode::InvalidArgument, "an index is beyond the palette");
    }

    try {
        Model m;
        m.width = w;
        m.height = h;
        m.step = DeltaESampleStep(w, h);
        double rgbToOpponent[3][3];
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j) {
                rgbToOpponent[i][j] = 0.0;
                for (int32_t k = 0; k < 3; ++k)
                    rgbToOpponent[i][j] += kXyzToOpponent[i][k] * kRgbToXyz[k][j];
            }
        Invert3(kXyzToOpponent, m.toXyz);
        for (size_t i = 0; i < std::size(kComponents); ++i) {
            const Component& c = kComponents[i];
            Filter f{c.plane, float(c.weight),
                     PlanGaussian(c.halfWidth * pixelsPerDegree / kFwhmPerSigma)};
            if (f.plan.factor == 1) {
                m.narrow.push_back(std::move(f));
            } else {
                m.across.emplace_back(w, f.plan.factor);
                m.down.emplace_back(h, f.plan.factor);
                m.wideComponent.push_back(i);
                m.wide.push_back(std::move(f));
            }
        }

        // Tables: the source's byte values (blue, green, red) and the palette's entries, each
        // to its contribution to the three planes.
        std::vector<PlaneValues> sourceTable(3 * 256), resultTable(256);
        double linear[256];
        for (int32_t v = 0; v < 256; ++v) {
            const double c = v / 255.0;
            linear[v] = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
        }
        for (int32_t v = 0; v < 256; ++v)
            for (int32_t ch = 0; ch < 3; ++ch) {
                const int32_t column = 2 - ch;  // blue, green, red bytes; red, green, blue columns
                for (int32_t c = 0; c < 3; ++c)
                    sourceTable[size_t(ch * 256 + v)].v[c] =
                        float(rgbToOpponent[c][column] * linear[v]);
            }
        for (size_t i = 0; i < palette.size(); ++i) {
            const double rgb[3] = {linear[palette[i].r], linear[palette[i].g],
                                   linear[palette[i].b]};
            for (int32_t c = 0; c < 3; ++c)
                resultTable[i].v[c] =
                    float(rgbToOpponent[c][0] * rgb[0] + rgbToOpponent[c][1] * rgb[1] +
                          rgbToOpponent[c][2] * rgb[2]);
        }
        const Picture pictures[2] = {{&source, nullptr, sourceTable.data()},
                                     {nullptr, &indices, resultTable.data()}};

        // Two fixed bands, whatever the thread count: each picture's rows are converted once,
        // summed into the wide filters' levels (each level's cell rows split in two) and blurred
        // by the narrow filters at the lattice points (the sample rows split in two); then each
        // (picture, wide filter) level is blurred; then the levels are read at the lattice points
        // and the differences taken. The bands' sums are added in band order.
        const size_t n = m.wide.size();
        const int32_t sampleRows = (h + m.step - 1) / m.step;
        Band bands[2];
        bands[0].sampleEnd = bands[1].sampleFirst = sampleRows / 2;
        bands[1].sampleEnd = sampleRows;
        bands[1].levelFirst = h;
        bands[1].levelEnd = h;
        for (size_t k = 0; k < n; ++k) {
            const CellSpan& down = m.down[k];
            const int32_t split = down.count / 2;
            bands[0].cellFirst.push_back(0), bands[0].cellEnd.push_back(split);
            bands[1].cellFirst.push_back(split), bands[1].cellEnd.push_back(down.count);
            // A row reaches the cell it starts in and the next.
            const auto start = down.first.begin();
            bands[0].levelEnd =
                std::max(bands[0].levelEnd,
                         int32_t(std::lower_bound(start, down.first.end(), split) - start));
            bands[1].levelFirst =
                std::min(bands[1].levelFirst,
                         int32_t(std::lower_bound(start, down.first.end(), split - 1) - start));
        }
        std::vector<FloatPlane> wideLevels[2];
        for (auto& levels : wideLevels)
            for (size_t k = 0; k < n; ++k) levels.emplace_back(m.across[k].count, m.down[k].count);
        std::vector<float> narrow[2][2];  // [band][picture]
        bool failed[2] = {false, false};
        RunTwo(threads, [&](int32_t b) {
            try {
                RowRing ring(w, h, std::min(2 * NarrowRadius(m) + 1, h));
                for (int32_t p = 0; p < 2; ++p)
                    if (!SweepBand(m, pictures[p], bands[b], ring, wideLevels[p], narrow[b][p],
                                   cancel))
                        return;
            } catch (...) {
                failed[b] = true;
            }
        });
        if (failed[0] || failed[1]) throw std::bad_alloc();
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        const size_t tasks = 2 * n;
        RunTwo(threads, [&](int32_t half) {
            try {
                for (size_t t = half == 0 ? 0 : tasks / 2; t < (half == 0 ? tasks / 2 : tasks);
                     ++t) {
                    const size_t p = t / n, k = t % n;
                    const Component& c = kComponents[m.wideComponent[k]];
                    wideLevels[p][k] =
                        FinishLevel(std::move(wideLevels[p][k]), m.across[k], m.down[k],
                                    c.halfWidth * pixelsPerDegree / kFwhmPerSigma);
                }
            } catch (...) {
                failed[half] = true;
            }
        });
        if (failed[0] || failed[1]) throw std::bad_alloc();
        BandResult results[2];
        RunTwo(threads, [&](int32_t b) {
            try {
                std::vector<LabColor> lab[2];
                for (int32_t p = 0; p < 2; ++p)
                    LabBand(m, bands[b], wideLevels[p], narrow[b][p], lab[p]);
                BandResult& r = results[b];
                r.deltas.resize(lab[0].size());
                for (size_t i = 0; i < lab[0].size(); ++i) {
                    r.deltas[i] = DeltaE00(lab[0][i], lab[1][i]);
                    r.sum += r.deltas[i];
                }
            } catch (...) {
                results[b].ok = false;
            }
        });
        if (!results[0].ok || !results[1].ok) throw std::bad_alloc();

        std::vector<double> all = std::move(results[0].deltas);
        all.insert(all.end(), results[1].deltas.begin(), results[1].deltas.end());
        PerceivedFigures f;
        f.mean = (results[0].sum + results[1].sum) / double(all.size());
        const size_t rank = size_t(std::ceil(0.95 * double(all.size()))) - 1;
        std::nth_element(all.begin(), all.begin() + ptrdiff_t(rank), all.end());
        f.p95 = all[rank];
        return f;
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory,
                      "not enough memory to measure the perceived difference");
    }
}
