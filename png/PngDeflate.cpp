#include "png/PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace PngDeflate {

namespace {

constexpr size_t kWindow = 32768;
// Each cut costs a flush and a block header; at a mebibyte of data per slice that is well below
// a thousandth of what a photograph compresses to, and a picture of a few megapixels still has
// enough slices to keep two threads busy to the end.
constexpr size_t kSliceBytes = size_t(1) << 20;
constexpr int32_t kMaxThreads = 2;

struct SliceJob {
    const uint8_t* data = nullptr;
    size_t begin = 0, end = 0;
    bool last = false;
};

struct SliceResult {
    std::vector<uint8_t> bytes;
    uint32_t adler = 1;
    size_t length = 0;
    Status status;
};

// Raw deflate (negative window bits): the zlib header and checksum are written once for all
// slices. Memory level 8 rather than 9: on palette pictures its shorter blocks follow the
// changing statistics better and the files come out smaller (0.2 to 0.4 % on the benchmark's
// photos).
bool Init(z_stream& z, int32_t level, int strategy) {
    z = z_stream{};
    return deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
}

// One raw deflate segment of the data from begin to end, primed with the window before it, by a
// compressor that Init prepared. Each thread resets its compressor for its next slice rather
// than setting up a new one, which would take a quarter of a megabyte of fresh memory (and its
// page faults) for every slice.
void CompressSlice(z_stream& z, const SliceJob& job, SliceResult& out) {
    out.length = job.end - job.begin;
    out.adler = 1;
    for (size_t at = job.begin; at < job.end;) {  // adler32 takes at most a uInt at a time
        const size_t n = std::min(job.end - at, size_t(1) << 30);
        out.adler = uint32_t(adler32(out.adler, job.data + at, uInt(n)));
        at += n;
    }

    deflateReset(&z);
    if (job.begin > 0) {
        const size_t dict = std::min(job.begin, kWindow);
        deflateSetDictionary(&z, job.data + job.begin - dict, uInt(dict));
    }
    try {
        // The bound of a finished stream, plus the sync flush's empty stored block.
        out.bytes.resize(size_t(deflateBound(&z, uLong(out.length))) + 16);
        z.next_in = const_cast<Bytef*>(job.data + job.begin);
        z.avail_in = uInt(out.length);
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z.next_out = out.bytes.data() + z.total_out;
            z.avail_out = uInt(out.bytes.size() - z.total_out);
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                out.status = Status(ErrorCode::Internal, "the png compressor failed");
                break;
            }
            // A sync flush is complete once it returns with room to spare; anything else
            // wants more room.
            if (flush == Z_SYNC_FLUSH && z.avail_out > 0) break;
            out.bytes.resize(out.bytes.size() * 2);
        }
        out.bytes.resize(z.total_out);
    } catch (const std::bad_alloc&) {
        out.status = Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
    }
}

// The zlib header for a level: deflate with a 32 KiB window, the level's class, no dictionary.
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

Result<Stream> Compress(std::span<const uint8_t> data, const Settings& settings) {
    if (settings.level < 1 || settings.level > 9)
        return Status(ErrorCode::InvalidArgument, "compression level must be 1 to 9");
    const size_t sliceBytes =
        settings.sliceBytes ? settings.sliceBytes : SliceBytesFor(data.size());
    const size_t slices = std::max<size_t>(1, (data.size() + sliceBytes - 1) / sliceBytes);

    std::vector<SliceJob> jobs;
    std::vector<SliceResult> results;
    try {
        jobs.resize(slices);
        results.resize(slices);
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
    }
    for (size_t i = 0; i < slices; ++i) {
        jobs[i].data = data.data();
        jobs[i].begin = i * sliceBytes;
        jobs[i].end = std::min(data.size(), (i + 1) * sliceBytes);
        jobs[i].last = i + 1 == slices;
    }

    // Slices are handed out in order to whichever thread is free; a failure stops the rest.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const int strategy = settings.filteredRows ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    auto work = [&] {
        z_stream z;
        const bool ready = Init(z, settings.level, strategy);
        for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < slices;) {
            if (ready)
                CompressSlice(z, jobs[i], results[i]);
            else
                results[i].status =
                    Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
            if (!results[i].status.ok()) failed = true;
        }
        if (ready) deflateEnd(&z);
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
    uint32_t adler = 1;
    try {
        stream.pieces.reserve(slices);
        for (SliceResult& r : results) {
            adler = uint32_t(adler32_combine(adler, r.adler, z_off_t(r.length)));
            stream.pieces.push_back(std::move(r.bytes));
        }
        PutHeader(stream.pieces.front(), settings.level);
        stream.pieces.back().insert(
            stream.pieces.back().end(),
            {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the png compressor");
    }
    return stream;
}

}  // namespace PngDeflate
