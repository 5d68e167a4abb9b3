// What the key views show of an OpenSSH certificate, and the one rule for how long it is good.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "keys/certificate.hpp"

namespace zarn {

struct CertInfo {
  std::string path;
  std::string kind;                     // "host" or "user"
  std::string key_id;                   // at most 200 characters
  std::vector<std::string> principals;  // at most 50, each at most 100 characters
  std::int64_t valid_after = 0;
  std::optional<std::int64_t> valid_before;  // none: forever
  std::string ca_fingerprint;
  std::string ca_algorithm;
  std::string state;  // "ok", "soon", "expired" or "not_yet"
};

// "not_yet" before valid_after; "ok" for a certificate that never expires; "expired" from
// valid_before on; "soon" in the last fifth of its life (at least its last hour, at most its
// last week); "ok" otherwise. `now` in Unix seconds.
std::string cert_validity_status(const Certificate& cert, std::uint64_t now);

CertInfo cert_info_build(const Certificate& cert, std::string path, std::uint64_t now);
Json cert_info_json(const CertInfo& info);

}  // namespace zarn
