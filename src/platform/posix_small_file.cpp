/*
 * Reads a file into a string in chunks, refusing to hold more than the cap. The size check up
 * front is only a shortcut, because the loop checks each chunk against the room left.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/small_file.hpp"

namespace zarn::platform {
namespace {

void wipe(std::string& s) {
  // Clears the capacity rather than the size, as old bytes can remain past the end; explicit_bzero
  // is not optimized away.
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

}  // namespace

std::string SmallFileError::text() const { return std::strerror(error); }

std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                           std::size_t cap) {
  using Kind = SmallFileError::Kind;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(SmallFileError{err == ENOENT ? Kind::missing : Kind::open, err});
  }
  std::string text;
  struct stat st {};
  // Where no size is known, as with a pipe or a file that reports 0, the loop alone enforces the
  // cap.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > cap) {
      ::close(fd);
      return std::unexpected(SmallFileError{Kind::too_large, EFBIG});
    }
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);  // +1: the read that sees the end
  }
  char buf[8192];
  auto fail = [&](SmallFileError e) {
    ::close(fd);
    wipe(text);
    explicit_bzero(buf, sizeof buf);
    return std::unexpected(e);
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail({Kind::read, errno});
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The text never exceeds the cap, so the subtraction cannot wrap: cap 10000 with 8192 held
    // leaves 1808.
    if (got > cap - text.size()) return fail({Kind::too_large, EFBIG});  // grew after the check
    if (text.capacity() - text.size() < got) {
      // Grow by hand: a reallocation by append would leave the old copy unwiped.
      std::string bigger;
      // Doubles up to the cap, which still fits the chunk after the check above.
      bigger.reserve(std::min(cap, std::max(text.capacity() * 2, text.size() + got)));
      bigger.assign(text);
      wipe(text);
      text.swap(bigger);
    }
    text.append(buf, got);
  }
  ::close(fd);
  explicit_bzero(buf, sizeof buf);
  return text;
}

}  // namespace zarn::platform
