/*
 * Answers every compare invocation with one message on standard error and the usage status.
 */
#include "app/CompareCommand.h"

#include "app/CommandSupport.h"

namespace CompareCommand {

int Run(const QStringList&) {
    return CommandSupport::Fail(CommandSupport::kExitUsage,
                                QStringLiteral("compare is not available in this build"));
}

}  // namespace CompareCommand
