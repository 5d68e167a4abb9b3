// The records that cross the connection core: one hop to connect (`ConnectRequest` with its
// sign-in method), a jump hop, and a live authenticated connection (`SshHandle`).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/guarded.hpp"
#include "util/secret_text.hpp"

namespace zarn {

class SshConnection;
struct ProxyDial;
struct RemoteForwardTarget;

struct HopAuth {
  struct Password {
    SecretText password;
  };
  struct NoPassword {};
  struct Key {
    std::string path;
    std::optional<SecretText> passphrase;
    std::optional<std::string> cert_path;
  };
  struct Agent {};
  std::variant<Password, NoPassword, Key, Agent> method = NoPassword{};
};

// The accepted user certificate, as the connection information shows it.
struct UserCertInfo {
  std::string key_id;                        // at most 200 characters
  std::optional<std::int64_t> valid_before;  // none: never expires
};

// What a live connection negotiated; the connection information command reads it. Each
// writer fills its own fields under the record's lock.
struct ConnInfo {
  std::optional<std::string> host_ca;  // fingerprint of the CA of an accepted host certificate
  std::optional<UserCertInfo> user_cert;
  std::string kex;
  std::string cipher;
  std::string mac;
  std::string server_banner;
  // Read by the connection owner from the plaintext key exchange.
  std::string host_key;
  std::string compression;
  bool strict_kex = false;
};
using SharedConnInfo = std::shared_ptr<Guarded<ConnInfo>>;

// Remote forwards registered on a connection, keyed by the port the server bound.
using RemoteForwardMap = Guarded<std::map<std::uint32_t, std::shared_ptr<RemoteForwardTarget>>>;

struct ConnectRequest {
  std::string hostname;
  std::string username;
  HopAuth auth;
  std::shared_ptr<const ProxyDial> proxy;      // first hop only
  std::shared_ptr<RemoteForwardMap> forwards;  // final hop only, with conn_info
  SharedConnInfo conn_info;
  std::uint16_t port = 22;
  bool agent_forward = false;
  bool compress = false;
};

struct JumpRecord {
  std::string name;  // display name, for error texts
  ConnectRequest request;
};

// A connected, authenticated connection. Dropping the last copy closes the final hop and
// then the jump hops it runs inside, as close() does.
struct SshHandle {
  std::shared_ptr<SshConnection> client;
  std::vector<std::shared_ptr<SshConnection>> jump_hops;  // outermost first
  std::shared_ptr<RemoteForwardMap> forwards;
  SharedConnInfo conn_info;

  SshHandle() = default;
  SshHandle(SshHandle&& other) noexcept;
  SshHandle& operator=(SshHandle&&) noexcept;
  ~SshHandle();

  // Ends the hops innermost first, each with the library's goodbye: a hop closes once the
  // one inside it has ended its stream (its server heard the goodbye and hung up, or the
  // goodbye's grace ran out), since that goodbye travels through the hop's channel. Only
  // the first close of a handle counts. Any thread; returns at once.
  void close() const;
  // The same, each goodbye with reason 11 (by application) and this description.
  void close_saying(const std::string& goodbye) const;

 private:
  void close_hops(std::optional<std::string> goodbye) const;
  mutable std::atomic<bool> closing_{false};
};

}  // namespace zarn
