// Google sign-in for this desktop program: the authorisation-code flow with PKCE (S256)
// through the system browser and a loopback redirect on 127.0.0.1, then the service's session
// for the Google ID token. No Google token outlives a run.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace zarn
