/*
 * Runs one blocking HTTPS GET through libcurl, follows a few redirects and hands the body to the
 * caller's function chunk by chunk. The header callback keeps the announced length of the current
 * answer and can stop a redirect; the body callback counts bytes and can stop the transfer. Both
 * leave their reason in one Transfer on the stack, which is read once curl has returned and takes
 * precedence over curl's own result. The fetch of a whole document is a thin layer on top that
 * appends the chunks to a string.
 */
#include "net/https_get.hpp"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

#include "net/curl_https.hpp"
#include "net/dial_guard.hpp"

namespace zarn {
namespace {

// Shared by both callbacks during one transfer. curl reports a stop by either as a general error,
// so the last three fields remember which reason it was.
struct Transfer {
  const HttpsGet* request;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  bool too_big = false;
  bool refused = false;
  std::optional<std::string> redirect_refused;
};

// The address of a Location header, when it names a host of its own.
std::optional<std::string_view> absolute_location(std::string_view line) {
  constexpr std::string_view name = "location:";
  if (line.size() < name.size()) return std::nullopt;
  // Header names are case-insensitive, so "LOCATION:" and "Location:" both match the lower-case
  // name.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) != name[i]) return std::nullopt;
  auto v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  // "//host/path" keeps the scheme but names a new host, so it counts. "/path" stays on the host
  // already checked and gives nothing.
  if (v.find("://") == std::string_view::npos && !v.starts_with("//")) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> content_length(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) != name[i]) return std::nullopt;
  auto v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  // The digits are tested first because from_chars would read "12abc" as 12. A number too large
  // for 64 bits, such as 18446744073709551616, fails in from_chars and also counts as no length.
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc{}) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line starts the headers of another answer (after a redirect or 100).
  if (line.starts_with("HTTP/")) t->total.reset();
  if (auto len = content_length(line)) t->total = len;
  // Where the test build dials only loopback, a redirect elsewhere is not even looked up.
  if (auto to = absolute_location(line))
    if ((t->redirect_refused = url_dial_refusal(*to))) return 0;
  // Any other count, such as the 0 above, makes curl end the transfer.
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->received += len;
  // Counted before the chunk is handed over, so the caller never gets a byte past the limit. With
  // a limit of 1000, a body of 1000 bytes passes, and the chunk that brings the count to 1001 is
  // withheld whole.
  if (t->received > t->request->max_bytes) {
    t->too_big = true;
    return 0;
  }
  // Without a function the body is still counted and then dropped.
  if (t->request->on_chunk &&
      !t->request->on_chunk({reinterpret_cast<const unsigned char*>(data), len}, t->total)) {
    t->refused = true;
    return 0;
  }
  return len;
}

}  // namespace

std::expected<void, std::string> https_get(const HttpsGet& request) {
  if (!std::string_view(request.url).starts_with("https://"))
    return std::unexpected("only https addresses are fetched: " + request.url);
  if (auto refused = url_dial_refusal(request.url)) return std::unexpected(std::move(*refused));
  curl_global_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  Transfer t{&request, std::nullopt};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_https_options(c, request.url, request.ca_file, error);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // A sixth redirect fails the transfer, which also ends a redirect loop.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops sending cannot hold the request open for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the line above: under 1 byte per second for 60 seconds fails the transfer. No
  // limit on the total time is set here, so a long download may run as long as bytes keep coming.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Asks for the body uncompressed, so that the bytes counted and the Content-Length mean the same
  // thing.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION,
      +[](char* d, size_t s, size_t n, void* u) -> size_t { return on_body(d, s, n, u); });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // A status outside 200-299 fails before its body is taken for the document.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The callbacks' reasons come before the result code, which would hide them behind a general
  // text.
  if (t.too_big)
    return std::unexpected("the answer is larger than " + std::to_string(request.max_bytes) + " bytes");
  if (t.refused) return std::unexpected("the transfer was stopped");
  if (t.redirect_refused) return std::unexpected(std::move(*t.redirect_refused));
  // curl itself fails a status from 400 up. An answer such as 304 ends without an error, so the
  // range is tested here too.
  if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299)))
    return std::unexpected("the server answered with status " + std::to_string(status));
  if (rc != CURLE_OK)
    return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  return {};
}

std::expected<std::string, std::string> https_fetch(const std::string& url, const std::string& ca_file,
                                                    std::uint64_t max_bytes) {
  std::string body;
  // The function holds the string by reference, which works because the call below returns only
  // when the transfer is over. On a failure the part already gathered is discarded.
  HttpsGet request{url, ca_file, max_bytes,
                   [&](std::span<const unsigned char> chunk, std::optional<std::uint64_t>) {
                     body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                     return true;
                   }};
  if (auto r = https_get(request); !r) return std::unexpected(r.error());
  return body;
}

}  // namespace zarn
