#pragma once
// The zlib stream under a PNG's IDAT chunks, compressed in slices on up to two threads.
//
// The data are cut into slices of a fixed size that depends on nothing but the data's length,
// and each slice is compressed on its own as raw deflate. A compressor of whole buffers ends
// every stream with a final block, so each slice but the last is turned into a segment that a
// decoder reads on through: its last block's final bit is cleared and an empty stored block
// (which also brings it to a byte boundary) is put after it. Concatenated behind a two-byte
// zlib header and followed by the Adler-32 of all the data, the segments form one ordinary zlib
// stream. A cut costs that block and the matches that cannot reach back across it: a slice of a
// few mebibytes loses well under a thousandth.
//
// Since the slices do not depend on the number of threads, the bytes are the same on one
// thread or two, on every run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/Status.h"

namespace PngDeflate {

constexpr int32_t kMinLevel = 1;
constexpr int32_t kMaxLevel = 12;

struct Settings {
    // 1..12: up to 9 a hashed match search that looks further at each level; from 10 a parse
    // that weighs the whole block's cost, several times slower and a few percent smaller.
    int32_t level = 6;
    // 0: as many as there are processors, at most two; otherwise that many, at least one.
    int32_t threads = 0;
    // Bytes of data per slice; the last may be shorter. 0 picks SliceBytesFor(size).
    size_t sliceBytes = 0;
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

// The zlib stream of data (which may be empty). Fails for a level outside 1..12 or when memory
// runs out.
Result<Stream> Compress(std::span<const uint8_t> data, const Settings& settings);

// The size of data compressed at a level as one raw deflate stream on this thread, for trials
// on samples; 0 when memory runs out.
size_t RawSize(std::span<const uint8_t> data, int32_t level);

// Each piece of data compressed at a level as a raw deflate stream of its own, on this thread
// with one compressor (setting one up costs more than compressing a small picture); nothing
// when memory runs out.
std::vector<std::vector<uint8_t>> RawStreams(std::span<const std::span<const uint8_t>> pieces,
                                             int32_t level);

// The zlib stream of data from raw, data's own raw deflate stream at that level (RawStreams):
// the bytes Compress gives for data of one slice, without compressing them again. Fails for a
// level outside 1..12, for data of more than one slice and when memory runs out.
Result<Stream> FromRawStream(std::vector<uint8_t> raw, std::span<const uint8_t> data,
                             int32_t level);

}  // namespace PngDeflate
