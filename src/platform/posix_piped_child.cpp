// posix_spawn (not posix_spawnp: the caller has chosen the path) with a new process group,
// /dev/null as standard input and two pipes; a pidfd tells the loop when the child exits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/detail/posix_spawn.hpp"
#include "platform/piped_child.hpp"

extern char** environ;

namespace zarn::platform {
namespace {

using detail::Fd;
using detail::SpawnSetup;

// Keeps our descriptors clear of 0, 1 and 2, where dup2 onto the child's standard streams
// would otherwise be a no-op that leaves close-on-exec set.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

PipedStartError start_error(int code) { return PipedStartError{code, std::strerror(code)}; }

}  // namespace

std::expected<PipedChild, PipedStartError> start_piped(const std::string& program,
                                                       const std::vector<std::string>& args) {
  if (program.empty()) return std::unexpected(start_error(ENOENT));
  if (program.find('\0') != std::string::npos) return std::unexpected(start_error(EINVAL));
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(start_error(errno));
  Fd out_read(above_stdio(out_pipe[0])), out_write(above_stdio(out_pipe[1]));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(start_error(errno));
  Fd err_read(above_stdio(err_pipe[0])), err_write(above_stdio(err_pipe[1]));
  for (const Fd* fd : {&out_read, &out_write, &err_read, &err_write})
    if (fd->get() < 0) return std::unexpected(start_error(EMFILE));

  SpawnSetup s;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Its own group, so one signal reaches everything it starts; our blocked and ignored
  // signals (SIGPIPE above all) are not passed on.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&s.actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, argv[0], &s.actions, &s.attr, argv.data(), environ); rc != 0)
    return std::unexpected(start_error(rc));

  // A child that has exited stays a zombie until collected, so its pidfd can still be had.
  int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exit_fd >= 0) ::fcntl(exit_fd, F_SETFD, FD_CLOEXEC);
  return PipedChild{pid, out_read.release(), err_read.release(), exit_fd < 0 ? -1 : exit_fd};
}

bool piped_child_collect(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // ECHILD: someone else collected it; either way it is no longer ours to wait for.
  return got == pid || (got < 0 && errno == ECHILD);
}

void piped_child_kill(pid_t pid) {
  if (pid <= 0) return;
  // A group id is not handed out again while the group has a member, so the signal cannot
  // reach a stranger.
  ::killpg(pid, SIGKILL);
}

void piped_child_collect_later(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace zarn::platform
