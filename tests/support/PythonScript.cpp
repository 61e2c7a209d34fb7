/*
 * Joins interpreter, script path and arguments into one shell command, runs it through popen and
 * reduces its exit status to a bool.
 */
#include "support/PythonScript.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

std::string ShellQuoted(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // \' and reopens it: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const char* Interpreter() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

std::string SupportScriptPath(const std::string& name) {
    // The scripts sit beside this file.
    return (std::filesystem::path(TEST_SUPPORT_DIR) / name).string();
}

bool RunSupportScript(const std::string& name, const std::vector<std::string>& args,
                      std::string* output) {
    std::string command = std::string(Interpreter()) + " " + ShellQuoted(SupportScriptPath(name));
    for (const std::string& a : args) command += " " + ShellQuoted(a);
    command += " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pclose(pipe);
    // Filled on a non-zero exit too, so callers can show the script's error text; left untouched
    // when popen fails.
    if (output) *output = text;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
