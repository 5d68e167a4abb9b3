// The risks of a command text before it reaches a server: a fixed table of patterns for shell
// and network-device commands that destroy data, cut the user off or stop the machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/channel.hpp"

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

struct DangerPattern {
  std::string_view pattern;
  RiskKind kind;
};

// In the order they are tried. `^` stands for the start of the whole text; every pattern is
// searched for anywhere in the text, across line breaks.
extern const std::array<DangerPattern, 16> dangerous_command_table;

// Each kind found once, in the order of the first entry of that kind that matched; an entry of
// a kind already found is not searched. Pure, never fails; any thread, many calls at once (the
// table is compiled on first use and then only read).
std::vector<RiskKind> scan_command_dangers(std::string_view command);

// The kinds' JSON names as an array, in list order.
Json risk_kinds(std::span<const RiskKind> kinds);

}  // namespace zarn
