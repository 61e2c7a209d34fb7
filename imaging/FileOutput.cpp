#include "imaging/FileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace {
std::atomic<long long> g_failAfter{-1};
std::atomic<AtomicFile::CommitStep> g_failStep{AtomicFile::CommitStep::None};

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

void AtomicFile::FailCommitStepForTesting(CommitStep step) {
    g_failStep = step;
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

Status AtomicFile::Failed(int err) {
    error_ = ErrnoText(err);
    return {ErrorCode::Io, error_};
}

Status AtomicFile::Failure() const {
    if (error_.empty()) return Status::Ok();
    return {ErrorCode::Io, error_};
}

Status AtomicFile::Open(const std::string& path) {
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
            return Status::Ok();
        }
        if (errno != EEXIST) return Failed(errno);
    }
    error_ = "could not create a temporary file";
    return {ErrorCode::Io, error_};
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!ok_ || !file_) return false;
    if (size == 0) return true;
    const long long failAfter = g_failAfter;
    if (failAfter >= 0 && written_ + (long long)size > failAfter) {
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

Status AtomicFile::Commit() {
    if (!file_) return {ErrorCode::Io, error_.empty() ? "no file is open" : error_};
    if (!ok_) {
        Discard();
        return Failure();
    }
    // The bytes reach the disk before the new name does: a crash or a power cut after the
    // rename must find the whole new file there, never an empty or partial one where the
    // previous file stood.
    errno = 0;
    bool flushed = std::fflush(file_) == 0;
    int err = errno;
    if (flushed) {
        errno = 0;
        flushed = g_failStep != CommitStep::Sync && ::fsync(::fileno(file_)) == 0;
        err = errno ? errno : EIO;
    }
    // A file that replaces another keeps its permission bits (a new one gets the umask's).
    struct stat previous {};
    if (flushed && ::stat(target_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
        (void)::fchmod(::fileno(file_), previous.st_mode & 07777);
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int closeErr = errno;
    file_ = nullptr;
    if (!flushed || !closed) {
        Status failed = Failed(!flushed ? err : closeErr);
        Discard();
        return failed;
    }
    errno = 0;
    if (g_failStep == CommitStep::Rename || std::rename(temp_.c_str(), target_.c_str()) != 0) {
        Status failed = Failed(errno ? errno : EIO);
        Discard();
        return failed;
    }
    temp_.clear();
    ok_ = false;
    // The rename itself is made durable by syncing the folder. The new file is in place
    // already; a folder that cannot be synced (some file systems refuse) changes nothing here.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return Status::Ok();
}
