#pragma once
// GIF image data encoded on several threads. One LZW run is a chain: each code depends on the
// dictionary every earlier pixel built, so a large picture keeps one core busy while the others
// wait. Here the picture's rows (in the file's row order, interlaced or not) are cut into
// segments of about kSegmentPixels pixels; each segment starts from an empty dictionary, with a
// clear code between one segment and the next, so that the segments can be encoded side by side
// and their codes joined bit to bit into one stream any decoder reads as usual.
//
// The bytes depend on the picture and the segment size only, never on the number of threads,
// and a picture of a single segment gets exactly the bytes of one run. They differ from one
// run's bytes otherwise, so callers that must keep those use the single run. The cost in size
// is small: a dictionary already fills and starts afresh every few thousand codes.

#include <cstdint>

#include "imaging/PixelView.h"
#include "io/FileOutput.h"
#include "io/Status.h"

namespace SegmentedLzw {

inline constexpr int64_t kSegmentPixels = int64_t(1) << 20;

// Rows of a segment for a picture `width` pixels wide (at least one).
int32_t SegmentRows(int32_t width, int64_t segmentPixels = kSegmentPixels);

// The image data of `view` (every pixel, in the file's row order; interlaced needs more than 4
// rows) as data sub-blocks of 254 bytes and a shorter last one, without the block terminator.
// InitBits = LZW minimum code size + 1, 3..9. `threads` threads encode at once (1: the calling
// thread alone); segments are written in order as soon as the ones before them are, so writing
// overlaps encoding. Fails when the sink fails or memory runs out.
Status WriteImageData(ByteSink& sink, const PixelView8& view, bool interlaced, int32_t InitBits,
                      int32_t threads, int64_t segmentPixels = kSegmentPixels);

}  // namespace SegmentedLzw
