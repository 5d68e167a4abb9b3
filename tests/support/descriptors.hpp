// What the process holds open, as the kernel lists it, for tests and benchmarks that must
// leave no descriptor behind.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zarn::test {

// The entries of /proc/self/fd, not counting the listing's own.
inline std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;
}

// Resident memory in KiB (VmRSS of /proc/self/status), -1 when unreadable.
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Descriptors of /dev/null that take the lowest free numbers, the ones a close has just
// freed: a late second close of such a number would close one of these instead.
class Sentinels {
 public:
  ~Sentinels() {
    for (int fd : fds_)
      if (is_ours(fd)) ::close(fd);
  }
  void take(int n) {
    for (int i = 0; i < n; ++i)
      if (const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0) fds_.push_back(fd);
  }
  std::size_t size() const { return fds_.size(); }
  // How many of them something else has closed (the number may name another file by now).
  std::size_t lost() const {
    std::size_t n = 0;
    for (int fd : fds_)
      if (!is_ours(fd)) ++n;
    return n;
  }

 private:
  static bool is_ours(int fd) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
  }
  std::vector<int> fds_;
};

}  // namespace zarn::test
