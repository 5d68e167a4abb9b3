// A local shell on a pseudo-terminal: the terminal the local-tab commands drive, and the
// record the session registry keeps for it. Reading, writing and the end run on one strand;
// the thread "zarn-local-wait" waits for the shell's exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "local/shell_discovery.hpp"
#include "platform/pty.hpp"
#include "sessions/session_log_tee.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal.hpp"
#include "sessions/terminal_output.hpp"
#include "util/asio.hpp"

namespace zarn {

class LocalTerminal : public Terminal, public std::enable_shared_from_this<LocalTerminal> {
 public:
  // The smallest terminal a shell is given, whatever the page asks for.
  static constexpr std::uint16_t kMinCols = 10;
  static constexpr std::uint16_t kMinRows = 2;

  struct Sinks {
    std::shared_ptr<Channel> on_data;
    std::shared_ptr<Channel> on_event;
    std::shared_ptr<SessionLogTee> log;  // every chunk, before the page gets it
    // Once at the end, after the log was finished and before "closed" goes out.
    std::function<void()> on_end;
  };
  struct Open {
    ShellInfo shell;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::vector<std::string> environment;
    std::filesystem::path working_dir;  // empty: this process's
  };

  // Starts the shell and its reading. Fails with the text the page is shown.
  static std::expected<std::shared_ptr<LocalTerminal>, std::string> start(asio::any_io_executor executor,
                                                                          Open open, Sinks sinks,
                                                                          FlowControl flow = FlowControl());

  // All of the bytes, unchanged, in the order the calls came; the system's text on failure.
  asio::awaitable<std::expected<void, std::string>> write(std::string bytes) override;
  asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t cols, std::uint32_t rows) override;
  asio::awaitable<std::expected<void, std::string>> special(TerminalSpecial what) override;
  // Ends the shell and its jobs; "closed" follows (exit status 1).
  void close() override;
  // Ends the session now, without an exit status.
  void stop() override;
  TerminalState state() const override { return state_.load(); }

  // Any thread, without waiting: the new size with the floors; nothing once the shell ended.
  std::expected<void, std::string> resize_now(std::uint32_t cols, std::uint32_t rows);
  // Set once the session is over, before its end reaches the registry.
  bool ended() const { return exited_.load(); }

 private:
  struct PendingWrite {
    std::shared_ptr<const std::string> bytes;
    std::size_t at = 0;
    std::function<void(std::string error)> done;  // "" when all was written
  };

  LocalTerminal(asio::any_io_executor executor, std::shared_ptr<platform::Pty> pty, int master, Sinks sinks,
                FlowControl flow);
  // Strand only, all of these.
  void read_next();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  void exit_arrived(std::optional<std::uint32_t> code);
  void release();
  void drain();
  void stream_over();
  void end(std::optional<std::uint32_t> exit_status);
  void pump_writes();
  void set_state();

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<platform::Pty> pty_;
  asio::posix::stream_descriptor master_;
  Sinks sinks_;
  std::shared_ptr<TerminalOutput> output_;
  asio::steady_timer release_timer_;
  asio::steady_timer exit_timer_;
  std::vector<unsigned char> buffer_;
  std::deque<PendingWrite> writes_;
  std::optional<std::optional<std::uint32_t>> exit_;  // the waiter's report, once it came
  bool reading_ = false;
  bool paused_ = false;
  bool write_waiting_ = false;
  bool released_ = false;  // the shell has ended: what is left is read, then the stream stops
  bool closing_ = false;   // closed from this side: the stream stops now
  bool stream_done_ = false;
  bool ended_ = false;
  std::atomic<bool> console_open_{true};
  std::atomic<bool> exited_{false};
  std::atomic<TerminalState> state_{TerminalState::open};
};

using LocalSession = TerminalOnlySession<LocalTerminal, SessionKind::local>;

// This process's environment, names kept as they are written, with the terminal's own three
// variables set: TERM, COLORTERM and TERM_PROGRAM.
std::vector<std::string> local_shell_environment(char** inherited);

}  // namespace zarn
