#pragma once
// Weighted k-means (Lloyd's iterations) in three dimensions, from a given first partition. Each
// iteration moves every point to its nearest centre and every centre to the weighted mean of its
// points, which never raises the summed squared error; it stops when an iteration no longer
// pays. Nearest centres are found with Hamerly's distance bounds (most points are proved to keep
// their centre without measuring any other) and, for the rest, a search of the centres near
// their own in order of distance from it, stopped by the triangle inequality.
//
// Deterministic whatever the number of threads: the points are split in chunks of a fixed size,
// each chunk's sums are kept apart and added up in chunk order.

#include <array>
#include <cstdint>
#include <vector>

#include "io/CancelToken.h"
#include "io/Status.h"

struct KMeansOptions {
    int32_t maxIterations = 16;
    // Stop once an iteration lowers the error by less than this fraction of it.
    double minGain = 1e-4;
    int32_t threads = 1;
    // Looked at before each iteration: once set, the refinement stops with Cancelled.
    CancelToken cancel;
};

struct KMeansResult {
    std::vector<std::array<double, 3>> centres;  // k entries
    std::vector<double> weights;                 // the summed weight of each centre's points
    std::vector<uint16_t> labels;                // each point's centre
    // For each point, a lower bound on how much farther than its own centre the next nearest
    // centre is (0 or less when unknown): a point that can move this little keeps its centre.
    std::vector<float> margins;
    // Summed weighted squared distance of the points to their centres: errors[0] for the first
    // partition, then one entry per iteration.
    std::vector<double> errors;
    int32_t iterations = 0;
};

// Refines a partition of weighted points into k clusters (1..65535); labels must have one entry
// below k per point. A cluster that is or becomes empty is moved onto the point that costs the
// most where it is (largest weight times squared distance), so that every centre earns its
// place while some point is apart from its centre.
Result<KMeansResult> RefineKMeans(const std::vector<std::array<float, 3>>& points,
                                  const std::vector<double>& weights, int32_t k,
                                  std::vector<uint16_t> labels, const KMeansOptions& options);
