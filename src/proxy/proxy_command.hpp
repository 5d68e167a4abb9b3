// A host's proxy command line: its placeholders and the values allowed in them, the key under
// which this computer remembers that the user confirmed a team or imported host's expanded
// line, and the running command: its process, the stream over its standard input and output,
// and what it wrote to its standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/transport.hpp"
#include "util/guarded.hpp"

namespace zarn {

// Trims the line and fills "%h" and "%n" (the address), "%p" (the port), "%r" (the user name)
// and "%%" (one "%"); any other "%" sequence, and a "%" at the end, stays as written. A value
// is checked only where its placeholder occurs; the error is the text the user sees.
std::expected<std::string, std::string> proxy_command_expand(std::string_view line, std::string_view host,
                                                             std::uint16_t port, std::string_view user);

// 1 to 255 bytes of ASCII letters, digits and "%-.:@[]_".
bool proxy_value_safe(std::string_view value);

// "proxy_cmd_ok:" + lower-case hex SHA-256 of the host id, one zero byte and the expanded line.
std::string proxy_command_trust_key(std::string_view host_id, std::string_view expanded);
// "proxy_cmd_imported:" + the host id: the host's line came from elsewhere (another program's
// files, a backup, another device), so like a team's line it runs only once the user has
// confirmed it here.
std::string proxy_command_imported_key(std::string_view host_id);
// The mark's value for a line another program's files brought in; any other value (a backup,
// another device, an older import) marks it too.
inline constexpr std::string_view kProxyCommandFromImport = "import";

// Whether the line needs /bin/sh: it holds one of & | < > ^ % ( ) ; $ ` \ " ' # ~ =. Any
// other line splits at spaces and tabs exactly as the shell would split it.
bool proxy_command_needs_shell(std::string_view line);

struct CommandProgram {
  std::string program;
  std::string rest;
};
// The trimmed line's program (the text between a leading pair of double quotes, else up to
// the first white space) and the rest, trimmed at its start.
CommandProgram command_program_split(std::string_view line);

// The last three non-empty lines (each trimmed, a CR before the LF dropped) joined with
// " · " and cut to 400 characters; none when nothing is left.
std::optional<std::string> tail_lines_text(std::string_view text);

// The last 2048 bytes a proxy command wrote to its standard error, cut at a character
// boundary. Written by the collecting task, read by the hop; each under the lock.
class ProxyStderrBuffer {
 public:
  static constexpr std::size_t kLimit = 2048;
  // Ill-formed UTF-8 in the chunk becomes U+FFFD.
  void append(std::string_view chunk);
  std::string text() const;

 private:
  Guarded<std::string> text_;
};

// What describes the command's last error output, for the hop's failure texts: none without
// a buffer (no proxy command); else, after `settle` (output written just before the command
// ended is still on its way), the tail of the buffer. Blocks: call it on the hop's thread.
std::optional<std::string> proxy_stderr_lines(
    const std::shared_ptr<const ProxyStderrBuffer>& buffer,
    std::chrono::milliseconds settle = std::chrono::milliseconds(200));

// Starts the expanded line in a process group of its own: directly, or through /bin/sh -f -c
// when it needs the shell (no pathname expansion there, so "[" and "]" in a substituted
// address stay literal). A direct start whose program is missing is retried through the
// shell when the shell knows the name (a built-in or keyword). The stream reads the
// command's standard output and writes its standard input; closing or dropping it kills the
// whole process group and reaps the command. Its standard error is collected, from now on,
// into a new buffer (proxy_command_stderr). Errors are the texts the hop fails with.
std::expected<std::unique_ptr<Transport>, std::string> proxy_command_start(Strand strand,
                                                                           std::string_view line);

// The error-output buffer of a stream from proxy_command_start; null for any other stream.
std::shared_ptr<ProxyStderrBuffer> proxy_command_stderr(const Transport& transport);

}  // namespace zarn
