// With arguments the program runs its command line; without, it opens the window, whose
// library it loads only then.
#include "app/CommandLine.h"
#include "app/GuiModule.h"

int main(int argc, char* argv[]) {
    if (argc > 1) return CommandLine::Run(argc, argv);
    return GuiModule::RunWindow(argc, argv);
}
