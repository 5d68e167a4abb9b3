// The remote user's shell history for command suggestions: the probe that prints the tail of
// the bash, zsh and fish history files, their parsers, and the one rule of which command
// lines may be kept at all (nothing that could carry a secret).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// One distinct command, most recent first in a reply.
struct HistoryEntry {
  std::string cmd;  // trimmed
  std::uint32_t count = 0;
  std::optional<std::int64_t> ts;  // its latest occurrence that carried a time stamp
  bool operator==(const HistoryEntry&) const = default;
};

enum class HistoryShell { bash, zsh, fish };

// What the probe printed for one history file.
struct HistorySection {
  HistoryShell kind = HistoryShell::bash;
  bool truncated = false;               // the file is longer than what was read: its first line is a fragment
  bool login = false;                   // the user's login shell is this kind
  std::vector<std::string_view> lines;  // raw bytes, into the probe's output
};

// A command as its file holds it, oldest first.
struct RawHistoryEntry {
  std::string cmd;
  std::optional<std::int64_t> ts;
  bool operator==(const RawHistoryEntry&) const = default;
};

// The tail of each history file that is read.
inline constexpr std::size_t kHistoryReadWindow = 262144;
// Distinct commands in a reply at most.
inline constexpr std::size_t kHistoryLimit = 3000;

// One line of POSIX shell without single quotes: for bash, zsh and fish in that order, a
// header "\036ZARN <kind> <size> <login shell>" and the file's last kHistoryReadWindow bytes.
std::string_view history_probe_script();

// The sections of the probe's output, the login shell's last, the others in probe order.
// Lines before the first header and sections of unknown kinds are dropped.
std::vector<HistorySection> history_sections(std::string_view output);
// Orders sections so the login shell's comes last; the others keep their order.
void history_sections_sort(std::vector<HistorySection>& sections);

// The commands of one section in file order; a truncated section's first line is left out.
std::vector<RawHistoryEntry> history_section_entries(const HistorySection& section);

// Whether a trimmed command line may be kept: 2 to 400 characters, no control characters,
// nothing the secret masker finds (with this device's saved passwords) and no match of the
// history's own secret patterns. Pure; any thread.
bool history_command_acceptable(std::string_view command, std::span<const std::string_view> saved_secrets);

// All raw entries walked newest first (the last section first): repeats counted with their
// latest time stamp, unacceptable commands dropped, at most kHistoryLimit results.
std::vector<HistoryEntry> history_merge(std::span<const HistorySection> sections,
                                        std::span<const std::string_view> saved_secrets);

// The probe's output to the reply's entries: sections, entries, merge.
std::vector<HistoryEntry> shell_history_parse(std::string_view output,
                                              std::span<const std::string_view> saved_secrets);

}  // namespace zarn
