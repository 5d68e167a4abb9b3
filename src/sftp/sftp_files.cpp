/*
 * Carries out whole file operations as sequences of single SFTP requests, each awaited before the
 * next step is chosen. The folder functions work on a borrowed client, which must outlive the
 * awaited call, while the whole-file ones share ownership and move their bytes through
 * RemoteSource and RemoteTarget in blocks. A failure ends the operation at once, and folders
 * already made or entries already deleted stay that way.
 */
#include "sftp/sftp_files.hpp"

#include <algorithm>
#include <utility>

#include "sftp/detail/transfer_streams.hpp"
#include "sftp/remote_path.hpp"

namespace zarn {

namespace {
// Without permissions the type is unknown and counts as no folder, so deletion then sends REMOVE
// and never descends.
bool is_dir(const SftpAttrs& a) {
  return a.permissions && (*a.permissions & sftp::kModeTypeMask) == sftp::kModeDir;
}
}  // namespace

asio::awaitable<SftpResult<std::string>> sftp_home_dir(SftpClient& client) {
  co_return co_await client.realpath(".");
}

asio::awaitable<std::expected<void, std::string>> sftp_mkdir_all(SftpClient& client, std::string path) {
  if (!path.starts_with('/')) co_return std::unexpected("Шлях має бути абсолютним: " + path);
  std::string current;
  std::size_t at = 0;
  // "/srv//a/" yields "srv", "" and "a"; the empty part is skipped, so `current` grows as "/srv",
  // then "/srv/a". After the last part `at` lies past the end and stops the loop.
  while (at < path.size()) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (auto ok = check_file_name(part); !ok) co_return std::unexpected(ok.error());
    current += "/" + part;
    // STAT follows links, so a link to a folder serves as a parent. Any failure here, not only a
    // missing path, leads to MKDIR, whose error is the one reported.
    auto attrs = co_await client.stat(current);
    if (attrs) {
      if (is_dir(*attrs)) continue;
      co_return std::unexpected(current + " — не тека");
    }
    if (auto made = co_await client.mkdir(current); !made) {
      // Another request may have made it since the look: then it is there as wanted.
      auto again = co_await client.stat(current);
      if (!again || !is_dir(*again)) co_return std::unexpected(made.error().text);
    }
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<SftpResult<std::vector<SftpEntry>>> sftp_list_dir(SftpClient& client, std::string path) {
  auto names = co_await client.read_dir(path);
  if (!names) co_return std::unexpected(names.error());
  std::vector<SftpEntry> entries;
  entries.reserve(names->size());
  // A name with "/" or NUL (or an empty one) would name another file than the one listed, and a
  // copy would write that other name: such an entry is left out.
  for (const auto& n : *names)
    if (check_file_name(n.name)) entries.push_back(sftp_entry_build(path, n));
  sort_entries(entries);
  co_return entries;
}

// Each folder is on the stack twice: unvisited, to be read, then visited, to be removed. For "/a"
// holding file "f" and folder "d", the order is REMOVE "/a/f", RMDIR "/a/d", RMDIR "/a".
asio::awaitable<SftpResult<void>> remove_remote_tree(SftpClient& client, std::string folder) {
  // A stack on the heap: depth costs memory, not recursion.
  std::vector<std::pair<std::string, bool>> stack{{std::move(folder), false}};
  while (!stack.empty()) {
    auto [path, visited] = std::move(stack.back());
    stack.pop_back();
    if (visited) {
      if (auto gone = co_await client.rmdir(path); !gone) co_return std::unexpected(gone.error());
      continue;
    }
    // Pushed before the subfolders, so it is popped after them, when the folder should be empty;
    // RMDIR fails on a folder that still holds something.
    stack.emplace_back(path, true);
    auto names = co_await client.read_dir(path);
    if (!names) co_return std::unexpected(names.error());
    for (const auto& n : *names) {
      // Following these would read the same folder again or climb into its parent and delete
      // there.
      if (n.name == "." || n.name == "..") continue;
      std::string child = join_remote_path(path, n.name);
      if (is_dir(n.attrs)) {
        stack.emplace_back(std::move(child), false);
      } else if (auto gone = co_await client.remove(child); !gone) {
        co_return std::unexpected(gone.error());
      }
    }
  }
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> sftp_delete_path(SftpClient& client, std::string path) {
  // "//", "/./" or "/x/.." name the root as well as "/" does; ".", "./" or "x/.." name the
  // folder the server starts in, the user's home, as "" does.
  if (const auto plain = normalize_remote_path(path); plain.empty() || plain == "/")
    co_return std::unexpected(SftpError{kRootRefusal, {}});
  // LSTAT describes a link itself, so deleting a link to a folder removes the link and leaves the
  // folder's content alone.
  auto attrs = co_await client.lstat(path);
  if (!attrs) co_return std::unexpected(attrs.error());
  if (is_dir(*attrs)) co_return co_await remove_remote_tree(client, path);
  co_return co_await client.remove(path);
}

asio::awaitable<std::expected<RemoteWhole, std::string>> sftp_read_whole(std::shared_ptr<SftpClient> client,
                                                                         std::string path,
                                                                         std::optional<std::uint64_t> size,
                                                                         std::uint64_t limit) {
  auto source = co_await RemoteSource::open(client, path, size);
  if (!source) co_return std::unexpected(source.error().text);
  RemoteWhole whole;
  // The size is only a hint, so the reservation is capped: a size of 5000 with a limit of 1000
  // reserves 1000 bytes.
  if (size) whole.bytes.reserve(static_cast<std::size_t>(std::min(*size, limit)));
  std::vector<unsigned char> block(kTransferBlock);
  for (;;) {
    auto n = co_await (*source)->read(block);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) break;
    // Checked before the append, so the kept bytes never exceed the limit. With a limit of 10,
    // exactly 10 bytes pass and an 11th sets too_big, which is a successful result the caller has
    // to look at.
    if (whole.bytes.size() + *n > limit) {
      whole.bytes = {};
      whole.too_big = true;
      break;
    }
    whole.bytes.insert(whole.bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  (*source)->close();
  co_return whole;
}

asio::awaitable<std::expected<void, std::string>> sftp_write_whole(std::shared_ptr<SftpClient> client,
                                                                   std::string path,
                                                                   std::vector<unsigned char> bytes) {
  auto target = co_await RemoteTarget::open(client, path);
  if (!target) co_return std::unexpected(target.error().text);
  std::expected<void, std::string> done;
  // `done` starts as success and the first failed write ends the loop. Empty `bytes` skip the loop
  // but still reach finish().
  for (std::size_t at = 0; done && at < bytes.size(); at += kTransferBlock) {
    const auto n = std::min(kTransferBlock, bytes.size() - at);
    done = co_await (*target)->write(std::span<const unsigned char>(bytes.data() + at, n));
  }
  if (done) done = co_await (*target)->finish();
  // Also reached when finish() itself fails; `done` keeps that first error for the caller.
  if (!done) co_await (*target)->abandon();
  co_return done;
}

}  // namespace zarn
