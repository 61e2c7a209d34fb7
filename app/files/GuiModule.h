#pragma once
// The window, the canvas and Qt's image reader need Qt's GUI libraries, which take longer to
// load than a whole reduction of a small picture. They live in a library of their own
// (libpalettelab_gui.so, next to the program in a build tree, in ../lib when installed) that the
// program loads only when it opens the
// window or meets a picture format that only Qt reads; the command line on BMP, JPEG and GIF
// never loads it. Programs linked with that library (the tests) have it loaded already.

#include <QString>
#include <QStringList>

namespace GuiModule {

// Loads the window's library once; true when it is loaded. On failure *error (when given)
// says why.
bool Load(QString* error);

// Whether the program's arguments (argv[0] the program) ask for the window: none, or one that
// is neither an option nor a command, which names a picture file to open in it.
bool OpensWindow(int argc, char* argv[]);
// The picture file the window opens at start (the one argument of such a request), or empty.
QString FileToOpen(const QStringList& arguments);

// Opens the window and runs it to the end; the exit code. Says on the error stream why when
// the window's library cannot be loaded.
int RunWindow(int argc, char* argv[]);

}  // namespace GuiModule
