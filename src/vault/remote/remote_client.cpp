#include "vault/remote/remote_client.hpp"

#include <curl/curl.h>

#include <array>
#include <utility>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "net/curl_https.hpp"
#include "net/dial_guard.hpp"

namespace zarn {
namespace {

// Bodies past this are no reply of the service's.
constexpr std::size_t kMaxRemoteBody = std::size_t{64} << 20;

struct Received {
  std::string body;
  bool too_big = false;
};

size_t remote_on_body(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  const size_t len = size * n;
  if (r->body.size() + len > kMaxRemoteBody) {
    r->too_big = true;
    return 0;
  }
  r->body.append(data, len);
  return len;
}

// Unicode white space as UTF-8, besides ASCII's.
bool only_white_space(std::string_view text) {
  static constexpr std::array<std::string_view, 19> wide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  while (!text.empty()) {
    const char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      text.remove_prefix(1);
      continue;
    }
    bool found = false;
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

Result<RemoteContext> remote_context_require(const AuthState& auth) {
  auto stored = stored_session_load(auth);
  if (!stored) return std::unexpected(AppError::auth_error(stored.error().display_text()));
  if (!*stored) return std::unexpected(AppError::auth_error("Спершу увійдіть через Google"));
  return remote_context_open(auth, std::move((*stored)->token));
}

RemoteContext remote_context_open(const AuthState& auth, std::string token) {
  std::string base = auth.service_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto client = std::make_shared<RemoteHttpClient>();
  client->ca_file = auth.ca_file;
  return RemoteContext{std::move(base), std::move(token), std::move(client)};
}

std::expected<RemoteReply, std::string> remote_send(const RemoteContext& ctx, const RemoteCall& call) {
  // The bearer must reach the configured base and nothing else: a path not starting with "/"
  // could move the host ("https://svc" + ".other/").
  if (!call.path.starts_with("/")) return std::unexpected("the request path does not start with /");
  const std::string url = ctx.base + call.path;
  if (!std::string_view(url).starts_with("https://"))
    return std::unexpected("only https addresses are called: " + ctx.base);
  if (auto refused = url_dial_refusal(url)) return std::unexpected(std::move(*refused));
  curl_global_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  CURL* c = curl.get();
  static const RemoteHttpClient kDefaultClient;
  const RemoteHttpClient& client = ctx.client ? *ctx.client : kDefaultClient;
  char error[CURL_ERROR_SIZE] = {};
  Received received;
  curl_https_options(c, url, client.ca_file, error);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (call.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, remote_on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  const std::string auth = "Authorization: Bearer " + ctx.token;
  const std::string type = "Content-Type: " + call.content_type;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  // Without a body no content type goes; curl's own form type is taken away.
  headers =
      curl_slist_append(headers, call.body && !call.content_type.empty() ? type.c_str() : "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(c);
  if (received.too_big) return std::unexpected("the reply is larger than 64 MiB");
  if (rc != CURLE_OK)
    return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return RemoteReply{status, std::move(received.body)};
}

RemoteResult<RemoteReply> remote_response_check(std::expected<RemoteReply, std::string> sent) {
  if (!sent) return std::unexpected(RemoteError::network(std::move(sent.error())));
  if (sent->status >= 200 && sent->status <= 299) return std::move(*sent);
  std::string message =
      "HTTP " + std::to_string(sent->status) + " " + std::string(http_reason_phrase(sent->status));
  auto parsed = nlohmann::json::parse(sent->body, nullptr, false);
  if (parsed.is_object())
    if (auto it = parsed.find("error"); it != parsed.end() && it->is_string())
      message = it->get<std::string>();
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
  if (only_white_space(reply->body)) return nlohmann::json(nullptr);
  try {
    return nlohmann::json::parse(reply->body);
  } catch (const nlohmann::json::exception& e) {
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
    case RemoteError::Kind::server:
      break;
  }
  return "Сервер: " + error.message;
}

AppError remote_error_to_app_error(RemoteError error) {
  return AppError::auth_error(remote_error_display(error));
}

std::string_view http_reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return phrase;
  return "<unknown status code>";
}

std::string path_segment_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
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
