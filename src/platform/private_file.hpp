// Writing a private file whole, so that it is never seen half-written: a temporary file only
// the user may read, made on the disk, then renamed over the target.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace zarn::platform {

// Missing parent folders are made with mode 0700. The temporary file `tmp` (beside the target)
// is created exclusively with mode 0600 (a leftover one is removed first), written, flushed to
// the disk, closed and renamed over `target`; the folder is then flushed too. A failure leaves
// the target as it was; the text is the system's reason with the operation and path.
std::expected<void, std::string> private_file_write_atomic(const std::filesystem::path& target,
                                                           const std::filesystem::path& tmp,
                                                           std::span<const char> bytes);

}  // namespace zarn::platform
