// Certificates for the ssh tests: real ones signed by ssh-keygen in a temporary folder, and
// hand-built blobs (signed by an Ed25519 CA held here) for shapes ssh-keygen never writes.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "trust/known_hosts.hpp"

namespace zarn::test {

inline void put_u32(std::vector<unsigned char>& out, std::uint32_t n) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(n >> shift));
}
inline void put_u64(std::vector<unsigned char>& out, std::uint64_t n) {
  put_u32(out, static_cast<std::uint32_t>(n >> 32));
  put_u32(out, static_cast<std::uint32_t>(n));
}
inline void put_bytes(std::vector<unsigned char>& out, const std::vector<unsigned char>& b) {
  put_u32(out, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}
inline void put_string(std::vector<unsigned char>& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
inline std::vector<unsigned char> wire_string(std::string_view s) {
  std::vector<unsigned char> out;
  put_string(out, s);
  return out;
}

// A well-formed Ed25519 public key whose 32 point bytes are all `fill`, and its line.
inline PublicKey ed25519_filled(unsigned char fill) {
  std::vector<unsigned char> blob = wire_string("ssh-ed25519");
  put_string(blob, std::string(32, static_cast<char>(fill)));
  return PublicKey{"ssh-ed25519", blob};
}
inline std::string ed25519_filled_line(unsigned char fill) { return ed25519_filled(fill).openssh_line(); }

// Keys and certificates made with the real ssh-keygen, once per name and process.
class Keygen {
 public:
  Keygen() {
    if (run_process({"ssh-keygen", "-?"}, std::chrono::seconds(10)).exit_code == 127)
      throw std::runtime_error("ssh-keygen is not installed (package openssh-client)");
  }

  // "ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa" (2048 bits); the private key's path.
  std::filesystem::path key(const std::string& kind, const std::string& name) {
    const auto path = dir_.path() / name;
    if (std::filesystem::exists(path)) return path;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", name + "-comment", "-f", path.string()};
    if (kind == "ed25519")
      argv.insert(argv.end(), {"-t", "ed25519"});
    else if (kind.starts_with("ecdsa"))
      argv.insert(argv.end(), {"-t", "ecdsa", "-b", kind.substr(5)});
    else if (kind == "rsa")
      argv.insert(argv.end(), {"-t", "rsa", "-b", "2048"});
    else
      throw std::invalid_argument("key kind " + kind);
    checked(argv);
    return path;
  }
  PublicKey public_key(const std::filesystem::path& key) {
    auto k = PublicKey::parse(read_file(key.string() + ".pub"));
    if (!k) throw std::runtime_error("unreadable " + key.string() + ".pub");
    return *k;
  }

  // ssh-keygen -s <ca> -I <id> <args...> <subject>.pub; the certificate's text line.
  std::string sign_text(const std::filesystem::path& ca, const std::filesystem::path& subject,
                        const std::string& id, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ssh-keygen", "-q", "-s", ca.string(), "-I", id};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(subject.string() + ".pub");
    checked(argv);
    return read_file(subject.string() + "-cert.pub");
  }
  PublicKey sign(const std::filesystem::path& ca, const std::filesystem::path& subject, const std::string& id,
                 const std::vector<std::string>& args) {
    auto k = PublicKey::parse(sign_text(ca, subject, id, args));
    if (!k) throw std::runtime_error("ssh-keygen wrote an unreadable certificate");
    return *k;
  }
  // `ssh-keygen -L` of a certificate file, with times in UTC.
  std::string listing(const std::filesystem::path& cert_file) {
    setenv("TZ", "UTC", 1);
    return checked({"ssh-keygen", "-L", "-f", cert_file.string()}).out;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  ProcessResult checked(const std::vector<std::string>& argv) {
    auto r = run_process(argv, std::chrono::seconds(60));
    if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.out + r.err);
    return r;
  }
  TempDir dir_;
};

// An Ed25519 CA of our own, for blobs ssh-keygen would not write.
struct SodiumCa {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  SodiumCa() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk, sk);
  }
  PublicKey key() const {
    std::vector<unsigned char> blob = wire_string("ssh-ed25519");
    put_bytes(blob, {pk, pk + sizeof pk});
    return PublicKey{"ssh-ed25519", blob};
  }
  std::vector<unsigned char> sign(const std::vector<unsigned char>& data) const {
    std::vector<unsigned char> sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk);
    return sig;
  }
};

// Every field of a certificate blob, raw, so a test can break any one of them.
struct CertBlob {
  std::string type_name = "ssh-ed25519-cert-v01@openssh.com";
  std::vector<unsigned char> nonce = std::vector<unsigned char>(32, 0x5a);
  std::vector<unsigned char> key_fields = wire_string(std::string(32, '\x11'));  // after the name
  std::uint64_t serial = 7;
  std::uint32_t type = 2;
  std::string key_id = "builder";
  std::vector<std::string> principals = {"db.example.com"};
  std::optional<std::vector<unsigned char>> principals_raw;  // replaces the list when set
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = UINT64_MAX;
  std::vector<std::pair<std::string, std::string>> critical;  // name, data (as a wire string)
  std::optional<std::vector<unsigned char>> critical_raw;
  std::vector<std::pair<std::string, std::string>> extensions;
  std::vector<unsigned char> reserved;
  std::optional<std::vector<unsigned char>> ca_key;  // default: the signer's
  std::string signature_algorithm = "ssh-ed25519";
  std::optional<std::vector<unsigned char>> signature_raw;  // the whole signature field's content
  std::vector<unsigned char> trailing;

  static std::vector<unsigned char> options(const std::vector<std::pair<std::string, std::string>>& list) {
    std::vector<unsigned char> out;
    for (const auto& [name, data] : list) {
      put_string(out, name);
      put_bytes(out, data.empty() ? std::vector<unsigned char>{} : wire_string(data));
    }
    return out;
  }

  std::vector<unsigned char> build(const SodiumCa& ca) const {
    std::vector<unsigned char> b;
    put_string(b, type_name);
    put_bytes(b, nonce);
    b.insert(b.end(), key_fields.begin(), key_fields.end());
    put_u64(b, serial);
    put_u32(b, type);
    put_string(b, key_id);
    std::vector<unsigned char> list;
    for (const auto& p : principals) put_string(list, p);
    put_bytes(b, principals_raw.value_or(list));
    put_u64(b, valid_after);
    put_u64(b, valid_before);
    put_bytes(b, critical_raw.value_or(options(critical)));
    put_bytes(b, options(extensions));
    put_bytes(b, reserved);
    put_bytes(b, ca_key.value_or(ca.key().blob));
    std::vector<unsigned char> sig;
    put_string(sig, signature_algorithm);
    put_bytes(sig, ca.sign(b));
    put_bytes(b, signature_raw.value_or(sig));
    b.insert(b.end(), trailing.begin(), trailing.end());
    return b;
  }
  PublicKey key(const SodiumCa& ca) const { return PublicKey{type_name, build(ca)}; }
};

}  // namespace zarn::test
