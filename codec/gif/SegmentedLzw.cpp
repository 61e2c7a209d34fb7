#include "codec/gif/SegmentedLzw.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "codec/gif/mLZWEncoder.h"

namespace SegmentedLzw {

namespace {

using mLZWEncoder::PacketDataBytes;

// One segment's codes: whole bytes, the last of them holding `bits % 8` code bits when that is
// not 0.
struct Codes {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    bool done = false;
};

// The data of a run of sub-blocks, the length bytes left out, in place.
void StripLengths(std::vector<uint8_t>& blocks) {
    size_t in = 0, out = 0;
    while (in < blocks.size()) {
        const size_t n = blocks[in];
        std::memmove(blocks.data() + out, blocks.data() + in + 1, n);
        in += n + 1;
        out += n;
    }
    blocks.resize(out);
}

// Joins the segments' codes bit to bit and sends them on in sub-blocks.
class Joiner {
  public:
    explicit Joiner(ByteSink& sink) : sink_(sink) {}

    void Append(const Codes& codes) {
        const size_t whole = size_t(codes.bits >> 3);
        const int32_t rest = int32_t(codes.bits & 7);
        const uint8_t* p = codes.bytes.data();
        const size_t at = data_.size();
        data_.resize(at + whole);
        uint8_t* out = data_.data() + at;
        if (carryBits_ == 0) {
            std::memcpy(out, p, whole);
        } else {
            const int32_t up = carryBits_, down = 8 - carryBits_;
            uint32_t carry = carry_;
            for (size_t i = 0; i < whole; ++i) {
                out[i] = uint8_t(carry | uint32_t(p[i]) << up);
                carry = uint32_t(p[i]) >> down;
            }
            carry_ = carry;
        }
        if (rest) {
            uint32_t v = carry_ | (uint32_t(p[whole]) & ((1u << rest) - 1)) << carryBits_;
            int32_t n = carryBits_ + rest;
            if (n >= 8) {
                data_.push_back(uint8_t(v));
                v >>= 8;
                n -= 8;
            }
            carry_ = v;
            carryBits_ = n;
        }
        SendWholeBlocks();
    }

    // The pending bits as a last byte, then every sub-block left.
    bool Finish() {
        if (carryBits_) data_.push_back(uint8_t(carry_));
        carry_ = 0;
        carryBits_ = 0;
        SendWholeBlocks();
        if (!data_.empty()) Send(data_.data(), data_.size());
        data_.clear();
        return ok_;
    }

  private:
    // Every full sub-block of data_ goes out; the rest stays for the next segment.
    void SendWholeBlocks() {
        const size_t blocks = data_.size() / PacketDataBytes;
        if (blocks == 0) return;
        out_.resize(blocks * (PacketDataBytes + 1));
        uint8_t* o = out_.data();
        for (size_t b = 0; b < blocks; ++b) {
            *o++ = uint8_t(PacketDataBytes);
            std::memcpy(o, data_.data() + b * PacketDataBytes, PacketDataBytes);
            o += PacketDataBytes;
        }
        if (ok_) ok_ = sink_.Write(out_.data(), out_.size());
        data_.erase(data_.begin(), data_.begin() + std::ptrdiff_t(blocks * PacketDataBytes));
    }

    void Send(const uint8_t* data, size_t n) {
        const uint8_t length = uint8_t(n);
        if (ok_) ok_ = sink_.Write(&length, 1) && sink_.Write(data, n);
    }

    ByteSink& sink_;
    std::vector<uint8_t> data_;  // joined code bytes not sent yet
    std::vector<uint8_t> out_;
    uint32_t carry_ = 0;     // code bits past the last whole byte of data_
    int32_t carryBits_ = 0;  // 0..7
    bool ok_ = true;
};

// Puts the cursor on row `order` of the file's row order, with `pixels` pixels to go.
void Position(mLZWEncoder::RowCursor& cur, int32_t order, int64_t pixels) {
    using mLZWEncoder::kPassStart, mLZWEncoder::kPassStep;
    cur.column = 0;
    cur.pass = 0;
    cur.row = order;
    if (cur.interlaced) {
        for (int32_t pass = 0; pass < 4; ++pass) {
            const int32_t rows =
                cur.height > kPassStart[pass]
                    ? (cur.height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass]
                    : 0;
            if (order < rows || pass == 3) {
                cur.pass = pass;
                cur.row = kPassStart[pass] + order * kPassStep[pass];
                break;
            }
            order -= rows;
        }
    }
    cur.pixelsLeft = pixels;
}

}  // namespace

int32_t SegmentRows(int32_t width, int64_t segmentPixels) {
    if (width <= 0) return 1;
    return int32_t(std::clamp<int64_t>((segmentPixels + width - 1) / width, 1, INT32_MAX));
}

Status WriteImageData(ByteSink& sink, const PixelView8& view, bool interlaced, int32_t InitBits,
                      int32_t threads, int64_t segmentPixels) {
    const int32_t width = view.width, height = view.height;
    if (width <= 0 || height <= 0)
        return {ErrorCode::InvalidArgument, "a GIF picture has at least one pixel"};
    const int32_t rows = SegmentRows(width, segmentPixels);
    const int32_t count = (height + rows - 1) / rows;
    std::vector<Codes> segments;
    try {
        segments.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return {ErrorCode::OutOfMemory, "out of memory for the GIF's segments"};
    }

    Joiner joiner(sink);
    std::mutex joining;
    int32_t joined = 0;
    std::atomic<int32_t> next{0};
    std::atomic<bool> outOfMemory{false};
    auto work = [&] {
        try {
            MemorySink blocks;
            mLZWEncoder::PacketWriter packets(blocks);
            mLZWEncoder::LzwEncoder encoder(packets);
            mLZWEncoder::RowCursor cursor;
            cursor.view = view;
            cursor.width = width;
            cursor.height = height;
            cursor.interlaced = interlaced;
            for (int32_t k = next.fetch_add(1); k < count && !outOfMemory; k = next.fetch_add(1)) {
                const int32_t first = k * rows, end = std::min(height, first + rows);
                Position(cursor, first, int64_t(end - first) * width);
                const int32_t partial =
                    encoder.CompressSegment(InitBits, cursor, k == 0, k == count - 1);
                (void)packets.Finish();  // a memory sink does not fail
                Codes codes;
                codes.bytes = std::move(blocks.bytes);
                blocks.bytes = {};
                StripLengths(codes.bytes);
                codes.bits = int64_t(codes.bytes.size()) * 8 - (partial ? 8 - partial : 0);
                codes.done = true;
                // Whoever finishes the segment the joined ones wait for sends it and every
                // finished one after it, in order, while the other threads keep encoding.
                const std::lock_guard<std::mutex> lock(joining);
                segments[size_t(k)] = std::move(codes);
                while (joined < count && segments[size_t(joined)].done) {
                    joiner.Append(segments[size_t(joined)]);
                    segments[size_t(joined)].bytes = {};
                    ++joined;
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    };

    std::vector<std::thread> helpers;
    const int32_t extra = std::clamp(threads, 1, count) - 1;
    for (int32_t t = 0; t < extra; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;  // fewer threads do the same segments
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
    if (outOfMemory) return {ErrorCode::OutOfMemory, "out of memory for the GIF's segments"};
    bool ok = false;
    try {
        ok = joiner.Finish();
    } catch (const std::bad_alloc&) {
        return {ErrorCode::OutOfMemory, "out of memory for the GIF's segments"};
    }
    return ok ? Status::Ok() : SinkFailed();
}

}  // namespace SegmentedLzw
