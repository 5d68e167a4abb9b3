// What the terminal commands of every kind share: finding a live session, the saved host a
// terminal opens, a new session's entry in the registry, and one body each for write, resize,
// break and close over the session's Terminal.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "sessions/device_detect.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal.hpp"
#include "sessions/terminal_output.hpp"

namespace zarn {

// The live session `id` of T's kind, else not_found with `what`.
template <typename T>
Result<std::shared_ptr<T>> live_session(SessionRegistry& sessions, const std::string& id,
                                        const char* what = "сесію") {
  auto found = sessions.find<T>(id);
  if (!found) return std::unexpected(AppError::not_found_error(what));
  return found;
}

// The saved host `id` when it is of `kind`; `other_kind` is the refusal of any other.
inline Result<HostRow> saved_host_of_kind(AppState& state, const std::string& id, HostKind kind,
                                          const char* other_kind) {
  auto host = state.db.with([&](Database& db) { return host_get(db, id); });
  if (!host) return std::unexpected(host.error());
  if (host->kind != kind) return std::unexpected(AppError::invalid_error(other_kind));
  return host;
}

// The sinks of a new session `id` of the saved host `host_id`: the page's channels, the log, the
// device detection for the host, and the registry entry taken out when the session ends.
inline TerminalSinks host_terminal_sinks(Invocation& call, AppState& state, asio::any_io_executor executor,
                                         const std::string& id, const std::string& host_id,
                                         std::shared_ptr<SessionLogTee> log) {
  return {call.args.channel("onData"), call.args.channel("onEvent"), std::move(log),
          device_detect_hook(std::move(executor), call.app, state, host_id),
          [&sessions = call.state<SessionRegistry>(), id] { sessions.remove(id); }};
}

// Enters a session that has just opened. One that ended before its entry was there has already
// tried to take itself out and found nothing, so it must not stay.
template <typename Connection>
void enter_session(SessionRegistry& sessions, const std::string& id, std::shared_ptr<LiveSession> record,
                   std::optional<std::string> host_id, const Connection& connection) {
  const bool for_host = host_id.has_value();
  sessions.insert(id, std::move(record), std::move(host_id));
  if (connection->ended()) {
    sessions.remove(id);
    if (for_host) sessions.forget_host(id);
  }
}

// How one kind's terminal rows word a refusal; the rest of their bodies is the same for all.
struct TerminalRows {
  SessionKind kind;
  const char* missing = "сесію";  // what a session id that is not there names
  const char* write_failed = "";  // put before a refused write's own text
};

// A files-only SSH tab has a session but no terminal to type into or send a break to.
inline constexpr const char* kFilesOnlyTab = "У вкладці «лише файли» немає терміналу";

inline Result<std::shared_ptr<LiveSession>> live_session_of(SessionRegistry& sessions, const std::string& id,
                                                            const TerminalRows& rows) {
  auto found = sessions.find(id, rows.kind);
  if (!found) return std::unexpected(AppError::not_found_error(rows.missing));
  return found;
}

inline asio::awaitable<Result<Json>> terminal_write(Invocation call, TerminalRows rows) {
  auto session = live_session_of(call.state<SessionRegistry>(), call.args.text("sessionId"), rows);
  if (!session) co_return std::unexpected(session.error());
  auto terminal = (*session)->live_terminal();
  if (!terminal) co_return std::unexpected(AppError::invalid_error(kFilesOnlyTab));
  std::string data = call.args.text("data");
  auto sent = co_await terminal->write(std::move(data));
  if (!sent) co_return std::unexpected(AppError::connection_error(rows.write_failed + sent.error()));
  co_return nullptr;
}

// A session without a terminal has no size to change.
inline asio::awaitable<Result<Json>> terminal_resize(Invocation call, TerminalRows rows) {
  auto session = live_session_of(call.state<SessionRegistry>(), call.args.text("sessionId"), rows);
  if (!session) co_return std::unexpected(session.error());
  auto terminal = (*session)->live_terminal();
  if (!terminal) co_return nullptr;
  auto done = co_await terminal->resize(static_cast<std::uint32_t>(call.args.unsigned_number("cols")),
                                        static_cast<std::uint32_t>(call.args.unsigned_number("rows")));
  if (!done) co_return std::unexpected(AppError::connection_error(done.error()));
  co_return nullptr;
}

inline asio::awaitable<Result<Json>> terminal_break(Invocation call, TerminalRows rows) {
  auto session = live_session_of(call.state<SessionRegistry>(), call.args.text("sessionId"), rows);
  if (!session) co_return std::unexpected(session.error());
  auto terminal = (*session)->live_terminal();
  if (!terminal) co_return std::unexpected(AppError::invalid_error(kFilesOnlyTab));
  auto done = co_await terminal->special(TerminalSpecial::brk);
  if (!done) co_return std::unexpected(AppError::connection_error(done.error()));
  co_return nullptr;
}

using TerminalBody = asio::awaitable<Result<Json>> (*)(Invocation, TerminalRows);

// The body of an async row of `rows`' kind.
inline AsyncBody terminal_async(TerminalBody body, TerminalRows rows) {
  return [body, rows](Invocation call) { return body(std::move(call), rows); };
}

// The body of a sync row. The kinds with sync rows hand a request to their own owner and never
// suspend, so the body has run to its end when run() returns on this thread.
inline SyncBody terminal_sync(TerminalBody body, TerminalRows rows) {
  return [body, rows](Invocation& call) -> Result<Json> {
    asio::io_context here;
    std::optional<Result<Json>> answer;
    std::exception_ptr failure;
    asio::co_spawn(here, body(std::move(call), rows), [&](std::exception_ptr e, Result<Json> r) {
      failure = e;
      if (!e) answer = std::move(r);
    });
    here.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*answer);
  };
}

// Ends the session and forgets its host; an id that is not there is no error.
inline Result<Json> close_session(Invocation& call) {
  auto& sessions = call.state<SessionRegistry>();
  const std::string& id = call.args.text("sessionId");
  sessions.forget_host(id);
  if (sessions.remove(id)) call.runtime.trim_heap_soon();
  return nullptr;
}

}  // namespace zarn
