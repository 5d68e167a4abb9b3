// Debian's telnet servers on 127.0.0.1 for tests: busybox telnetd (package busybox-static),
// or inetutils-telnetd behind socat, which relays and dumps every byte. The login program
// is a shell script the test writes; the server stops when the peer goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class TelnetdPeer {
 public:
  enum class Kind { busybox, inetutils };
  struct Options {
    Kind kind = Kind::busybox;
    std::string login_script;  // run for each connection in place of login(1)
    std::string issue;         // busybox: shown before the login program
  };
  // Why this server cannot run here, if it cannot.
  static std::optional<std::string> unavailable_reason(Kind kind);

  explicit TelnetdPeer(const Options& options);
  std::uint16_t port() const { return port_; }
  // A folder for the login script's own records.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // inetutils: what the client sent, as socat's dump shows it (bytes from the client only).
  std::string client_bytes() const;

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zarn::test
