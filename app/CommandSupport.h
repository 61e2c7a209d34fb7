#pragma once
// What the command-line front ends (dither, compare and the batch) share: the exit statuses, the
// one-line output and failure messages, the stage timings, the early check of an output path,
// the quieting of decoder complaints, and reading a palette file.

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Status.h"

namespace CommandSupport {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an input cannot be read or an output cannot be written
inline constexpr int kExitUsage = 2;    // a usage error or an invalid option value

// A line on standard output (flushed, so scripts reading a pipe see it at once) or on standard
// error.
void Out(const QString& line);
void Err(const QString& line);
// "palettelab: <reason>" on standard error; returns the status to exit with.
int Fail(int status, const QString& reason);

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0);
// "<stage>   12.345 ms" on standard error when `on`.
void Timing(bool on, const char* stage, double ms);

// Why a file cannot be written at `path`, found before any work is done, so that an unwritable
// output fails at once and leaves the other outputs unwritten too. The save itself still reports
// what this cannot foresee.
std::optional<QString> CannotWrite(const QString& path);

// Physical memory; 0 when the system does not say.
uint64_t MachineMemoryBytes();

// Some decoder libraries print their complaints straight to the error stream ("libpng error:
// Read Error"); while one of these lives they go nowhere, and our own one-line message says why
// the picture was refused. It redirects the process's standard error, so only one thread may
// hold one at a time.
class DecoderNoiseSilenced {
  public:
    DecoderNoiseSilenced();
    ~DecoderNoiseSilenced();
    DecoderNoiseSilenced(const DecoderNoiseSilenced&) = delete;
    DecoderNoiseSilenced& operator=(const DecoderNoiseSilenced&) = delete;

  private:
    int saved_ = -1;
};

// The palette of a file: a GIMP palette (.gpl) or the colours of a picture of at most 256 of
// them, in order of first appearance.
Result<std::vector<RgbQuad>> PaletteOfFile(const QString& path);

}  // namespace CommandSupport
