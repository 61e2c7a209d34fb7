#pragma once
// Where encoders put their bytes. Every encoder writes to a ByteSink; writing to disk goes
// through AtomicFile, which fills a temporary file beside the target and renames it over the
// target only when every byte and the close succeeded, so a failed save never harms an
// existing file and never leaves a partial one behind.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

    // Creates the temporary file in the target's folder. False when it cannot be created.
    [[nodiscard]] bool Open(const std::string& path);
    [[nodiscard]] bool Write(const void* data, size_t size) override;
    // Closes the temporary file and renames it over the target. False (and the target left as
    // it was) when any write, the close or the rename failed.
    [[nodiscard]] bool Commit();
    // Why the last step failed, for messages ("No space left on device").
    const std::string& Error() const { return error_; }

    // Test hook: when set, every write after this many bytes fails as a full disk would.
    static void FailAfterBytesForTesting(long long bytes);

  private:
    void Discard();
    std::FILE* file_ = nullptr;
    std::string target_, temp_, error_;
    bool ok_ = false;
    long long written_ = 0;
};
