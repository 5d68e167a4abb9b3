// Trusted host certificate authorities: the "@cert-authority <patterns> <key>" lines of the
// program's own known_hosts file, and the host patterns that say which servers each covers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "trust/known_hosts.hpp"

namespace zarn {

struct HostCaEntry {
  std::string patterns;  // normalised by host_ca_patterns_parse
  PublicKey key;
  std::string comment;  // the key's comment as written, "" when none

  bool operator==(const HostCaEntry&) const = default;
};

// Comma-separated patterns against a host and port. "*" and "?" are wildcards; a pattern in
// "[...]" is matched against "[host]:port", any other against the host alone (every port);
// a "!" pattern that matches refuses at once. Host and patterns are compared ASCII-lowered.
bool host_pattern_match(std::string_view patterns, std::string_view host, std::uint16_t port);
// A pattern list as the user typed it, normalised (pieces trimmed, lowered, empty ones
// dropped, joined by ","), or the text that says what is wrong with it.
std::expected<std::string, std::string> host_ca_patterns_parse(std::string_view typed);
// One "@cert-authority" line; nothing when it is not one or does not parse.
std::optional<HostCaEntry> host_ca_line_parse(std::string_view line);
// Every valid authority line, in order; other and damaged lines are skipped.
std::vector<HostCaEntry> host_cas_in_lines(std::span<const std::string> lines);
// The same over the file; a missing file has none, other read failures are the error text.
std::expected<std::vector<HostCaEntry>, std::string> host_cas_load(const std::filesystem::path& path);
// The authorities whose patterns match the host and port, in file order.
std::vector<HostCaEntry> host_cas_for_host_in_lines(std::span<const std::string> lines, std::string_view host,
                                                    std::uint16_t port);
std::expected<std::vector<HostCaEntry>, std::string> host_cas_for_host(const std::filesystem::path& path,
                                                                       std::string_view host,
                                                                       std::uint16_t port);
// A CA the user gives: a public-key line (the patterns then come from `patterns`) or a whole
// "@cert-authority" line pasted from an OpenSSH known_hosts file (its patterns, unless
// `patterns` is not empty). The refusal is the user's text.
std::expected<HostCaEntry, std::string> host_ca_validate(std::string_view key_text,
                                                         std::string_view patterns);
// Appends the CA's line (normalised patterns, the key without comment) unless the same CA with
// the same patterns is there; false then. Under the file's one write lock.
std::expected<bool, std::string> host_ca_append(const std::filesystem::path& path, const HostCaEntry& entry);
// Removes every line of that CA with those patterns, however they were spaced or cased; the
// file is written again also when nothing went.
std::expected<void, std::string> host_ca_remove_line(const std::filesystem::path& path,
                                                     std::string_view patterns, const PublicKey& key);
// {patterns, algorithm, fingerprint, comment} as the CA list shows an entry.
Json host_ca_row_json(const HostCaEntry& entry);
// The CAs of an OpenSSH known_hosts file (`openssh`) that the program's file (`own`) does not
// hold for the same patterns: {view, key} each, in the OpenSSH file's order. An unreadable
// file holds none.
Json host_ca_openssh_candidates(const std::filesystem::path& openssh, const std::filesystem::path& own);

// The certificate host-key algorithms offered when an authority applies to the host, in the
// order of the plain host-key algorithms.
std::span<const std::string_view> cert_host_key_algorithms();

}  // namespace zarn
