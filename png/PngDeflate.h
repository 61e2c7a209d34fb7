#pragma once
// The zlib stream under a PNG's IDAT chunks, compressed in slices on up to two threads.
//
// The data are cut into slices of a fixed size that depends on nothing but the data's length.
// Each slice is a raw deflate segment of its own: primed with the 32 KiB before it as a preset
// dictionary (so matches still reach back across the cut) and ended with a sync flush (an empty
// stored block that leaves the segment on a byte boundary), the last one ended as the final
// block. Concatenated behind a two-byte zlib header and followed by the Adler-32 of all the data
// (combined from the slices' own), they form one ordinary zlib stream. A cut costs the flush and
// one more block header, a few hundred bytes at most.
//
// Since the slices do not depend on the number of threads, the bytes are the same on one
// thread or two, on every run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Status.h"

namespace PngDeflate {

struct Settings {
    int32_t level = 9;  // zlib's 1..9
    // 0: as many as there are processors, at most two; otherwise that many, at least one.
    int32_t threads = 0;
    // Bytes of data per slice; the last may be shorter. 0 picks SliceBytesFor(size).
    size_t sliceBytes = 0;
    // zlib's strategy for filtered rows (fewer short matches, more literals), which suits
    // them better than the default strategy does.
    bool filteredRows = false;
};

// The threads used for a request: 0 gives as many as there are processors, at most two; any
// other number gives that many, between one and two.
int32_t ThreadCount(int32_t requested);

// The slice size used when Settings::sliceBytes is 0.
size_t SliceBytesFor(size_t dataSize);

// One zlib stream in pieces, in order: the header is in the first, the checksum in the last.
struct Stream {
    std::vector<std::vector<uint8_t>> pieces;
    size_t Size() const;
};

// The zlib stream of data (which may be empty). Fails for a level outside 1..9 or when memory
// runs out.
Result<Stream> Compress(std::span<const uint8_t> data, const Settings& settings);

}  // namespace PngDeflate
