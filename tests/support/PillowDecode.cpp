/*
 * Decodes an image with Python's Pillow, giving tests a second decoder to compare with. A child
 * process prints a text line with size and mode, then the raw pixels, which DecodeAs reads through
 * a pipe. Failures are reported in the error field, not thrown.
 */
#include "support/PillowDecode.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace PillowDecode {
namespace {

// Single-quoted for the shell: every ' becomes '\''.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    // The quote is closed, an escaped one added and the quote reopened: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// argv[2] is the mode the pixels are sent in: RGB, or RGBA (straight alpha).
constexpr const char* kScript =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "im.load()\n"
    "sys.stdout.write(\"%d %d %s\\n\" % (im.width, im.height, im.mode))\n"
    "sys.stdout.flush()\n"
    "sys.stdout.buffer.write(im.convert(sys.argv[2]).tobytes())\n";

Image DecodeAs(const std::string& path, bool alpha) {
    Image img;
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string cmd =
        python + " -c " + ShellQuote(kScript) + " " + ShellQuote(path) + (alpha ? " RGBA" : " RGB");
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) {
        img.error = "cannot start " + python;
        return img;
    }
    char mode[32] = {};
    // The newline is read by fgetc because white space in the scanf format would also swallow
    // leading pixel bytes such as 10 or 32. The limit of 31 leaves room for the terminator in
    // mode.
    if (std::fscanf(pipe, "%d %d %31s", &img.width, &img.height, mode) != 3 ||
        std::fgetc(pipe) != '\n' || img.width < 0 || img.height < 0) {
        ::pclose(pipe);
        img.error = "Pillow could not decode " + path + " (is python3-pil installed?)";
        return img;
    }
    img.mode = mode;
    img.rgb.resize(size_t(img.width) * size_t(img.height) * (alpha ? 4 : 3));
    const size_t got = std::fread(img.rgb.data(), 1, img.rgb.size(), pipe);
    const int status = ::pclose(pipe);
    // A script that fails after its first line is caught here; size, mode and partial pixels stay
    // filled in, so callers must look at error first.
    if (got != img.rgb.size() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        img.error = "Pillow output incomplete for " + path;
    return img;
}

}  // namespace

Image Decode(const std::string& path) {
    return DecodeAs(path, false);
}

Image DecodeRgba(const std::string& path) {
    return DecodeAs(path, true);
}

}  // namespace PillowDecode
