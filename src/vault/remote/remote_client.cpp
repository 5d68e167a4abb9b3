/*
 * Turns a stored sign-in or a known token into a call context, sends requests with it, and sorts
 * what comes back into a reply or one of four error kinds. remote_request_now runs the whole chain
 * on the calling thread: send, check the status, then parse the body. A caller that reads the body
 * itself uses remote_send and remote_response_check alone, in that order. The display functions at
 * the end turn an error into text for the user.
 */
#include "vault/remote/remote_client.hpp"

#include <array>
#include <utility>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"

namespace zarn {
namespace {

// Unicode white space as UTF-8, besides ASCII's.
bool only_white_space(std::string_view text) {
  static constexpr std::array<std::string_view, 19> wide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Cuts one character off the front per pass and gives up at the first that is not white space.
  // An empty text passes too, so an empty reply body counts as blank.
  while (!text.empty()) {
    const char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      text.remove_prefix(1);
      continue;
    }
    bool found = false;
    // The entries are two or three bytes long, so they are matched as whole prefixes. Once one is
    // cut, the flag keeps the rest of the list from matching the shortened text, and the outer
    // loop starts over with the ASCII test.
    for (auto w : wide)
      if (!found && text.starts_with(w)) {
        text.remove_prefix(w.size());
        found = true;
      }
    if (!found) return false;
  }
  return true;
}

}  // namespace

Result<RemoteContext> remote_context_require(const ManagedStates& states, const AuthState& auth) {
  auto stored = stored_session_load(states);
  if (!stored) return std::unexpected(AppError::auth_error(auth_error_display(stored.error())));
  // The load has two layers: the outer one failed above, while an empty inner one means that no
  // session is stored, which needs a text of its own.
  if (!*stored) return std::unexpected(AppError::auth_error("Спершу увійдіть через Google"));
  return remote_context_open(auth, std::move((*stored)->token));
}

RemoteContext remote_context_open(const AuthState& auth, std::string token) {
  // Filled in while still mutable, then held as a pointer to const, so copies of the context share
  // one client that no longer changes through them.
  auto client = std::make_shared<RemoteHttpClient>();
  client->ca_file = auth.ca_file;
  return RemoteContext{service_base_url(auth), std::move(token), std::move(client)};
}

std::expected<RemoteReply, std::string> remote_send(const RemoteContext& ctx, const RemoteCall& call) {
  // The bearer must reach the configured base and nothing else: a path not starting with "/"
  // could move the host ("https://svc" + ".other/").
  if (!call.path.starts_with("/")) return std::unexpected("the request path does not start with /");
  // Used only by a context built without a client. It is created once and carries no ca_file from
  // the settings.
  static const RemoteHttpClient kDefaultClient;
  HttpsRequest request{call.method, ctx.base + call.path, call.body,   call.content_type,
                       ctx.token,   call.headers,         call.timeout};
  return https_call(ctx.client ? *ctx.client : kDefaultClient, request);
}

RemoteResult<RemoteReply> remote_response_check(std::expected<RemoteReply, std::string> sent) {
  // No reply arrived at all, so there is no status to judge and the transport's text is kept.
  if (!sent) return std::unexpected(RemoteError::network(std::move(sent.error())));
  // Only 2xx is a success. A redirect such as 302 falls through and ends as a server error.
  if (sent->status >= 200 && sent->status <= 299) return std::move(*sent);
  std::string message =
      "HTTP " + std::to_string(sent->status) + " " + std::string(http_reason_phrase(sent->status));
  // With false as the last argument a malformed body yields a discarded value instead of an
  // exception. That is no object, so an HTML error page keeps the "HTTP 502 ..." text, while
  // {"error":"busy"} replaces it with "busy".
  auto parsed = nlohmann::json::parse(sent->body, nullptr, false);
  if (parsed.is_object())
    if (auto it = parsed.find("error"); it != parsed.end() && it->is_string())
      message = it->get<std::string>();
  // The service's text is dropped here, because this kind has a fixed display text.
  if (sent->status == 401) return std::unexpected(RemoteError::session_invalid());
  if (sent->status == 409) return std::unexpected(RemoteError::conflict(std::move(message)));
  return std::unexpected(RemoteError::server(std::move(message)));
}

RemoteResult<nlohmann::json> remote_request_now(const RemoteContext& ctx, std::string_view method,
                                                std::string_view path,
                                                const std::optional<nlohmann::json>& body) {
  RemoteCall call{std::string(method), std::string(path), std::nullopt, {}};
  if (body) {
    call.body = body->dump();
    call.content_type = "application/json";
  }
  auto reply = remote_response_check(remote_send(ctx, call));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A success without content becomes JSON null; the parser below would reject it as malformed.
  if (only_white_space(reply->body)) return nlohmann::json(nullptr);
  try {
    return nlohmann::json::parse(reply->body);
  } catch (const nlohmann::json::exception& e) {
    // The status was already a success, so an unreadable body is reported as the server's error,
    // not the network's.
    return std::unexpected(RemoteError::server(e.what()));
  }
}

asio::awaitable<RemoteResult<nlohmann::json>> remote_request(Runtime& runtime, RemoteContext ctx,
                                                             std::string method, std::string path,
                                                             std::optional<nlohmann::json> body) {
  // A named task: a temporary inside the co_await would not survive the frame's moves.
  auto call = [ctx = std::move(ctx), method = std::move(method), path = std::move(path),
               body = std::move(body)] { return remote_request_now(ctx, method, path, body); };
  auto result = co_await runtime.blocking(std::move(call));
  co_return result;
}

std::string remote_error_display(const RemoteError& error) {
  switch (error.kind) {
    case RemoteError::Kind::session_invalid:
      return "Сесія недійсна — увійдіть знову";
    case RemoteError::Kind::conflict:
      return error.message;
    case RemoteError::Kind::network:
      return "Немає зв'язку з сервером: " + error.message;
    // Leaves the switch for the shared return below, so the function also returns a text after the
    // switch.
    case RemoteError::Kind::server:
      break;
  }
  return "Сервер: " + error.message;
}

// Every kind becomes the same auth error, so a caller that must tell a conflict from a lost
// session has to look at the RemoteError first.
AppError remote_error_to_app_error(RemoteError error) {
  return AppError::auth_error(remote_error_display(error));
}

std::string path_segment_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, since a negative char would give a negative index into the hex digits. "é"
  // is the bytes C3 A9 and comes out as "%C3%A9"; "a/b" becomes "a%2Fb" and stays one segment. "%"
  // is encoded as well, so text must be encoded only once.
  for (unsigned char b : text) {
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '@' || b == '_' || b == '~' || b == '-' || b == '.';
    if (keep) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace zarn
