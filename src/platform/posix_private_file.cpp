/*
 * Replaces a file so that readers of the target see either the old content or the whole new one.
 * The bytes go to tmp, are synced and closed, and tmp is then renamed over the target, after which
 * the folder is synced. tmp has to be on the target's file system, or the rename fails. A failure
 * partway can leave tmp behind, and the next call with the same name removes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/private_file.hpp"

namespace zarn::platform {
namespace fs = std::filesystem;

namespace {

std::string reason(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Each missing level is made 0700: the folder holds private keys.
std::expected<void, std::string> make_private_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  // Climbs until a level exists; the root is its own parent, so the test below stops there.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Outermost first: with /a present and /a/b/c wanted, b is made before c. EEXIST means another
  // process made it meanwhile.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(reason("mkdir", *it, errno));
  return {};
}

}  // namespace

std::expected<void, std::string> private_file_write_atomic(const fs::path& target, const fs::path& tmp,
                                                           std::span<const char> bytes) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (target.has_parent_path())
    if (auto made = make_private_folders(dir); !made) return made;
  // O_EXCL below refuses an existing name, so a leftover has to go first; its absence is no error.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(reason("unlink", tmp, errno));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(reason("open", tmp, errno));
  auto fail = [&](std::string_view what) {
    // Saved before close, which could replace the error being reported.
    const int err = errno;
    ::close(fd);
    return std::unexpected(reason(what, tmp, err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // On the disk before the rename, or a crash could leave an empty file in the target's place.
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) return std::unexpected(reason("close", tmp, errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(reason("rename", tmp, errno));
  // The rename itself made durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(reason("open", dir, errno));
  const int synced = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (synced != 0) return std::unexpected(reason("fsync", dir, err));
  return {};
}

}  // namespace zarn::platform
