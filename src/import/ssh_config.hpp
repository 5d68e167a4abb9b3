// The hosts of the user's OpenSSH client configuration (~/.ssh/config and what it includes) as
// import candidates. Deliberately simpler than ssh itself: a host's own block wins over the
// "Host *" blocks, which win over the lines before the first Host; HostName comes only from
// the own block; Match sections are skipped whole. Nothing here fails: what cannot be read
// is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// What one Host line and the lines under it set; each setting keeps its first value.
struct SshConfigBlock {
  std::vector<std::string> names;
  std::optional<std::string> host_name, user, identity_file, proxy_jump, proxy_command, certificate_file;
  std::optional<std::uint16_t> port;
};

// At most this many Include lines are followed in one read, over all files together.
inline constexpr std::uint32_t kMaxSshConfigIncludes = 15;
// The bytes of one read, the config and every file its Includes splice together. A config is a
// few kilobytes; what goes past this is left out with a note.
inline constexpr std::size_t kSshConfigReadBytes = 16u << 20;

// The hosts of one read hold at most this many bytes of text together (and are at most
// kMaxCandidatesPerSource).
inline constexpr std::size_t kSshConfigHostBytes = 4u << 20;

struct SshConfigRead {
  std::optional<std::string> path;  // the config file's path; none when it could not be read
  std::vector<Candidate> candidates;
  std::optional<std::string> note;  // the user's text of what was left out, or why none came
};

// Reads `home`/.ssh/config. `default_user` fills hosts that no block gives a User.
SshConfigRead read_ssh_config(const std::filesystem::path& home, std::string_view default_user);

// One file an Include names: its text and its identity (its real path; empty when unknown),
// by which a file that is being read already is not spliced into itself again.
struct IncludedText {
  std::string text;
  std::string identity;
};
struct IncludeRead {
  std::vector<IncludedText> texts;
  bool too_large = false;  // a file went past the budget; it and what follows were not read
};
// The texts one Include word names, at most `budget` bytes of them.
using IncludeResolver = std::function<IncludeRead(std::string_view word, std::size_t budget)>;

// The candidates of a config text. `home` expands "~" and "%d"; `include` reads what an
// Include word names (resolve_include against `home` when empty).
std::vector<Candidate> ssh_config_candidates(std::string_view text, const std::filesystem::path& home,
                                             std::string_view default_user, IncludeResolver include = {});

// The texts of the files one Include word names: "~" and relative paths against the home and
// its .ssh folder, glob patterns expanded in byte order of names per folder; files that cannot
// be read as UTF-8 (or are no regular files) are skipped. Reading stops at the first file
// that would go past `budget`.
IncludeRead resolve_include(const std::filesystem::path& home, std::string_view word, std::size_t budget);

// Whether a file name matches a glob pattern ("*", "?", "[a-z]", "[!x]"); "*" also matches a
// leading dot. A malformed pattern matches nothing.
bool glob_match(std::string_view pattern, std::string_view name);

// The user for hosts without one: $USERNAME, else $USER, else "root".
std::string ssh_config_default_user();

}  // namespace zarn
