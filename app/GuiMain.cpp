/*
 * Shows a small window with a fixed text and returns the exit code of Qt's event loop.
 */
#include "app/GuiMain.h"

#include <QApplication>
#include <QLabel>

int RunGui(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel placeholder("PaletteLab: the main window is not built yet.");
    placeholder.setWindowTitle("PaletteLab");
    placeholder.resize(400, 100);
    placeholder.show();
    return app.exec();
}
