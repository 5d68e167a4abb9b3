// A child process for tests: started with its own environment and output files, waited for
// with a deadline, and killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::test {

struct ExitStatus {
  int code = -1;   // exit status when the process exited
  int signal = 0;  // the signal that ended it, else 0
  bool exited() const { return signal == 0 && code >= 0; }
};

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the current environment plus `env` (an empty value
  // removes a variable). Standard output and error go to `log` (appended), standard input is
  // /dev/null.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
               const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `limit`; nothing when it is still running then.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  bool running();
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace zarn::test
