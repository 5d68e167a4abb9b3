// XDG base directories and the home folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

std::string user_name() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string computer_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace zarn::platform
