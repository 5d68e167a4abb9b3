// The route check of a host form before it is saved: each jump host and then the server,
// connected and signed in the way a real connection would be, but with nobody asked, no key
// trusted and nothing stored; one row per hop, and every connection closed before the answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "hosts/host_input.hpp"
#include "ssh/hop.hpp"
#include "util/asio.hpp"

namespace zarn {

enum class RouteHopStatus {
  ok,             // connected and signed in
  reachable,      // only the SSH server's answer was tested: the secret is asked later
  failed,         // the message says why
  unknown_key,    // the server's key is not trusted yet; the real connection shows it
  needs_2fa,      // the server wants another answer after the password, such as a code
  needs_confirm,  // the hop's proxy command must first be confirmed on this computer
  skipped,        // not reached: an earlier hop did not pass
};

std::string_view to_text(RouteHopStatus status);

struct RouteHop {
  std::string name;
  std::string address;  // "user@host:port"
  RouteHopStatus status = RouteHopStatus::skipped;
  std::optional<std::string> message;  // never empty
};

struct RouteCheckSettings {
  // The banner probe's one deadline, from opening the stream to its first bytes.
  std::chrono::milliseconds probe_limit{10000};
  // What a proxy command wrote to its error output just before it ended is still on its way.
  std::chrono::milliseconds stderr_settle{200};
  HopSettings hop;
};

// The rows of the form's route, outermost jump host first and the server last. Connections
// and probes run on `executor`. Only a jump chain that cannot be resolved (a missing jump
// host, too many, a loop) fails the call; whatever goes wrong on a hop is that hop's row.
// Blocks: call it on a thread of its own.
Result<std::vector<RouteHop>> route_check(const ManagedStates& states, asio::any_io_executor executor,
                                          const HostInput& form, const RouteCheckSettings& settings = {});

// The rows as the page reads them: name, address, status, message (null when none).
Json route_hops_json(const std::vector<RouteHop>& hops);

}  // namespace zarn
