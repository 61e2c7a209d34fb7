/*
 * Tests RefineKMeans on weighted 3D points, from a given first partition to the final labels,
 * centres and errors. MakeCloud builds repeatable input from a seed, and PlainLloyd works out the
 * answer by exhaustive search for comparison. Other tests check properties that need no reference:
 * errors that don't rise, centres that agree with their labels, empty clusters filled, and equal
 * results on different thread counts. Labels are cluster indices below k, one for each point, and
 * the last test covers input that breaks this.
 */
#include "quantize/KMeans.h"

#include <gtest/gtest.h>

#include <cmath>

#include "QuantizeTestSupport.h"

namespace {

struct Cloud {
    std::vector<std::array<float, 3>> points;
    std::vector<double> weights;
    std::vector<uint16_t> labels;  // a poor first partition: nearest of the first k points
};

// Clumps of points of random weights, some clumps close together.
Cloud MakeCloud(size_t n, int k, uint32_t seed) {
    // Needs n >= k, because the first k points act as the starting centres, and k must fit the
    // 16-bit labels.
    Cloud c;
    TestRandom rnd(seed);
    // Twice as many clumps as clusters, so a cluster generally has to cover more than one clump
    // and the best partition isn't obvious from the start.
    std::vector<std::array<float, 3>> clumps(size_t(k) * 2);
    for (auto& m : clumps)
        m = {float(rnd.Below(256)), float(rnd.Below(256)), float(rnd.Below(256))};
    for (size_t i = 0; i < n; ++i) {
        const auto& m = clumps[size_t(rnd.Below(int(clumps.size())))];
        // A draw of 0 gives an offset of -20 and a draw of 4000 gives +20, in steps of 0.01, so
        // points may fall a little outside 0..255.
        c.points.push_back({m[0] + float(rnd.Below(4001)) / 100.0f - 20.0f,
                            m[1] + float(rnd.Below(4001)) / 100.0f - 20.0f,
                            m[2] + float(rnd.Below(4001)) / 100.0f - 20.0f});
        // Weights are at least 1, so a cluster with a point in it has a positive weight to divide
        // by.
        c.weights.push_back(1 + rnd.Below(50));
    }
    for (const auto& p : c.points) {
        float best = INFINITY;
        uint16_t label = 0;
        for (int j = 0; j < k; ++j) {
            const auto& q = c.points[size_t(j)];
            const float d = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                            (p[2] - q[2]) * (p[2] - q[2]);
            // The strict comparison keeps the lowest index on a tie. Point j < k is at distance 0
            // from itself, so it starts cluster j unless an earlier starting point coincides with
            // it.
            if (d < best) {
                best = d;
                label = uint16_t(j);
            }
        }
        c.labels.push_back(label);
    }
    return c;
}

// Lloyd's iterations the plain way: every distance measured, the lowest index on ties, until
// no point moves. Written from the definition, not from the code under test; the distances are
// computed in the same float arithmetic so that both take the same decisions.
struct Reference {
    std::vector<std::array<double, 3>> centres;
    std::vector<uint16_t> labels;
};

// Each round takes the means of the current labels first and relabels the points after. When a
// round moves nothing, the centres are therefore the means of exactly the labels returned.
Reference PlainLloyd(const Cloud& c, int k) {
    Reference ref;
    ref.labels = c.labels;
    ref.centres.assign(size_t(k), {0, 0, 0});
    for (int it = 0; it < 1000; ++it) {
        // Sums start from zero in each round and are kept in double; only the distances below drop
        // to float.
        std::vector<double> w(size_t(k), 0.0);
        std::vector<std::array<double, 3>> s(size_t(k), {0, 0, 0});
        for (size_t i = 0; i < c.points.size(); ++i) {
            w[ref.labels[i]] += c.weights[i];
            for (int a = 0; a < 3; ++a) s[ref.labels[i]][a] += c.weights[i] * c.points[i][a];
        }
        for (int j = 0; j < k; ++j) {
            EXPECT_GT(w[size_t(j)], 0) << "the reference has no answer to an empty cluster";
            for (int a = 0; a < 3; ++a) ref.centres[size_t(j)][a] = s[size_t(j)][a] / w[size_t(j)];
        }
        bool moved = false;
        for (size_t i = 0; i < c.points.size(); ++i) {
            float best = INFINITY;
            uint16_t label = 0;
            for (int j = 0; j < k; ++j) {
                const float dx = c.points[i][0] - float(ref.centres[size_t(j)][0]),
                            dy = c.points[i][1] - float(ref.centres[size_t(j)][1]),
                            dz = c.points[i][2] - float(ref.centres[size_t(j)][2]);
                const float d = dx * dx + dy * dy + dz * dz;
                if (d < best) {
                    best = d;
                    label = uint16_t(j);
                }
            }
            // The old label has to be compared before the next line overwrites it.
            moved |= label != ref.labels[i];
            ref.labels[i] = label;
        }
        if (!moved) break;
    }
    return ref;
}

TEST(RefineKMeans, ConvergesToTheSamePartitionAsPlainLloyd) {
    struct Case {
        size_t points;
        int k;
        int threads;
    };
    // Up to several chunks of points, so that the sums are split, and one and two threads.
    for (const Case& t : {Case{500, 4, 1}, Case{3000, 16, 1}, Case{20000, 40, 2}}) {
        SCOPED_TRACE(std::to_string(t.points) + " points, k " + std::to_string(t.k));
        const Cloud c = MakeCloud(t.points, t.k, uint32_t(t.points));
        const Reference ref = PlainLloyd(c, t.k);
        KMeansOptions options;
        // A high limit and no minimum gain let the run go on to the point where labels stop
        // changing, which is where PlainLloyd stops. An earlier stop could leave different labels.
        options.maxIterations = 1000;
        options.minGain = 0;
        options.threads = t.threads;
        Result<KMeansResult> r = RefineKMeans(c.points, c.weights, t.k, c.labels, options);
        ASSERT_TRUE(r.ok()) << r.status.message();
        // Labels must agree exactly, while the centres below get a small tolerance, since sums
        // added up in another order can differ in their last bits.
        EXPECT_TRUE(r.value.labels == ref.labels);
        for (int j = 0; j < t.k; ++j)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(r.value.centres[size_t(j)][a], ref.centres[size_t(j)][a], 1e-6);
    }
}

TEST(RefineKMeans, ErrorNeverRisesAndMatchesTheFinalPartition) {
    const Cloud c = MakeCloud(6000, 32, 7);
    KMeansOptions options;
    options.maxIterations = 50;
    options.minGain = 0;
    Result<KMeansResult> r = RefineKMeans(c.points, c.weights, 32, c.labels, options);
    ASSERT_TRUE(r.ok());
    const std::vector<double>& e = r.value.errors;
    // One error for the starting partition and one for each iteration: 12 iterations would give 13
    // errors.
    ASSERT_EQ(e.size(), size_t(r.value.iterations) + 1);
    // The factor allows for rounding when two successive errors are nearly equal; a real rise
    // still fails.
    for (size_t i = 1; i < e.size(); ++i) EXPECT_LE(e[i], e[i - 1] * (1 + 1e-9)) << i;
    EXPECT_LT(e.back(), e.front() * 0.9);  // from the seeds' partition, a clear gain

    // The last error is the weighted squared distance of the points to their centres, each
    // centre is its points' mean, and each point is at its nearest centre.
    double sse = 0;
    std::vector<double> w(32, 0.0);
    for (size_t i = 0; i < c.points.size(); ++i) {
        const auto& m = r.value.centres[r.value.labels[i]];
        // d is the distance to the point's own centre, nearest the smallest over all 32, both
        // measured in double.
        double d = 0, nearest = INFINITY;
        for (int a = 0; a < 3; ++a) d += (c.points[i][a] - m[a]) * (c.points[i][a] - m[a]);
        for (const auto& o : r.value.centres) {
            double od = 0;
            for (int a = 0; a < 3; ++a) od += (c.points[i][a] - o[a]) * (c.points[i][a] - o[a]);
            nearest = std::min(nearest, od);
        }
        // The slack covers near ties, which float distances may settle the other way from the
        // double ones here.
        EXPECT_LE(d, nearest + 1e-3) << "point " << i;
        // A very loose bound: it fails for a NaN or minus infinity but says nothing of how large a
        // margin should be.
        EXPECT_GE(r.value.margins[i], -1e30f);
        sse += c.weights[i] * d;
        w[r.value.labels[i]] += c.weights[i];
    }
    EXPECT_NEAR(e.back(), sse, sse * 1e-9);
    // The weights are whole numbers with a total of at most 6000 * 50 = 300000, so double sums are
    // exact in whatever order they are added.
    for (int j = 0; j < 32; ++j) EXPECT_DOUBLE_EQ(r.value.weights[size_t(j)], w[size_t(j)]);
}

TEST(RefineKMeans, SeedsEmptyClustersOnTheCostliestPoints) {
    // Every point starts in cluster 0 of 3; the two far groups must each get a centre.
    std::vector<std::array<float, 3>> points = {{0, 0, 0},       {1, 0, 0},       {0, 1, 0},
                                                {100, 100, 100}, {101, 100, 100}, {200, 0, 0}};
    std::vector<double> weights(points.size(), 1.0);
    KMeansOptions options;
    options.minGain = 0;
    Result<KMeansResult> r =
        RefineKMeans(points, weights, 3, std::vector<uint16_t>(points.size(), 0), options);
    ASSERT_TRUE(r.ok());
    const auto& l = r.value.labels;
    // Which index a group ends with isn't fixed, so labels are compared with each other and not
    // with set numbers.
    EXPECT_EQ(l[0], l[1]);
    EXPECT_EQ(l[0], l[2]);
    EXPECT_EQ(l[3], l[4]);
    EXPECT_NE(l[0], l[3]);
    EXPECT_NE(l[3], l[5]);
    EXPECT_NE(l[0], l[5]);
    // The first group has its mean at (1/3, 1/3, 0) and costs 2/3 along x and 2/3 along y; the
    // pair costs 0.5 about x = 100.5; the lone point costs 0. Together that is about 1.8333.
    EXPECT_NEAR(r.value.errors.back(), 2.0 / 3 * 2 + 0.5, 1e-6);
}

TEST(RefineKMeans, IsTheSameOnAnyNumberOfThreads) {
    const Cloud c = MakeCloud(30000, 64, 11);
    KMeansOptions options;
    Result<KMeansResult> one = RefineKMeans(c.points, c.weights, 64, c.labels, options);
    options.threads = 3;
    Result<KMeansResult> three = RefineKMeans(c.points, c.weights, 64, c.labels, options);
    ASSERT_TRUE(one.ok() && three.ok());
    // No tolerance here: even the doubles must be equal, so the way sums are split and combined
    // may not depend on the number of threads.
    EXPECT_TRUE(one.value.labels == three.value.labels);
    EXPECT_TRUE(one.value.centres == three.value.centres);
    EXPECT_TRUE(one.value.errors == three.value.errors);
}

TEST(RefineKMeans, RefusesInconsistentInput) {
    std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 1, 1}};
    std::vector<double> weights = {1, 1};
    EXPECT_FALSE(RefineKMeans(points, weights, 2, {0, 2}, {}).ok());  // label out of range
    // The remaining cases are one label for two points, no clusters at all, and no points.
    EXPECT_FALSE(RefineKMeans(points, weights, 2, {0}, {}).ok());
    EXPECT_FALSE(RefineKMeans(points, weights, 0, {0, 0}, {}).ok());
    EXPECT_FALSE(RefineKMeans({}, {}, 2, {}, {}).ok());
}

}  // namespace
