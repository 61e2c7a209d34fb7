/*
 * Gives command-line runs their console output, failure statuses, timing lines, checks made before
 * work starts, and result sentences. Failures funnel through the overloads of Fail: an error code
 * and stage become an exit status, the reason goes to stderr, and the status comes back for the
 * caller to return. Normal output goes to stdout, so piped results stay apart from errors and
 * timings.
 */
#include "app/cli/CommandSupport.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace CommandSupport {

void Out(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void Err(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

int Fail(int status, const QString& reason) {
    Err(QStringLiteral("palettelab: ") + reason);
    return status;
}

int Fail(const Status& status, ExitStatus::Stage stage, const QString& line) {
    return Fail(status.code(), stage, line);
}

int Fail(ErrorCode code, ExitStatus::Stage stage, const QString& line) {
    return Fail(ExitStatus::Of(code, stage), line);
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Timing(bool on, const char* stage, double ms) {
    if (on) std::fprintf(stderr, "%-14s %10.3f ms\n", stage, ms);
}

// Returns the system's wording for the first obstacle found, or nullopt if there is none.
// Existence is tested before isDir(), which is also false for a missing folder and would report
// the wrong reason.
std::optional<QString> CannotWrite(const QString& path) {
    const QFileInfo target(path);
    if (target.isDir()) return QString::fromLocal8Bit(std::strerror(EISDIR));
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) return QString::fromLocal8Bit(std::strerror(ENOENT));
    if (!folder.isDir()) return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if (!folder.isWritable()) return QString::fromLocal8Bit(std::strerror(EACCES));
    return std::nullopt;
}

// Zero means the size is unknown, since sysconf returns -1 on failure; don't read it as no memory.
uint64_t MachineMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// Three 4-byte rows plus one 1-byte row padded to a multiple of 4, times the height: 5 x 2 gives 2
// * (20 * 3 + 8) = 136.
uint64_t WorkingBytes(uint64_t w, uint64_t h) {
    const uint64_t row32 = w * 4;
    const uint64_t row8 = (w + 3) / 4 * 4;
    return h * (row32 * 3 + row8);
}

// Redirects descriptor 2 itself, so stderr is muted for the whole process, other threads included,
// until destruction. Without a saved copy nothing is redirected, as it could not be undone.
DecoderNoiseSilenced::DecoderNoiseSilenced() {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) (void)::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
}

DecoderNoiseSilenced::~DecoderNoiseSilenced() {
    // Flushed before restoring, so text still buffered goes to /dev/null too.
    std::fflush(stderr);
    if (saved_ >= 0) {
        (void)::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

QString ChosenText(const SmallestWithinChoice& c) {
    return QStringLiteral("Chosen: refined %1 colors + %2 (perceived difference %3)")
        .arg(c.settings.colors)
        .arg(QLatin1String(NameOf(c.settings.dither)))
        .arg(c.reduction.quality->perceivedDeltaE, 0, 'f', 3);
}

// The 256 is fixed text, not read from c, and c.reduction.quality must be set.
QString MissedText(double target, const SmallestWithinChoice& c) {
    return QStringLiteral(
               "no reduction is within a perceived difference of %1: the closest, refined 256 "
               "colors + %2, gives %3")
        .arg(target, 0, 'f', 3)
        .arg(QLatin1String(NameOf(c.settings.dither)))
        .arg(c.reduction.quality->perceivedDeltaE, 0, 'f', 3);
}

}  // namespace CommandSupport
