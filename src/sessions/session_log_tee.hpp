// What a terminal's output loop hands to the session log: written straight into the log once
// it is open, kept (at most 1 MiB) while it is not open yet, nothing when logs are off.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zarn {

struct AppState;

// An open session log, as the session-log area provides it: the caller of each member holds
// the log's own lock.
class SessionLogWriter {
 public:
  virtual ~SessionLogWriter() = default;
  virtual std::mutex& lock() = 0;
  virtual void write(std::span<const unsigned char> chunk) = 0;
  // The rest of the text and the end marker, then the file is closed.
  virtual void finish() = 0;
};

class SessionLogTee {
 public:
  static constexpr std::size_t kPendingLimit = 1'048'576;

  // `buffering`: logs were on when the session opened, so a log may still open for it.
  explicit SessionLogTee(bool buffering) : buffering_(buffering) {}

  // One chunk of output, standard output or error.
  void tee(std::span<const unsigned char> chunk);
  // The session is over; an open log is finished now, a log that opens later at once.
  void end();

  // The log has opened: what was kept goes in first, every later chunk goes straight in.
  void log_opened(std::shared_ptr<SessionLogWriter> writer);
  // No log will open for this session: what was kept is dropped, and nothing more is kept.
  void log_unavailable();

  // A copy of what waits for the log.
  std::vector<unsigned char> kept() const;
  bool buffering() const;

 private:
  mutable std::mutex mutex_;
  std::vector<unsigned char> pending_;
  std::shared_ptr<SessionLogWriter> writer_;
  bool buffering_;
  bool ended_ = false;
};

// The device setting "logs_enabled" is "1"; a missing setting or a read error is off.
bool logs_enabled_setting(AppState& state);

}  // namespace zarn
