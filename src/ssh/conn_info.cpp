#include "ssh/conn_info.hpp"

#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kServerIdChars = 200;

// The ten name-lists of a KEXINIT payload: byte 20, a 16-byte cookie, then the lists.
std::optional<std::vector<std::string_view>> name_lists(std::span<const unsigned char> p) {
  if (p.size() < 17 || p[0] != 20) return std::nullopt;
  std::size_t at = 17;
  std::vector<std::string_view> lists;
  for (int i = 0; i < 10; ++i) {
    if (p.size() - at < 4) return std::nullopt;
    const std::uint32_t n = (std::uint32_t(p[at]) << 24) | (std::uint32_t(p[at + 1]) << 16) |
                            (std::uint32_t(p[at + 2]) << 8) | p[at + 3];
    at += 4;
    if (n > p.size() - at) return std::nullopt;
    lists.emplace_back(reinterpret_cast<const char*>(p.data() + at), n);
    at += n;
  }
  return lists;
}

std::vector<std::string_view> names(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    out.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool has_name(std::string_view list, std::string_view name) {
  for (auto n : names(list))
    if (n == name) return true;
  return false;
}

std::string first_common(std::string_view client, std::string_view server) {
  for (auto n : names(client))
    if (has_name(server, n)) return std::string(n);
  return {};
}

// At most `limit` characters of valid UTF-8.
std::string first_chars(const std::string& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == limit) return s.substr(0, i);
  }
  return s;
}

}  // namespace

std::optional<KexChoice> kex_choice(std::span<const unsigned char> client_kexinit,
                                    std::span<const unsigned char> server_kexinit) {
  auto c = name_lists(client_kexinit);
  auto s = name_lists(server_kexinit);
  if (!c || !s) return std::nullopt;
  KexChoice k;
  k.host_key = first_common((*c)[1], (*s)[1]);
  k.compression = first_common((*c)[6], (*s)[6]);
  k.strict_kex =
      has_name((*c)[0], "kex-strict-c-v00@openssh.com") && has_name((*s)[0], "kex-strict-s-v00@openssh.com");
  return k;
}

Json conn_info_json(const ConnInfo& info) {
  const bool aead = info.cipher.find("gcm") != std::string::npos ||
                    info.cipher.find("chacha20-poly1305") != std::string::npos;
  Json j;
  j["kex"] = info.kex;
  j["post_quantum"] = info.kex.starts_with("mlkem") || info.kex.starts_with("sntrup");
  j["cipher"] = info.cipher;
  j["mac"] = aead ? std::string("AEAD") : info.mac;
  j["host_key"] = info.host_key;
  j["strict_kex"] = info.strict_kex;
  j["server_id"] = first_chars(trim(replace_invalid_utf8(info.server_banner)), kServerIdChars);
  j["compression"] = info.compression;
  j["host_ca"] = info.host_ca ? Json(*info.host_ca) : Json(nullptr);
  if (info.user_cert) {
    Json cert;
    cert["key_id"] = info.user_cert->key_id;
    cert["valid_before"] = info.user_cert->valid_before ? Json(*info.user_cert->valid_before) : Json(nullptr);
    j["user_cert"] = std::move(cert);
  } else {
    j["user_cert"] = nullptr;
  }
  return j;
}

}  // namespace zarn
