/*
 * Sends one HTTPS request through a fresh libcurl easy handle and gathers the reply body in
 * memory. The scheme, the dial guard and the caller's headers are checked first, so a refused
 * request never reaches curl. The options and the header list are then set, and the blocking
 * transfer feeds the body callback, which stops it at the size limit. Afterwards the callback's
 * own verdict is read before curl's result code. A separate lookup turns a status number into its
 * phrase.
 */
#include "net/https_call.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "net/curl_https.hpp"
#include "net/dial_guard.hpp"

namespace zarn {
namespace {

// Bodies past this are no reply of the service's.
constexpr std::size_t kMaxHttpsBody = std::size_t{64} << 20;

// The callback's state for one transfer. The flag is needed because curl reports a stop by the
// callback only as a general write error.
struct HttpsReceived {
  std::string body;
  bool too_big = false;
};

size_t https_on_body(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<HttpsReceived*>(user);
  const size_t len = size * n;
  // The sum is tested before the append, so the body never grows past the limit; a reply of
  // exactly 64 MiB still passes.
  if (r->body.size() + len > kMaxHttpsBody) {
    r->too_big = true;
    // Taking fewer bytes than were offered makes curl abort the transfer.
    return 0;
  }
  r->body.append(data, len);
  return len;
}

bool https_header_has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::expected<HttpsReply, std::string> https_call(const HttpsClient& client, const HttpsRequest& request) {
  if (!std::string_view(request.url).starts_with("https://"))
    return std::unexpected("only https addresses are called: " + request.url);
  if (auto refused = url_dial_refusal(request.url)) return std::unexpected(std::move(*refused));
  // A line break would end the header and let the rest be read as another one.
  for (const auto& [name, value] : request.headers)
    if (name.empty() || https_header_has_line_break(name) || https_header_has_line_break(value))
      return std::unexpected("a request header holds a line break or has no name");
  curl_global_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  CURL* c = curl.get();
  // Zeroed so that an empty text after the transfer means curl wrote none, and the generic text
  // for the code is used instead.
  char error[CURL_ERROR_SIZE] = {};
  HttpsReceived received;
  curl_https_options(c, request.url, client.ca_file, error);
  // A redirect would carry the bearer, or a sign-in form, somewhere nobody configured.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The request's own limit wins: 5000 ms there replaces the client's default of 30000 ms. For
  // curl, 0 means no limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout.value_or(client.timeout).count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, client.user_agent.c_str());
  // This changes only the method word that is sent. Whether curl sends a body is chosen by the
  // options below, so a PUT with a body goes out through the POST fields under its own name.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    // curl keeps the pointer and does not copy the bytes, so the caller's request must stay
    // unchanged until the transfer ends. The size is given separately, which lets a body hold zero
    // bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // A POST without a body still needs the empty fields, so that it goes out with a
    // Content-Length of 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, https_on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  const std::string auth = "Authorization: Bearer " + request.bearer;
  const std::string type = "Content-Type: " + request.content_type;
  curl_slist* headers = nullptr;
  if (!request.bearer.empty()) headers = curl_slist_append(headers, auth.c_str());
  // Without a body no content type goes; curl's own form type is taken away.
  headers = curl_slist_append(headers,
                              request.body && !request.content_type.empty() ? type.c_str() : "Content-Type:");
  // An empty value removes the header that curl may add to larger bodies, so the body does not
  // wait for a "100 Continue" from the server.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value; the list keeps its own copy.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl does not copy the list either; it has to live until the transfer has returned, and is
  // freed on every return after this.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the result code, which would only say that writing failed.
  if (received.too_big) return std::unexpected("the reply is larger than 64 MiB");
  if (rc != CURLE_OK)
    return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  // The status is passed on without being judged: a 404 that curl delivers is a reply here, and
  // the caller must look at it.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpsReply{status, std::move(received.body)};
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
  // A status that is not in the table, such as 306 or 599, falls through to the text below. The
  // views point at string literals, so they outlive the call.
  for (const auto& [code, phrase] : phrases)
    if (code == status) return phrase;
  return "<unknown status code>";
}

}  // namespace zarn
