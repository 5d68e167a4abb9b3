// What the file commands do on a session's SFTP client: the home folder, listing, making
// folders, renaming and deleting. Each failure is the client's text; callers choose the kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sftp/sftp_client.hpp"
#include "sftp/sftp_entry.hpp"
#include "util/asio.hpp"

namespace zarn {

// REALPATH of ".": the folder the server starts in, the user's home.
asio::awaitable<SftpResult<std::string>> sftp_home_dir(SftpClient& client);

// Makes an absolute folder and each missing parent (STAT, then MKDIR where it fails).
asio::awaitable<std::expected<void, std::string>> sftp_mkdir_all(SftpClient& client, std::string path);

// The entries of one folder in the listing order, "." and ".." left out, and so is a name
// that check_file_name refuses.
asio::awaitable<SftpResult<std::vector<SftpEntry>>> sftp_list_dir(SftpClient& client, std::string path);

// Removes a folder and everything below it: files while their folder is read, each folder
// after what it holds; links are removed, never followed. Stops at the first failure.
asio::awaitable<SftpResult<void>> remove_remote_tree(SftpClient& client, std::string folder);

// What deleting `path` does: refuses the root folder however it is spelt, then LSTAT, and
// REMOVE or remove_remote_tree by what it is.
inline constexpr const char* kRootRefusal = "Відмовляюсь видаляти корінь";
asio::awaitable<SftpResult<void>> sftp_delete_path(SftpClient& client, std::string path);

// A remote file read whole into memory, `size` reserved beforehand. The reading stops once
// more than `limit` bytes have come (`too_big`, no bytes kept), so a server that tells no size
// cannot make it grow without end. The handle is closed without waiting.
struct RemoteWhole {
  std::vector<unsigned char> bytes;
  bool too_big = false;
};
asio::awaitable<std::expected<RemoteWhole, std::string>> sftp_read_whole(std::shared_ptr<SftpClient> client,
                                                                         std::string path,
                                                                         std::optional<std::uint64_t> size,
                                                                         std::uint64_t limit);

// `bytes` as the new content of `path`: written beside the old file and renamed over it once
// whole, the old file's mode and owner kept, so a failure half-way leaves the old file as it
// was (in place only where the server allows nothing else). A link is followed.
asio::awaitable<std::expected<void, std::string>> sftp_write_whole(std::shared_ptr<SftpClient> client,
                                                                   std::string path,
                                                                   std::vector<unsigned char> bytes);

}  // namespace zarn
