// A program running on a pseudo-terminal of its own: the program's end of the terminal, its
// size, and the process with its exit. Started without forking this (threaded) process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

struct PtySize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct PtyCommand {
  std::string program;                   // absolute path; also the first argument
  std::vector<std::string> args;         // the arguments after it, passed as they are (no shell)
  std::vector<std::string> environment;  // the whole environment, "NAME=value" each
  std::filesystem::path working_dir;     // empty: this process's current folder
};

struct PtyError {
  enum class Step {
    terminal,  // the pseudo-terminal could not be made
    start,     // the program could not be started
  };
  Step step;
  std::string text;  // the system's own text
};

class Pty {
 public:
  // Makes the terminal (UTF-8 input, `size`) and starts the program in a new session with the
  // terminal as its standard streams and controlling terminal.
  static std::expected<std::unique_ptr<Pty>, PtyError> spawn(const PtyCommand& command, PtySize size);

  // Closes the program's end, which hangs up whoever still holds the other. Only once nothing
  // reads, writes or polls it any more; the process is not waited for here.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The program's end: non-blocking and close-on-exec. A read that fails with EIO means every
  // holder of the other end has closed it: the end of the stream, not an error.
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

  // Any thread, while the object lives; the process gets SIGWINCH from the kernel.
  std::expected<void, std::string> resize(PtySize size);

  // Blocks until the process ends and reaps it: its exit code, 128 + the signal that ended
  // it, or 1 when `terminate` ended it; nothing when the wait failed. One thread, once.
  std::optional<std::uint32_t> wait();

  // Any thread, any number of times: the hang-up signal to the process's group and to the
  // terminal's foreground group, and a kill to the process if it is still there 2 s later.
  // Nothing once the process has been reaped.
  void terminate();

 private:
  Pty(int master, pid_t pid);

  const int master_;
  const pid_t pid_;
  int pidfd_ = -1;  // -1 where the kernel has none: terminate then kills at once
  int wake_ = -1;   // tells `wait` that `terminate` asked for the end
  std::mutex mutex_;
  bool reaped_ = false;
  bool terminated_ = false;
};

}  // namespace zarn::platform
