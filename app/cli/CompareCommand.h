#pragma once
// "palettelab compare INPUT [--colors N] [--methods LIST] [--json] [--report DIR] [--jobs N]":
// every way of reducing one picture, measured side by side.

#include <QStringList>

namespace CompareCommand {
// The arguments after "compare"; returns the exit status.
int Run(const QStringList& args);
}  // namespace CompareCommand
