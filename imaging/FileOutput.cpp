#include "imaging/FileOutput.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace {
long long g_failAfter = -1;

std::string ErrnoText(int err) {
    return err ? std::strerror(err) : "write failed";
}
}  // namespace

bool MemorySink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
}

void AtomicFile::FailAfterBytesForTesting(long long bytes) {
    g_failAfter = bytes;
}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
    ok_ = false;
}

bool AtomicFile::Open(const std::string& path) {
    Discard();
    target_ = path;
    error_.clear();
    written_ = 0;
    // A name nobody else uses in the same folder, created exclusively ("x") so that an existing
    // file or link of that name is never followed or overwritten.
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFull));
        std::string candidate = path + suffix;
        errno = 0;
        std::FILE* f = std::fopen(candidate.c_str(), "wbx");
        if (f) {
            file_ = f;
            temp_ = std::move(candidate);
            ok_ = true;
            return true;
        }
        if (errno != EEXIST) {
            error_ = ErrnoText(errno);
            return false;
        }
    }
    error_ = "could not create a temporary file";
    return false;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!ok_ || !file_) return false;
    if (size == 0) return true;
    if (g_failAfter >= 0 && written_ + (long long)size > g_failAfter) {
        ok_ = false;
        error_ = std::strerror(ENOSPC);
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        ok_ = false;
        error_ = ErrnoText(errno);
        return false;
    }
    written_ += (long long)size;
    return true;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    if (!ok_) {
        Discard();
        return false;
    }
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flushErr = errno;
    const bool closed = std::fclose(file_) == 0;
    const int closeErr = errno;
    file_ = nullptr;
    if (!flushed || !closed) {
        error_ = ErrnoText(!flushed ? flushErr : closeErr);
        Discard();
        return false;
    }
    errno = 0;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = ErrnoText(errno);
        Discard();
        return false;
    }
    temp_.clear();
    ok_ = false;
    return true;
}
