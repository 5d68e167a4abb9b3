// posix_spawn with a new process group, a socketpair end as standard input, another as
// standard output, and a pipe as standard error. posix_spawn reports a missing program as ENOENT, so "not
// found" is told apart from other start failures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/detail/proxy_spawn.hpp"

extern char** environ;

namespace zarn::proxy_detail {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Keeps our descriptors clear of 0, 1 and 2, where dup2 onto the child's standard streams
// would otherwise be a no-op that leaves close-on-exec set.
int above_stdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct Attributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  Attributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Its own group (so one signal reaches everything it starts), our blocked and ignored
    // signals (SIGPIPE above all) not passed on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
  }
  ~Attributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::expected<ProxyChild, SpawnFailure> proxy_command_spawn(std::string_view line, bool through_shell) {
  auto failure = [](int err) { return std::unexpected(SpawnFailure{err == ENOENT, std::strerror(err)}); };
  std::vector<std::string> words =
      through_shell ? std::vector<std::string>{"/bin/sh", "-f", "-c", std::string(line)} : split_words(line);
  if (words.empty()) return failure(ENOENT);
  if (std::string_view(line).find('\0') != std::string_view::npos) return failure(EINVAL);

  // Separate sockets, not one for both: a command that closes its standard output while it
  // still reads (socat, ssh -W at the server's end) must be seen to end. Sockets rather than
  // pipes, so that a write after the command is gone fails instead of raising SIGPIPE.
  int in_pair[2], out_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return failure(errno);
  Fd in_ours(above_stdio(in_pair[0])), in_theirs(above_stdio(in_pair[1]));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_pair) != 0) return failure(errno);
  Fd out_ours(above_stdio(out_pair[0])), out_theirs(above_stdio(out_pair[1]));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failure(errno);
  Fd err_read(above_stdio(pipe_fds[0])), err_write(above_stdio(pipe_fds[1]));
  for (const Fd* fd : {&in_ours, &in_theirs, &out_ours, &out_theirs, &err_read, &err_write})
    if (fd->get() < 0) return failure(EMFILE);

  Attributes a;
  posix_spawn_file_actions_adddup2(&a.actions, in_theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&a.actions, out_theirs.get(), 1);
  posix_spawn_file_actions_adddup2(&a.actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);

  auto argv = argv_of(words);
  pid_t pid = -1;
  const int rc = through_shell ? ::posix_spawn(&pid, argv[0], &a.actions, &a.attr, argv.data(), environ)
                               : ::posix_spawnp(&pid, argv[0], &a.actions, &a.attr, argv.data(), environ);
  if (rc != 0) return failure(rc);
  return ProxyChild{pid, in_ours.release(), out_ours.release(), err_read.release()};
}

bool shell_knows(std::string_view program) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return false;
  std::vector<std::string> words{"/bin/sh", "-c", "command -v -- \"$1\" >/dev/null 2>&1", "sh",
                                 std::string(program)};
  Attributes a;
  posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);
  auto argv = argv_of(words);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &a.actions, &a.attr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void proxy_child_kill(pid_t pid) {
  if (pid <= 0) return;
  // The group outlives a leader that already exited, until it is reaped, so the id cannot
  // have been given to anyone else yet.
  ::killpg(pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != 0) return;
  std::thread([pid] {
    int s = 0;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace zarn::proxy_detail
