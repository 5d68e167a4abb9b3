// The risks of a command text before it reaches a server: the text is read as a POSIX shell
// reads it, and the commands that would run are matched against the ones that destroy data,
// cut the user off or stop the machine; network-device command lines and SQL are matched too.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/channel.hpp"

namespace zarn {

// One byte each; the page shows its own label per JSON name.
enum class RiskKind : std::uint8_t {
  deletes_files = 0,
  wipes_disk = 1,
  permissions = 2,
  remote_script = 3,
  power_off = 4,
  firewall = 5,
  kills_ssh = 6,
  database = 7,
  force_push = 8,
  fork_bomb = 9,
};

// "deletes_files", "wipes_disk", … as the page knows them.
std::string_view risk_kind_name(RiskKind kind);

// Each kind found once, in code order. A command counts only where the shell would run it: in
// command position after separators, assignments and wrappers such as `sudo`, `env` or
// `xargs`, inside `$(…)`, `sh -c '…'` or `find -exec`; a line shown behind a shell prompt counts
// from after the prompt as well. Pure, never fails, bounded in time by the text's length; any
// thread, many calls at once.
std::vector<RiskKind> scan_command_dangers(std::string_view command);

// The kinds' JSON names as an array, in list order.
Json risk_kinds(std::span<const RiskKind> kinds);

}  // namespace zarn
