/*
 * Works out what two KEXINIT payloads settle on, and turns a filled ConnInfo into the JSON reply.
 * kex_choice parses each payload with name_lists and picks from the lists by position;
 * SshConnection::begin copies its result into the ConnInfo that conn_info_json renders. The
 * functions keep no state between calls.
 */
#include "ssh/conn_info.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

constexpr std::size_t kServerIdChars = 200;

using NameList = std::vector<std::string_view>;

// The ten name-lists of a KEXINIT payload: byte 20, a 16-byte cookie, then the lists.
std::optional<std::vector<NameList>> name_lists(std::span<const unsigned char> p) {
  wire::Reader r(p);
  std::uint8_t type = 0;
  wire::Bytes cookie;
  if (!r.u8(type) || type != 20 || !r.raw(16, cookie)) return std::nullopt;
  std::vector<NameList> lists(10);
  for (auto& list : lists)
    if (!r.name_list(list)) return std::nullopt;
  return lists;
}

bool has_name(const NameList& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The client's order decides: client "a,b" against server "b,a" gives "a". With nothing in common
// the result is empty.
std::string first_common(const NameList& client, const NameList& server) {
  for (auto n : client)
    if (has_name(server, n)) return std::string(n);
  return {};
}

// At most `limit` characters of valid UTF-8.
std::string utf8_prefix(const std::string& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) aren't counted, so the cut falls just before the lead byte of
    // character limit + 1. With limit 2, "aбв" is cut at byte 3 and leaves "aб".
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
  // Positions follow the KEXINIT order: 0 key exchange, 1 host key, 6 compression from client to
  // server.
  k.host_key = first_common((*c)[1], (*s)[1]);
  k.compression = first_common((*c)[6], (*s)[6]);
  // The markers travel in the key exchange list, but each side has its own name for it, so
  // first_common could never match them; both must be present.
  k.strict_kex =
      has_name((*c)[0], "kex-strict-c-v00@openssh.com") && has_name((*s)[0], "kex-strict-s-v00@openssh.com");
  return k;
}

Json conn_info_json(const ConnInfo& info) {
  // These ciphers authenticate the data themselves, so a separately negotiated MAC name would mean
  // nothing.
  const bool aead = info.cipher.find("gcm") != std::string::npos ||
                    info.cipher.find("chacha20-poly1305") != std::string::npos;
  Json j;
  j["kex"] = info.kex;
  j["post_quantum"] = info.kex.starts_with("mlkem") || info.kex.starts_with("sntrup");
  j["cipher"] = info.cipher;
  j["mac"] = aead ? std::string("AEAD") : info.mac;
  j["host_key"] = info.host_key;
  j["strict_kex"] = info.strict_kex;
  // Invalid bytes are replaced first because utf8_prefix relies on valid UTF-8, and trimming comes
  // before the cut so outer whitespace takes none of the 200 characters.
  j["server_id"] = utf8_prefix(trim(replace_invalid_utf8(info.server_banner)), kServerIdChars);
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
