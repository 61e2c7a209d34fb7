#pragma once
// Where encoders put their bytes. Every encoder writes to a ByteSink; writing to disk goes
// through AtomicFile, which fills a temporary file beside the target, flushes it to the disk and
// renames it over the target only when every byte, the flush and the close succeeded, so a
// failed save never harms an existing file and never leaves a partial one behind, and a crash
// right after a save finds either the previous file or the whole new one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "io/Status.h"

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // False once any write has failed; later writes are ignored.
    [[nodiscard]] virtual bool Write(const void* data, size_t size) = 0;
    [[nodiscard]] bool Byte(uint8_t b) { return Write(&b, 1); }
    [[nodiscard]] bool U16(uint16_t v) {
        const uint8_t le[2] = {uint8_t(v), uint8_t(v >> 8)};
        return Write(le, 2);
    }
    [[nodiscard]] bool U32(uint32_t v) {
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return Write(le, 4);
    }
};

// Counts what an encoder writes and keeps none of it: the length of the file a save would make,
// without the disk.
class CountingSink final : public ByteSink {
  public:
    [[nodiscard]] bool Write(const void*, size_t size) override {
        bytes += int64_t(size);
        return true;
    }
    int64_t bytes = 0;
};

class MemorySink final : public ByteSink {
  public:
    [[nodiscard]] bool Write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
};

class AtomicFile final : public ByteSink {
  public:
    AtomicFile() = default;
    ~AtomicFile() override;  // an uncommitted file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in the folder of the file the target names (a symbolic link is
    // followed, and stays a link). A target that exists and is neither a regular file nor a
    // folder (a FIFO, a device) is opened and written directly instead, and never replaced.
    Status Open(const std::string& path);
    [[nodiscard]] bool Write(const void* data, size_t size) override;
    // Flushes the temporary file to the disk, gives it the permission bits of the file it
    // replaces, closes it and renames it over the target, then syncs the folder. False (and
    // the target left as it was) when any write, the flush, the close or the rename failed.
    Status Commit();
    // The first failure so far (a write: "No space left on device"), or success.
    Status Failure() const;

    // Test hooks: when set, every write after this many bytes fails as a full disk would
    // (-1: never); the given step of Commit fails as a failing disk would (None: none).
    static void FailAfterBytesForTesting(long long bytes);
    enum class CommitStep { None, Sync, Rename };
    static void FailCommitStepForTesting(CommitStep step);

  private:
    void Discard();
    Status Failed(int err);
    Status CloseDirect();
    std::FILE* file_ = nullptr;
    std::string target_, temp_, error_;
    bool ok_ = false;
    bool direct_ = false;  // writing into the target itself: a FIFO or a device
    long long written_ = 0;
};

// What an encoder reports when its sink refused a write; the sink knows why.
inline Status SinkFailed() {
    return {ErrorCode::Io, "write failed"};
}

// Runs encode(sink) into an AtomicFile for path and commits it when the encoder succeeded. On
// any failure the target is left as it was and the reason returned: the file's own reason for
// a failed write, the encoder's for anything else.
template <class Encode>
Status SaveToFile(const std::string& path, Encode&& encode) {
    AtomicFile file;
    if (Status opened = file.Open(path); !opened.ok()) return opened;
    Status encoded = std::forward<Encode>(encode)(static_cast<ByteSink&>(file));
    if (!encoded.ok()) {
        Status failure = file.Failure();
        return failure.ok() ? encoded : failure;  // the file is discarded with `file`
    }
    return file.Commit();
}
