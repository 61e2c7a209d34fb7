#pragma once
// Palettes given by the user: a GIMP palette file, or the colours of a picture (with their alpha
// when the picture has it).

#include <cstdint>
#include <string_view>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"

// Parses a GIMP palette: a "GIMP Palette" first line, then optional "Name:" and "Columns:"
// lines, "#" comments, blank lines and one colour a line as "R G B [name]" with each value
// 0..255. 1 to 256 colours, in file order (repeats kept, as a palette may list a colour twice).
// Errors (ErrorCode::Corrupt or TooLarge) name the line: "line 7: expected three numbers
// 0..255", "not a gimp palette", "more than 256 colours", "no colours".
Result<std::vector<RgbQuad>> ParseGimpPalette(std::string_view text);

// The distinct colours of a 32-bpp picture in order of first appearance, row by row from the
// top, the reserved byte ignored. Fails with ErrorCode::TooLarge ("more than N colours") when
// the picture has more than `max` (1..65536) colours, and on an empty picture ("no colours").
Result<std::vector<RgbQuad>> DistinctColors(const PixelView32& picture, int32_t max = 256);

// The same for a picture with straight alpha (Bitmap::hasAlpha): its distinct colours with their
// alpha in the fourth byte, every fully clear pixel one colour, (0,0,0,0), whatever RGB it
// carries. The same limits and failures.
Result<std::vector<RgbQuad>> DistinctColorsWithAlpha(const PixelView32& picture, int32_t max = 256);
