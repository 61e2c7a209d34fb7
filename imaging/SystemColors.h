#pragma once
// Colour values as the window's design stores them: a plain colour (red in the low byte) or,
// with the top bit set, a reference to one of the desktop's colours by number in the low byte.
// The desktop's colours come from the host; the core only keeps the table.

#include <cstdint>

#include "imaging/PixelOps.h"

namespace SystemColors {

using OleColor = uint32_t;

inline constexpr OleColor kSystemColorFlag = 0x80000000u;
inline constexpr int kAppWorkspace = 12;  // background of a document area
inline constexpr int kCount = 31;

// Sets the plain value of system colour `index` (0..30); other indices are ignored.
void SetSystemColor(int index, ColorRef color);

// Turns a colour value into a plain colour: system references through the table (an unknown
// number gives black), plain values with their top byte cleared.
ColorRef Translate(OleColor color);

}  // namespace SystemColors
