// With arguments the program runs its command line; without, it opens the window.
#include "app/CommandLine.h"
#include "app/GuiMain.h"

int main(int argc, char* argv[]) {
    if (argc > 1) return CommandLine::Run(argc, argv);
    return RunGui(argc, argv);
}
