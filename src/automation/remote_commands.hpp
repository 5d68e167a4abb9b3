// The command names the shell behind an SSH terminal can run: its usual built-ins and the
// entries of the folders on the login environment's PATH, listed by one fixed script over an
// exec channel. The script and the reader of its output are here; running it is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Always offered, whatever the server lists; in byte order.
inline constexpr std::array<std::string_view, 23> kShellBuiltins{
    "alias",   "bg",   "cd",     "command", "exec",    "exit",  "export", "fg",
    "history", "jobs", "kill",   "popd",    "pushd",   "read",  "set",    "shopt",
    "source",  "type", "ulimit", "umask",   "unalias", "unset", "wait"};

// The reply never holds more names than this.
inline constexpr std::size_t kMaxCommandNames = 6000;

// One line of POSIX shell without a single quote: every entry of every folder on $PATH that
// exists, one a line.
const std::string& remote_commands_script();

// 1 to 64 bytes of ASCII letters, digits and "._+-@:", not starting with "-" or ".": names
// that are safe to offer as the first word of a command line.
bool command_name_ok(std::string_view name);

// The built-ins and every acceptable trimmed line of `output` (any bytes), each once, in byte
// order, the first kMaxCommandNames of them.
std::vector<std::string> remote_commands_parse(std::string_view output);

}  // namespace zarn
