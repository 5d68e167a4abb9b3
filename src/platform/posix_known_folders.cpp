// XDG base directories.
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zarn::platform {

std::expected<std::filesystem::path, std::string> user_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("the user's data folder cannot be found: HOME is not set"));
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace zarn::platform
