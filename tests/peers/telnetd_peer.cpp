/*
 * Runs a real telnet server as a child process with a test's script as the login program. The
 * constructor writes the script and the greeting, picks a port, starts the server and returns once
 * the kernel lists that port as listening. Both kinds write their output to `server.log`, which
 * explains a failed start and, for the socat kind, is also the source from which `client_bytes`
 * rebuilds the client's half of the conversation.
 */
#include "peers/telnetd_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"

namespace zarn::test {
namespace {

// Binding to port 0 makes the kernel choose; the number is read back before the socket is closed,
// so that the server can bind it.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Listening, as the kernel's table says: a probing connection would start a login.
bool listening(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string> TelnetdPeer::unavailable_reason(Kind kind) {
  if (kind == Kind::busybox) {
    if (std::system("busybox telnetd --help >/dev/null 2>&1") != 0)
      return "busybox has no telnetd applet (install busybox-static)";
  } else {
    if (::access("/usr/sbin/telnetd", X_OK) != 0)
      return "/usr/sbin/telnetd is missing (install inetutils-telnetd)";
    if (std::system("command -v socat >/dev/null") != 0) return "socat is missing";
  }
  return std::nullopt;
}

TelnetdPeer::TelnetdPeer(const Options& o) {
  const auto script = dir() / "login.sh";
  write_file(script, "#!/bin/sh\n" + o.login_script);
  // The server executes the script as a program, so it needs the execute bit.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  write_file(dir() / "issue", o.issue);
  port_ = free_port();
  const std::string port = std::to_string(port_);
  if (o.kind == Kind::busybox)
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"busybox", "telnetd", "-F", "-p", port, "-b", "127.0.0.1", "-l",
                                 script.string(), "-f", (dir() / "issue").string()},
        std::map<std::string, std::string>{}, dir() / "server.log");
  else
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"socat", "-x", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork",
                                 "EXEC:/usr/sbin/telnetd -h -E " + script.string()},
        std::map<std::string, std::string>{}, dir() / "server.log");
  // Returning earlier would let a test connect before the port is open and be refused.
  if (!eventually([&] { return listening(port_); }))
    throw std::runtime_error("telnet server did not start: " + read_file(dir() / "server.log"));
}

// socat -x writes each block as a header line starting "> " (client to server) or "< ",
// followed by lines of hex pairs.
std::string TelnetdPeer::client_bytes() const {
  std::istringstream in(read_file(dir() / "server.log"));
  std::string out, line;
  // Holds from one header to the next, since a block's hex may run over several lines.
  bool from_client = false;
  while (std::getline(in, line)) {
    if (line.starts_with("> ") || line.starts_with("< ")) {
      from_client = line[0] == '>';
      continue;
    }
    if (!from_client) continue;
    std::istringstream hex(line);
    std::string pair;
    // After a "> " header, a line "ff fb 1f" adds the three bytes 255, 251 and 31. Tokens that are
    // not two hex digits are passed over.
    while (hex >> pair)
      if (pair.size() == 2 && std::isxdigit(pair[0]) && std::isxdigit(pair[1]))
        out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  }
  return out;
}

}  // namespace zarn::test
