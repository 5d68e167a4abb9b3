/*
 * Signs GET requests with an empty body by AWS Signature Version 4. The caller first builds the
 * query with sigv4_canonical_query and must send that same text. sigv4_sign_get then hashes the
 * canonical request, signs the hash with a key derived from the secret and returns the header
 * lines to send, along with the intermediate texts.
 */
#include "import/cloud/aws_sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>

#include "import/cloud/cloud_import.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Returns 32 raw bytes, not hex; callers convert where the format wants text.
std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key is a valid HMAC key; some OpenSSL versions refuse its null pointer.
  static const char kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // With a signed char, bytes from 0x80 up would give a negative table index.
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// UTC as eight date digits, T, six time digits and Z. gmtime_r fills a local struct, which matters
// because regions are signed on several threads at once.
std::string sigv4_timestamp(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  const std::size_t n = std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(out, n);
}

std::string sigv4_canonical_query(const QueryParams& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& [k, v] : params) encoded.emplace_back(query_value_encode(k), query_value_encode(v));
  // Sorting follows encoding because the standard orders the encoded names. The order is by bytes,
  // so ImageId.10 comes before ImageId.2.
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

// Each HMAC's raw output is the key of the next, so the order is fixed and the result fits one
// day, region and service only.
std::string sigv4_signing_key(std::string_view secret, std::string_view date_stamp, std::string_view region,
                              std::string_view service) {
  std::string key = hmac_sha256("AWS4" + std::string(secret), date_stamp);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, service);
  return hmac_sha256(key, "aws4_request");
}

SigV4Signed sigv4_sign_get(const SigV4Request& r) {
  // Names must be lower case and in sorted order; the token's name sorts last, so appending it
  // keeps that order.
  std::vector<std::pair<std::string_view, std::string_view>> signed_pairs{{"host", r.host},
                                                                          {"x-amz-date", r.timestamp}};
  if (!r.session_token.empty()) signed_pairs.emplace_back("x-amz-security-token", r.session_token);
  SigV4Signed out;
  std::string canonical_headers;
  for (const auto& [name, value] : signed_pairs) {
    canonical_headers += std::string(name) + ":" + trim(value) + "\n";
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += name;
  }
  // Each header line ends with a line feed, so the extra one forms the required blank line.
  out.canonical_request = "GET\n/\n" + std::string(r.canonical_query) + "\n" + canonical_headers + "\n" +
                          out.signed_headers + "\n" + hex_lower(sha256(""));
  // Cut from the timestamp so that the scope's day cannot differ from x-amz-date.
  const std::string_view date = r.timestamp.substr(0, 8);
  const std::string scope =
      std::string(date) + "/" + std::string(r.region) + "/" + std::string(r.service) + "/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(r.timestamp) + "\n" + scope + "\n" +
                              hex_lower(sha256(out.canonical_request));
  out.signature = hex_lower(hmac_sha256(sigv4_signing_key(r.secret, date, r.region, r.service), to_sign));
  // host is signed but not returned here, so the HTTP client must send the same host value itself.
  out.headers.push_back("x-amz-date: " + std::string(r.timestamp));
  if (!r.session_token.empty())
    out.headers.push_back("x-amz-security-token: " + std::string(r.session_token));
  out.headers.push_back("authorization: AWS4-HMAC-SHA256 Credential=" + std::string(r.key_id) + "/" + scope +
                        ", SignedHeaders=" + out.signed_headers + ", Signature=" + out.signature);
  return out;
}

}  // namespace zarn
