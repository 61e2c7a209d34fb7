#include "app/CommandLine.h"

#include <cstdio>

namespace CommandLine {
int Run(int, char*[]) {
    std::fprintf(stderr, "palettelab: the command line is not built yet\n");
    return 2;
}
}  // namespace CommandLine
