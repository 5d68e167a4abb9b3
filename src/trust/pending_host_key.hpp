// A server key a connection met that the known_hosts file does not list, parked under a
// pending id until the user decides to trust it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/managed_states.hpp"
#include "trust/known_hosts.hpp"
#include "util/guarded.hpp"

namespace zarn {

// The clock parked keys age by; tests place one to move it. Without one: the steady clock.
struct PendingHostKeyClock {
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct PendingHostKey {
  std::string host;  // the host name the key was offered for
  std::uint16_t port = 0;
  PublicKey key;  // exactly as received
  std::chrono::steady_clock::time_point parked_at = std::chrono::steady_clock::now();
};

// The keys parked now, by pending id. A managed state.
struct PendingHostKeys : Guarded<ById<const PendingHostKey>> {};

}  // namespace zarn
