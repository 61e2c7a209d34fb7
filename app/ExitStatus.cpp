/*
 * Success ignores the stage; for a failure only the stage counts.
 */
#include "app/ExitStatus.h"

namespace ExitStatus {

int Of(ErrorCode code, Stage stage) {
    if (code == ErrorCode::Ok) return kOk;
    return stage == Stage::Request ? kUsage : kFailure;
}

}  // namespace ExitStatus
