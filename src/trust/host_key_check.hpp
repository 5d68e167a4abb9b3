// The decision on a server's host key during the first key exchange of a hop: a plain key must
// be stored for the host and port in the program's own known_hosts file; a host certificate
// must be signed by an authority trusted for the host and be valid now, or else carry a key
// that is stored as a plain key. Independent of libssh; the hook feeds it what libssh gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trust/known_hosts.hpp"

namespace zarn {

// Why a key was refused; the connect routine turns it into the user's error.
struct HostKeyVerdict {
  struct Unknown {
    PublicKey key;
    bool operator==(const Unknown&) const = default;
  };
  struct Changed {
    std::vector<std::string> known_fingerprints;  // the stored keys, file order
    PublicKey key;
    bool operator==(const Changed&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Unknown, Changed, Failed> value;

  bool operator==(const HostKeyVerdict&) const = default;
};

struct HostKeyDecision {
  bool accepted = false;
  std::optional<HostKeyVerdict> verdict;  // set exactly when refused
  std::optional<std::string> host_ca;     // CA fingerprint of an accepted host certificate

  bool operator==(const HostKeyDecision&) const = default;
};

// `server_key` is a plain key, or a "*-cert-v01@openssh.com" algorithm with the whole
// certificate blob. `now` is Unix seconds. Reads the file afresh on every call; never fails:
// every problem is a refusal with its verdict.
HostKeyDecision check_server_key(const std::filesystem::path& known_hosts, std::string_view host,
                                 std::uint16_t port, const PublicKey& server_key, std::uint64_t now);
// The same over the file's lines, already read.
HostKeyDecision check_server_key_in_lines(std::span<const std::string> lines, std::string_view host,
                                          std::uint16_t port, const PublicKey& server_key, std::uint64_t now);

}  // namespace zarn
