#include "proxy/proxy_command.hpp"

#include <sodium.h>

#include "util/text.hpp"

namespace zarn {

bool proxy_value_safe(std::string_view value) {
  if (value.empty() || value.size() > 255) return false;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("%-.:@[]_").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> proxy_command_expand(std::string_view line,
                                                             std::string_view host,
                                                             std::uint16_t port,
                                                             std::string_view user) {
  const std::string trimmed = trim(line);
  std::string out;
  out.reserve(trimmed.size());
  // "%" is ASCII and never part of a multi-byte character, so a byte walk is a character walk.
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c != '%' || i + 1 == trimmed.size()) {
      out += c;
      continue;
    }
    const char next = trimmed[++i];
    switch (next) {
      case 'h':
      case 'n':
        if (!proxy_value_safe(host))
          return std::unexpected("Адреса хоста містить символи, які не можна підставити в команду");
        out += host;
        break;
      case 'p':
        out += std::to_string(port);
        break;
      case 'r':
        if (!proxy_value_safe(user))
          return std::unexpected(
              "Ім'я користувача містить символи, які не можна підставити в команду");
        out += user;
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += next;
    }
  }
  return out;
}

std::string proxy_command_trust_key(std::string_view host_id, std::string_view expanded) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(host_id.data()),
                            host_id.size());
  const unsigned char zero = 0;
  crypto_hash_sha256_update(&state, &zero, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(expanded.data()),
                            expanded.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("proxy_cmd_ok:") + hex;
}

}  // namespace zarn
