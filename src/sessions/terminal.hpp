// The back-end shape every terminal kind implements (SSH now; the local pty, serial lines and
// telnet follow it): write, resize, specials, close, stop and state. Opening is each kind's own
// factory; output always leaves through a TerminalOutput, which does the log, the detection
// hook, batching and back-pressure the same way for all of them. Tab, log and flow-control
// code never branch on the kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "util/asio.hpp"

namespace zarn {

enum class TerminalState : std::uint8_t {
  open,     // output flows
  waiting,  // the page is behind: the source is not read until it catches up
  ended,    // "closed" went out; every later request fails
};

enum class TerminalSpecial : std::uint8_t {
  brk,  // a line break signal (serial break, telnet BRK, the SSH break request)
};

// Any thread may call every member; a kind runs the work on its own owner (the connection's
// strand, a reader thread) and hands results back to the caller's executor.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // The bytes unchanged, complete when the kind has taken all of them; its error text else.
  virtual asio::awaitable<std::expected<void, std::string>> write(std::string bytes) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> resize(std::uint32_t cols,
                                                                   std::uint32_t rows) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> special(TerminalSpecial what) = 0;
  // Ends the session from this side; "closed" follows once the other side has gone.
  virtual void close() = 0;
  // The other side is gone without a word: the session ends now, with no exit status.
  virtual void stop() = 0;
  virtual TerminalState state() const = 0;
};

}  // namespace zarn
