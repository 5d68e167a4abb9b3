// Feeds arbitrary bytes to the certificate reader, the CA-signature check and the host-key
// decision. The first byte steers the run, the rest is the certificate blob. Besides not
// crashing: a parsed certificate's keys read back as themselves, a signature that verifies
// stops verifying when a signed byte changes, and the decision accepts a certificate only
// when it verifies, is a host certificate valid now and names the host.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "keys/certificate.hpp"
#include "trust/host_key_check.hpp"

namespace {

constexpr const char* kCertNames[] = {
    "ssh-ed25519-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "rsa-sha2-512-cert-v01@openssh.com",
    "rsa-sha2-256-cert-v01@openssh.com",
    "ssh-dss-cert-v01@openssh.com",
};

void check_parsed(const zarn::Certificate& cert, std::span<const std::uint8_t> blob, std::uint8_t steer) {
  if (cert.blob.size() != blob.size() || !std::equal(cert.blob.begin(), cert.blob.end(), blob.begin()))
    std::abort();
  if (cert.signed_size == 0 || cert.signed_size >= cert.blob.size()) std::abort();
  for (const auto* key : {&cert.public_key, &cert.signature_key}) {
    const auto again = zarn::PublicKey::parse(key->openssh_line());
    if (!again || *again != *key) std::abort();
  }
  const auto by_name = zarn::certificate_parse(zarn::PublicKey{cert.type_name, cert.blob});
  if (!by_name || *by_name != cert) std::abort();
  if (zarn::cert_time_text(cert.valid_after).empty() || zarn::cert_time_text(cert.valid_before).empty())
    std::abort();

  if (zarn::verify_certificate_signature(cert)) {
    zarn::Certificate changed = cert;
    changed.blob[steer % cert.signed_size] ^= static_cast<unsigned char>(1u << (steer % 8));
    if (zarn::verify_certificate_signature(changed)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::span<const std::uint8_t> blob(data + 1, size - 1);

  const auto cert = zarn::certificate_parse(blob);
  if (cert) check_parsed(*cert, blob, steer);

  // An authority line for the blob's own signer (so the accept path is reachable), and with
  // bit 0 the certified key stored as a plain key too.
  std::vector<std::string> lines = {"# fuzz", "@cert-authority *.example.com,!bad.example.com "};
  std::string host = "db.example.com";
  std::uint64_t now = 1719000000;
  if (cert) {
    lines[1] += cert->signature_key.openssh_line();
    if (steer & 1)
      lines.push_back(zarn::known_host_pattern(host, 22) + " " + cert->public_key.openssh_line());
    if ((steer & 2) && !cert->principals.empty()) host = cert->principals[steer % cert->principals.size()];
    if (steer & 4) now = cert->valid_after;
  } else {
    lines[1] += "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBERERERERERERERERERERERERERERERERERERERERER";
  }
  const std::string name = cert && (steer & 8) ? cert->type_name : kCertNames[steer % std::size(kCertNames)];
  const zarn::PublicKey presented{name, std::vector<unsigned char>(blob.begin(), blob.end())};
  const auto decision = zarn::check_server_key_in_lines(lines, host, 22, presented, now);

  if (decision.accepted == decision.verdict.has_value()) std::abort();
  // A certificate is never offered for trust as an unknown or changed key.
  if (decision.verdict && !std::holds_alternative<zarn::HostKeyVerdict::Failed>(decision.verdict->value))
    std::abort();
  if (decision.host_ca) {
    const auto parsed = zarn::certificate_parse(presented);
    if (!decision.accepted || !parsed || !zarn::verify_certificate_signature(*parsed) ||
        parsed->type != zarn::CertType::host || now < parsed->valid_after || now >= parsed->valid_before ||
        !parsed->critical_options.empty() || *decision.host_ca != parsed->signature_key.fingerprint())
      std::abort();
  }
  return 0;
}
