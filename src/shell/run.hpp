// The application builder and its event loop. The process ends from inside: 0 when the
// window closes, 101 for any failure before the program serves.
#pragma once

#include <string>

namespace zarn::shell {

[[noreturn]] void run();

// Writes `text` to standard error and ends the process with status 101.
[[noreturn]] void fatal(const std::string& text);

}  // namespace zarn::shell
