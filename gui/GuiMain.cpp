#include "gui/GuiMain.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/ExitStatus.h"
#include "app/files/GuiModule.h"
#include "app/files/PictureFile.h"
#include "gui/fMain.h"
#include "imaging/SystemColors.h"

namespace {
ColorRef ToColorRef(const QColor& c) {
    return MakeColorRef(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// Desktop colours that a colour value may refer to, from the desktop's palette.
void TakeDesktopColors(const QPalette& p) {
    struct Entry {
        int index;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
    };
    static constexpr Entry entries[] = {
        {4, QPalette::Active, QPalette::Window},      // menu
        {5, QPalette::Active, QPalette::Base},        // window
        {7, QPalette::Active, QPalette::WindowText},  // menu text
        {8, QPalette::Active, QPalette::Text},        // window text
        {SystemColors::kAppWorkspace, QPalette::Active, QPalette::Dark},
        {13, QPalette::Active, QPalette::Highlight},
        {14, QPalette::Active, QPalette::HighlightedText},
        {15, QPalette::Active, QPalette::Button},  // button face
        {16, QPalette::Active, QPalette::Dark},    // button shadow
        {17, QPalette::Disabled, QPalette::Text},  // grey text
        {18, QPalette::Active, QPalette::ButtonText},
        {20, QPalette::Active, QPalette::Light},        // button highlight
        {21, QPalette::Active, QPalette::Shadow},       // dark shadow
        {22, QPalette::Active, QPalette::Midlight},     // light
        {23, QPalette::Active, QPalette::ToolTipText},  // info text
        {24, QPalette::Active, QPalette::ToolTipBase},  // info background
    };
    for (const Entry& e : entries)
        SystemColors::SetSystemColor(e.index, ToColorRef(p.color(e.group, e.role)));
}

// Qt's complaints while it opens the display, kept until it is known whether it could.
QStringList& StartupMessages() {
    static QStringList messages;
    return messages;
}

// Qt ends the process (an abort) when it finds no display to open the window on, after a few
// lines of its own; the user gets one line instead, saying so and pointing to the command line.
void WhileOpeningTheDisplay(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        StartupMessages() << text;
        return;
    }
    std::fputs(
        "palettelab: the window needs a display (set DISPLAY or WAYLAND_DISPLAY); without "
        "one, use palettelab dither (see palettelab --help)\n",
        stderr);
    std::_Exit(ExitStatus::Of(ErrorCode::NotFound, ExitStatus::Stage::Work));
}
}  // namespace

int RunGui(int argc, char* argv[]) {
    const QtMessageHandler previous = qInstallMessageHandler(WhileOpeningTheDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& text : StartupMessages()) qWarning("%s", qPrintable(text));
    StartupMessages().clear();
    QApplication::setApplicationName(fMain::kTitle);
    QApplication::setFont(fMain::DesignFont());
    PictureFile::SetLimitFromMachineMemory();
    TakeDesktopColors(QApplication::palette());
    fMain window;
    window.show();
    // A file named on the command line is opened once the window is up, so that a message box
    // saying it cannot be read sits on the window.
    const QString file = GuiModule::FileToOpen(QCoreApplication::arguments());
    if (!file.isEmpty()) QTimer::singleShot(0, &window, [&window, file] { window.OpenFile(file); });
    return app.exec();
}

// The program finds the window through this name when it loads the window's library.
extern "C" __attribute__((visibility("default"))) int palettelab_run_window(int argc,
                                                                            char* argv[]) {
    return RunGui(argc, argv);
}
