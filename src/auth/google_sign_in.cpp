// The Google sign-in run: tokens, the authorisation address, the browser, the callback, the
// code's exchange and the service's session.
#include "auth/google_sign_in.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zarn {
namespace {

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
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::string random_token_b64url(std::size_t n) {
  static const int ready = sodium_init();
  (void)ready;
  std::vector<unsigned char> bytes(n);
  if (n > 0) randombytes_buf(bytes.data(), bytes.size());
  std::string token = b64url(bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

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
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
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
  if (!url) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, authorize_url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  const auto hash = authorize_url.find('#');
  std::string out = authorize_url.substr(0, hash);
  const auto mark = out.find('?');
  if (mark == std::string::npos)
    out += '?';
  else if (mark + 1 < out.size() && !out.ends_with('&'))
    out += '&';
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

}  // namespace zarn
