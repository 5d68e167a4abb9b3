// The Google sign-in run: tokens, the authorisation address, the browser, the callback, the
// code's exchange and the service's session.
#include "auth/google_sign_in.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/runtime.hpp"
#include "platform/open_url.hpp"
#include "util/secret_text.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

// The encoded length counts the closing zero byte, so the buffer is one longer than the text, and
// the resize cuts it at that zero: 32 bytes need a buffer of 44 and give 43 characters.
std::string b64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// Pairs written as one form body or query, in the order given.
std::string form_join(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // No leading '&': the pairs a = "x y" and b = "1&2" become a=x+y&b=1%262.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

namespace js = json_strict;
using asio::ip::tcp;

// What the token endpoint answers, whatever its status.
struct TokenResponse {
  // Whether this is present, not the HTTP status, decides if the exchange worked.
  std::optional<SecretText> id_token;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

std::expected<TokenResponse, std::string> token_response_read(std::string_view body) {
  auto value = js::parse(body);  // a member given twice makes the reply unreadable
  if (!value) return std::unexpected(value.error());
  auto record = js::Record::of(*value, "struct TokenResponse", {"id_token", "error", "error_description"});
  if (!record) return std::unexpected(record.error());
  TokenResponse out;
  const auto text_of = [&](std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
    const auto* v = record->get(name);
    // A missing member is fine and stays empty; one that js::text refuses makes the whole reply
    // unreadable.
    if (!v) return std::nullopt;
    auto t = js::text(*v);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
  };
  auto id_token = text_of("id_token");
  if (!id_token) return std::unexpected(id_token.error());
  if (*id_token) out.id_token.emplace(std::move(**id_token));
  auto error = text_of("error");
  if (!error) return std::unexpected(error.error());
  out.error = std::move(*error);
  auto description = text_of("error_description");
  if (!description) return std::unexpected(description.error());
  out.error_description = std::move(*description);
  js::wipe_texts(*value);  // the ID token's copy
  return out;
}

// The service's answer to a login: its session for this device and the account.
std::expected<StoredSession, std::string> server_login_read(std::string_view body) {
  // The token, the user and the user's email are required, the name is not. Any fault in them
  // fails the whole login.
  auto parsed = js::parse_keeping_last(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto record = js::Record::of(parsed->value, "struct ServerLogin", {"token", "user"});
  if (!record) return std::unexpected(record.error());
  auto token = record->required("token");
  if (!token) return std::unexpected(token.error());
  auto token_text = js::text(**token);
  if (!token_text) return std::unexpected(token_text.error());
  auto user = record->required("user");
  if (!user) return std::unexpected(user.error());
  auto account = js::Record::of(**user, "struct Account", {"email", "name"});
  if (!account) return std::unexpected(account.error());
  auto email = account->required("email");
  if (!email) return std::unexpected(email.error());
  auto email_text = js::text(**email);
  if (!email_text) return std::unexpected(email_text.error());
  StoredSession session{std::move(*token_text), Account{std::move(*email_text), std::nullopt}};
  if (const auto* name = account->get("name")) {
    auto name_text = js::text(*name);
    if (!name_text) return std::unexpected(name_text.error());
    session.account.name = std::move(*name_text);
  }
  js::wipe_texts(parsed->value);  // the session token's copy
  return session;
}

// The service's refusal: its "error", else the status and its reason.
std::string server_error_text(long status, std::string_view body) {
  if (auto parsed = js::parse_keeping_last(body); parsed && parsed->value.is_object())
    if (const auto it = parsed->value.find("error"); it != parsed->value.end() && it->is_string())
      return it->get<std::string>();
  // Reached when the body is not JSON, is not an object or has no text under "error"; a 503 then
  // reads "HTTP 503" and its reason.
  return "HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

AuthError callback_end_error(const CallbackEnd& end) {
  switch (end.kind) {
    case CallbackEnd::Kind::cancelled:
      return AuthError::cancelled();
    case CallbackEnd::Kind::timed_out:
      return AuthError::timed_out();
    case CallbackEnd::Kind::google:
      return AuthError::google(end.text);
    // Leaves the switch for the return below, which also gives the function a result should `kind`
    // hold none of the listed values.
    case CallbackEnd::Kind::network:
      break;
  }
  return AuthError::network(end.text);
}

// Lets a unique_ptr release curl's handle on every way out of authorization_url.
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

// Three bytes become four characters, so the 48 bytes of the verifier give 64 and the 24 of the
// state give 32. Zero bytes give an empty text.
std::string random_token_b64url(std::size_t n) {
  // A static local runs sodium_init once, on the first call, even when several threads arrive
  // together; libsodium wants it before its other functions.
  static const int ready = sodium_init();
  (void)ready;
  std::vector<unsigned char> bytes(n);
  if (n > 0) randombytes_buf(bytes.data(), bytes.size());
  std::string token = b64url(bytes.data(), bytes.size());
  // The raw bytes spell out the token, so they are wiped and only the text is left with the
  // caller.
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

// The hash covers the verifier's characters, not the random bytes behind them, as PKCE's S256
// method asks. The 32-byte digest comes out as 43 characters.
std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return b64url(digest.data(), digest.size());
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // outside kHex.
    const auto b = static_cast<unsigned char>(c);
    // Plain ASCII ranges, because isalnum follows the locale.
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else if (b == ' ') {
      // A real plus sign takes the branch below and becomes %2B, so it cannot be mistaken for a
      // space.
      out += '+';
    } else {
      // Goes byte by byte, high half first: '/' is 0x2F and becomes %2F, and a character of two
      // UTF-8 bytes becomes two escapes.
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::expected<std::string, std::string> authorization_url(const std::string& authorize_url,
                                                          const AuthorizationRequest& request) {
  // curl's parser only judges the address: written back, it would lower the escapes' hex.
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  // curl_url returns null only when memory runs out, hence this text.
  if (!url) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, authorize_url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  // A query has to stand before the fragment, so anything from '#' on is cut off here and put back
  // at the end.
  const auto hash = authorize_url.find('#');
  std::string out = authorize_url.substr(0, hash);
  const auto mark = out.find('?');
  // An address ending in "auth" gets '?', "auth?a=1" gets '&', and "auth?" or "auth?a=1&" needs
  // neither.
  if (mark == std::string::npos)
    out += '?';
  else if (mark + 1 < out.size() && !out.ends_with('&'))
    out += '&';
  // Only the hash of the verifier goes through the browser; the verifier itself is sent later,
  // with the code's exchange.
  out += form_join({{"client_id", request.client_id},
                    {"redirect_uri", request.redirect_uri},
                    {"response_type", "code"},
                    {"scope", "openid email profile"},
                    {"code_challenge", request.challenge},
                    {"code_challenge_method", "S256"},
                    {"state", request.state},
                    {"prompt", "select_account"}});
  if (hash != std::string::npos) out += authorize_url.substr(hash);
  return out;
}

// The newest run takes the slot and cancels the one it finds there. The run number lets the
// destructor tell whether the slot is still its own.
SignInRun::SignInRun(AuthState& auth) : auth_(auth), run_(auth.next_run.fetch_add(1)) {
  // Captures a copy of cancel_ and not `this`, since the slot hands the function to others.
  auto fire = [cancel = cancel_] { cancel->fire(); };
  auto older = auth_.cancel_slot.with([&](SignInSlot& slot) {
    return std::exchange(slot, SignInSlot{run_, fire});
  });
  // Called after `with` has returned, so the older run is not woken while the slot is being held.
  // It is empty when no run was there.
  if (older.cancel) older.cancel();
}

// If run 2 has taken over before run 1 ends, the slot holds 2 and must stay: clearing it would
// leave run 2 with no way to be cancelled.
SignInRun::~SignInRun() {
  auth_.cancel_slot.with([this](SignInSlot& slot) {
    if (slot.run == run_) slot = SignInSlot{};
  });
}

// Gathers the settings into a value, so the sign-in coroutine needs no reference to AuthState.
SignInSettings sign_in_settings(const AuthState& auth) {
  return {auth.authorize_url, auth.token_url,     auth.service_base,
          auth.client_id,     auth.client_secret, auth_http_client(auth)};
}

// Runs the steps strictly in order and sends the slow ones, opening the browser and both HTTPS
// calls, to the blocking pool. The session is returned but not stored; google_sign_in does that.
// `states` and `runtime` are references and must outlive the coroutine.
asio::awaitable<AuthResult<StoredSession>> google_sign_in_session(const ManagedStates& states,
                                                                  Runtime& runtime, SignInSettings settings,
                                                                  std::shared_ptr<Notify> cancel,
                                                                  CallbackLimits limits) {
  boost::system::error_code ec;
  tcp::acceptor listener(co_await asio::this_coro::executor);
  // Port 0 lets the system pick a free port, and the loopback address keeps the listener off the
  // network.
  const tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  tcp::endpoint bound;
  // Each call returns `ec` and the chain stops at the first error, so the single test below covers
  // every step.
  if (!listener.open(any_port.protocol(), ec) && !listener.bind(any_port, ec) &&
      !listener.listen(asio::socket_base::max_listen_connections, ec))
    bound = listener.local_endpoint(ec);
  if (ec) co_return std::unexpected(AuthError::network(ec.message()));
  // The port is known only after the bind. The same text goes into the exchange later, where OAuth
  // expects it to match the one in the address.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(bound.port());

  const SecretText verifier(random_token_b64url(48));
  // Goes out in the address and to the callback wait; in OAuth the callback has to bring the same
  // value back.
  const std::string state = random_token_b64url(24);
  auto url = authorization_url(settings.authorize_url,
                               {settings.client_id, redirect_uri, pkce_challenge(verifier.str()), state});
  if (!url) co_return std::unexpected(AuthError::network(url.error()));

  // The program places the system's opener and tests a browser of their own; without one no
  // browser can be reached.
  const auto opener = states.get<platform::UrlOpener>();
  // Starts out as the failure, so a missing opener and one that failed leave by the same test.
  std::expected<void, std::string> opened = std::unexpected(std::string("no program opens web addresses"));
  if (opener) {
    auto open = [opener, address = *url] { return opener->open(address); };
    opened = co_await runtime.blocking(std::move(open));
  }
  if (!opened)
    co_return std::unexpected(AuthError::network("не вдалося відкрити браузер: " + opened.error()));

  auto callback = co_await loopback_callback_wait(listener, state, std::move(cancel), limits);
  // Closed before the result is looked at, so the port is given up on failure as well as success.
  listener.close(ec);
  if (!callback) co_return std::unexpected(callback_end_error(callback.error()));
  const SecretText code(std::move(*callback));

  const HttpsClient http = settings.http;
  const SecretText form(form_join({{"code", code.str()},
                                   {"client_id", settings.client_id},
                                   {"client_secret", settings.client_secret},
                                   {"redirect_uri", redirect_uri},
                                   {"grant_type", "authorization_code"},
                                   {"code_verifier", verifier.str()}}));
  // The references hold because the coroutine's locals stay alive while it awaits the pool. The
  // request has its own copy of the form, wiped whether or not the call worked.
  auto exchange = [&http, &form, &settings] {
    HttpsRequest request{"POST", settings.token_url, form.str(), "application/x-www-form-urlencoded", ""};
    auto reply = https_call(http, request);
    secret_wipe(*request.body);
    return reply;
  };
  auto token_reply = co_await runtime.blocking(std::move(exchange));
  if (!token_reply) co_return std::unexpected(AuthError::network(token_reply.error()));
  const SecretText token_body(std::move(token_reply->body));
  auto tokens = token_response_read(token_body.str());
  if (!tokens) co_return std::unexpected(AuthError::network(tokens.error()));
  // The status was not tested, because a refusal carries JSON worth showing. The description is
  // preferred, then the error code, then a fixed text: {"error":"invalid_grant"} alone shows
  // invalid_grant.
  if (!tokens->id_token)
    co_return std::unexpected(
        AuthError::google(tokens->error_description.value_or(tokens->error.value_or("немає id_token"))));

  nlohmann::json login = {{"app_version", "0.2.8"},
                          {"device", sign_in_device_name()},
                          {"id_token", tokens->id_token->str()},
                          {"os", "linux"}};
  // Keys come out sorted; a device name that is not UTF-8 goes with U+FFFD.
  const SecretText login_body(login.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The ID token is now part of login_body, so the tree and the parsed token are cleared before
  // the request and not kept while it waits.
  js::wipe_texts(login);
  tokens->id_token.reset();
  // Built like the exchange above: locals by reference, and the request's copy of the body wiped
  // after the call.
  auto service_login = [&http, &login_body, &settings] {
    HttpsRequest request{"POST", settings.service_base + "/v1/auth/google", login_body.str(),
                         "application/json", ""};
    auto reply = https_call(http, request);
    secret_wipe(*request.body);
    return reply;
  };
  auto login_reply = co_await runtime.blocking(std::move(service_login));
  if (!login_reply) co_return std::unexpected(AuthError::network(login_reply.error()));
  // Kept as a secret because a successful reply carries the session token. Unlike at the token
  // endpoint, the status decides here how the body is read.
  const SecretText reply_body(std::move(login_reply->body));
  if (login_reply->status < 200 || login_reply->status > 299)
    co_return std::unexpected(AuthError::server(server_error_text(login_reply->status, reply_body.str())));
  auto session = server_login_read(reply_body.str());
  // A reply with a good status that cannot be read counts as a network error, not as a refusal by
  // the service.
  if (!session) co_return std::unexpected(AuthError::network(session.error()));
  co_return std::move(*session);
}

// The account is returned only once the session is stored: a sign-in that succeeded but could not
// be saved ends as an error.
asio::awaitable<AuthResult<Account>> google_sign_in(const ManagedStates& states, Runtime& runtime,
                                                    SignInSettings settings, std::shared_ptr<Notify> cancel,
                                                    CallbackLimits limits) {
  auto signing_in = google_sign_in_session(states, runtime, std::move(settings), std::move(cancel), limits);
  auto session = co_await std::move(signing_in);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Runs on the blocking pool and borrows `session`, which lives in this coroutine until the await
  // is over.
  auto store = [&states, &session]() -> AuthResult<void> { return stored_session_save(states, *session); };
  auto stored = co_await runtime.blocking(std::move(store));
  Account account = session->account;
  // Wiped before the result of the save is tested, so both ways out have dropped the token; the
  // account was copied just above.
  secret_wipe(session->token);
  if (!stored) co_return std::unexpected(stored.error());
  co_return account;
}

}  // namespace zarn
