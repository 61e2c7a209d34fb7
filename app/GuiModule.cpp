/*
 * Opens the window's shared library on first need and hands control to its entry point. Load and
 * RunWindow both go through one function-local record, filled by a single attempt, so a failed
 * load is not retried and later calls report the same error. The library is not closed again.
 */
#include "app/GuiModule.h"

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
        const std::string path = (program.parent_path() / kLibrary).string();
        // RTLD_NOW makes an unresolved function fail here, where the reason can be kept, instead
        // of at its first call. RTLD_GLOBAL offers the library's symbols to libraries loaded
        // later.
        state.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!state.handle) state.error = QString::fromLocal8Bit(::dlerror());
    });
    return state;
}

}  // namespace

// The error text is written only on failure, and a null pointer is accepted.
bool Load(QString* error) {
    const State& s = Loaded();
    if (!s.handle && error) *error = s.error;
    return s.handle != nullptr;
}

int RunWindow(int argc, char* argv[]) {
    QString error;
    if (!Load(&error)) {
        std::fprintf(stderr, "palettelab: cannot open the window: %s\n", qPrintable(error));
        return 1;
    }
    using Entry = int (*)(int, char**);
    const auto run = reinterpret_cast<Entry>(::dlsym(Loaded().handle, "palettelab_run_window"));
    if (!run) {
        std::fprintf(stderr, "palettelab: cannot open the window: %s\n", ::dlerror());
        return 1;
    }
    return run(argc, argv);
}

}  // namespace GuiModule
