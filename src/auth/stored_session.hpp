// The sign-in settings, the error of sign-in, and the signed-in service session kept in the OS
// credential store under "session". Nothing of the session is cached but the one read at start
// that the first status takes (and any write drops): every reader reads the entry again, so a
// sign-out is seen at the next read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "net/https_call.hpp"
#include "secrets/secret_store.hpp"
#include "util/guarded.hpp"

namespace zarn {

// The sign-in run waiting for the browser, if any. `run` tells runs apart, so a run that ends
// empties the slot only when it is still its own.
struct SignInSlot {
  std::uint64_t run = 0;
  std::function<void()> cancel;  // ends that run's wait; called at most once
};

class EarlySessionRead;

// Sign-in settings fixed by the build, and the cancel slot of a sign-in in progress.
struct AuthState {
  std::string authorize_url;
  std::string token_url;
  std::string service_base;
  std::string client_id;
  std::string client_secret;  // never logged or sent to the page
  std::string ca_file;        // test builds only: the stand-in's CA, trusted in place of the system's store
  Guarded<SignInSlot> cancel_slot;
  std::atomic<std::uint64_t> next_run{1};
  // The entry read once at start; set before the first command, then only read.
  std::shared_ptr<EarlySessionRead> early_session;
};

// The service's base URL without a final "/": service paths start with one, and a doubled "/"
// reaches nothing the service knows.
inline std::string service_base_url(const AuthState& auth) {
  std::string base = auth.service_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Sign-in needs a client id and a service to sign in to.
inline bool auth_configured(const AuthState& auth) {
  return !auth.client_id.empty() && !auth.service_base.empty();
}

struct AuthError {
  enum class Kind { cancelled, timed_out, google, server, network, secret_store } kind;
  std::string text;  // empty for cancelled and timed_out

  static AuthError cancelled() { return {Kind::cancelled, {}}; }
  static AuthError timed_out() { return {Kind::timed_out, {}}; }
  static AuthError google(std::string t) { return {Kind::google, std::move(t)}; }
  static AuthError server(std::string t) { return {Kind::server, std::move(t)}; }
  static AuthError network(std::string t) { return {Kind::network, std::move(t)}; }
  static AuthError secret_store(std::string t) { return {Kind::secret_store, std::move(t)}; }
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;

std::string auth_error_display(const AuthError& error);
// Cancelled is kind "cancelled" without a message; the rest kind "auth" with the display text.
AppError auth_error_to_app_error(const AuthError& error);

struct Account {
  std::string email;
  std::optional<std::string> name;
};

struct StoredSession {
  std::string token;  // never leaves the back end
  Account account;
};

// {"email","name"} compact, a missing name as null.
Json account_serialize(const Account& account);
// The entry's text: {"token","account":{"email","name"}} compact, in that order.
std::string stored_session_text(const StoredSession& session);
// The entry's text read back; none for anything that is not a session.
std::optional<StoredSession> stored_session_parse(const std::string& text);

// The entry "session" of the store placed in `states` (else the system's).
CredentialEntry session_entry(const ManagedStates& states);

// The stored session, or none (no entry, or a text that is not a session); a store failure is
// secret_store with the store's text.
AuthResult<std::optional<StoredSession>> stored_session_load(const CredentialEntry& entry);
AuthResult<std::optional<StoredSession>> stored_session_load(const ManagedStates& states);
AuthResult<void> stored_session_save(const ManagedStates& states, const StoredSession& session);
// A missing entry counts as deleted.
AuthResult<void> stored_session_delete(const ManagedStates& states);

// The entry read once at start on a thread of its own, while the window and the page come up:
// the keyring can take tens of milliseconds, and the page draws nothing before the first
// `auth_status` has answered. That status takes the read; a write of the entry drops it first,
// so no later reader sees a session older than its own read would.
class EarlySessionRead {
 public:
  using Read = AuthResult<std::optional<StoredSession>>;
  void finish(Read read);
  // The read, at most once, waiting for it while it runs; none once taken or dropped.
  std::optional<Read> take();
  void drop();

 private:
  enum class Stage { reading, read, gone };
  std::mutex mutex_;
  std::condition_variable done_;
  Stage stage_ = Stage::reading;
  std::optional<Read> read_;
};

// Starts the early read of `states`' entry on a detached thread and keeps it in `auth`; the
// error is the thread's failure to start.
std::expected<void, std::string> start_early_session_read(const ManagedStates& states, AuthState& auth);

// The HTTP client of the sign-in calls: the program's user agent, 20 s for each whole request.
HttpsClient auth_http_client(const AuthState& auth);

// Tells the service the session of `token` ends; its answer, or none, is ignored. Blocks.
void service_logout(const AuthState& auth, std::string token);

// Tells the service the stored session ends (best effort, its outcome ignored), then deletes the
// entry. A store that cannot be read fails before anything is deleted. Blocks: run it off the
// runtime's task threads.
AuthResult<void> session_sign_out(const ManagedStates& states, const AuthState& auth);

// The computer's name as the service's "device": the log header's host name, at most 64 characters.
std::string sign_in_device_name();

}  // namespace zarn
