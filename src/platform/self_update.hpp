// What installing a new build of the program needs of the system: the running executable's
// path, an atomic replacement of that file, and starting it again in this process.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace zarn::platform {

std::expected<std::filesystem::path, std::string> running_executable();

// Writes `bytes` beside `target` and renames them over it, with target's permissions: at
// every moment the path holds either the old file or the whole new one.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const unsigned char> bytes);

// Runs `exe` in place of this process with the arguments it was started with; returns only
// when that fails, with the reason.
std::string restart_as(const std::filesystem::path& exe);

}  // namespace zarn::platform
