// Ansible inventories, in their INI and their YAML form, as import candidates. Both readers fill
// one `Inventory`; a host's variables come from the group "all", its ancestor groups, its own
// groups and the host itself, each overriding the one before. Nothing here fails: what cannot
// be read is passed over.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// Variable name to text value, ordered by name, one value per name.
using InventoryVars = std::map<std::string, std::string>;

// A file gives at most this many hosts; names beyond it are dropped without a word.
inline constexpr std::size_t kMaxInventoryHosts = 10'000;
// The expansion work one file may ask for, in names built (see expand_host_pattern): enough
// for every host to be listed in many groups, and what keeps a file of range lines fast.
inline constexpr std::size_t kMaxInventoryExpansion = 1'000'000;

struct InventoryHost {
  std::vector<std::string> groups;  // own groups in order, never "all" or "ungrouped"
  std::unordered_set<std::string> group_set;
  InventoryVars vars;
};

struct Inventory {
  std::vector<std::string> host_order;  // by first appearance
  std::unordered_map<std::string, InventoryHost> hosts;
  std::map<std::string, InventoryVars> group_vars;
  std::map<std::string, std::vector<std::string>> children;  // a child listed twice stays twice
  std::size_t expansion_left = kMaxInventoryExpansion;
};

// Whether the variable is one that a candidate is made from. Only those are kept: the others
// are never read, and copying them would let one line's thousands of variables reach a
// thousand hosts.
bool is_connection_var(std::string_view name);

// Expands `pattern` and adds each name: new names go to the end of the host order, `vars`
// override the host's earlier values, and `group` joins its groups unless it is "all",
// "ungrouped" or already there.
void inventory_add_host(Inventory& inv, std::string_view pattern, std::string_view group,
                        const InventoryVars& vars);

// `vars` merged into the group's variables, a name already there taking the new value.
void inventory_merge_group_vars(Inventory& inv, const std::string& group, const InventoryVars& vars);

// One candidate per usable host, in host order. `profile` expands "~" in key paths.
std::vector<Candidate> inventory_candidates(const Inventory& inv, std::string_view profile);

// Whether a line of the text, trailing white space removed, is exactly "all:".
bool looks_like_ansible_yaml(std::string_view text);

std::vector<Candidate> parse_ansible_ini(std::string_view text, std::string_view profile);
std::vector<Candidate> parse_ansible_yaml(std::string_view text, std::string_view profile);

}  // namespace zarn
