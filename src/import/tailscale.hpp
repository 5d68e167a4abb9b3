// The devices of the user's Tailscale network as import candidates, read from what the
// Tailscale command line prints for "status --json". Nothing here fails: a Tailscale that is
// there but cannot list its peers comes back as a note telling the user what to do.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"
#include "util/asio.hpp"

namespace zarn {

struct TailscaleScan {
  bool found = false;                 // a program was started, or failed to start for another
                                      // reason than that nothing was there
  std::optional<std::string> note;    // why no peers are offered; none when not found or listed
  std::vector<Candidate> candidates;  // sorted; only from a client in the "Running" state
};

// One member of the status's "Peer" object, as read.
struct TailscalePeer {
  std::string host_name, dns_name, os;
  std::vector<std::string> ips;
  bool online = false;
  bool ssh_host_keys = false;  // the list was there and not empty
  bool location = false;       // a Location that is not null
};

// The whole run ends this long after the start, exited or not.
inline constexpr std::chrono::seconds kTailscaleTimeout{6};
// Each of standard output and standard error is read up to this size; more makes the reply
// unreadable.
inline constexpr std::size_t kTailscaleOutputLimit = 16u << 20;

// The places tried, in order: "tailscale" in each absolute folder of `search_path` (a PATH
// value; empty, "." and other relative entries are skipped, so the current folder is never
// searched), then /usr/bin/tailscale and /usr/local/bin/tailscale; an entry equal to the one
// before it (as a lexically normal path) is dropped.
std::vector<std::string> tailscale_program_paths(std::string_view search_path);

// Runs the first program found among tailscale_program_paths with "status" "--json", awaiting
// it on the task's own executor without blocking its thread. `search_path` defaults to $PATH.
// A program that is still running, or whose output is still open, after kTailscaleTimeout is
// killed with its whole process group and collected.
asio::awaitable<TailscaleScan> read_tailscale_peers(std::optional<std::string> search_path = std::nullopt);

// What the program printed, read: a JSON status on standard output (duplicate keys and values
// of the wrong type make it unreadable), else the diagnostic on standard error. Always found.
TailscaleScan read_tailscale_output(std::string_view out, std::string_view err);

// The candidate of one peer; none when it is skipped (a Location, an excluded exit node, no
// address at all).
std::optional<Candidate> peer_to_candidate(const TailscalePeer& peer);

}  // namespace zarn
