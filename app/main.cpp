// With no arguments, or one naming a picture file, the program opens the window (whose library
// it loads only then); with a command it runs its command line.
#include "app/cli/CommandLine.h"
#include "app/files/GuiModule.h"

int main(int argc, char* argv[]) {
    if (GuiModule::OpensWindow(argc, argv)) return GuiModule::RunWindow(argc, argv);
    return CommandLine::Run(argc, argv);
}
