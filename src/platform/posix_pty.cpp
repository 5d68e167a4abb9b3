// posix_openpt and posix_spawn with a new session: the child opens the terminal's other end
// as its standard input, which (being a session leader without one) makes it its controlling
// terminal, and duplicates it onto its output and error. Forking here would copy a process
// full of threads and GTK state; posix_spawn does not.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/detail/posix_spawn.hpp"
#include "platform/pty.hpp"

namespace zarn::platform {
namespace {

using detail::Fd;
using detail::SpawnSetup;

constexpr auto kKillGrace = std::chrono::seconds(2);

std::string os_text(int err) { return std::strerror(err); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Pty::Pty(int master, pid_t pid) : master_(master), pid_(pid) {
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ >= 0) {
    ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      ::close(pidfd_);
      pidfd_ = -1;
    }
  }
}

Pty::~Pty() {
  if (wake_ >= 0) ::close(wake_);
  if (pidfd_ >= 0) ::close(pidfd_);
  ::close(master_);
}

std::expected<std::unique_ptr<Pty>, PtyError> Pty::spawn(const PtyCommand& command, PtySize size) {
  auto terminal_failure = [](int err) {
    return std::unexpected(PtyError{PtyError::Step::terminal, os_text(err)});
  };
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return terminal_failure(errno);
  char name[128];
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return terminal_failure(errno);
  if (const int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return terminal_failure(rc);
  if (::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0)
    return terminal_failure(errno);

  // Held until the child has its own, so the terminal never looks hung up in between.
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) return terminal_failure(errno);
  termios modes{};
  if (::tcgetattr(slave.get(), &modes) != 0) return terminal_failure(errno);
  modes.c_iflag |= IUTF8;  // the line editor erases whole UTF-8 characters
  if (::tcsetattr(slave.get(), TCSANOW, &modes) != 0) return terminal_failure(errno);
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return terminal_failure(errno);

  SpawnSetup s;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A session of its own; the signals this process blocks or ignores (SIGPIPE above all) are
  // not passed on.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  // Opened without O_NOCTTY after setsid: it becomes the controlling terminal.
  posix_spawn_file_actions_addopen(&s.actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&s.actions, 0, 1);
  posix_spawn_file_actions_adddup2(&s.actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!command.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&s.actions, command.working_dir.c_str());

  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = command.environment;
  for (const auto& t : argv)
    if (t.find('\0') != std::string::npos)
      return std::unexpected(PtyError{PtyError::Step::start, os_text(EINVAL)});
  auto argv_p = pointers(argv);
  auto env_p = pointers(env);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, command.program.c_str(), &s.actions, &s.attr, argv_p.data(), env_p.data());
  if (rc != 0) return std::unexpected(PtyError{PtyError::Step::start, os_text(rc)});
  return std::unique_ptr<Pty>(new Pty(master.release(), pid));
}

std::expected<void, std::string> Pty::resize(PtySize size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return std::unexpected(os_text(errno));
  return {};
}

std::optional<std::uint32_t> Pty::wait() {
  using SteadyClock = std::chrono::steady_clock;
  std::optional<SteadyClock::time_point> kill_at;
  bool killed = false;
  // With a pidfd the wait can be bounded once the end was asked for; without one the process
  // was killed outright and the blocking wait below ends soon.
  while (pidfd_ >= 0) {
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int timeout = -1;
    if (kill_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - SteadyClock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
      if (!kill_at && !killed) kill_at = SteadyClock::now() + kKillGrace;
    }
    if (n == 0 && kill_at) {
      std::lock_guard lock(mutex_);
      // Not reaped yet, so the id is still this process's.
      ::kill(pid_, SIGKILL);
      kill_at.reset();
      killed = true;
    }
  }
  // Waits without reaping, so that `terminate` never signals an id that was given back.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return std::nullopt;
  std::lock_guard lock(mutex_);
  reaped_ = true;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid_) return std::nullopt;
  if (terminated_) return 1;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return std::nullopt;
}

void Pty::terminate() {
  std::lock_guard lock(mutex_);
  if (reaped_ || terminated_) return;
  terminated_ = true;
  // The shell passes the hang-up on to its jobs; a stopped group needs the continue to see it.
  const pid_t foreground = ::tcgetpgrp(master_);
  for (pid_t group : {pid_, foreground == pid_ ? -1 : foreground}) {
    if (group <= 0) continue;
    ::killpg(group, SIGHUP);
    ::killpg(group, SIGCONT);
  }
  if (pidfd_ < 0) {
    ::kill(pid_, SIGKILL);
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(wake_, &one, sizeof one);
}

}  // namespace zarn::platform
