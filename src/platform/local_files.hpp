// Files and folders on this computer as transfers use them: a file open for reading or
// writing by descriptor, metadata without following links, folder listings, making folders,
// renaming over a target. Every failure is the system's reason and the path it concerns.
// Blocking calls: run them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::platform {

// "<the system's reason>: <path>".
using FileResult = std::expected<void, std::string>;

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Reading from the start.
  static std::expected<LocalFile, std::string> open_read(const std::string& path);
  // Writing, a new file only (the usual mode); fails where anything is already, a link too.
  static std::expected<LocalFile, std::string> create_new(const std::string& path);
  // A new file only the user can read and write (0600); fails where anything is already.
  static std::expected<LocalFile, std::string> create_private(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  // Up to buffer.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<unsigned char> buffer);
  // All of `bytes`; "write zero" when the file takes none.
  FileResult write_all(std::span<const unsigned char> bytes);
  // Closes it, with a failure the system held back until now.
  FileResult close();

 private:
  explicit LocalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

enum class LocalKind { folder, file, link, other };
struct LocalMeta {
  LocalKind kind = LocalKind::other;
  std::uint64_t size = 0;
};
// What is at `path`, a link itself rather than what it points at.
std::expected<LocalMeta, std::string> local_lstat(const std::string& path);
// What `path` names, links followed to their end.
std::expected<LocalMeta, std::string> local_stat(const std::string& path);

// One name of a listed folder and what a listing shows of it.
struct LocalListed {
  std::string name;  // the bytes the system gives
  LocalKind kind = LocalKind::other;
  bool link_to_folder = false;        // a link whose target is a folder
  std::uint64_t size = 0;             // the entry's own size: a link's own, a folder's 0
  std::optional<std::int64_t> mtime;  // seconds since 1970 UTC, the entry's own
};
// The entries of a folder in the order the system lists them, "." and ".." left out; an
// entry that cannot be read is left out too.
std::expected<std::vector<LocalListed>, std::string> local_list_folder(const std::string& path);
// Whether anything (a dangling link too) is at `path`.
bool local_exists(const std::string& path);
// The names in a folder, "." and ".." left out, in the order the system lists them.
std::expected<std::vector<std::string>, std::string> local_list_names(const std::string& path);
// Makes the folder and every missing parent; one that exists is fine.
FileResult local_make_dirs(const std::string& path);
// Makes the folder and every missing parent, each one made here only the user's own (0700).
FileResult local_make_private_dirs(const std::string& path);
// Removes a folder and everything in it; whether that worked is not told.
void local_remove_tree(const std::string& path);

// What tells one version of a file from the next: its size and its last write, links
// followed. No time: the file system did not give one.
struct LocalStamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ns;
  bool operator==(const LocalStamp&) const = default;
};
// None when the metadata cannot be read (the file is gone).
std::optional<LocalStamp> local_stamp(const std::string& path);

// The whole file when it holds at most `limit` bytes; `*too_big` set (and nothing returned)
// once more than `limit` have been read.
std::expected<std::vector<unsigned char>, std::string> local_read_at_most(const std::string& path,
                                                                          std::size_t limit, bool* too_big);

// Moves `from` to `to`, replacing a file there.
FileResult local_rename(const std::string& from, const std::string& to);
// Removes a file; whether it was there is not told.
void local_remove(const std::string& path);

}  // namespace zarn::platform
