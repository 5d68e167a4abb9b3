// A live SSH terminal: the session channel with its pseudo-terminal and shell, owned by the
// connection's strand, and the record the session registry keeps for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "app/app_error.hpp"
#include "app/asio.hpp"
#include "app/dispatcher.hpp"
#include "hosts/host_types.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/connection.hpp"
#include "ssh/session_log_tee.hpp"

namespace zarn {

struct TerminalOpen {
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::string session_marker;  // LC_ZARN_SESSION
  std::vector<EnvVar> env;
  bool agent_forward = false;
};

class TerminalChannel : public std::enable_shared_from_this<TerminalChannel> {
 public:
  struct Sinks {
    std::shared_ptr<Channel> on_data;
    std::shared_ptr<Channel> on_event;
    // Every chunk of output, before it goes to the page.
    std::shared_ptr<SessionLogTee> log;
    // Once, after "closed" went out: the session is over.
    std::function<void()> on_end;
  };

  // Opens the channel, asks for the pseudo-terminal, sends the environment and starts the
  // shell. Failures are "connection" with libssh's text.
  static asio::awaitable<std::expected<std::shared_ptr<TerminalChannel>, AppError>> open(
      std::shared_ptr<SshConnection> connection, TerminalOpen params, Sinks sinks);

  // Sends the bytes unchanged, waiting for window space; libssh's text on failure.
  asio::awaitable<std::expected<void, std::string>> write(std::string bytes);
  asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t cols, std::uint32_t rows);
  // The connection was found dead: the session ends without an exit status.
  void stop();
  // End of file and close of the channel; the end follows when the server confirms or the
  // connection goes.
  void close();

 private:
  TerminalChannel(std::shared_ptr<SshConnection> connection, Sinks sinks);
  void install_callbacks();
  void on_output(const void* data, std::uint32_t length);
  void flush();
  void end(std::optional<std::uint32_t> exit_status);

  std::shared_ptr<SshConnection> connection_;
  Sinks sinks_;
  ssh_channel channel_ = nullptr;  // strand only
  ssh_channel_callbacks_struct callbacks_{};
  std::vector<unsigned char> pending_;
  std::optional<std::uint32_t> exit_status_;
  bool ended_ = false;
};

struct StopSignal;

// What the registry keeps of one SSH session.
struct SshSession {
  struct Terminal {
    std::string session_marker;
    std::shared_ptr<TerminalChannel> channel;
    std::shared_ptr<SessionLogTee> log;
  };
  SshHandle handle;
  std::optional<Terminal> terminal;
};

// Channel end-of-file and close, then the connection and its jump hops, last to first.
void ssh_session_close(SshSession& session);

// A random UUID v4 as 32 lower-case hex digits.
std::string session_marker_new();

}  // namespace zarn
