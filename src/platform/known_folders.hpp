// Where the per-user folders are.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {

// The per-user application data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Fails with a text when neither can be found.
std::expected<std::filesystem::path, std::string> user_data_dir();

// The user's home folder: $HOME when it is an absolute path, else the account's own.
std::expected<std::filesystem::path, std::string> user_home_dir();

// A path written "~" or "~/…" (as the host editor suggests key paths) with the home folder in
// place of the "~"; any other path, and every path when no home folder is found, as given.
std::string expand_home(std::string_view path);

// Who and where this is, as a key comment names them: the account's login name ($USER when
// the account has none) and the computer's host name; "" for what cannot be found.
std::string user_name();
std::string computer_name();

// The process environment, name to value.
using Environment = std::map<std::string, std::string, std::less<>>;
Environment environment();

// Where other programs keep the user's files. Resolved once per import scan and handed to
// every reader of another client's store, so tests point them at temporary folders.
struct UserDirs {
  std::filesystem::path home;                        // never empty: "." when nothing is known
  std::optional<std::filesystem::path> roaming;      // Windows programs' roaming application data
  std::optional<std::filesystem::path> documents;    // the user's documents folder
  std::optional<std::filesystem::path> wine_prefix;  // the Wine prefix, when there is one
};

// The folders as `env` names them, `account_home` (the password database's home folder, ""
// when unknown) standing in for a missing $HOME:
// - home: $HOME, else `account_home`, each only when absolute; else ".";
// - wine_prefix: $WINEPREFIX when absolute, else home/.wine; only when it is a folder;
// - roaming: $APPDATA when absolute, else the prefix's drive_c/users/$USER/AppData/Roaming
//   when that is a folder;
// - documents: XDG_DOCUMENTS_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (when absolute) or
//   home/.config, with "$HOME" expanded; else home/Documents when that is a folder.
UserDirs user_dirs_from(const Environment& env, std::string_view account_home);
// This process's: its environment and its account's home folder.
UserDirs user_dirs();

}  // namespace zarn::platform
