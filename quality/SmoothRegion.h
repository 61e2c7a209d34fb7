#pragma once
// The region of a picture where a reduction's banding shows first: a window over a smooth
// gradient (a sky, a wall under changing light), where the colour changes steadily and nothing
// else moves. The most detailed region (DetailRegion.h) shows texture; this one shows steps.

#include <cstdint>

#include "imaging/PixelView.h"
#include "quality/DetailRegion.h"

// A width x height window of `picture` (clipped to the picture when it is smaller), on the cell
// grid of DetailCell, the same for the same picture on every run.
//
// In cells of c x c pixels, a window's fine variation is the sum of absolute luma differences
// between neighbouring pixels per pixel, and its gradient the sum of absolute differences
// between the luma sums of neighbouring cells, as a change per pixel (2 G / (pairs c^3), which
// a plain ramp of slope s along any axis gives as about s). Its roughness is the fine variation
// less the gradient: about 0 on a ramp, the noise's level on texture. A cell is smooth when no
// pixel in it differs from its right or lower neighbour by more than kSmoothStep levels (an edge
// or texture makes steps; a gentle ramp does not). Windows whose gradient spans at least
// kSmoothMinSpan luma levels across their longer side are the candidates; the one with the most
// smooth cells wins, then the least rough. Without any candidate, the window of the steepest
// gradient (the first window on a flat picture). Ties go to the first in raster order.
Region SmoothestGradientRegion(const PixelView32& picture, int32_t width, int32_t height);

inline constexpr double kSmoothMinSpan = 8.0;
inline constexpr int32_t kSmoothStep = 4;
