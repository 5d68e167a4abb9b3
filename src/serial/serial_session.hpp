// A live serial terminal: one open port, a reader thread of its own that pours the device's
// bytes into the output, and the port's writes and breaks taken one at a time on the session's
// strand (a write waits out a running break). The reader ends the session when the port hangs
// up, fails or leaves the port list; a close ends it within one 50 ms read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "hosts/host_types.hpp"
#include "platform/serial_port.hpp"
#include "serial/serial_ports.hpp"
#include "sessions/session_log_tee.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal.hpp"
#include "sessions/terminal_output.hpp"
#include "util/asio.hpp"

namespace zarn {

struct SerialOpen {
  std::string port_name;
  platform::SerialLine line;
  std::string enter = "cr";
  bool local_echo = false;
  SerialSystem system;  // where the port list is read for the presence check
};

class SerialConnection : public Terminal, public std::enable_shared_from_this<SerialConnection> {
 public:
  static constexpr std::chrono::milliseconds kReadSlice{50};
  static constexpr std::chrono::milliseconds kBreak{300};
  static constexpr std::chrono::seconds kPresenceEvery{2};

  using Sinks = TerminalSinks;

  // Opens and configures the port and starts the reader; the user's text on failure.
  static std::expected<std::shared_ptr<SerialConnection>, std::string> open(asio::any_io_executor executor,
                                                                            SerialOpen params, Sinks sinks,
                                                                            FlowControl flow = FlowControl());

  // Enter mapped, written whole and flushed, then echoed when local echo is on.
  asio::awaitable<std::expected<void, std::string>> write(std::string bytes) override;
  // A serial line has no size.
  asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t, std::uint32_t) override;
  // Break held for 300 ms.
  asio::awaitable<std::expected<void, std::string>> special(TerminalSpecial what) override;
  // Asked to end: "closed" 0 follows within one read slice.
  void close() override;
  // The port counts as lost: "closed" null follows.
  void stop() override;
  TerminalState state() const override { return state_.load(); }

  // Set as the session ends, before its registry entry goes; any thread.
  bool ended() const { return reader_done_.load(); }
  const std::string& port_name() const { return params_.port_name; }

 private:
  SerialConnection(asio::any_io_executor executor, SerialOpen params, Sinks sinks, FlowControl flow);
  void reader_main(platform::SerialPort reader, bool watch_presence);
  bool wait_for_page();
  // Strand only, these.
  asio::awaitable<void> lock_port();
  void unlock_port();
  asio::awaitable<std::expected<void, std::string>> do_write(std::string bytes);
  asio::awaitable<std::expected<void, std::string>> send_all(std::string bytes);
  asio::awaitable<std::expected<void, std::string>> do_break();
  asio::awaitable<void> pause(std::chrono::milliseconds d);
  void finish(std::optional<std::uint32_t> exit_status);

  asio::strand<asio::any_io_executor> strand_;
  SerialOpen params_;
  Sinks sinks_;
  std::shared_ptr<TerminalOutput> output_;
  platform::SerialPort port_;  // writes and breaks; strand only
  bool port_busy_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> port_waiters_;
  bool finished_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> reader_done_{false};
  std::atomic<TerminalState> state_{TerminalState::open};
  // The reader waits here while the page is behind.
  std::mutex page_mutex_;
  std::condition_variable page_cv_;
  bool paused_ = false;
  int in_flight_ = 0;
};

using SerialSession = TerminalOnlySession<SerialConnection, SessionKind::serial>;

// The line settings of a host's configuration: data bits other than 5, 6, 7 open with 8, stop
// bits other than 2 with one.
platform::SerialLine serial_line_of(const SerialConfig& config);
// What Enter sends: "crlf" turns every CR into CR LF, "lf" into LF, "cr" leaves it.
std::string serial_enter_map(std::string_view data, std::string_view enter);
// The local echo of typed input: nothing for input that starts with ESC; BS and DEL rub out,
// CR is CR LF, TAB stays, other control bytes are dropped.
std::string serial_local_echo(std::string_view data);
std::string serial_open_error_text(const std::string& port, const platform::SerialError& error);

}  // namespace zarn
