/*
 * Wraps the POSIX file calls in a descriptor-owning LocalFile and free functions that work on
 * paths. Failures that are reported come back as the system's error text followed by a path.
 * LocalFile holds one descriptor, with -1 for none: the open and create functions fill it, moves
 * hand it over, and close or the destructor gives it up. A writer should call close itself, since
 * the destructor drops any error. Functions on paths differ in whether they follow a final
 * symbolic link, which decides what a caller learns about links.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/local_files.hpp"

namespace zarn::platform {
namespace {

// Gives text such as "No such file or directory: /x/y". Callers pass errno in before another call
// can change it.
std::string reason(int error, const std::string& path) {
  return std::string(std::strerror(error)) + ": " + path;
}

// The link branch can match for lstat-style results alone, since stat reports the target. Sockets,
// pipes and devices match no branch and keep LocalMeta's default kind.
LocalMeta meta_of(const struct stat& st) {
  LocalMeta meta;
  if (S_ISLNK(st.st_mode))
    meta.kind = LocalKind::link;
  else if (S_ISDIR(st.st_mode))
    meta.kind = LocalKind::folder;
  else if (S_ISREG(st.st_mode))
    meta.kind = LocalKind::file;
  // A negative off_t cast to unsigned would turn into a huge size, so it becomes 0.
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return meta;
}

}  // namespace

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor handed over here.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<LocalFile, std::string> LocalFile::open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno, path));
  return LocalFile(fd, path);
}

std::expected<LocalFile, std::string> LocalFile::create_new(const std::string& path) {
  // Nothing that is there already, a link put where a download lands included, is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(reason(errno, path));
  return LocalFile(fd, path);
}

// Like create_new, but with mode 0600, so group and others get no access whatever the umask;
// create_new leaves that to the umask.
std::expected<LocalFile, std::string> LocalFile::create_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(reason(errno, path));
  return LocalFile(fd, path);
}

// May return fewer bytes than the buffer holds; 0 for a non-empty buffer means the end of the
// file. A read interrupted by a signal is tried again.
std::expected<std::size_t, std::string> LocalFile::read(std::span<unsigned char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(reason(errno, path_));
  }
}

// write may take part of the data: if 4 of 10 bytes go out, the next round starts at 4 with 6
// left.
FileResult LocalFile::write_all(std::span<const unsigned char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(reason(errno, path_));
    // With no progress and no error the loop would otherwise spin forever.
    if (n == 0) return std::unexpected("write zero: " + path_);
    at += static_cast<std::size_t>(n);
  }
  return {};
}

FileResult LocalFile::close() {
  if (fd_ < 0) return {};
  // The member is cleared first, so neither a second close nor the destructor can close a number
  // the system has since given to another file.
  const int rc = ::close(std::exchange(fd_, -1));
  // The descriptor is gone either way; EINTR is no loss of data.
  if (rc != 0 && errno != EINTR) return std::unexpected(reason(errno, path_));
  return {};
}

// Describes a link itself; local_stat describes what it leads to and fails for a dangling one.
std::expected<LocalMeta, std::string> local_lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(reason(errno, path));
  return meta_of(st);
}

std::expected<LocalMeta, std::string> local_stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(reason(errno, path));
  return meta_of(st);
}

std::expected<std::vector<LocalListed>, std::string> local_list_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno, path));
  // On success dir owns fd and closedir closes it; until then fd still serves the fstatat calls
  // below. On failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(reason(err, path));
  }
  std::vector<LocalListed> out;
  for (;;) {
    // readdir returns null both at the end and on an error; errno tells them apart only if cleared
    // before each call. A failed fstatat below also sets it.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that cannot be examined, such as one deleted since it was read, is left out instead
    // of failing the listing.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    LocalListed entry;
    entry.name = name;
    entry.kind = meta_of(st).kind;
    if (entry.kind == LocalKind::link) {
      struct stat target {};
      // The second look follows the link; a dangling one counts as not leading to a folder.
      entry.link_to_folder = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    if (entry.kind != LocalKind::folder && st.st_size > 0)
      entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = st.st_mtim.tv_sec;
    out.push_back(std::move(entry));
  }
  // Kept before closedir, which may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(reason(err, path));
  return out;
}

// A dangling link counts as existing, because lstat does not follow it.
bool local_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<std::vector<std::string>, std::string> local_list_names(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(reason(errno, path));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(reason(err, path));
  return names;
}

FileResult local_make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec.message() + ": " + path);
  return {};
}

// Goes down piece by piece: "/a/b" tries "/", "/a", then "/a/b". New levels get at most mode 0700;
// existing ones keep theirs.
FileResult local_make_private_dirs(const std::string& path) {
  std::filesystem::path at;
  for (const auto& part : std::filesystem::path(path)) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(reason(errno, at.string()));
  }
  // EEXIST also comes back for a plain file, so the whole path is checked to be a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(reason(errno, path));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(reason(ENOTDIR, path));
  return {};
}

void local_remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::optional<LocalStamp> local_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  LocalStamp stamp;
  stamp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Seconds and nanoseconds in one number: 5 s and 250 ns give 5000000250.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

std::expected<std::vector<unsigned char>, std::string> local_read_at_most(const std::string& path,
                                                                          std::size_t limit, bool* too_big) {
  *too_big = false;
  auto file = LocalFile::open_read(path);
  if (!file) return std::unexpected(file.error());
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> block(262144);
  for (;;) {
    auto n = file->read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    // Checked before appending, so the result stays within the limit: with a limit of 10 and 8
    // bytes held, 2 more fit and 3 do not.
    if (bytes.size() + *n > limit) {
      *too_big = true;
      // The error text is empty here; *too_big is what tells the caller why.
      return std::unexpected(std::string());
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// An existing file at the new path is replaced in one step. The error names the new path.
FileResult local_rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(reason(errno, to));
  return {};
}

void local_remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zarn::platform
