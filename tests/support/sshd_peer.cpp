/*
 * Runs a private OpenSSH server for a test, and the helper programs needed around it. The
 * constructor makes the keys, then for each attempt picks a free port, writes the config, has sshd
 * check it and starts the server, until start_once() has seen both the log line and a banner.
 * run_process() carries the short-lived helper commands, while the server is forked directly and
 * tied to the test's life. pid_ and user_lock_fd_ record what is held; stop() releases both, from
 * the destructor and from a constructor that fails.
 */
#include "support/sshd_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kPasswordUser = "zarntest";
constexpr int kPortAttempts = 5;
constexpr auto kReadyTimeout = 10s;

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137. A status that is
// neither gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string describe(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Puts both output streams into the exception, so a failed setup step shows its cause. A command
// killed at the timeout has exit code 137 and so throws too.
ProcessResult run_checked(const std::vector<std::string>& argv, const std::string& input = {}) {
  ProcessResult r = run_process(argv, 30s, input);
  if (r.exit_code != 0)
    throw std::runtime_error(
        describe(argv) + " failed (" +
        (r.timed_out ? std::string("timed out") : "exit " + std::to_string(r.exit_code)) + "): " + r.out +
        r.err);
  return r;
}

// The loopback address of the family (127.0.0.1, or ::1 when `v6`) with `port`.
sockaddr_storage loopback(bool v6, int port, socklen_t& len) {
  // Zeroed and large enough for either family; len tells bind() and connect() how much of it
  // counts.
  sockaddr_storage s{};
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  }
  return s;
}

// Binds to port 0, which makes the kernel pick a free port, reads the pick back and closes the
// socket. Nothing reserves the port after that: another process can take it before sshd binds,
// which is why the constructor makes several attempts.
int free_loopback_port(bool v6) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw sys_error("socket");
  socklen_t len = 0;
  sockaddr_storage a = loopback(v6, 0, len);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // close() may change errno, so the bind error is put back for sys_error() to report.
    int e = errno;
    close(fd);
    errno = e;
    throw sys_error(v6 ? "bind [::1]:0" : "bind 127.0.0.1:0");
  }
  close(fd);
  return v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
            : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// True when something on the loopback address:port answers with an SSH-2.0 banner.
bool banner_answers(bool v6, int port) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A server that accepts but stays silent holds a read for at most one second.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  socklen_t len = 0;
  sockaddr_storage a = loopback(v6, port, len);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    char buf[256];
    // The banner may arrive in pieces, so this reads on to the newline. End of stream, an error or
    // the timeout leaves what came so far to be judged below.
    while (got.size() < 255 && got.find('\n') == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return got.rfind("SSH-2.0-", 0) == 0;
}

// Direct children of pid, read from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The program name in parentheses may itself hold spaces and parentheses, so the fields are
    // taken after the last one. "42 (a b) S 7" leaves " S 7": state S, parent 7.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    char state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == pid) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

std::string random_alnum(size_t n) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::ifstream rnd("/dev/urandom", std::ios::binary);
  if (!rnd) throw std::runtime_error("cannot open /dev/urandom");
  std::string s;
  while (s.size() < n) {
    unsigned char c = 0;
    if (!rnd.read(reinterpret_cast<char*>(&c), 1)) throw std::runtime_error("short read from /dev/urandom");
    // 62 * 4 is 248. Bytes 248 to 255 are dropped, since they would give the first 8 characters
    // five chances each against four for the others.
    if (c < 62 * 4) s += kChars[c % 62];  // rejection keeps the choice uniform
  }
  return s;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// sshd ignores the case of keywords, so "MATCH User a" counts, as does an indented line, because
// >> skips leading space. A blank line leaves the word empty and gives false.
bool starts_match_block(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "match";
}

}  // namespace

// Reads both pipes in one poll loop, so a child that fills stderr while stdout is quiet can't get
// stuck, then waits for its exit under the same deadline. A program that can't be executed shows
// as exit code 127, not as an exception; unavailable_reason() relies on that.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::string& input) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
  // A memfd holds stdin, so a child that never reads can't block us or raise SIGPIPE.
  int in_fd = memfd_create("zarn-test-stdin", MFD_CLOEXEC);
  if (in_fd < 0) throw sys_error("memfd_create");
  if (!input.empty() && write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(in_fd);
    throw sys_error("write stdin");
  }
  // The child shares this file offset, which the write left at the end. Without the rewind it
  // would read an empty stdin.
  lseek(in_fd, 0, SEEK_SET);
  int out_p[2], err_p[2];
  if (pipe2(out_p, O_CLOEXEC) != 0) throw sys_error("pipe2");
  if (pipe2(err_p, O_CLOEXEC) != 0) throw sys_error("pipe2");

  // Built before fork(), because allocating in the child could hang on a heap lock that another
  // thread held. The pointers borrow from argv, which outlives the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw sys_error("fork");
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so a timeout kill reaches its children too
    // The copies made by dup2 don't carry the close-on-exec flag, so they stay open in the new
    // program while the originals close.
    dup2(in_fd, 0);
    dup2(out_p[1], 1);
    dup2(err_p[1], 2);
    execvp(args[0], args.data());
    // Reached only when exec failed. _exit() keeps the forked copy from running the test's exit
    // handlers or flushing its buffered output a second time.
    _exit(127);
  }
  close(in_fd);
  // The parent must give up its write ends, or the pipes would not report end of file once the
  // child has gone.
  close(out_p[1]);
  close(err_p[1]);

  ProcessResult r;
  const auto deadline = Clock::now() + timeout;
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  // Ends when both pipes are closed, not when the child exits: a grandchild that keeps one open
  // holds the loop until the timeout.
  while (open_count > 0) {
    int left = remaining_ms();
    if (left == 0) {
      r.timed_out = true;
      break;
    }
    int n = poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll() ignores negative descriptors, so this pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);

  int status = 0;
  // A child may close its output and run on, so its exit is polled for separately, within what is
  // left of the deadline.
  while (!r.timed_out) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      r.exit_code = exit_code_of(status);
      return r;
    }
    if (remaining_ms() == 0)
      r.timed_out = true;
    else
      std::this_thread::sleep_for(5ms);
  }
  // The first kill reaches the whole group; the second covers a child that has not yet got as far
  // as setpgid().
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  r.exit_code = exit_code_of(status);
  return r;
}

void skip_test(const std::string& why) { GTEST_SKIP() << why; }

void generate_ed25519_key(const fs::path& path, const std::string& comment) {
  run_checked({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path.string()});
}

// Clears the default subsystem and lets prepare supply one instead, because the script needs paths
// in the peer's own folder, which exist only once the peer does. With -e sftp-server logs to
// stderr, which the script appends to the log file.
SshdPeer::Options SshdPeer::logged_sftp_server() {
  Options o;
  o.sftp_subsystem.clear();
  o.prepare = [](const SshdPeer& p) {
    const auto tap = p.dir() / "sftp-tap";
    std::ofstream(tap) << "#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l VERBOSE 2>>"
                       << p.sftp_log_path().string() << "\n";
    fs::permissions(tap, fs::perms::owner_all);
    return std::vector<std::string>{"Subsystem sftp " + tap.string()};
  };
  return o;
}

std::optional<std::string> SshdPeer::unavailable_reason(const Options& options) {
  if (access(kSshd, X_OK) != 0) return std::string(kSshd) + " is not installed (package openssh-server)";
  // The option only has to make ssh-keygen run and return; any code but 127 means that it could be
  // executed.
  if (run_process({"ssh-keygen", "-?"}, 10s).exit_code == 127)
    return std::string("ssh-keygen is not installed (package openssh-client)");
  if (options.password_user && geteuid() != 0)
    return std::string("a password test user can only be created as root (useradd, chpasswd)");
  return std::nullopt;
}

SshdPeer::SshdPeer(Options options) {
  if (auto reason = unavailable_reason(options)) throw std::runtime_error(*reason);
  ipv6_ = options.ipv6;
  // sshd running as root refuses to start without its privilege separation folder.
  if (geteuid() == 0) {
    std::error_code ec;
    if (!fs::exists("/run/sshd", ec)) {
      fs::create_directories("/run/sshd", ec);
      if (ec) throw std::runtime_error("cannot create /run/sshd: " + ec.message());
      chmod("/run/sshd", 0755);
    }
  }

  generate_ed25519_key(host_key_path(), "zarn-test-host");
  generate_ed25519_key(client_key_path(), "zarn-test-client");
  write_file(authorized_keys_path(), "");
  fs::create_directories(dir() / "home");
  add_authorized_key(read_file(client_key_path().string() + ".pub"));

  if (const passwd* pw = getpwuid(geteuid())) user_ = pw->pw_name;
  // These lines join extra_config before the first attempt, so each config written in the loop
  // below contains them.
  if (options.prepare)
    for (auto& line : options.prepare(*this)) options.extra_config.push_back(std::move(line));
  // The destructor doesn't run when the constructor throws; stop() releases what we hold.
  try {
    if (options.password_user) setup_password_user();
    std::string failure;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
      port_ = free_loopback_port(ipv6_);
      write_config(options);
      // Test mode turns a bad line from extra_config into an error with sshd's own message, before
      // a server is started.
      run_checked({kSshd, "-t", "-f", config_path().string()});
      if (start_once(failure)) return;
    }
    throw std::runtime_error("sshd found no free port after " + std::to_string(kPortAttempts) +
                             " attempts; last log:\n" + failure);
  } catch (...) {
    stop();
    throw;
  }
}

SshdPeer::~SshdPeer() { stop(); }

std::vector<pid_t> SshdPeer::processes() const {
  std::vector<pid_t> out{pid_};
  // The list grows while it is walked: a child found for one entry is later searched for children
  // of its own, so grandchildren such as shells are found too. Indexes are needed here, since
  // push_back may move the elements.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const auto name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 > line.size()) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == out[i]) out.push_back(std::stoi(name));
    }
  }
  return out;
}

void SshdPeer::setup_password_user() {
  // One password user is shared by every test process: hold a lock while ours is in use
  // so a parallel test can't change the password under us.
  const fs::path lock = fs::temp_directory_path() / "zarn-test-password-user.lock";
  user_lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (user_lock_fd_ < 0) throw sys_error("open " + lock.string());
  // The lock belongs to the descriptor and lasts until stop() closes it, so another test that
  // wants the password user waits here. A signal only restarts the wait.
  while (flock(user_lock_fd_, LOCK_EX) != 0)
    if (errno != EINTR) throw sys_error("flock " + lock.string());

  if (getpwnam(kPasswordUser) == nullptr) {
    ProcessResult r = run_process({"useradd", "-m", "-s", "/bin/sh", kPasswordUser});
    // A failed useradd counts only if the account is still missing, as another process may have
    // created it meanwhile.
    if (r.exit_code != 0 && getpwnam(kPasswordUser) == nullptr)
      throw std::runtime_error("useradd " + std::string(kPasswordUser) + " failed: " + r.out + r.err);
  }
  user_ = kPasswordUser;
  password_ = random_alnum(24);
  // chpasswd reads "name:password" lines from stdin, which keeps the password off the command
  // line. Letters and digits alone can't break that format.
  run_checked({"chpasswd"}, user_ + ":" + password_ + "\n");
}

void SshdPeer::write_config(const Options& options) {
  std::vector<std::string> before, after;
  bool in_match = false;
  for (const auto& line : options.extra_config) {
    // Stays true from the first Match on, because such a block runs to the next Match or the end
    // of the file and would otherwise take in Port and the other defaults. Of "LogLevel DEBUG",
    // "Match User a", "X11Forwarding no", the first goes ahead and the other two go last.
    in_match = in_match || starts_match_block(line);
    (in_match ? after : before).push_back(line);
  }
  std::ostringstream c;
  for (const auto& line : before) c << line << "\n";
  c << "Port " << port_ << "\n"
    << "ListenAddress " << host() << "\n"
    << "AddressFamily " << (ipv6_ ? "inet6" : "inet") << "\n"
    << "HostKey " << quoted(host_key_path()) << "\n"
    << "PidFile " << quoted(dir() / "sshd.pid") << "\n"
    << "AuthorizedKeysFile " << quoted(authorized_keys_path()) << "\n"
    << "StrictModes no\n"
    << "UsePAM no\n"
    << "PermitRootLogin yes\n"
    << "PubkeyAuthentication yes\n"
    << "PasswordAuthentication " << (options.password_user ? "yes" : "no") << "\n"
    << "KbdInteractiveAuthentication no\n"
    << "UseDNS no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "LogLevel VERBOSE\n"
    // Remote shells read an empty home's dotfiles, not the account's: a profile that does work
    // at start (and can leave a lock behind when a test ends its shell) stays out of the tests.
    << "SetEnv " << quoted("HOME=" + (dir() / "home").string());
  for (const auto& pair : options.env) c << " " << quoted(pair);
  c << "\n";
  if (!options.sftp_subsystem.empty()) c << "Subsystem sftp " << options.sftp_subsystem << "\n";
  for (const auto& line : after) c << line << "\n";
  write_file(config_path(), c.str());
}

bool SshdPeer::start_once(std::string& failure) {
  // Emptied for each attempt, so the checks below can't match a line left by an earlier one.
  int log_fd = open(log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) throw sys_error("open " + log_path().string());
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    close(log_fd);
    throw sys_error("open /dev/null");
  }
  const std::string cfg = config_path().string();
  // -D keeps sshd in the foreground, so the forked pid remains the server's own, and -e sends its
  // log to stderr, which goes to the file.
  const char* argv[] = {kSshd, "-D", "-e", "-f", cfg.c_str(), nullptr};
  // Taken before fork() so the child can tell whether its parent died before prctl() took effect;
  // no signal would come in that case, and the child exits by itself.
  const pid_t parent = getpid();

  // Linux sends the parent-death signal when the forking thread ends, so the thread that builds a
  // peer must outlive it.
  pid_t pid = fork();
  if (pid < 0) throw sys_error("fork");
  if (pid == 0) {
    // Dies with the test process even if the destructor never runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execv(kSshd, const_cast<char* const*>(argv));
    _exit(127);
  }
  close(log_fd);
  close(null_fd);
  pid_ = pid;

  // Our own log line guards against another server that grabbed the port in between.
  const std::string listening = "Server listening on " + host() + " port " + std::to_string(port_) + ".";
  const auto deadline = Clock::now() + kReadyTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid() has already collected the process, so its id is forgotten at once: the system
      // may reuse it, and stop() would then signal a stranger.
      pid_ = -1;
      failure = log_text();
      // Only a taken port is worth another attempt; other failures would not be cured by a new
      // port, so they throw.
      if (failure.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("sshd exited (status " + std::to_string(exit_code_of(status)) +
                               ") before it was ready; log " + log_path().string() + ":\n" + failure);
    }
    if (log_text().find(listening) != std::string::npos && banner_answers(ipv6_, port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // Read before stop(), so the message shows the log as it stood at the timeout, without lines
  // from the shutdown.
  std::string log = log_text();
  stop();
  throw std::runtime_error("sshd on " + host() + " port " + std::to_string(port_) +
                           " sent no SSH-2.0 banner within " + std::to_string(kReadyTimeout.count()) +
                           " s; log " + log_path().string() + ":\n" + log);
}

void SshdPeer::stop() {
  if (pid_ > 0) {
    // Per-connection servers run in their own sessions; end them first and let the
    // listener reap them, so none outlives the test or is left to init.
    for (pid_t child : children_of(pid_)) kill(child, SIGTERM);
    // An ended child stays in /proc until the listener collects it, so an empty list means ended
    // and collected. The wait gives up after two seconds.
    for (auto until = Clock::now() + 2s; !children_of(pid_).empty() && Clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + 3s;
    pid_t w = 0;
    // waitpid() returns 0 while the server still runs, so w is 0 after the loop only when the
    // three seconds ran out, and SIGKILL follows.
    while ((w = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (w == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (user_lock_fd_ >= 0) {
    // Lock the account again, so the password doesn't outlive the test.
    if (!password_.empty()) run_process({"usermod", "-L", kPasswordUser}, 10s);
    // Must come after the account is locked: closing lets the next test set its password, and a
    // late usermod would lock that one out.
    close(user_lock_fd_);
    user_lock_fd_ = -1;
  }
}

std::string SshdPeer::log_text() const { return read_file(log_path()); }

std::string SshdPeer::known_hosts_line() const {
  std::istringstream in(read_file(host_public_key_path()));
  std::string type, key;
  if (!(in >> type >> key))
    throw std::runtime_error("unreadable host key " + host_public_key_path().string());
  return "[" + host() + "]:" + std::to_string(port_) + " " + type + " " + key;
}

void SshdPeer::add_authorized_key(const std::string& line) {
  std::ofstream out(authorized_keys_path(), std::ios::app | std::ios::binary);
  out << line;
  // Ends the entry so that the next append starts a new line; text read from a .pub file already
  // brings its newline.
  if (line.empty() || line.back() != '\n') out << '\n';
  if (!out) throw std::runtime_error("cannot write " + authorized_keys_path().string());
}

void SshdPeerTest::SetUp() {
  SshdPeer::Options options = peer_options();
  // Asked before building the peer, whose constructor would throw for the same reason and fail the
  // test. After a skip in SetUp() gtest doesn't run the test body, so peer() isn't used while
  // peer_ is empty.
  if (auto reason = SshdPeer::unavailable_reason(options)) GTEST_SKIP() << *reason;
  peer_ = std::make_unique<SshdPeer>(std::move(options));
}

}  // namespace zarn::test
