/*
 * Decides whether a server's host key is accepted, turning each problem into a refusal with a
 * verdict. A key with a plain algorithm goes straight to the stored-key lookup. A certificate is
 * parsed, the authorities covering the host are taken from the same lines, and cert_refusal gives
 * the first reason against it; only then is the certified key itself looked up as a stored one.
 * Nothing is kept between calls: the caller supplies the lines or the path, and the current time.
 */
#include "trust/host_key_check.hpp"

#include <algorithm>

#include "keys/certificate.hpp"
#include "trust/host_ca.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Only the certificate path passes a fingerprint; acceptance through a stored key leaves host_ca
// empty.
HostKeyDecision accept(std::optional<std::string> host_ca = std::nullopt) {
  return HostKeyDecision{true, std::nullopt, std::move(host_ca)};
}

HostKeyDecision host_key_refuse(HostKeyVerdict::Unknown v) {
  return HostKeyDecision{false, HostKeyVerdict{std::move(v)}, {}};
}
HostKeyDecision host_key_refuse(HostKeyVerdict::Changed v) {
  return HostKeyDecision{false, HostKeyVerdict{std::move(v)}, {}};
}
HostKeyDecision host_key_refuse(std::string message) {
  return HostKeyDecision{false, HostKeyVerdict{HostKeyVerdict::Failed{std::move(message)}}, {}};
}

// Shifts only A to Z, whatever the locale, so the bytes of multibyte UTF-8 characters pass
// unchanged.
std::string ascii_lowered(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Certificate fields go into texts the page shows; keep them valid UTF-8.
std::string shown(std::string_view s) { return replace_invalid_utf8(s); }

HostKeyDecision check_plain(std::span<const std::string> lines, std::string_view host, std::uint16_t port,
                            const PublicKey& key) {
  auto found = lookup_in_lines(lines, host, port, key);
  // A damaged line for this host lands here as a refusal, even when another line holds the right
  // key.
  if (!found) return host_key_refuse(std::move(found.error()));
  switch (found->status) {
    case KnownHostLookup::Status::match:
      return accept();
    case KnownHostLookup::Status::unknown:
      return host_key_refuse(HostKeyVerdict::Unknown{key});
    case KnownHostLookup::Status::changed:
      return host_key_refuse(HostKeyVerdict::Changed{std::move(found->known_fingerprints), key});
  }
  // Every listed status has returned by now; a value outside them ends in refusal, not acceptance.
  return host_key_refuse(std::string(kKnownHostsDamaged));
}

// Why the authorities do not vouch for this certificate, or nothing when they do.
std::optional<std::string> cert_refusal(const Certificate& cert, std::span<const HostCaEntry> cas,
                                        std::string_view host, std::uint64_t now) {
  if (cert.type != CertType::host) return "сервер показав сертифікат користувача, а не сервера";
  if (cas.empty()) return "для цього сервера не додано довіреного центру сертифікації";

  const std::string signer = cert.signature_key.fingerprint();
  // Compared by key fingerprint alone; the patterns were already applied when cas was collected.
  const bool trusted = std::any_of(cas.begin(), cas.end(),
                                   [&](const HostCaEntry& e) { return e.key.fingerprint() == signer; });
  // The end is exclusive: with valid_after 100 and valid_before 200, a now of 199 passes and 200
  // does not.
  const bool in_time = cert.valid_after <= now && now < cert.valid_before;
  // The signature is verified only once the signer is trusted and the time fits. The tests inside
  // just choose the text, so being trusted and within both bounds leaves the signature as the one
  // cause.
  if (!trusted || !in_time || !verify_certificate_signature(cert)) {
    if (!trusted)
      return "сертифікат підписав центр " + signer + ", якому Zarn не довіряє для «" + std::string(host) +
             "»";
    if (now < cert.valid_after)
      return "сертифікат ще не дійсний (з " + cert_time_text(cert.valid_after) +
             ") — перевірте годинник комп'ютера";
    if (now < cert.valid_before) return "підпис сертифіката недійсний";
    return "строк дії сертифіката сервера минув " + cert_time_text(cert.valid_before);
  }

  if (cert.principals.empty()) return "у сертифікаті не вказано, для яких серверів його видано";
  // Principals are compared whole, with no wildcards and no port: "*.lan" does not cover "a.lan".
  const std::string wanted = ascii_lowered(trim(host));
  const bool named = std::any_of(cert.principals.begin(), cert.principals.end(),
                                 [&](const std::string& p) { return ascii_lowered(p) == wanted; });
  if (!named) {
    std::string list;
    for (const auto& p : cert.principals) list += (list.empty() ? "" : ", ") + shown(p);
    return "сертифікат видано для " + list + ", а не для «" + std::string(host) + "»";
  }

  // No critical option is understood here, so one is enough to refuse. The smallest name is
  // reported, which keeps the text independent of the order in the certificate.
  if (!cert.critical_options.empty()) {
    const auto first =
        std::min_element(cert.critical_options.begin(), cert.critical_options.end(),
                         [](const CertOption& a, const CertOption& b) { return a.name < b.name; });
    return "невідома критична опція сертифіката «" + shown(first->name) + "»";
  }
  return std::nullopt;
}

}  // namespace

HostKeyDecision check_server_key_in_lines(std::span<const std::string> lines, std::string_view host,
                                          std::uint16_t port, const PublicKey& server_key,
                                          std::uint64_t now) {
  if (!is_certificate_algorithm(server_key.algorithm)) return check_plain(lines, host, port, server_key);

  const std::string prefix = "Сертифікат сервера не прийнято: ";
  const auto cert = certificate_parse(server_key);
  // Without a readable certificate there is no key to fall back to either.
  if (!cert) return host_key_refuse(prefix + "сертифікат пошкоджений або має непідтримуваний тип");
  const auto cas = host_cas_for_host_in_lines(lines, host, port);
  const auto reason = cert_refusal(*cert, cas, host, now);
  if (!reason) return accept(cert->signature_key.fingerprint());

  // The user may have trusted the certified key itself earlier; a failed lookup is ignored.
  const auto stored = lookup_in_lines(lines, host, port, cert->public_key);
  // Here the stored key carries the trust, so no authority is reported. An unknown or changed
  // result keeps the certificate's own reason.
  if (stored && stored->status == KnownHostLookup::Status::match) return accept();
  return host_key_refuse(prefix + *reason);
}

HostKeyDecision check_server_key(const std::filesystem::path& known_hosts, std::string_view host,
                                 std::uint16_t port, const PublicKey& server_key, std::uint64_t now) {
  // One read serves both the authority lines and the key lines.
  auto lines = read_lines_or_empty(known_hosts);
  // A missing file arrives as an empty list instead, so a plain key then ends as Unknown.
  if (!lines) return host_key_refuse(std::move(lines.error()));
  return check_server_key_in_lines(*lines, host, port, server_key, now);
}

}  // namespace zarn
