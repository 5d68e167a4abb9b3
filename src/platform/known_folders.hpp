// Where the per-user folders are.
#pragma once

#include <expected>
#include <filesystem>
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

}  // namespace zarn::platform
