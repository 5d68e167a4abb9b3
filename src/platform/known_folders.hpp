// Where the per-user folders are.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zarn::platform {

// The per-user application data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Fails with a text when neither can be found.
std::expected<std::filesystem::path, std::string> user_data_dir();

}  // namespace zarn::platform
