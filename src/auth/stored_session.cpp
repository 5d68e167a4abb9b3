/*
 * Keeps the service's session as one JSON text in a credential entry and turns sign-in errors into
 * texts for the user. Saving and loading go through the same pair of text functions, so a change
 * to the format has to be made in both. A detached thread can read the entry ahead of need; its
 * result is handed over once, under a mutex. Save and delete drop that early result before they
 * touch the entry, so a session read earlier cannot be taken after them. Sign-out loads the token,
 * tells the service, then deletes the entry.
 */
#include "auth/stored_session.hpp"

#include <nlohmann/json.hpp>

#include "platform/threads.hpp"
#include "util/local_identity.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"

namespace zarn {

std::string auth_error_display(const AuthError& error) {
  switch (error.kind) {
    case AuthError::Kind::cancelled:
      return "Вхід скасовано";
    case AuthError::Kind::timed_out:
      return "Час на вхід вичерпано — спробуйте ще раз";
    case AuthError::Kind::google:
      return "Google відхилив вхід: " + error.text;
    case AuthError::Kind::server:
      return "Сервер Zarn: " + error.text;
    case AuthError::Kind::network:
      return "Немає зв'язку: " + error.text;
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enum.
    case AuthError::Kind::secret_store:
      break;
  }
  return "Сховище секретів: " + error.text;
}

// A cancel keeps its own kind, so callers can tell it from a failure; the other kinds survive only
// as display text.
AppError auth_error_to_app_error(const AuthError& error) {
  if (error.kind == AuthError::Kind::cancelled) return AppError::of(AppError::Kind::cancelled);
  return AppError::auth_error(auth_error_display(error));
}

Json account_serialize(const Account& account) {
  Json out = Json::object();
  out["email"] = account.email;
  out["name"] = account.name ? Json(*account.name) : Json(nullptr);
  return out;
}

std::string stored_session_text(const StoredSession& session) {
  Json out = Json::object();
  out["token"] = session.token;
  out["account"] = account_serialize(session.account);
  return out.dump();
}

std::optional<StoredSession> stored_session_parse(const std::string& text) {
  // With exceptions off, broken JSON gives a discarded value, which fails the object test below
  // like a valid non-object does.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto token = value.find("token");
  auto account = value.find("account");
  if (token == value.end() || !token->is_string() || account == value.end() || !account->is_object())
    return std::nullopt;
  auto email = account->find("email");
  if (email == account->end() || !email->is_string()) return std::nullopt;
  StoredSession session{token->get<std::string>(), {email->get<std::string>(), std::nullopt}};
  // A missing or null name leaves the account without one, but a wrong type, such as 5, rejects
  // the whole session.
  if (auto name = account->find("name"); name != account->end()) {
    if (name->is_string())
      session.account.name = name->get<std::string>();
    else if (!name->is_null())
      return std::nullopt;
  }
  return session;
}

CredentialEntry session_entry(const ManagedStates& states) { return credential_entry_new(states, "session"); }

// An error means the store could not be read; success with an empty optional means there is no
// entry or no usable one.
AuthResult<std::optional<StoredSession>> stored_session_load(const CredentialEntry& entry) {
  auto secret = entry.get_secret();
  if (!secret) return std::unexpected(AuthError::secret_store(std::move(secret.error())));
  if (!*secret) return std::optional<StoredSession>{};
  // A damaged entry is no session: the next sign-in overwrites it, a sign-out deletes it.
  auto session = stored_session_parse(**secret);
  // The session holds its own copy of the token, so the raw text can be wiped here.
  secret_wipe(**secret);
  return session;
}

AuthResult<std::optional<StoredSession>> stored_session_load(const ManagedStates& states) {
  return stored_session_load(session_entry(states));
}

namespace {

// The early read would hold what the entry was before this write.
void drop_early_session(const ManagedStates& states) {
  if (auto auth = states.get<AuthState>(); auth && auth->early_session) auth->early_session->drop();
}

}  // namespace

// A result that arrives after a drop is discarded, because the stage is then no longer `reading`.
void EarlySessionRead::finish(Read read) {
  std::lock_guard lock(mutex_);
  if (stage_ != Stage::reading) return;
  read_ = std::move(read);
  stage_ = Stage::read;
  done_.notify_all();
}

// Blocks the calling thread until the read finishes or is dropped. The first take after a finish
// gets the result; later ones get nullopt.
std::optional<EarlySessionRead::Read> EarlySessionRead::take() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return stage_ != Stage::reading; });
  if (stage_ == Stage::gone) return std::nullopt;
  stage_ = Stage::gone;
  return std::exchange(read_, std::nullopt);
}

void EarlySessionRead::drop() {
  std::lock_guard lock(mutex_);
  // The three tests are for a result being present, being no error, and holding a session.
  if (read_ && *read_ && **read_) secret_wipe((**read_)->token);
  read_.reset();
  stage_ = Stage::gone;
  done_.notify_all();
}

std::expected<void, std::string> start_early_session_read(const ManagedStates& states, AuthState& auth) {
  auto read = std::make_shared<EarlySessionRead>();
  // The entry is built on the calling thread and captured by value, so the detached thread needs
  // no reference to `states`.
  auto started = platform::spawn_thread(
      "", 0, platform::ThreadMode::detached,
      [read, entry = session_entry(states)] { read->finish(stored_session_load(entry)); });
  if (!started) return std::unexpected("failed to spawn thread: " + started.error());
  // Set only once the thread runs; a take on a read without a thread would wait for a finish that
  // does not come.
  auth.early_session = std::move(read);
  return {};
}

AuthResult<void> stored_session_save(const ManagedStates& states, const StoredSession& session) {
  drop_early_session(states);
  std::string text = stored_session_text(session);
  auto stored = session_entry(states).set_secret(text);
  // Wiped before the result is checked, so a failed write leaves no copy here either.
  secret_wipe(text);
  if (!stored) return std::unexpected(AuthError::secret_store(std::move(stored.error())));
  return {};
}

AuthResult<void> stored_session_delete(const ManagedStates& states) {
  drop_early_session(states);
  auto deleted = session_entry(states).delete_secret();
  if (!deleted) return std::unexpected(AuthError::secret_store(std::move(deleted.error())));
  return {};
}

HttpsClient auth_http_client(const AuthState& auth) {
  HttpsClient client;
  client.timeout = std::chrono::seconds(20);
  client.ca_file = auth.ca_file;
  return client;
}

void service_logout(const AuthState& auth, std::string token) {
  // With the base's final "/" the token would stay valid there: "//v1/logout" is no path of its.
  HttpsRequest logout{"POST", service_base_url(auth) + "/v1/logout", std::nullopt, {}, std::move(token)};
  (void)https_call(auth_http_client(auth), logout);
  secret_wipe(logout.bearer);
}

// A store that cannot be read ends this early, with nothing deleted. A damaged entry skips the
// logout call but is still deleted.
AuthResult<void> session_sign_out(const ManagedStates& states, const AuthState& auth) {
  auto stored = stored_session_load(states);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Best effort: whatever the service answers, the session ends here.
  if (*stored) service_logout(auth, std::move((*stored)->token));
  return stored_session_delete(states);
}

// The limit counts characters, not bytes, so a Cyrillic name is not cut inside a letter.
std::string sign_in_device_name() { return utf8_first_chars(local_identity().computer, 64); }

}  // namespace zarn
