// XDG base directories, the home folder and the folders other clients keep their files in.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/known_folders.hpp"
#include "platform/small_file.hpp"

// POSIX leaves the declaration of this array to the program; environment() walks it up to its null
// end.
extern char** environ;

namespace zarn::platform {

// HOME counts if it is an absolute path; otherwise the account database is asked. getpwuid answers
// from storage it may reuse on a later call, so the text is copied into the returned path at once.
std::expected<std::filesystem::path, std::string> user_home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  // Tested again because the account may have no entry, or a folder that is not absolute.
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("the user's home folder cannot be found: HOME is not set"));
  return std::filesystem::path(home);
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
  // A relative or empty XDG_DATA_HOME is ignored, as the XDG rules ask, and ~/.local/share is
  // used.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  auto home = user_home_dir();
  if (!home) return std::unexpected(std::string("the user's data folder cannot be found: HOME is not set"));
  return *home / ".local" / "share";
}

// Expands a lone "~" or a leading "~/"; "~other/x" comes back unchanged, as does any path when no
// home is found.
std::string expand_home(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  auto home = user_home_dir();
  if (!home) return std::string(path);
  // Trailing slashes go because the rest brings its own: "/home/u/" and "~/x" give "/home/u/x". A
  // home of "/" shrinks to nothing, so "~/x" gives "/x" and a lone "~" needs the "/" put back at
  // the end.
  std::string out = home->string();
  while (!out.empty() && out.back() == '/') out.pop_back();
  out.append(path.substr(1));
  return out.empty() ? std::string("/") : out;
}

std::string user_name() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // A return of 0 with found still null means there is no such account, hence both tests. pw_name
  // points into buffer, and the returned string copies it before buffer goes away.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string computer_name() {
  char name[256] = {};
  // The last byte is held back, so the zeroed array stays terminated even if the name is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Environment environment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The first '=' divides the entry, so "A=b=c" is A with the value "b=c". Entries with no '='
    // or no name are skipped.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

namespace {

namespace fs = std::filesystem;

// An unset, empty or relative value gives nullopt, so callers can fall back with value_or.
std::optional<std::string> absolute_var(const Environment& env, std::string_view name) {
  const auto it = env.find(name);
  if (it == env.end() || !it->second.starts_with('/')) return std::nullopt;
  return it->second;
}

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// no folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text: shell assignments of
// "$HOME/…" or "/…" in double quotes; the last one counts.
std::optional<fs::path> xdg_documents(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this steps past the size of the text, which ends the loop.
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kName)) continue;
    line.remove_prefix(kName.size());
    std::string value;
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
      line = line.substr(1, line.size() - 2);
      for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash is dropped and the character after it taken as it is, so \" inside the
        // quotes becomes a plain quote.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
      }
    } else {
      value = std::string(line);
    }
    // Five characters are "$HOME": with the home /home/u, "$HOME/Docs" becomes "/home/u/Docs".
    // "$HOMES/x" is left alone and then fails the test for an absolute path.
    if (value == "$HOME" || value.starts_with("$HOME/")) value = home.string() + value.substr(5);
    // A value that is not absolute leaves an earlier find in place.
    if (value.starts_with('/')) found = fs::path(value);
  }
  return found;
}

std::string account_home() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

}  // namespace

// Works from the given environment and account folder instead of the process's own, though it does
// look at the disk. The order matters: the Wine prefix and the documents folder both build on the
// home chosen first.
UserDirs user_dirs_from(const Environment& env, std::string_view account_home) {
  UserDirs dirs;
  if (auto home = absolute_var(env, "HOME"))
    dirs.home = *home;
  else if (account_home.starts_with('/'))
    dirs.home = std::string(account_home);
  else
    dirs.home = ".";

  const fs::path prefix = absolute_var(env, "WINEPREFIX").value_or((dirs.home / ".wine").string());
  if (is_folder(prefix)) dirs.wine_prefix = prefix;

  // APPDATA is taken without a look at the disk; the folder guessed inside the Wine prefix has to
  // exist.
  if (auto appdata = absolute_var(env, "APPDATA")) {
    dirs.roaming = *appdata;
  } else if (dirs.wine_prefix) {
    auto user = env.find("USER");
    if (user == env.end() || user->second.empty()) user = env.find("LOGNAME");
    // A name that is no single path piece would lead out of the prefix's users folder.
    if (user != env.end() && !user->second.empty() && user->second != "." && user->second != ".." &&
        user->second.find('/') == std::string::npos) {
      const fs::path roaming = *dirs.wine_prefix / "drive_c" / "users" / user->second / "AppData" / "Roaming";
      if (is_folder(roaming)) dirs.roaming = roaming;
    }
  }

  const fs::path config = absolute_var(env, "XDG_CONFIG_HOME").value_or((dirs.home / ".config").string());
  if (auto text = read_small_file(config / "user-dirs.dirs", 64u << 10))
    dirs.documents = xdg_documents(*text, dirs.home);
  // The fallback has to exist, while a folder named in user-dirs.dirs is taken as written.
  if (!dirs.documents && is_folder(dirs.home / "Documents")) dirs.documents = dirs.home / "Documents";
  return dirs;
}

UserDirs user_dirs() { return user_dirs_from(environment(), account_home()); }

}  // namespace zarn::platform
