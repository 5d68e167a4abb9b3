/*
 * Starts Xvfb through sh and blocks until it reports its display number over a pipe; "99" becomes
 * the display ":99".
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace zarn::test {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Xvfb writes the display number it chose to the descriptor named by -displayfd.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec Xvfb -displayfd " + std::to_string(fds[1]) +
                                   " -screen 0 1600x1000x24 -nolisten tcp -noreset"},
      std::map<std::string, std::string>{}, dir_.path() / "xvfb.log");
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Each wait for a byte lasts at most 10 s. A newline ends the number; end of file or a timeout
  // also ends the loop.
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.path() / "xvfb.log"));
  display_ = ":" + number;
}

}  // namespace zarn::test
