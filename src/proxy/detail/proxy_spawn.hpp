// Starting a proxy command as an OS process and ending it. The POSIX form lives in
// posix_proxy_spawn.cpp; a Windows port supplies its own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace zarn::proxy_detail {

struct ProxyChild {
  pid_t pid = -1;      // also the id of its process group
  int stdin_fd = -1;   // our end of the socket that is the child's standard input, for writing
  int stdout_fd = -1;  // our end of the socket that is its standard output, for reading
  int stderr_fd = -1;  // the read end of its standard error
};

struct SpawnFailure {
  bool not_found = false;
  std::string text;  // the system's error text
};

// Directly: the line split at spaces and tabs, the program searched on PATH. Through the
// shell: /bin/sh -f -c line. The child gets no other descriptor of ours.
std::expected<ProxyChild, SpawnFailure> proxy_command_spawn(std::string_view line, bool through_shell);

// Whether /bin/sh finds `program` as a built-in, a keyword or on PATH.
bool shell_knows(std::string_view program);

// SIGKILL to the child's whole group, then the child is reaped (in the background when it
// has not gone yet).
void proxy_child_kill(pid_t pid);

}  // namespace zarn::proxy_detail
