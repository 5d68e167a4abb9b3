/*
 * Runs socat as a child process that links two raw pseudo-terminals, and keeps the far one open
 * for the test. The object counts as started only after both links exist and the far end has
 * opened. Far-end reads never block and pile up in one buffer, which the waiting call polls.
 */
#include "peers/socat_pty_pair.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/eventually.hpp"

namespace zarn::test {

SocatPtyPair::SocatPtyPair(const std::string& near_name)
    : near_(dir_.path() / near_name), far_(dir_.path() / "far") {
  socat_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0,link=" + near_.string(),
                               "pty,raw,echo=0,link=" + far_.string()},
      std::map<std::string, std::string>{}, dir_.path() / "socat.log");
  if (!eventually([&] { return std::filesystem::exists(near_) && std::filesystem::exists(far_); },
                  std::chrono::seconds(10)))
    return;
  // O_NONBLOCK lets far_received stop when nothing is waiting; O_NOCTTY keeps this from becoming
  // the process's controlling terminal.
  far_fd_ = ::open(far_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (far_fd_ < 0) return;
  termios t{};
  if (tcgetattr(far_fd_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(far_fd_, TCSANOW, &t);
  }
  started_ = true;
}

SocatPtyPair::~SocatPtyPair() {
  if (far_fd_ >= 0) ::close(far_fd_);
  kill_now();
}

void SocatPtyPair::kill_now() {
  if (socat_) socat_->kill_now();
}

void SocatPtyPair::far_write(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(far_fd_, bytes.data() + at, bytes.size() - at);
    if (n > 0)
      at += static_cast<std::size_t>(n);
    else
      usleep(1000);
  }
}

const std::string& SocatPtyPair::far_received() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(far_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  return received_;
}

// Counts everything since construction, as received_ is never cleared: after 5 bytes, waiting for
// 3 more takes n = 8.
bool SocatPtyPair::far_has(std::size_t n, std::chrono::milliseconds limit) {
  return eventually([&] { return far_received().size() >= n; }, limit, std::chrono::milliseconds(2));
}

}  // namespace zarn::test
