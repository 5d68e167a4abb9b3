// Who opened a session, as its log records it: the signed-in account, the local user and
// computer, the address toward the host and the one the server sees, and the login.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logs/session_log.hpp"
#include "secrets/secret_store.hpp"
#include "util/asio.hpp"
#include "util/local_identity.hpp"

namespace zarn {

class ManagedStates;
class ReachResolver;
struct AuthState;

// A slow resolver delays a session's log by at most this.
inline constexpr std::chrono::seconds kWhoLookupLimit{2};

// Where the gathering looks.
struct WhoSources {
  std::optional<CredentialEntry> session;   // the sign-in entry; none: no account can be signed in
  std::shared_ptr<ReachResolver> resolver;  // name lookups; none: the system's
};

// The placed AuthState, and a placed ReachResolver or else the system's.
WhoSources who_sources_of(const ManagedStates& states);

// Never fails: whatever cannot be found stays absent. With a `host`, the local address is the
// one this computer would use toward its first address (found within kWhoLookupLimit; no
// datagram is sent). `seen_ip` and `login` are kept as given. Any task.
asio::awaitable<Who> log_who_collect(WhoSources sources, std::optional<std::string> seen_ip,
                                     std::optional<std::string> host, std::uint16_t port,
                                     std::optional<std::string> login);

// The one line of the log's "хто" marker: the account or "гість", "ПК {pc} ({user})", the
// addresses, "вхід {login}", joined by " · ".
std::string log_who_text(const Who& who);

// The address as text without a scope; none for 0.0.0.0 and ::.
std::optional<std::string> addr_ip_text(const asio::ip::address& address);

}  // namespace zarn
