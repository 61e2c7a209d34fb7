#pragma once
// Runs the Python scripts kept beside this file (independent decoders and reference encoders
// that tests compare our output with). Debian's own interpreter is preferred, as that is where
// python3-pil installs Pillow.

#include <string>
#include <vector>

// Full path of a script in tests/support.
std::string SupportScriptPath(const std::string& name);

// Runs a support script with the given arguments. True when it exited with status 0;
// *output receives what it printed (standard output and error together).
bool RunSupportScript(const std::string& name, const std::vector<std::string>& args,
                      std::string* output = nullptr);
