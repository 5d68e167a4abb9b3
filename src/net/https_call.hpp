// One HTTPS request and its whole reply, for the clients of the maker's service and of the
// sign-in: https only, the peer verified, no redirect followed, the time limit over the whole
// request. Blocks the calling thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

struct HttpsClient {
  std::string user_agent = "Zarn/0.2.8";     // empty: no User-Agent header at all
  std::chrono::milliseconds timeout{30000};  // the whole request, connect to last body byte
  std::string ca_file;                       // empty: the system's store; a test names its stand-in's CA
};

struct HttpsRequest {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::string content_type;  // sent only with a body
  std::string bearer;        // "Authorization: Bearer …" when not empty
  // Sent as they are; a name or value holding CR or LF refuses the request before it goes.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;  // instead of the client's, for this request
};

struct HttpsReply {
  long status = 0;
  std::string body;
};

// The reply, or the HTTP client's text of why none came. A reply body over 64 MiB is refused.
std::expected<HttpsReply, std::string> https_call(const HttpsClient& client, const HttpsRequest& request);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace zarn
