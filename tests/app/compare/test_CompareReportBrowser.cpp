// The compare report in a real browser: tests/tools/check_compare_report.py renders it in
// headless Chromium (console clean, every picture present and decodable at its shown size,
// nothing fetched from elsewhere, a screenshot that shows something).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/TempDir.h"

namespace {

TEST(CompareReportBrowser, RendersCleanlyInHeadlessChromium) {
    TempDir dir;
    // Debian's interpreter, where python3-pil is installed.
    const std::string python =
        access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string cmd = python + " '" TEST_SUPPORT_DIR "/../tools/check_compare_report.py' '" +
                            std::string(PALETTELAB_BINARY) + "' '" + dir.path().string() + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int raw = pclose(p);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (status == 77) GTEST_SKIP() << out;
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
