// What the terminal commands of every kind share: finding a live session, the saved host a
// terminal opens, a new session's entry in the registry and the close.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "app/state.hpp"
#include "hosts/host_row.hpp"

namespace zarn {

// The live session `id` of T's kind, else not_found with `what`.
template <typename T>
Result<std::shared_ptr<T>> live_session(AppState& state, const std::string& id, const char* what = "сесію") {
  auto found = state.sessions.find<T>(id);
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

// Enters a session that has just opened. One that ended before its entry was there has already
// tried to take itself out and found nothing, so it must not stay.
template <typename Connection>
void enter_session(AppState& state, const std::string& id, std::shared_ptr<LiveSession> record,
                   std::optional<std::string> host_id, const Connection& connection) {
  const bool for_host = host_id.has_value();
  state.sessions.insert(id, std::move(record), std::move(host_id));
  if (connection->ended()) {
    state.sessions.remove(id);
    if (for_host) state.sessions.forget_host(id);
  }
}

// Ends the session and forgets its host; an id that is not there is no error.
inline Result<Json> close_session(Invocation& call) {
  auto& state = call.state<AppState>();
  const std::string& id = call.args.text("sessionId");
  state.sessions.forget_host(id);
  state.sessions.remove(id);
  return nullptr;
}

}  // namespace zarn
