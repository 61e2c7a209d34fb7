#pragma once
// The command-line front end: "palettelab dither INPUT [options]", --help, --version. Runs the
// same workspace and save code as the window, with no display needed.
#include <QString>

namespace CommandLine {
int Run(int argc, char* argv[]);
// Whether `word` names one of the commands ("dither", "compare").
bool IsCommand(const QString& word);
}  // namespace CommandLine
