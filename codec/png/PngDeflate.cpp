#include "codec/png/PngDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace PngDeflate {

namespace {

// Four mebibytes of data per slice: a cut then costs about a ten-thousandth of the stream on
// the benchmark's photos (a mebibyte cost ten times as much), and a picture of a dozen
// megapixels still has enough slices to keep two threads busy.
constexpr size_t kSliceBytes = size_t(4) << 20;
constexpr int32_t kMaxThreads = 2;

struct SliceJob {
    const uint8_t* data = nullptr;
    size_t begin = 0, end = 0;
    bool last = false;
};

struct SliceResult {
    std::vector<uint8_t> bytes;
    Status status;
};

Status OutOfMemory() {
    return Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
}

// --- the last block of a raw deflate stream -------------------------------------------------
//
// The compressor does not say where its final block starts or where its last code ends, so
// the stream is walked block by block: stored blocks are skipped, Huffman blocks have their
// codes read (but nothing is copied out). The stream is our compressor's own output; anything
// that does not parse is reported as an internal failure rather than trusted.

class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next n (at most 25) bits without taking them; past the end they read as zeros.
    uint32_t Peek(int n) {
        while (count_ < n) {
            const uint64_t byte = (pos_ + uint64_t(count_)) / 8;
            bits_ |= uint64_t(byte < size_ ? data_[byte] : 0) << count_;
            count_ += 8;
        }
        return uint32_t(bits_ & ((uint64_t(1) << n) - 1));
    }
    void Skip(int n) {
        bits_ >>= n;
        count_ -= n;
        pos_ += uint64_t(n);
    }
    uint32_t Take(int n) {
        const uint32_t v = n ? Peek(n) : 0;
        if (n) Skip(n);
        return v;
    }
    // On to the next byte boundary.
    void Align() { Skip(int((8 - pos_ % 8) % 8)); }
    // Whole bytes on, from a byte boundary.
    void SkipBytes(uint64_t n) {
        pos_ += 8 * n;
        bits_ = 0;
        count_ = 0;
    }
    uint64_t Position() const { return pos_; }
    bool Overran() const { return pos_ > uint64_t(size_) * 8; }

  private:
    const uint8_t* data_;
    size_t size_;
    uint64_t pos_ = 0;   // bits taken
    uint64_t bits_ = 0;  // the bits from pos_ on, count_ of them
    int count_ = 0;
};

// A canonical Huffman code as a table indexed by the next maxBits bits (the first bit read
// lowest): each entry is the symbol times 16 plus its code's length, 0 where no code starts.
struct Decoder {
    std::vector<uint16_t> table;
    int maxBits = 0;

    bool Build(const uint8_t* lengths, int symbols) {
        int count[16] = {};
        for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
        count[0] = 0;
        maxBits = 0;
        for (int n = 1; n < 16; ++n)
            if (count[n]) maxBits = n;
        if (maxBits == 0) maxBits = 1;  // no codes at all: every lookup fails
        uint32_t next[16] = {};
        for (int n = 1, code = 0; n < 16; ++n) {
            code = (code + count[n - 1]) << 1;
            next[n] = uint32_t(code);
        }
        table.assign(size_t(1) << maxBits, 0);
        for (int s = 0; s < symbols; ++s) {
            const int n = lengths[s];
            if (!n) continue;
            const uint32_t code = next[n]++;
            if (code >= (1u << n)) return false;  // over-subscribed
            uint32_t reversed = 0;
            for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1u) << (n - 1 - i);
            for (size_t i = reversed; i < table.size(); i += size_t(1) << n)
                table[i] = uint16_t(s << 4 | n);
        }
        return true;
    }
    // The next symbol, or -1 where no code starts.
    int Read(BitReader& in) const {
        const uint16_t e = table[in.Peek(maxBits)];
        if (!e) return -1;
        in.Skip(e & 15);
        return e >> 4;
    }
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

bool ReadDynamicCodes(BitReader& in, Decoder& litlen, Decoder& distance) {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int nLit = int(in.Take(5)) + 257, nDist = int(in.Take(5)) + 1,
              nCodeLen = int(in.Take(4)) + 4;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < nCodeLen; ++i) codeLengths[kOrder[i]] = uint8_t(in.Take(3));
    Decoder lengthCode;
    if (!lengthCode.Build(codeLengths, 19)) return false;
    uint8_t lengths[320] = {};
    for (int i = 0; i < nLit + nDist;) {
        const int sym = lengthCode.Read(in);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + int(in.Take(2));
        } else {
            repeat = sym == 17 ? 3 + int(in.Take(3)) : 11 + int(in.Take(7));
        }
        if (i + repeat > nLit + nDist) return false;
        while (repeat--) lengths[i++] = value;
    }
    return litlen.Build(lengths, nLit) && distance.Build(lengths + nLit, nDist);
}

// Where the stream's last block starts (its final bit) and the bit just past its end-of-block
// code; false when the stream does not parse or has no final block.
bool FindLastBlock(const uint8_t* data, size_t size, uint64_t& header, uint64_t& end) {
    BitReader in(data, size);
    Decoder litlen, distance;
    for (;;) {
        header = in.Position();
        const bool final = in.Take(1);
        const uint32_t type = in.Take(2);
        if (type == 0) {
            in.Align();
            const uint32_t len = in.Take(16), nlen = in.Take(16);
            if ((len ^ nlen) != 0xFFFF) return false;
            in.SkipBytes(len);
        } else if (type == 1 || type == 2) {
            if (type == 1) {
                uint8_t lengths[288 + 30];
                std::memset(lengths, 8, 144);
                std::memset(lengths + 144, 9, 112);
                std::memset(lengths + 256, 7, 24);
                std::memset(lengths + 280, 8, 8);
                std::memset(lengths + 288, 5, 30);
                if (!litlen.Build(lengths, 288) || !distance.Build(lengths + 288, 30)) return false;
            } else if (!ReadDynamicCodes(in, litlen, distance)) {
                return false;
            }
            for (;;) {
                if (in.Overran()) return false;
                const int sym = litlen.Read(in);
                if (sym < 0 || sym > 285) return false;
                if (sym < 256) continue;
                if (sym == 256) break;
                in.Take(kLengthExtra[sym - 257]);
                const int d = distance.Read(in);
                if (d < 0 || d > 29) return false;
                in.Take(d < 4 ? 0 : d / 2 - 1);
            }
        } else {
            return false;
        }
        if (in.Overran()) return false;
        if (final) {
            end = in.Position();
            return true;
        }
    }
}

// A raw deflate stream that ends in a final block made into one that a decoder reads past:
// the final bit cleared and an empty stored block (three zero bits, zeros to the byte boundary,
// then its length 0 and the length's complement) put after the end-of-block code.
bool MakeNotFinal(std::vector<uint8_t>& bytes) {
    uint64_t header = 0, end = 0;
    if (!FindLastBlock(bytes.data(), bytes.size(), header, end)) return false;
    bytes[header / 8] &= uint8_t(~(1u << (header % 8)));
    bytes.resize(size_t((end + 7) / 8));  // nothing after the end-of-block code's byte
    if (end % 8) bytes.back() &= uint8_t((1u << (end % 8)) - 1);
    bytes.resize(size_t((end + 3 + 7) / 8), 0);
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

void CompressSlice(libdeflate_compressor* c, const SliceJob& job, SliceResult& out) {
    const size_t length = job.end - job.begin;
    try {
        // The bound covers any input; the few bytes more are for the stored block a cut adds.
        out.bytes.resize(libdeflate_deflate_compress_bound(c, length) + 8);
        const size_t n = libdeflate_deflate_compress(c, job.data + job.begin, length,
                                                     out.bytes.data(), out.bytes.size());
        if (n == 0) {
            out.status = Status(ErrorCode::Internal, "the png compressor failed");
            return;
        }
        out.bytes.resize(n);
        if (!job.last && !MakeNotFinal(out.bytes))
            out.status = Status(ErrorCode::Internal, "the png compressor's output did not parse");
    } catch (const std::bad_alloc&) {
        out.status = OutOfMemory();
    }
}

// The zlib header: deflate with a 32 KiB window, the level's class, no dictionary.
void PutHeader(std::vector<uint8_t>& out, int32_t level) {
    const uint32_t levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint32_t header = (0x78u << 8) | (levelClass << 6);
    header += 31 - header % 31;
    out.insert(out.begin(), {uint8_t(header >> 8), uint8_t(header)});
}

}  // namespace

int32_t ThreadCount(int32_t requested) {
    if (requested > 0) return std::min(requested, kMaxThreads);
    return int32_t(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxThreads)));
}

size_t SliceBytesFor(size_t) {
    return kSliceBytes;
}

size_t Stream::Size() const {
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    return n;
}

size_t RawSize(std::span<const uint8_t> data, int32_t level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 0;
    size_t n = 0;
    try {
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
        n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    } catch (const std::bad_alloc&) {
    }
    libdeflate_free_compressor(c);
    return n;
}

std::vector<std::vector<uint8_t>> RawStreams(std::span<const std::span<const uint8_t>> pieces,
                                             int32_t level) {
    std::vector<std::vector<uint8_t>> out;
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return out;
    try {
        for (const std::span<const uint8_t>& data : pieces) {
            std::vector<uint8_t> bytes(libdeflate_deflate_compress_bound(c, data.size()));
            const size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), bytes.data(),
                                                         bytes.size());
            if (n == 0) {
                out.clear();
                break;
            }
            bytes.resize(n);
            out.push_back(std::move(bytes));
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    libdeflate_free_compressor(c);
    return out;
}

Result<Stream> FromRawStream(std::vector<uint8_t> raw, std::span<const uint8_t> data,
                             int32_t level) {
    if (level < kMinLevel || level > kMaxLevel)
        return Status(ErrorCode::InvalidArgument, "compression level must be 1 to 12");
    if (data.size() > SliceBytesFor(data.size()))
        return Status(ErrorCode::InvalidArgument, "the data are more than one slice");
    // As Compress finishes its one slice: the header in front, the checksum behind.
    const uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    Stream stream;
    try {
        PutHeader(raw, level);
        raw.insert(raw.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                               uint8_t(adler)});
        stream.pieces.push_back(std::move(raw));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return stream;
}

Result<Stream> Compress(std::span<const uint8_t> data, const Settings& settings) {
    if (settings.level < kMinLevel || settings.level > kMaxLevel)
        return Status(ErrorCode::InvalidArgument, "compression level must be 1 to 12");
    const size_t sliceBytes =
        settings.sliceBytes ? settings.sliceBytes : SliceBytesFor(data.size());
    const size_t slices = std::max<size_t>(1, (data.size() + sliceBytes - 1) / sliceBytes);

    std::vector<SliceJob> jobs;
    std::vector<SliceResult> results;
    try {
        jobs.resize(slices);
        results.resize(slices);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    for (size_t i = 0; i < slices; ++i) {
        jobs[i].data = data.data();
        jobs[i].begin = std::min(data.size(), i * sliceBytes);
        jobs[i].end = std::min(data.size(), (i + 1) * sliceBytes);
        jobs[i].last = i + 1 == slices;
    }

    // Slices are handed out in order to whichever thread is free; a failure stops the rest.
    // Each thread keeps one compressor for all its slices: the stronger levels' match finders
    // take megabytes to set up.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        libdeflate_compressor* c = libdeflate_alloc_compressor(settings.level);
        for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < slices;) {
            if (c)
                CompressSlice(c, jobs[i], results[i]);
            else
                results[i].status = OutOfMemory();
            if (!results[i].status.ok()) failed = true;
        }
        libdeflate_free_compressor(c);
    };
    const int32_t threads =
        int32_t(std::min<size_t>(size_t(ThreadCount(settings.threads)), slices));
    std::thread helper;
    if (threads > 1) {
        try {
            helper = std::thread(work);
        } catch (const std::system_error&) {
            // No second thread to be had: this one does all the slices.
        }
    }
    work();
    if (helper.joinable()) helper.join();
    for (const SliceResult& r : results)
        if (!r.status.ok()) return r.status;

    Stream stream;
    const uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    try {
        stream.pieces.reserve(slices);
        for (SliceResult& r : results) stream.pieces.push_back(std::move(r.bytes));
        PutHeader(stream.pieces.front(), settings.level);
        stream.pieces.back().insert(
            stream.pieces.back().end(),
            {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return stream;
}

}  // namespace PngDeflate
