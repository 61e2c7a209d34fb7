#pragma once
// The colour octree behind the Optimal palette. It lives inside a palette object and keeps its
// node array between calls (each call resets it).
//
// Every inner node halves the current red, green and blue ranges (child index r + 2g + 4b, a bit
// being 1 for the upper half); the root, slot 1, is at level 1 and nodes at level nLevels make
// leaves. After every pixel, while more than nColors leaves hold pixels, the newest inner node
// of the deepest candidate list absorbs its leaf children. The palette is one entry per leaf in
// slot order, so the slot allocation rules (lowest fresh slot, freed slots reused first, newest
// first) fix the entry order as well as the colours.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

class cOctree {
  public:
    // Inserts every pixel of the view (rows top to bottom, columns left to right), merging the
    // deepest subtrees while more than nColors leaves hold pixels. nLevels is taken within 1..8.
    void Build(const PixelView32& view, int32_t nColors, int32_t nLevels, float RWeight,
               float GWeight, float BWeight);
    // Writes one entry per leaf in slot order (averages rounded half to even) from entry 0, at
    // most 256; returns the number written.
    int32_t WritePalette(std::array<RgbQuad, 256>& table) const;

  private:
    struct Node {
        bool IsLeaf = false;
        bool InList = false;
        // 64-bit sums: a caller may hand in a whole picture, not just the 150 x 150 copy, and
        // 32-bit sums of its pixels could overflow.
        int64_t SumR = 0, SumG = 0, SumB = 0;
        int32_t Count = 0;
        int32_t NextNode = 0;
        std::array<int32_t, 8> Child{};
    };

    static constexpr int32_t kMaxLevels = 8;
    static constexpr int32_t kInitialSlots = 50;

    void Reset(int32_t nLevels);
    void InsertColor(uint8_t R, uint8_t G, uint8_t B);
    bool MergeDeepestNode();
    int32_t AllocNode();
    void FreeNode(int32_t slot);
    int32_t LastSlot() const { return int32_t(nodes_.size()) - 1; }

    std::vector<Node> nodes_;  // slot 0 means "none" and is never used
    int32_t NodeCount_ = 0;
    int32_t FreeHead_ = 0;
    int32_t LeafCount_ = 0;
    std::array<int32_t, kMaxLevels + 1> LevelHead_{};  // indexed 1..8
    uint8_t nLevels_ = 0;
    float RWeight_ = 1.0f, GWeight_ = 1.0f, BWeight_ = 1.0f;
    // Per channel and value, the octant bit at each level (bit k-1 for level k). A channel's
    // path down the tree depends only on its own value, so it is worked out once per call
    // instead of once per pixel and level; bit 0 of red, bit 1 of green and bit 2 of blue are
    // pre-shifted into octant positions.
    std::array<std::array<uint8_t, kMaxLevels>, 256> pathR_{}, pathG_{}, pathB_{};
};
