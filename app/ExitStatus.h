#pragma once
// The exit statuses of the program, and the one mapping from a failure to its status that every
// front end (dither, the batch, compare, the window's start) uses.

#include "io/Status.h"

namespace ExitStatus {

inline constexpr int kOk = 0;
inline constexpr int kFailure = 1;  // an input cannot be read or an output cannot be written
inline constexpr int kUsage = 2;    // a usage error or an invalid option value
// --skip-if-larger left the files unwritten, each being larger than its input (the status other
// palette tools give for this, so that scripts written for them keep working).
inline constexpr int kSkippedLarger = 98;
// dither --max-difference: even 256 colours cannot meet the target.
inline constexpr int kTargetMissed = 99;

// What a command was doing when it stopped: checking what it was asked (its options, a method
// list, the settings they make) or doing the work (reading, reducing, writing).
enum class Stage { Request, Work };

// The status to exit with after `code`. The code alone cannot say whose fault a failure is: a
// wrong combination of settings and a writer refusing its picture are both InvalidArgument, so
// the stage decides between a usage error and a failure; success is success at either.
int Of(ErrorCode code, Stage stage);

}  // namespace ExitStatus
