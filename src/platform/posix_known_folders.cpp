// XDG base directories and the home folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/known_folders.hpp"

namespace zarn::platform {

std::expected<std::filesystem::path, std::string> user_home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("the user's home folder cannot be found: HOME is not set"));
  return std::filesystem::path(home);
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  auto home = user_home_dir();
  if (!home) return std::unexpected(std::string("the user's data folder cannot be found: HOME is not set"));
  return *home / ".local" / "share";
}

std::string expand_home(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  auto home = user_home_dir();
  if (!home) return std::string(path);
  std::string out = home->string();
  while (!out.empty() && out.back() == '/') out.pop_back();
  out.append(path.substr(1));
  return out.empty() ? std::string("/") : out;
}

}  // namespace zarn::platform
