// Google sign-in for this desktop program: the authorisation-code flow with PKCE (S256)
// through the system browser and a loopback redirect on 127.0.0.1, then the service's session
// for the Google ID token. No Google token outlives a run.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "auth/loopback_callback.hpp"
#include "auth/stored_session.hpp"
#include "core/managed_states.hpp"
#include "net/https_call.hpp"
#include "util/asio.hpp"
#include "util/watch.hpp"

namespace zarn {

// `n` bytes of the system's secure random source in URL-safe Base64 without padding.
std::string random_token_b64url(std::size_t n);
// The S256 code challenge of a code verifier: SHA-256 of its ASCII, encoded like the tokens.
std::string pkce_challenge(std::string_view verifier);

// One name or value as application/x-www-form-urlencoded writes it: letters, digits and
// "-._~" as they are, a space as "+", every other byte as %XX.
std::string form_encode(std::string_view text);

// What the browser is sent to Google with.
struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
  std::string state;
};
// The authorisation endpoint with the request's query after any query it has; the URL
// parser's text when the endpoint is not a URL.
std::expected<std::string, std::string> authorization_url(const std::string& authorize_url,
                                                          const AuthorizationRequest& request);

class Runtime;

// The settings of one run, copied from the sign-in state when it starts.
struct SignInSettings {
  std::string authorize_url;
  std::string token_url;
  std::string service_base;
  std::string client_id;
  std::string client_secret;
  HttpsClient http;  // the sign-in calls' client
};
SignInSettings sign_in_settings(const AuthState& auth);

// One sign-in run's place in the cancel slot of `auth`, from its start to its end. Taking it
// cancels the run that waits for the browser, if any; at its end the slot is emptied only while
// it still holds this run, so a newer run keeps its own cancel.
class SignInRun {
 public:
  explicit SignInRun(AuthState& auth);
  ~SignInRun();
  SignInRun(const SignInRun&) = delete;
  SignInRun& operator=(const SignInRun&) = delete;
  const std::shared_ptr<Notify>& cancel() const { return cancel_; }

 private:
  AuthState& auth_;
  std::uint64_t run_;
  std::shared_ptr<Notify> cancel_ = std::make_shared<Notify>();
};

// The service's session of a sign-in, not stored: the steps of google_sign_in before the last.
asio::awaitable<AuthResult<StoredSession>> google_sign_in_session(const ManagedStates& states,
                                                                  Runtime& runtime, SignInSettings settings,
                                                                  std::shared_ptr<Notify> cancel,
                                                                  CallbackLimits limits = {});

// One sign-in: a listener on 127.0.0.1, the authorisation address opened with the placed
// platform::UrlOpener, the browser's callback awaited within `limits` or until `cancel`
// fires (also before the wait), then the code exchanged
// for Google's ID token, the service's session for it, and that session stored. Gives the
// signed-in account. The port closes when the callback is in; from then on the cancel has
// no effect. Nothing is stored unless every step before succeeded.
asio::awaitable<AuthResult<Account>> google_sign_in(const ManagedStates& states, Runtime& runtime,
                                                    SignInSettings settings, std::shared_ptr<Notify> cancel,
                                                    CallbackLimits limits = {});

}  // namespace zarn
