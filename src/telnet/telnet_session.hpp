// A live telnet terminal: one TCP connection with a reader task (protocol answers, the login
// window, output to the page) and a writer task that takes the session's input queue in
// order. Both tasks, the negotiation and the output sink live on the session's own strand,
// which is what serialises them; commands only queue work there and never wait on the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "sessions/session_log_tee.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal.hpp"
#include "sessions/terminal_output.hpp"
#include "telnet/telnet_auto_login.hpp"
#include "telnet/telnet_engine.hpp"
#include "util/asio.hpp"
#include "util/secret_text.hpp"

namespace zarn {

struct TelnetOpen {
  std::string hostname;
  std::uint16_t port = 23;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::string username;                // typed at a login prompt when not blank
  std::optional<SecretText> password;  // typed at a password prompt
  TelnetLoginWindow login_window;
  std::chrono::milliseconds connect_limit = std::chrono::seconds(10);
};

// One message of the session's input queue, taken by the writer in the order it was queued.
struct TelnetInput {
  struct Data {  // typed or pasted: encoded, and echoed while the server does not echo
    std::string bytes;
  };
  struct Raw {  // already encoded
    std::string bytes;
  };
  struct Secret {  // a password: encoded, never echoed, logged or shown; wiped once written
    SecretText bytes;
  };
  struct Resize {
    std::uint16_t cols;
    std::uint16_t rows;
  };
  std::variant<Data, Raw, Secret, Resize> message;
};

class TelnetConnection : public Terminal, public std::enable_shared_from_this<TelnetConnection> {
 public:
  using Sinks = TerminalSinks;

  // Resolves and connects within `connect_limit`, then queues the opening offer and starts
  // both tasks. Failures are "connection" errors naming "host:port".
  static asio::awaitable<std::expected<std::shared_ptr<TelnetConnection>, AppError>> open(
      asio::any_io_executor executor, TelnetOpen params, Sinks sinks, FlowControl flow = FlowControl());

  // Queue one message; "З'єднання закрито" once the writer has stopped. Any thread.
  std::expected<void, std::string> send(TelnetInput input);

  // Terminal: every request only queues (so each completes at once).
  asio::awaitable<std::expected<void, std::string>> write(std::string bytes) override;
  asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t cols, std::uint32_t rows) override;
  // IAC BRK.
  asio::awaitable<std::expected<void, std::string>> special(TerminalSpecial what) override;
  // Stops both tasks at once: no "closed" follows (the user closed the tab).
  void close() override;
  // The connection counts as lost: it ends now with "closed" null.
  void stop() override;
  TerminalState state() const override { return state_.load(); }

  // Set by the reader's end, before the registry entry goes; any thread.
  bool ended() const { return closed_flag_.load(); }
  // The bytes of the queued messages that wait behind the one being written; any thread.
  std::size_t queued_bytes() const { return queued_bytes_.load(); }

 private:
  TelnetConnection(asio::any_io_executor executor, Sinks sinks, FlowControl flow);
  // Strand only, all of these.
  asio::awaitable<std::expected<void, AppError>> connect(TelnetOpen params);
  asio::awaitable<void> reader();
  asio::awaitable<void> writer();
  void push(TelnetInput input);
  void login_answer(std::string_view output);
  void end(std::optional<std::uint32_t> exit_status);
  void cancel();
  void shut();

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::socket socket_;
  Sinks sinks_;
  std::shared_ptr<TerminalOutput> output_;
  TelnetNegotiation negotiation_;
  std::optional<TelnetAutoLogin> login_;  // from the moment the connection stands
  std::deque<TelnetInput> queue_;
  std::atomic<std::size_t> queued_bytes_{0};
  asio::steady_timer writer_wake_;
  asio::steady_timer reader_wake_;  // the page caught up
  bool ended_ = false;
  std::atomic<bool> writer_closed_{false};
  std::atomic<bool> closed_flag_{false};
  std::atomic<TerminalState> state_{TerminalState::open};
};

using TelnetSession = TerminalOnlySession<TelnetConnection, SessionKind::telnet>;

}  // namespace zarn
