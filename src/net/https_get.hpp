// One HTTPS GET through libcurl: https only (redirects too), the peer verified against the
// system's CA store or a given CA file, the body handed over as it arrives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zarn {

struct HttpsGet {
  std::string url;
  std::string ca_file;  // empty: the system's store
  // The most body bytes accepted; more fails the request.
  std::uint64_t max_bytes = 1 << 20;
  // Each chunk of the body with the size from Content-Length (nothing when missing or not a
  // decimal number). Answering false ends the request as failed.
  std::function<bool(std::span<const unsigned char> chunk, std::optional<std::uint64_t> total)> on_chunk;
};

// Fails with a text naming the status for an answer outside 200-299, and with curl's text
// for a transfer that did not complete (including a body shorter than its Content-Length).
std::expected<void, std::string> https_get(const HttpsGet& request);

// The whole body of a small document.
std::expected<std::string, std::string> https_fetch(const std::string& url, const std::string& ca_file,
                                                    std::uint64_t max_bytes);

}  // namespace zarn
