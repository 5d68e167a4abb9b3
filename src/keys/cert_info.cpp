/*
 * Condenses a parsed certificate into the bounded, displayable values of CertInfo and writes those
 * as JSON. cert_info_build takes its state from cert_validity_status, so the caller's `now`
 * decides it once and cert_info_json only copies it.
 */
#include "keys/cert_info.hpp"

#include <algorithm>
#include <limits>

#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A plain cast would turn times above the signed maximum negative.
std::int64_t capped(std::uint64_t secs) { return static_cast<std::int64_t>(std::min(secs, kInt64Max)); }

}  // namespace

std::string cert_validity_status(const Certificate& cert, std::uint64_t now) {
  if (now < cert.valid_after) return "not_yet";
  if (cert.valid_before == kCertForever) return "ok";
  if (cert.valid_before <= now) return "expired";
  const std::uint64_t remaining = cert.valid_before - now;
  // Cannot wrap: the checks above leave valid_after <= now < valid_before.
  const std::uint64_t lifetime = cert.valid_before - cert.valid_after;
  // A 30-day certificate is "soon" from 6 days before its end (2592000 / 5 = 518400); a one-year
  // one is held to 7 days, and a 30-minute one is "soon" all its life.
  const std::uint64_t threshold =
      std::min<std::uint64_t>(std::max<std::uint64_t>(lifetime / 5, 3600), 604800);
  return remaining <= threshold ? "soon" : "ok";
}

CertInfo cert_info_build(const Certificate& cert, std::string path, std::uint64_t now) {
  CertInfo info;
  info.path = replace_invalid_utf8(path);
  info.kind = cert.type == CertType::host ? "host" : "user";
  info.key_id = utf8_first_chars(cert.key_id, 200);
  for (std::size_t i = 0; i < cert.principals.size() && i < 50; ++i)
    info.principals.push_back(utf8_first_chars(cert.principals[i], 100));
  info.valid_after = capped(cert.valid_after);
  // Left empty for a certificate without an end, which cert_info_json writes as null.
  if (cert.valid_before != kCertForever) info.valid_before = capped(cert.valid_before);
  info.ca_fingerprint = cert.signature_key.fingerprint();
  info.ca_algorithm = cert.signature_key.algorithm;
  info.state = cert_validity_status(cert, now);
  return info;
}

Json cert_info_json(const CertInfo& info) {
  Json principals = Json::array();
  for (const auto& p : info.principals) principals.push_back(p);
  return Json{{"path", info.path},
              {"kind", info.kind},
              {"key_id", info.key_id},
              {"principals", std::move(principals)},
              {"valid_after", info.valid_after},
              {"valid_before", info.valid_before ? Json(*info.valid_before) : Json(nullptr)},
              {"ca_fingerprint", info.ca_fingerprint},
              {"ca_algorithm", info.ca_algorithm},
              {"state", info.state}};
}

}  // namespace zarn
