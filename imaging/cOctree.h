#pragma once
// The colour octree behind the Optimal palette. It lives inside a palette object and keeps its
// node array between calls (each call resets it).

#include <array>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

class cOctree {
public:
    // Inserts every pixel of the view (rows top to bottom, columns left to right), merging the
    // deepest subtrees while more than nColors leaves hold pixels.
    void Build(const PixelView32& view, int32_t nColors, int32_t nLevels, float RWeight,
               float GWeight, float BWeight);
    // Writes one entry per leaf in slot order (averages rounded half to even) from entry 0;
    // returns the number written.
    int32_t WritePalette(std::array<RgbQuad, 256>& table) const;
};
