// Debian's age tool, which reads passphrases only from a terminal: run on a pty of its own
// with the passphrase typed at each prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

struct AgeToolRun {
  int exit_code = -1;  // -1 when it could not start or did not end within a minute
  std::string seen;    // what it wrote to its terminal
};

bool age_tool_installed();
// `age` with `args`, answering each passphrase prompt with `phrase`.
AgeToolRun age_tool_on_pty(std::vector<std::string> args, std::string_view phrase);

}  // namespace zarn::test
