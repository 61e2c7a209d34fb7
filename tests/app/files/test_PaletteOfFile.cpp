// Reading a palette file leaves the process's standard error alone: the Compare window reads
// them on its worker threads, while other threads may be writing their own messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <atomic>
#include <thread>

#include "app/files/PaletteOfFile.h"
#include "support/BmpBytes.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

// Where standard error leads, as the system sees it.
std::pair<dev_t, ino_t> StderrTarget() {
    struct stat st {};
    if (::fstat(2, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

TEST(PaletteOfFile, LeavesStandardErrorAlone) {
    const TempDir dir;
    BmpBytes::Layout layout;
    layout.width = 64;
    layout.height = 48;
    const std::vector<uint8_t> bmp = BmpBytes::Build(
        layout, [](int x, int y) { return uint32_t((x / 8) * 30) << 16 | uint32_t(y / 8) * 40; });
    const QString path = QString::fromStdString(dir.File("colours.bmp"));
    FileBytes::WriteAll(
        path, QByteArray(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));

    // A watcher compares standard error's target with the original all the time the palettes
    // are read; a redirection for even one decode shows.
    const std::pair<dev_t, ino_t> original = StderrTarget();
    std::atomic<bool> done{false};
    std::atomic<int> moved{0};
    std::thread watcher([&] {
        while (!done)
            if (StderrTarget() != original) ++moved;
    });
    size_t entries = 0;
    for (int i = 0; i < 200; ++i) {
        const Result<std::vector<RgbQuad>> palette = PaletteOfFile(path);
        if (!palette.ok()) {
            ADD_FAILURE() << palette.status.message();
            break;
        }
        entries = palette.value.size();
    }
    done = true;
    watcher.join();
    EXPECT_EQ(entries, 8u * 6u);
    EXPECT_EQ(moved, 0);
}

}  // namespace
