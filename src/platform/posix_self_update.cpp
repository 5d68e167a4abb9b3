/*
 * Finds the running program's file, swaps new bytes in for it, and starts a program in the same
 * process. The functions share no state, so the path from running_executable has to be carried to
 * the other two. Take it before replace_file: once the rename has unlinked the old file, Linux
 * adds " (deleted)" to what /proc/self/exe reads as.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/self_update.hpp"

namespace zarn::platform {
namespace {

// Reads errno, so it must run before any other call that may change it.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own file cannot be found: " + ec.message());
  return exe;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const unsigned char> bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(sys_error("cannot read " + target.string()));
  // Same folder, so the rename never crosses file systems.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(sys_error("cannot write beside " + target.string()));
  auto fail = [&](const std::string& what) {
    // The text is built first because close and unlink can overwrite errno.
    std::string text = sys_error(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(text);
  };
  // One write may take only part of the bytes, so `done` advances by what was accepted.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write the new program");
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600; without this a 0755 program would stop being
  // executable.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot set the new program's permissions");
  // Flushed before the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(fd) != 0) return fail("cannot write the new program");
  if (::close(fd) != 0) {
    // The descriptor is spent even when close fails, so `fail` must not close that number again.
    fd = -1;
    return fail("cannot write the new program");
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target.string());
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string restart_as(const std::filesystem::path& exe) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    // Steps over the NUL: "a\0\0b\0" gives "a", "" and "b", so empty arguments survive.
    start = end + 1;
  }
  if (args.empty()) args.push_back(exe.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change from here to execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  return sys_error("cannot start " + exe.string());
}

}  // namespace zarn::platform
