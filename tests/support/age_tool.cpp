/*
 * Runs age on a pseudo-terminal and plays the person at the keyboard: one loop gathers the output,
 * looks for prompts in it and types the phrase, until the terminal closes or a minute passes.
 */
#include "support/age_tool.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/pty.hpp"
#include "support/sshd_peer.hpp"

namespace zarn::test {

bool age_tool_installed() { return run_process({"age", "--version"}).exit_code == 0; }

AgeToolRun age_tool_on_pty(std::vector<std::string> args, std::string_view phrase) {
  platform::PtyCommand command{"/usr/bin/age", std::move(args), {"PATH=/usr/bin:/bin", "TERM=dumb"}, {}};
  auto pty = platform::Pty::spawn(command, {80, 24});
  if (!pty) return {-1, pty.error().text};
  AgeToolRun run;
  // Offset in run.seen just past the last answered prompt, so no prompt is answered twice: for
  // "Enter passphrase:" the colon is at 16 and the next search starts at 17.
  std::size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{(*pty)->master(), POLLIN, 0};
    ::poll(&p, 1, 100);
    char buf[4096];
    const auto n = ::read((*pty)->master(), buf, sizeof buf);
    if (n > 0)
      run.seen.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      ended = true;  // EIO: the tool has gone
    // "Enter passphrase…:", "Confirm passphrase:": one answer per prompt.
    const auto prompt = run.seen.find("passphrase", answered);
    // A prompt may arrive in pieces; without its colon nothing is typed until a later read
    // completes it.
    const auto colon = prompt == std::string::npos ? prompt : run.seen.find(':', prompt);
    if (colon != std::string::npos) {
      const std::string line = std::string(phrase) + "\n";
      if (::write((*pty)->master(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      answered = colon + 1;
    }
  }
  // After the deadline or a short write the tool may still be running, so it is stopped before the
  // wait.
  if (!ended) (*pty)->terminate();
  const auto code = (*pty)->wait();
  run.exit_code = ended && code ? static_cast<int>(*code) : -1;
  return run;
}

}  // namespace zarn::test
