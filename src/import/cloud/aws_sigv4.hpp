// AWS Signature Version 4 for GET requests whose parameters travel in the query string: the
// canonical query, the signing-key chain and the headers that carry the signature. Pure: the
// timestamp is given, nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

// "%Y%m%dT%H%M%SZ" in UTC.
std::string sigv4_timestamp(std::int64_t unix_seconds);

// Keys and values percent-encoded, sorted by key bytes then value bytes, joined with "&". The
// URL must carry exactly this text, or the signature covers another request than the one sent.
std::string sigv4_canonical_query(const QueryParams& params);

// HMAC-SHA256 chain "AWS4" + secret → date stamp → region → service → "aws4_request"; raw bytes.
std::string sigv4_signing_key(std::string_view secret, std::string_view date_stamp, std::string_view region,
                              std::string_view service);

struct SigV4Request {
  std::string_view host;  // as the Host header will carry it, port included
  std::string_view canonical_query;
  std::string_view timestamp;  // from sigv4_timestamp
  std::string_view region;
  std::string_view service;
  std::string_view key_id;
  std::string_view secret;
  // Signed and sent only when not empty.
  std::string_view session_token;
};

struct SigV4Signed {
  std::string canonical_request;
  std::string signed_headers;  // "host;x-amz-date[;x-amz-security-token]"
  std::string signature;
  // "name: value" lines to send, in order: x-amz-date, the session token when used, authorization.
  std::vector<std::string> headers;
};

SigV4Signed sigv4_sign_get(const SigV4Request& request);

}  // namespace zarn
