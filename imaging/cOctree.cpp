#include "imaging/cOctree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The split point of a range: lo/2 + hi/2 rounded to the nearest integer, halves to even
// (0..255 -> 128, 128..255 -> 192, 0..128 -> 64). lo/2 + hi/2 is (lo + hi)/2 exactly.
int32_t SplitPoint(int32_t lo, int32_t hi) {
    const int32_t sum = lo + hi;
    int32_t mid = sum >> 1;
    if ((sum & 1) && (mid & 1)) ++mid;
    return mid;
}

// For one channel of weight w: the octant bit of every value at every level, shifted into the
// channel's position of the child index. A value goes up when its weighted value v*w, rounded
// to single precision, is strictly above the split point.
void BuildPaths(std::array<std::array<uint8_t, 8>, 256>& paths, float w, int shift) {
    for (int32_t v = 0; v < 256; ++v) {
        const float p = float(v) * w;
        int32_t lo = 0, hi = 255;
        for (int level = 0; level < 8; ++level) {
            const int32_t mid = SplitPoint(lo, hi);
            if (p > float(mid)) {
                paths[v][level] = uint8_t(1u << shift);
                lo = mid;
            } else {
                paths[v][level] = 0;
                hi = mid;
            }
        }
    }
}

}  // namespace

void cOctree::Reset(int32_t nLevels) {
    nodes_.assign(size_t(kInitialSlots) + 1, Node{});
    LevelHead_.fill(0);
    nLevels_ = uint8_t(nLevels);
    NodeCount_ = 1;
    FreeHead_ = 0;
    LeafCount_ = 0;
}

void cOctree::Build(const PixelView32& view, int32_t nColors, int32_t nLevels, float RWeight,
                    float GWeight, float BWeight) {
    RWeight_ = RWeight;
    GWeight_ = GWeight;
    BWeight_ = BWeight;
    // Depths beyond the candidate lists, and more leaves than a table holds, are refused by
    // clamping rather than by overrunning either.
    nLevels = std::clamp(nLevels, int32_t(1), kMaxLevels);
    nColors = std::min(nColors, int32_t(256));
    BuildPaths(pathR_, RWeight_, 0);
    BuildPaths(pathG_, GWeight_, 1);
    BuildPaths(pathB_, BWeight_, 2);
    Reset(nLevels);
    if (view.empty()) return;
    for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* px = reinterpret_cast<const uint8_t*>(view.row(y));
        for (int32_t x = 0; x < view.width; ++x, px += 4) {
            InsertColor(px[2], px[1], px[0]);
            while (LeafCount_ > nColors) {
                if (!MergeDeepestNode()) break;
            }
        }
    }
}

void cOctree::InsertColor(uint8_t R, uint8_t G, uint8_t B) {
    const auto& pr = pathR_[R];
    const auto& pg = pathG_[G];
    const auto& pb = pathB_[B];
    int32_t node = 1;
    for (int32_t level = 1;; ++level) {
        const int octant = pr[level - 1] | pg[level - 1] | pb[level - 1];
        int32_t child = nodes_[node].Child[octant];
        if (child == 0) {
            child = AllocNode();  // may move the array: index, never hold references across it
            nodes_[node].Child[octant] = child;
            Node& c = nodes_[child];
            c.IsLeaf = (level == nLevels_);
            c.NextNode = 0;
            c.Count = 0;
            c.SumR = c.SumG = c.SumB = 0;
        }
        Node& c = nodes_[child];
        if (c.IsLeaf) {
            if (c.Count == 0) ++LeafCount_;
            ++c.Count;
            c.SumR += R;
            c.SumG += G;
            c.SumB += B;
            return;
        }
        if (!c.InList) {
            c.NextNode = LevelHead_[level];
            LevelHead_[level] = child;
            c.InList = true;
        }
        node = child;
    }
}

bool cOctree::MergeDeepestNode() {
    int32_t k = nLevels_;
    while (k >= 1 && LevelHead_[k] == 0) --k;
    if (k < 1) return false;
    const int32_t slot = LevelHead_[k];
    LevelHead_[k] = nodes_[slot].NextNode;
    int64_t sumR = 0, sumG = 0, sumB = 0;
    int32_t count = 0;
    for (int o = 0; o < 8; ++o) {
        const int32_t ch = nodes_[slot].Child[o];
        if (ch == 0) continue;
        const Node& c = nodes_[ch];
        sumR += c.SumR;
        sumG += c.SumG;
        sumB += c.SumB;
        count += c.Count;
        FreeNode(ch);
        --LeafCount_;
        nodes_[slot].Child[o] = 0;
    }
    ++LeafCount_;
    Node& n = nodes_[slot];
    n.SumR = sumR;
    n.SumG = sumG;
    n.SumB = sumB;
    n.Count = count;
    n.IsLeaf = true;  // InList stays set: the node is never listed again
    return true;
}

int32_t cOctree::AllocNode() {
    ++NodeCount_;
    if (FreeHead_ != 0) {
        const int32_t slot = FreeHead_;
        FreeHead_ = nodes_[slot].NextNode;
        nodes_[slot].Child.fill(0);
        return slot;
    }
    if (NodeCount_ > LastSlot()) {
        // A tenth more each time (50 -> 56 -> ...); only memory depends on it.
        const int32_t newLast = std::max(NodeCount_, int32_t(std::nearbyint(NodeCount_ * 1.1)));
        nodes_.resize(size_t(newLast) + 1);
    }
    return NodeCount_;
}

void cOctree::FreeNode(int32_t slot) {
    Node& n = nodes_[slot];
    n.NextNode = FreeHead_;
    FreeHead_ = slot;
    n.IsLeaf = false;
    n.InList = false;
    --NodeCount_;
}

int32_t cOctree::WritePalette(std::array<RgbQuad, 256>& table) const {
    int32_t written = 0;
    for (int32_t slot = 1; slot <= LastSlot() && written < 256; ++slot) {
        const Node& n = nodes_[slot];
        if (!n.IsLeaf || n.Count <= 0) continue;
        const double count = double(n.Count);
        // Averages rounded to nearest, halves to even (the default rounding mode).
        table[size_t(written)] = {uint8_t(std::nearbyint(double(n.SumB) / count)),
                                  uint8_t(std::nearbyint(double(n.SumG) / count)),
                                  uint8_t(std::nearbyint(double(n.SumR) / count)), 0};
        ++written;
    }
    return written;
}
