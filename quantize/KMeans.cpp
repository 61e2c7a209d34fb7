#include "quantize/KMeans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Points per chunk: the unit of work and of summing. Fixed, so sums never depend on threads.
constexpr size_t kChunk = 4096;

// Runs body(chunk) for every chunk, on up to `threads` threads, chunk c on thread c % threads.
template <class Body>
void ForChunks(size_t chunks, int32_t threads, const Body& body) {
    const size_t workers = std::min(size_t(threads), chunks);
    auto work = [&](size_t w) {
        for (size_t c = w; c < chunks; c += workers) body(c);
    };
    std::vector<std::thread> helpers;
    for (size_t w = 1; w < workers; ++w) {
        try {
            helpers.emplace_back(work, w);
        } catch (const std::system_error&) {
            work(w);
        }
    }
    if (workers > 0) work(0);
    for (auto& t : helpers) t.join();
}

float Dist2(const std::array<float, 3>& p, const float* c) {
    const float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
    return dx * dx + dy * dy + dz * dz;
}

struct State {
    State(const std::vector<std::array<float, 3>>& p, const std::vector<double>& w,
          int32_t clusters, std::vector<uint16_t> l)
        : points(p),
          weights(w),
          k(clusters),
          chunks((p.size() + kChunk - 1) / kChunk),
          labels(std::move(l)) {}

    const std::vector<std::array<float, 3>>& points;
    const std::vector<double>& weights;
    int32_t k;
    size_t chunks;
    std::vector<uint16_t> labels;
    std::vector<float> upper, lower;    // bounds on the distance to the own and other centres
    std::vector<float> centres;         // k x 3, the centres searched
    std::vector<double> exact;          // k x 3, the same in full precision
    std::vector<double> clusterWeight;  // k
    std::vector<double> partial;        // chunks x k x 4: weight and weighted sums
    std::vector<float> halfGap;         // k: half the distance to the nearest other centre
    std::vector<float> move;            // k: how far each centre moved in the last update
    float maxMove = 0;
    // For each centre, the other centres that a point of its own may be nearer to, by distance
    // from it: a point at u from its centre is nearer to no centre 2u or more away from that
    // centre. listStart[a]..listStart[a + 1] index neighbours and neighbourGap.
    std::vector<float> reach;         // k: twice the largest bound on a point's own distance
    std::vector<uint32_t> listStart;  // k + 1
    std::vector<uint16_t> neighbours;
    std::vector<float> neighbourGap;
    std::vector<float> gaps;      // k x k scratch: distances between centres
    std::vector<size_t> changed;  // chunks
};

void PrepareSearch(State& s, bool fresh) {
    const int32_t k = s.k;
    const float inf = std::numeric_limits<float>::infinity();
    for (int32_t a = 0; a < k; ++a) {
        const float* ca = &s.centres[size_t(a) * 3];
        float* row = &s.gaps[size_t(a) * size_t(k)];
        for (int32_t j = 0; j < k; ++j) {
            const float* cj = &s.centres[size_t(j) * 3];
            const float dx = cj[0] - ca[0], dy = cj[1] - ca[1], dz = cj[2] - ca[2];
            row[j] = dx * dx + dy * dy + dz * dz;
        }
        row[a] = inf;
        s.halfGap[size_t(a)] = 0.5f * std::sqrt(*std::min_element(row, row + k));
    }
    // How far each centre's points may be from it now.
    std::fill(s.reach.begin(), s.reach.end(), fresh ? inf : 0.0f);
    if (!fresh)
        for (size_t i = 0; i < s.points.size(); ++i) {
            const uint16_t a = s.labels[i];
            s.reach[a] = std::max(s.reach[a], 2.0f * (s.upper[i] + s.move[a]));
        }
    s.neighbours.clear();
    s.neighbourGap.clear();
    std::vector<std::pair<float, uint16_t>> near;
    for (int32_t a = 0; a < k; ++a) {
        s.listStart[size_t(a)] = uint32_t(s.neighbours.size());
        const float* row = &s.gaps[size_t(a) * size_t(k)];
        const float reach2 = s.reach[size_t(a)] * s.reach[size_t(a)];
        near.clear();
        for (int32_t j = 0; j < k; ++j)
            if (row[j] < reach2) near.push_back({row[j], uint16_t(j)});
        std::sort(near.begin(), near.end());
        for (const auto& [d2, j] : near) {
            s.neighbours.push_back(j);
            s.neighbourGap.push_back(std::sqrt(d2));
        }
    }
    s.listStart[size_t(k)] = uint32_t(s.neighbours.size());
}

// Moves the chunk's points to their nearest centres and sums them up per centre.
void AssignChunk(State& s, size_t chunk, bool fresh) {
    const size_t first = chunk * kChunk, end = std::min(s.points.size(), first + kChunk);
    const int32_t k = s.k;
    const float inf = std::numeric_limits<float>::infinity();
    size_t changed = 0;
    double* sums = &s.partial[chunk * size_t(k) * 4];
    std::fill(sums, sums + size_t(k) * 4, 0.0);
    for (size_t i = first; i < end; ++i) {
        const std::array<float, 3>& p = s.points[i];
        const uint16_t a = s.labels[i];
        float u = fresh ? inf : s.upper[i] + s.move[a];
        float l = fresh ? 0.0f : s.lower[i] - s.maxMove;
        float z = std::max(l, s.halfGap[a]);
        uint16_t label = a;
        if (u > z) {
            const float da2 = Dist2(p, &s.centres[size_t(a) * 3]);
            u = std::sqrt(da2);
            if (u > z) {
                // The other centres nearest to the own one first, until they are too far
                // away to be nearer to the point.
                float best = da2, second = inf;
                const float own = u;
                float unseen = s.reach[a] - own;
                for (uint32_t n = s.listStart[a], e = s.listStart[size_t(a) + 1]; n < e; ++n) {
                    const float gap = s.neighbourGap[n];
                    if (gap >= 2.0f * own) {
                        unseen = gap - own;
                        break;
                    }
                    const uint16_t j = s.neighbours[n];
                    const float d = Dist2(p, &s.centres[size_t(j) * 3]);
                    if (d < best || (d == best && j < label)) {
                        second = best;
                        best = d;
                        label = j;
                    } else if (d < second) {
                        second = d;
                    }
                }
                u = std::sqrt(best);
                l = std::min(std::sqrt(second), unseen);
            }
        }
        s.upper[i] = u;
        s.lower[i] = l;
        changed += label != a;
        s.labels[i] = label;
        const double w = s.weights[i];
        double* c = sums + size_t(label) * 4;
        c[0] += w;
        c[1] += w * p[0];
        c[2] += w * p[1];
        c[3] += w * p[2];
    }
    s.changed[chunk] = changed;
}

// Sums every chunk's points per centre without moving any (for the first partition).
void SumChunk(State& s, size_t chunk) {
    const size_t first = chunk * kChunk, end = std::min(s.points.size(), first + kChunk);
    double* sums = &s.partial[chunk * size_t(s.k) * 4];
    std::fill(sums, sums + size_t(s.k) * 4, 0.0);
    for (size_t i = first; i < end; ++i) {
        const double w = s.weights[i];
        double* c = sums + size_t(s.labels[i]) * 4;
        c[0] += w;
        c[1] += w * s.points[i][0];
        c[2] += w * s.points[i][1];
        c[3] += w * s.points[i][2];
    }
}

// Moves the centres to their points' means, re-places empty ones, and returns the error.
double UpdateCentres(State& s, double sumSquares) {
    const int32_t k = s.k;
    double between = 0;
    std::vector<int32_t> empty;
    s.maxMove = 0;
    for (int32_t j = 0; j < k; ++j) {
        double t[4] = {0, 0, 0, 0};
        for (size_t c = 0; c < s.chunks; ++c) {
            const double* p = &s.partial[(c * size_t(k) + size_t(j)) * 4];
            for (int a = 0; a < 4; ++a) t[a] += p[a];
        }
        s.clusterWeight[size_t(j)] = t[0];
        float* cf = &s.centres[size_t(j) * 3];
        double* ce = &s.exact[size_t(j) * 3];
        if (t[0] <= 0) {
            empty.push_back(j);
            s.move[size_t(j)] = 0;
            continue;
        }
        between += (t[1] * t[1] + t[2] * t[2] + t[3] * t[3]) / t[0];
        float moved = 0;
        for (int a = 0; a < 3; ++a) {
            ce[a] = t[a + 1] / t[0];
            const float next = float(ce[a]);
            moved += (next - cf[a]) * (next - cf[a]);
            cf[a] = next;
        }
        s.move[size_t(j)] = std::sqrt(moved);
        s.maxMove = std::max(s.maxMove, s.move[size_t(j)]);
    }
    if (!empty.empty()) {
        // The points that cost most where they are, each seeding one empty centre.
        std::vector<std::pair<double, size_t>> cost;
        for (size_t i = 0; i < s.points.size(); ++i) {
            const double d = Dist2(s.points[i], &s.centres[size_t(s.labels[i]) * 3]);
            if (d > 0) cost.push_back({-s.weights[i] * d, i});
        }
        const size_t seeds = std::min(cost.size(), empty.size());
        std::partial_sort(cost.begin(), cost.begin() + ptrdiff_t(seeds), cost.end());
        for (size_t e = 0; e < seeds; ++e) {
            const int32_t j = empty[e];
            const std::array<float, 3>& p = s.points[cost[e].second];
            for (int a = 0; a < 3; ++a) {
                s.centres[size_t(j) * 3 + size_t(a)] = p[size_t(a)];
                s.exact[size_t(j) * 3 + size_t(a)] = p[size_t(a)];
            }
            // A centre that jumped voids every bound.
            s.move[size_t(j)] = std::numeric_limits<float>::infinity();
            s.maxMove = std::numeric_limits<float>::infinity();
        }
    }
    return std::max(0.0, sumSquares - between);
}

}  // namespace

Result<KMeansResult> RefineKMeans(const std::vector<std::array<float, 3>>& points,
                                  const std::vector<double>& weights, int32_t k,
                                  std::vector<uint16_t> labels, const KMeansOptions& options) {
    if (k < 1 || k > 65535)
        return Status(ErrorCode::InvalidArgument, "k-means: k must be 1..65535");
    if (points.empty() || weights.size() != points.size() || labels.size() != points.size())
        return Status(ErrorCode::InvalidArgument, "k-means: points, weights and labels differ");
    for (uint16_t l : labels)
        if (l >= k) return Status(ErrorCode::InvalidArgument, "k-means: label out of range");

    KMeansResult out;
    try {
        State s(points, weights, k, std::move(labels));
        s.upper.assign(points.size(), 0.0f);
        s.lower.assign(points.size(), 0.0f);
        s.centres.assign(size_t(k) * 3, 0.0f);
        s.exact.assign(size_t(k) * 3, 0.0);
        s.clusterWeight.assign(size_t(k), 0.0);
        s.partial.assign(s.chunks * size_t(k) * 4, 0.0);
        s.halfGap.assign(size_t(k), 0.0f);
        s.move.assign(size_t(k), 0.0f);
        s.reach.assign(size_t(k), 0.0f);
        s.listStart.assign(size_t(k) + 1, 0);
        s.gaps.assign(size_t(k) * size_t(k), 0.0f);
        s.changed.assign(s.chunks, 0);
        const int32_t threads = std::max(1, options.threads);

        // The constant part of the error, summed in chunk order like everything else.
        std::vector<double> chunkSquares(s.chunks, 0.0);
        ForChunks(s.chunks, threads, [&](size_t c) {
            double t = 0;
            const size_t end = std::min(points.size(), (c + 1) * kChunk);
            for (size_t i = c * kChunk; i < end; ++i) {
                const auto& p = points[i];
                t += weights[i] * (double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
            }
            chunkSquares[c] = t;
        });
        double sumSquares = 0;
        for (double t : chunkSquares) sumSquares += t;

        ForChunks(s.chunks, threads, [&](size_t c) { SumChunk(s, c); });
        out.errors.push_back(UpdateCentres(s, sumSquares));
        for (int32_t it = 0; it < options.maxIterations; ++it) {
            if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
            PrepareSearch(s, it == 0);
            ForChunks(s.chunks, threads, [&](size_t c) { AssignChunk(s, c, it == 0); });
            size_t changed = 0;
            for (size_t c : s.changed) changed += c;
            const double before = out.errors.back();
            out.errors.push_back(UpdateCentres(s, sumSquares));
            out.iterations = it + 1;
            const double after = out.errors.back();
            if (changed == 0 && s.maxMove == 0) break;
            if (before - after < options.minGain * before) break;
        }
        out.centres.resize(size_t(k));
        for (int32_t j = 0; j < k; ++j)
            out.centres[size_t(j)] = {s.exact[size_t(j) * 3], s.exact[size_t(j) * 3 + 1],
                                      s.exact[size_t(j) * 3 + 2]};
        out.weights = s.clusterWeight;
        out.margins.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            out.margins[i] = (s.lower[i] - s.maxMove) - (s.upper[i] + s.move[size_t(s.labels[i])]);
        out.labels = std::move(s.labels);
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for k-means");
    }
    return out;
}
