// A live SSH terminal: the session channel with its pseudo-terminal and shell, owned by the
// connection's strand, and the record the session registry keeps for it.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "hosts/host_types.hpp"
#include "platform/known_folders.hpp"
#include "sessions/session_log_tee.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal.hpp"
#include "sessions/terminal_output.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

struct TerminalOpen {
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::string session_marker;  // LC_ZARN_SESSION
  std::vector<EnvVar> env;
  bool agent_forward = false;
  // Run in place of the login shell: a container shell or the tmux/screen attach script.
  std::optional<std::string> exec_command;
  // The attach script prints which way it went; the output is watched for that mark.
  bool attach_scan = false;
};

// The locale of this computer for the remote shell, as OpenSSH's `SendEnv LANG LC_*` sends it:
// LANG and every LC_ variable of `env` but LC_ZARN_SESSION, which stays the session's own.
std::vector<EnvVar> locale_env_of(const platform::Environment& env);

// What the attach script reported: nothing yet, a session made, or one joined.
enum class AttachMarker : std::uint8_t { none = 0, created = 1, joined = 2 };

// Looks for the attach script's OSC 6973 "new" or "attach" mark within one chunk.
AttachMarker attach_marker_scan(std::span<const unsigned char> chunk);

class TerminalChannel : public Terminal, public std::enable_shared_from_this<TerminalChannel> {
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
  // shell. Failures are "connection" with libssh's text. `flow` sets the page's marks.
  static asio::awaitable<std::expected<std::shared_ptr<TerminalChannel>, AppError>> open(
      std::shared_ptr<SshConnection> connection, TerminalOpen params, Sinks sinks,
      FlowControl flow = FlowControl());

  // Sends the bytes unchanged, waiting for window space; libssh's text on failure.
  asio::awaitable<std::expected<void, std::string>> write(std::string bytes) override;
  asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t cols, std::uint32_t rows) override;
  // The SSH break request (RFC 4335), 300 ms.
  asio::awaitable<std::expected<void, std::string>> special(TerminalSpecial what) override;
  // End of file and close of the channel; the end follows when the server confirms or the
  // connection goes.
  void close() override;
  // The connection was found dead: the session ends without an exit status.
  void stop() override;
  TerminalState state() const override { return state_.load(); }

  // Bytes taken from the channel for the page so far, and those the page has not reported
  // parsed yet. Strand only (tests read them through the connection).
  std::uint64_t taken() const { return output_->taken(); }
  std::uint64_t unacked() const { return output_->unacked(); }

  // Any thread: the attach mark seen, and when standard output last came (steady clock
  // nanoseconds, 0 before the first), for the startup typer.
  AttachMarker attach_marker() const { return marker_.load(); }
  std::int64_t last_output_at() const { return last_output_at_.load(); }

 private:
  TerminalChannel(std::shared_ptr<SshConnection> connection, Sinks sinks, FlowControl flow);
  // Strand only, all of these.
  template <typename Fn>
  auto on_strand(Fn fn) -> asio::awaitable<std::expected<void, std::string>>;
  void install_callbacks();
  int on_output(const void* data, std::uint32_t length, bool is_stderr);
  void note_stdout(std::span<const unsigned char> chunk);
  void drain();
  void on_remote_close();
  void end(std::optional<std::uint32_t> exit_status);
  void set_state();

  std::shared_ptr<SshConnection> connection_;
  Sinks sinks_;
  std::shared_ptr<TerminalOutput> output_;
  ssh_channel channel_ = nullptr;  // strand only
  ssh_channel_callbacks_struct callbacks_{};
  // Taken out of libssh while the page was behind, not handed on yet (see drain()).
  std::vector<unsigned char> held_;
  std::size_t held_at_ = 0;
  std::optional<std::uint32_t> exit_status_;
  bool remote_closed_ = false;
  // Until the shell request is answered: a close that comes first waits for it.
  bool opening_ = true;
  bool ended_ = false;
  bool attach_scan_ = false;
  std::atomic<TerminalState> state_{TerminalState::open};
  std::atomic<AttachMarker> marker_{AttachMarker::none};
  std::atomic<std::int64_t> last_output_at_{0};
};

struct SftpSlot;
struct RemoteProbeSlot;

// What the registry keeps of one SSH session.
struct SshSession : LiveSession {
  static constexpr SessionKind kKind = SessionKind::ssh;
  struct Terminal {
    std::string session_marker;
    std::shared_ptr<TerminalChannel> channel;
    std::shared_ptr<SessionLogTee> log;
  };
  SshHandle handle;
  std::optional<Terminal> terminal;
  // What the server is, asked once per session (made with the record when it is asked).
  std::shared_ptr<RemoteProbeSlot> probe;
  // The session's SFTP client, opened on first use; made with the record.
  std::shared_ptr<SftpSlot> sftp;

  SessionKind kind() const override { return kKind; }
  // Channel end-of-file and close, then the connection and its jump hops, last to first.
  void close() override;
  std::shared_ptr<zarn::Terminal> live_terminal() const override {
    return terminal ? terminal->channel : nullptr;
  }
};

// Types `keystrokes` into the new shell once it has settled: 400 ms after its latest output,
// or 5 s after the start at the latest. Behind an attach script only when the script made a
// new session, so a joined one never gets its startup commands twice. Failures are dropped.
asio::awaitable<void> startup_typer(std::shared_ptr<TerminalChannel> channel, std::string keystrokes,
                                    bool attach);

// A random UUID v4 as 32 lower-case hex digits.
std::string session_marker_new();

}  // namespace zarn
