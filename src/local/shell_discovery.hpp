// The shells of this computer a local terminal may start: the user's login shell first, then
// the other installed entries of the shells list. The user never types a program path; a tab
// names a shell by its id, and only the back end knows where the program is.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"

namespace zarn {

struct ShellInfo {
  std::string id;       // the program's file name ("bash"); unique in a list
  std::string name;     // what the page shows
  std::string program;  // absolute path, as listed
  std::vector<std::string> args;
};

// Where discovery looks.
struct ShellSources {
  std::optional<std::string> login_shell;  // the account's shell, else $SHELL
  std::filesystem::path shells_file;       // one absolute path a line, "#" comments
};

// The account's shell and /etc/shells.
ShellSources system_shell_sources();

// What `shell_discovery` uses: the system's, unless a test points it at its own files.
void shell_sources_replace(std::optional<ShellSources> sources);

// The list in order: the login shell, then the shells file's entries, each only when it is an
// executable file and no earlier entry resolves to the same file or has the same id. Stores a
// copy in the process-wide cache. Never fails: what cannot be read adds nothing.
std::vector<ShellInfo> shell_discovery();
std::vector<ShellInfo> shell_discovery(const ShellSources& sources);

// The shell `id` from the last discovery's list, or from a fresh one when the cache does not
// have it (it may have been installed since).
std::optional<ShellInfo> shell_find(const std::string& id);

// What the page gets: [{"id", "name"}] in list order, never paths or arguments.
Json shells_json(const std::vector<ShellInfo>& shells);

}  // namespace zarn
