/*
 * Brings the window's shared library into the process and hands control to its entry function. The
 * first call that needs the library searches for it under a once flag; the handle or the failure
 * text then stays in one static State, so a failed load is not tried again and later callers get
 * the same answer. RunWindow goes through Load before it uses the handle, and turns a failure into
 * a line on stderr and an exit code.
 */
#include "app/files/GuiModule.h"

#include "app/ErrorText.h"
#include "app/ExitStatus.h"
#include "app/cli/CommandLine.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace GuiModule {
namespace {

constexpr char kLibrary[] = "libpalettelab_gui.so";

struct State {
    void* handle = nullptr;
    QString error;
};

State& Loaded() {
    static State state;
    static std::once_flag once;
    std::call_once(once, [] {
        // Next to the program itself, never through the search path: another library of that
        // name elsewhere must not be picked up.
        std::error_code ec;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            state.error = QStringLiteral("cannot find the program's folder: ") +
                          QString::fromStdString(ec.message());
            return;
        }
        // Beside the program in a build tree; where the install puts libraries when installed.
        for (const std::filesystem::path& folder :
             {program.parent_path(), program.parent_path() / PALETTELAB_LIBDIR_FROM_BINDIR}) {
            const std::filesystem::path path = folder / kLibrary;
            // Only a missing file moves the search to the second folder; one that exists but fails
            // to load ends it with dlerror's text.
            if (!std::filesystem::exists(path, ec)) continue;
            // RTLD_NOW resolves undefined symbols here, so a missing one shows up as a failed load
            // and not in the middle of running the window.
            state.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!state.handle) state.error = QString::fromLocal8Bit(::dlerror());
            return;
        }
        state.error =
            QStringLiteral("%1 is neither beside the program nor in %2")
                .arg(QLatin1String(kLibrary),
                     QString::fromStdString((program.parent_path() / PALETTELAB_LIBDIR_FROM_BINDIR)
                                                .lexically_normal()
                                                .string()));
    });
    return state;
}

int CannotOpen(const QString& why) {
    const QString line =
        QStringLiteral("palettelab: ") + ErrorText::CannotOpenWindow(why) + QLatin1Char('\n');
    std::fputs(line.toLocal8Bit().constData(), stderr);
    return ExitStatus::Of(ErrorCode::Internal, ExitStatus::Stage::Work);
}

}  // namespace

bool Load(QString* error) {
    const State& s = Loaded();
    if (!s.handle && error) *error = s.error;
    return s.handle != nullptr;
}

bool OpensWindow(int argc, char* argv[]) {
    if (argc <= 1) return true;
    if (argc > 2) return false;
    // Anything that is neither an option nor a command is a file to open.
    const QString arg = QString::fromLocal8Bit(argv[1]);
    // So `palettelab photo.bmp` opens the window, while an empty argument or a lone `-` goes to
    // the command line.
    return !arg.isEmpty() && !arg.startsWith(QLatin1Char('-')) && !CommandLine::IsCommand(arg);
}

QString FileToOpen(const QStringList& arguments) {
    // The list counts the program's name, so size 2 means one argument; whether it is an option or
    // a command is not checked here.
    return arguments.size() == 2 ? arguments[1] : QString();
}

int RunWindow(int argc, char* argv[]) {
    QString error;
    if (!Load(&error)) {
        return CannotOpen(error);
    }
    using Entry = int (*)(int, char**);
    // dlsym matches the plain name and the cast checks nothing: the library must export it with C
    // linkage and exactly this signature.
    const auto run = reinterpret_cast<Entry>(::dlsym(Loaded().handle, "palettelab_run_window"));
    if (!run) {
        return CannotOpen(QString::fromLocal8Bit(::dlerror()));
    }
    return run(argc, argv);
}

}  // namespace GuiModule
