// A short-lived program run for what it prints: started from a path with a list of arguments
// (never through a shell), standard input on /dev/null, standard output and standard error on
// pipes of their own, in a process group of its own so that one signal also ends whatever it
// started. The POSIX form lives in posix_piped_child.cpp.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace zarn::platform {

struct PipedChild {
  pid_t pid = -1;      // also the id of its process group
  int stdout_fd = -1;  // read ends of the two pipes, close-on-exec; the caller closes them
  int stderr_fd = -1;
  int exit_fd = -1;  // readable once the child has exited (a pidfd), -1 where the system has
                     // none; the caller closes it
};

struct PipedStartError {
  int code = 0;      // the errno value; ENOENT and ENOTDIR: nothing at that path
  std::string text;  // the system's text for it
};

// Starts `program` (a path, used as it is: no PATH search) with `args` after it. The child
// gets no descriptor of ours beyond its three standard streams. Any thread.
std::expected<PipedChild, PipedStartError> start_piped(const std::string& program,
                                                       const std::vector<std::string>& args);

// Collects the child when it has exited; never blocks. True once it has been collected
// (call it no more after that). Any thread.
bool piped_child_collect(pid_t pid);

// SIGKILL to the child's whole process group. Safe while the group still has members, even
// when the child itself was already collected. Any thread.
void piped_child_kill(pid_t pid);

// Collects the child in the background, for a killed child that has not gone yet, so it is
// not left as a zombie. Any thread.
void piped_child_collect_later(pid_t pid);

}  // namespace zarn::platform
