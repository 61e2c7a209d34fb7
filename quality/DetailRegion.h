#pragma once
// The region of a picture where a reduction shows most: the window of a given size holding the most
// fine detail (local contrast), so a crop shown at 1:1 lands on texture, not on flat sky.

#include <cstdint>

#include "imaging/PixelView.h"

struct Region {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A width x height window of `picture` (clipped to the picture when it is smaller), the same for
// the same picture on every run.
Region MostDetailedRegion(const PixelView32& picture, int32_t width, int32_t height);

// The side of the square cells the detail is summed in for a window of this size: the window's
// position moves in steps of a cell and its score covers the whole cells inside it.
// min(width, height) / 16, within 1..16.
int32_t DetailCell(int32_t width, int32_t height);
