/*
 * Reads regular files through a descriptor-owning PlainFile and overwrites small ones in a single
 * call. open_read turns away anything but a regular file and records size and modification time at
 * that moment; seek and read then share the descriptor's position. Errors carry the system's text
 * without a path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/plain_files.hpp"

namespace zarn::platform {
namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

PlainFile::~PlainFile() {
  if (fd_ >= 0) ::close(fd_);
}

PlainFile::PlainFile(PlainFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), modified_(other.modified_) {}

PlainFile& PlainFile::operator=(PlainFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    modified_ = other.modified_;
  }
  return *this;
}

std::expected<PlainFile, std::string> PlainFile::open_read(const std::filesystem::path& path) {
  // Non-blocking only for the open: a FIFO would otherwise wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno));
  // The descriptor goes into the object at once, so each error return below closes it through the
  // destructor.
  PlainFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(reason(errno));
  // Opening a folder for reading succeeds on POSIX, so it has to be refused here.
  if (!S_ISREG(st.st_mode)) return std::unexpected(reason(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const int flags = ::fcntl(fd, F_GETFL);
  // Clears the one flag and keeps the others, so later reads block as usual.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(reason(errno));
  file.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  file.modified_ = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return file;
}

std::expected<void, std::string> PlainFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(reason(errno));
  return {};
}

std::expected<std::size_t, std::string> PlainFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(reason(errno));
  }
}

// Empties the file and rewrites it in place; mode 0600 applies only when the open creates it.
std::expected<void, std::string> plain_file_replace(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(reason(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in. The value is taken before close can
      // change it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(reason(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(reason(errno));
  return {};
}

}  // namespace zarn::platform
