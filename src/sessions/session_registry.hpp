// The one registry of live terminal sessions, every kind in one map: commands find a session
// by its id, and the lock, wipe and close-all reach every kind through the same door. Beside it,
// which saved host each session was opened for. Any thread; no lock is held across I/O.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sessions/terminal.hpp"

namespace zarn {

// The kinds of terminal the program opens; local shells, serial lines and telnet join here.
enum class SessionKind { ssh, telnet, local, serial };

// What the registry keeps of one live session, whatever its kind.
class LiveSession {
 public:
  virtual ~LiveSession() = default;
  virtual SessionKind kind() const = 0;
  // Ends the session the way its own close command does. It hands its requests to the
  // session's owner and returns: it never waits for the peer.
  virtual void close() = 0;
  // The session's terminal; null for one that has none (an SSH files-only tab).
  virtual std::shared_ptr<Terminal> live_terminal() const { return nullptr; }
};

// What the registry keeps of a session that is one terminal and nothing more (telnet, serial,
// a local shell); dropping it ends the session.
template <typename Connection, SessionKind Kind>
struct TerminalOnlySession : LiveSession {
  static constexpr SessionKind kKind = Kind;
  explicit TerminalOnlySession(std::shared_ptr<Connection> c) : connection(std::move(c)) {}
  ~TerminalOnlySession() override { connection->close(); }
  std::shared_ptr<Connection> connection;

  SessionKind kind() const override { return kKind; }
  void close() override { connection->close(); }
  std::shared_ptr<Terminal> live_terminal() const override { return connection; }
};

class SessionRegistry {
 public:
  // Adds (or replaces) the session `id`; `host_id` is the saved host it was opened for.
  void insert(const std::string& id, std::shared_ptr<LiveSession> session,
              std::optional<std::string> host_id);

  // The live session `id` when it is of T's kind (T::kKind), else null. The caller works on
  // the returned reference without any lock.
  template <typename T>
  std::shared_ptr<T> find(const std::string& id) const {
    return std::static_pointer_cast<T>(find(id, T::kKind));
  }
  // The live session `id` when it is of `kind`, else null.
  std::shared_ptr<LiveSession> find(const std::string& id, SessionKind kind) const;
  // The live session `id` of whatever kind, else null.
  std::shared_ptr<LiveSession> find_any(const std::string& id) const;

  // Takes `id` out and closes it while the lock is held, so no lookup finds it half gone and
  // nothing new is added during the close. False when it was not there (no error).
  bool remove(const std::string& id);
  // Takes `id` out without closing it, for a caller that closes it once the lock is gone (an
  // unresponsive peer must not hold every lookup). Null when it was not there.
  std::shared_ptr<LiveSession> take(const std::string& id);
  // The same for every session of every kind, and every host entry goes (the wipe).
  void close_all();

  // The saved host a session was opened for; it stays after a session ended by itself until
  // its tab closes it.
  std::optional<std::string> host_of(const std::string& id) const;
  void forget_host(const std::string& id);

  std::vector<std::string> ids() const;

 private:
  // Lock order: mutex_ before hosts_mutex_, never the other way.
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<LiveSession>> live_;
  mutable std::mutex hosts_mutex_;
  std::map<std::string, std::string> hosts_;
};

}  // namespace zarn
