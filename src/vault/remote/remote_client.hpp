// The client of the maker's service: a call context opened from the stored sign-in session, one
// JSON request, the reply check shared by callers that build their own request, and the error
// of one call. The bearer goes only to the configured base: https only, the peer and host
// always verified, no redirect followed.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "net/https_call.hpp"
#include "util/asio.hpp"

namespace zarn {

struct AuthState;
class ManagedStates;
class Runtime;

// The HTTP client of one context: 30 s for each whole request.
using RemoteHttpClient = HttpsClient;

struct RemoteContext {
  std::string base;  // without a trailing "/"
  std::string token;
  std::shared_ptr<const RemoteHttpClient> client;
};

struct RemoteError {
  enum class Kind { session_invalid, conflict, network, server } kind;
  std::string message;  // empty for session_invalid

  static RemoteError session_invalid() { return {Kind::session_invalid, {}}; }
  static RemoteError conflict(std::string m) { return {Kind::conflict, std::move(m)}; }
  static RemoteError network(std::string m) { return {Kind::network, std::move(m)}; }
  static RemoteError server(std::string m) { return {Kind::server, std::move(m)}; }
};

template <typename T>
using RemoteResult = std::expected<T, RemoteError>;

// One reply as it came, its body read whole.
using RemoteReply = HttpsReply;

// A request a caller builds itself.
struct RemoteCall {
  std::string method;
  std::string path;  // starts with "/", may end in a query
  std::optional<std::string> body;
  std::string content_type;                                  // set only with a body
  std::vector<std::pair<std::string, std::string>> headers;  // besides the bearer and content type
  std::optional<std::chrono::milliseconds> timeout;          // none: the client's
};

// The context of one command: the stored session's token and the base-URL setting.
Result<RemoteContext> remote_context_require(const ManagedStates& states, const AuthState& auth);
// The same for a known token.
RemoteContext remote_context_open(const AuthState& auth, std::string token);

// Sends `call` on the context's client; a failure is the HTTP client's text.
std::expected<RemoteReply, std::string> remote_send(const RemoteContext& ctx, const RemoteCall& call);

RemoteResult<RemoteReply> remote_response_check(std::expected<RemoteReply, std::string> sent);

// One JSON request on the calling thread; remote_request runs it on the blocking pool.
RemoteResult<nlohmann::json> remote_request_now(const RemoteContext& ctx, std::string_view method,
                                                std::string_view path,
                                                const std::optional<nlohmann::json>& body);
asio::awaitable<RemoteResult<nlohmann::json>> remote_request(Runtime& runtime, RemoteContext ctx,
                                                             std::string method, std::string path,
                                                             std::optional<nlohmann::json> body);

std::string remote_error_display(const RemoteError& error);
AppError remote_error_to_app_error(RemoteError error);

// `text` percent-encoded as one path segment.
std::string path_segment_encode(std::string_view text);

}  // namespace zarn
