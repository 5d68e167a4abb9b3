// The import candidate: one host that a scan, a file or a cloud listing offers for the catalogue,
// with the JSON form the page receives and sends back, the default user name and the marking of
// hosts that are already saved. Every importer uses these, and only these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_row.hpp"

namespace zarn {

// The candidates one source gives at most (a session file or store, the SSH config): the
// first ones. Each is a host the user reads in a list, and the list goes to the page whole.
inline constexpr std::size_t kMaxCandidatesPerSource = 10'000;

// Field order is the JSON key order.
struct Candidate {
  std::string source;  // "ssh_config", "putty", "csv", "tailscale", "aws", …
  std::string name;
  std::string hostname;
  std::uint16_t port = 22;
  std::string username;  // may be empty until fill_default_user
  std::optional<std::string> key_path;
  bool key_exists = false;
  std::optional<std::string> jump;  // ProxyJump form: hops "[user@]host[:port]" joined by ","
  bool duplicate = false;
  std::optional<std::string> os;
  std::optional<bool> online;
  bool tailscale_ssh = false;
  std::optional<std::string> dns_name;
  std::vector<std::string> tags;
  std::optional<std::string> group;
  std::optional<std::string> kind;  // "telnet"; none: SSH
  std::optional<std::string> proxy_command;
  std::optional<std::string> cert_path;
  // The saved host that `jump`'s first hop stands for when that hop is the alias of another
  // candidate of the list which is already saved: set by mark_duplicates.
  std::optional<std::string> jump_host_id;
  bool operator==(const Candidate&) const = default;
};

// `key_path` and `jump` are always written (null when absent); the other optionals and empty
// `tags` are left out. `jump_host_id` comes last.
nlohmann::ordered_json candidate_to_json(const Candidate& c);
nlohmann::ordered_json candidates_to_json(const std::vector<Candidate>& list);

// Read back from the page: source, name, hostname, port (0..65535) and username required,
// other fields optional, unknown keys ignored. The error names the first mismatch.
std::expected<Candidate, std::string> candidate_from_json(const nlohmann::json& v);
std::expected<std::vector<Candidate>, std::string> candidates_from_json(const nlohmann::json& v);

// Candidates with an empty user name and no kind get one: "gcp" the local user lower-cased,
// "mobaxterm" the local user as it is, "root" for every other source or when `local_user`
// is empty. A telnet candidate keeps its empty name.
void fill_default_user(std::vector<Candidate>& list, std::string_view local_user);

// The host of a ProxyJump text's first hop: "admin@bastion:2222,next" gives "bastion".
std::string jump_first_hop(std::string_view jump);

// Sets `duplicate` against the saved hosts. A "tailscale" candidate matches by host name (or,
// failing that, its DNS name) alone; any other by (host name, port, user name). Host names
// compare with ASCII letters folded, user names byte for byte. Also sets `jump_host_id` of a
// candidate whose first hop names a duplicate of the same source (an SSH config's
// "ProxyJump bastion" with bastion saved under another name): the first saved host it matched.
void mark_duplicates(std::vector<Candidate>& list, const std::vector<HostRow>& saved);

}  // namespace zarn
