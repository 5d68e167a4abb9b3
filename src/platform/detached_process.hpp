// Programs the user asked for (a browser, an editor) started on their own: a new session of
// their own, no terminal, standard input and output on /dev/null, never through a shell, and
// their exit collected so none is left behind as a zombie.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace zarn::platform {

// Starts `argv` (argv[0] the program: a path, or a name looked up on PATH) and returns without
// waiting for it; fails with the system's text when it cannot be started.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace zarn::platform
