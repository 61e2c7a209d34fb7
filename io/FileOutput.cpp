#include "io/FileOutput.h"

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

namespace {
// The path a save really writes: a symbolic link (or a chain of them) is followed to the name
// it points to, which may not exist yet. Replacing the link itself would turn it into a regular
// file and leave the file it points to as it was.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || size_t(n) >= to.size()) return path;  // changed meanwhile: let open say
        to.resize(size_t(n));
        path = to.front() == '/' ? to : FolderOf(path) + "/" + to;
    }
    return path;  // a loop of links: opening it reports the loop
}
}  // namespace

Status AtomicFile::Open(const std::string& path) {
    Discard();
    target_ = FollowLinks(path);
    error_.clear();
    written_ = 0;
    direct_ = false;
    // A FIFO or a device (a pipe to another program, /dev/null, a terminal) takes the bytes
    // itself: replacing it with a regular file would break whatever reads it.
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        errno = 0;
        const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!f) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            return Failed(err);
        }
        file_ = f;
        direct_ = true;
        ok_ = true;
        return Status::Ok();
    }
    // A short name nobody else uses in the target's folder, so that any name the folder accepts
    // can be saved; created exclusively so that an existing file or link of that name is never
    // followed or overwritten.
    const std::string folder = FolderOf(target_);
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "/.%08llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFull));
        std::string candidate = folder + name;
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

// A FIFO or a device has nothing to rename and nothing to sync (fsync refuses both): the save is
// done once the last bytes are handed over and the file closes.
Status AtomicFile::CloseDirect() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int err = errno ? errno : EIO;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int closeErr = errno ? errno : EIO;
    file_ = nullptr;
    ok_ = false;
    direct_ = false;
    if (!flushed || !closed) return Failed(!flushed ? err : closeErr);
    return Status::Ok();
}

Status AtomicFile::Commit() {
    if (!file_) return {ErrorCode::Io, error_.empty() ? "no file is open" : error_};
    if (!ok_) {
        Discard();
        return Failure();
    }
    if (direct_) return CloseDirect();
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
