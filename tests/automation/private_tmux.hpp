// A tmux server of the test's own: its socket under a temporary TMUX_TMPDIR (so `tmux ls` of a
// process given that folder reaches it and nothing else does), no user configuration, and
// killed when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class PrivateTmux {
 public:
  PrivateTmux() = default;
  ~PrivateTmux() { run({"kill-server"}); }
  PrivateTmux(const PrivateTmux&) = delete;
  PrivateTmux& operator=(const PrivateTmux&) = delete;

  static bool available() {
    TempDir scratch;
    ChildProcess p({"tmux", "-V"}, {}, scratch.path() / "log");
    const auto s = p.wait_for(std::chrono::seconds(30));
    return s && s->exited() && s->code == 0;
  }

  // The TMUX_TMPDIR of the server.
  const std::filesystem::path& folder() const { return dir_.path(); }

  // `tmux <args>` against this server, outside any other tmux, with `env` ("NAME=value") added
  // to its environment (a new server passes it on to its panes); true when it exits with 0.
  bool run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"env", "-u",        "TMUX",
                                     "-u",  "TMUX_PANE", "TMUX_TMPDIR=" + dir_.path().string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"tmux", "-f", "/dev/null"});
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, {}, dir_.path() / "tmux.log");
    const auto s = p.wait_for(std::chrono::seconds(30));
    return s && s->exited() && s->code == 0;
  }

 private:
  TempDir dir_;
};

}  // namespace zarn::test
