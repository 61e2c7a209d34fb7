#pragma once
// What the command-line front ends (dither, compare and the batch) share: the exit statuses, the
// one-line output and failure messages, the stage timings, the early check of an output path,
// the quieting of decoder complaints, and the reading of whole-number option values.

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/ExitStatus.h"
#include "imaging/Bitmap.h"
#include "io/Status.h"
#include "reduce/SmallestWithin.h"

namespace CommandSupport {

// The statuses of app/ExitStatus.h, by the names the commands use.
inline constexpr int kExitOk = ExitStatus::kOk;
inline constexpr int kExitFailure = ExitStatus::kFailure;
inline constexpr int kExitUsage = ExitStatus::kUsage;
inline constexpr int kExitSkippedLarger = ExitStatus::kSkippedLarger;
inline constexpr int kExitTargetMissed = ExitStatus::kTargetMissed;

// A line on standard output (flushed, so scripts reading a pipe see it at once) or on standard
// error.
void Out(const QString& line);
void Err(const QString& line);
// "palettelab: <reason>" on standard error; returns the status to exit with.
int Fail(int status, const QString& reason);
// The same for a failure with a Status: the status to exit with is ExitStatus::Of its code at
// `stage`; `line` is the message ErrorText made of it.
int Fail(const Status& status, ExitStatus::Stage stage, const QString& line);
// The same for a failure the front end found itself, with the code that says what it is.
int Fail(ErrorCode code, ExitStatus::Stage stage, const QString& line);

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

// Bytes a reduction of a w x h picture holds at once: the canvas surface and the source (both
// 32 bpp), the 8-bpp result, and during an Optimal palette the full-size copy that is shrunk
// for extraction (more than the decoded picture and the canvas while importing).
uint64_t WorkingBytes(uint64_t w, uint64_t h);

// Some decoder libraries print their complaints straight to the error stream ("libpng error:
// Read Error"); while one of these lives they go nowhere, and our own one-line message says why
// the picture was refused. It redirects the process's standard error, so only one thread may
// hold one at a time; work on several threads holds one for all of them, around the threads.
class DecoderNoiseSilenced {
  public:
    DecoderNoiseSilenced();
    ~DecoderNoiseSilenced();
    DecoderNoiseSilenced(const DecoderNoiseSilenced&) = delete;
    DecoderNoiseSilenced& operator=(const DecoderNoiseSilenced&) = delete;
    // The real standard error while this lives (-1 when it could not be kept), for our own
    // messages.
    int SavedStderr() const { return saved_; }

  private:
    int saved_ = -1;
};

// The lines of the search for the smallest file within a perceived difference:
// "Chosen: refined 96 colors + floyd-steinberg (perceived difference 0.912)", and why nothing
// was chosen when the target was missed.
QString ChosenText(const SmallestWithinChoice& choice);
QString MissedText(double target, const SmallestWithinChoice& closest);

}  // namespace CommandSupport
