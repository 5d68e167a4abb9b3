/*
 * Reads INI and YAML inventories into an Inventory and then turns that into import candidates. The
 * readers record hosts, group variables and child groups as they meet them, and nothing is
 * resolved until the whole text has been read, so a group's variables count for its hosts even
 * when they come later in the file. inventory_candidates then climbs from each host's own groups
 * to their ancestors, layers the variables and builds a candidate from the result. The Inventory
 * also carries the remaining budget for expanding host patterns, which the lines of one file
 * share.
 */
#include "import/ansible.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "import/import_text.hpp"
#include "import/inventory_yaml.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Acts as a filter: inventory_add_host and inventory_merge_group_vars drop other variables, so a
// name that inventory_candidates is to look up must be listed here too.
constexpr std::array<std::string_view, 10> kConnectionVars = {"ansible_connection",
                                                              "ansible_host",
                                                              "ansible_ssh_host",
                                                              "ansible_port",
                                                              "ansible_ssh_port",
                                                              "ansible_user",
                                                              "ansible_ssh_user",
                                                              "ansible_remote_user",
                                                              "ansible_ssh_private_key_file",
                                                              "ansible_private_key_file"};

// An ancestor search stops adding groups once a host's list holds this many.
constexpr std::size_t kMaxGroupList = 64;
// Counted per candidate after normalising. Groups are listed nearest first, so distant ancestors
// are the ones cut.
constexpr std::size_t kMaxTags = 16;

// The lines of a text, a carriage return before each line feed removed.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  // A final line feed gives no extra empty line, since the next start then equals the size:
  // "a\r\n\nb\n" yields "a", an empty line and "b".
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    at = end + 1;
  }
}

// The pointer leads into `vars` and holds while that entry stays in the map.
const std::string* find_var(const InventoryVars& vars, std::string_view name) {
  auto it = vars.find(std::string(name));
  return it == vars.end() ? nullptr : &it->second;
}

// The value of the first of `names` that is set.
const std::string* first_var(const InventoryVars& vars, std::initializer_list<std::string_view> names) {
  // A name present with an empty value counts as set and ends the search, so callers that cannot
  // use an empty text test for it themselves.
  for (std::string_view n : names)
    if (const std::string* v = find_var(vars, n)) return v;
  return nullptr;
}

std::string expand_key_path(const std::string& path, std::string_view profile) {
  if (path == "~") return std::string(profile);
  // substr(2) drops the separator as well, because joining a path that begins with one could
  // replace the profile instead of extending it. With the profile "/home/dev", "~/.ssh/id" becomes
  // "/home/dev/.ssh/id"; "~other/key" is returned as it is.
  if (path.starts_with("~/") || path.starts_with("~\\")) return (fs::path(profile) / path.substr(2)).string();
  return path;
}

// One host line of an INI hosts section: the pattern, then name=value tokens cut at white
// space outside quotes (the quotes stay in the token).
void read_ini_host(Inventory& inv, std::string_view line, const std::string& group) {
  std::size_t cut = line.size();
  // Stepping by whole characters keeps a byte inside a multi-byte character from being tested as
  // white space on its own.
  for (std::size_t i = 0, len = 0; i < line.size(); i += len) {
    len = utf8_char_length(line, i);
    if (white_space_at(line, i, len)) {
      cut = i;
      break;
    }
  }
  InventoryVars vars;
  auto token_done = [&vars](std::string_view token) {
    const std::size_t eq = token.find('=');
    // The first equals sign splits the token, so the value may contain more of them. A token
    // without one is dropped, and a repeated name takes its last value.
    if (eq != std::string_view::npos) vars[trim(token.substr(0, eq))] = unquote(token.substr(eq + 1));
  };
  const std::string_view rest = line.substr(cut);
  char quote = 0;
  std::size_t start = 0;
  bool in_token = false;
  for (std::size_t i = 0, len = 0; i < rest.size(); i += len) {
    len = utf8_char_length(rest, i);
    const char c = rest[i];
    if (quote) {
      // Inside quotes only the same quote character ends the run. In ansible_user="it's me"
      // ansible_port=2222 the apostrophe and the first space are both inside, so the text gives
      // two tokens.
      if (c == quote) quote = 0;
      continue;
    }
    if (white_space_at(rest, i, len)) {
      if (in_token) token_done(rest.substr(start, i - start));
      in_token = false;
      continue;
    }
    if (!in_token) start = i, in_token = true;
    if (c == '"' || c == '\'') quote = c;
  }
  // The line arrives trimmed, so its last token has no white space after it and is closed here. A
  // quote left open also runs to this point.
  if (in_token) token_done(rest.substr(start));
  inventory_add_host(inv, line.substr(0, cut), group, vars);
}

}  // namespace

bool is_connection_var(std::string_view name) {
  return std::ranges::find(kConnectionVars, name) != kConnectionVars.end();
}

void inventory_add_host(Inventory& inv, std::string_view pattern, std::string_view group,
                        const InventoryVars& vars) {
  if (inv.expansion_left == 0) return;
  // Filtered once, before the expansion, so the names of a range share one small map instead of
  // each repeating the test.
  InventoryVars kept;
  for (const auto& [name, value] : vars)
    if (is_connection_var(name)) kept.emplace(name, value);
  const bool grouped = group != "all" && group != "ungrouped";
  for (std::string& name : expand_host_pattern(pattern, &inv.expansion_left)) {
    // A YAML key may be empty; such a host has no address to connect to.
    if (name.empty()) continue;
    auto it = inv.hosts.find(name);
    if (it == inv.hosts.end()) {
      // Skips the name but goes on with the loop: a later name may be a host already known, which
      // still takes the variables and the group after the cap is reached.
      if (inv.hosts.size() >= kMaxInventoryHosts) continue;
      // Copied before the next line moves `name` away. The order and the map are filled together,
      // so inventory_candidates can use at() on any name in the order.
      inv.host_order.push_back(name);
      it = inv.hosts.emplace(std::move(name), InventoryHost{}).first;
    }
    InventoryHost& host = it->second;
    for (const auto& [k, v] : kept) host.vars.insert_or_assign(k, v);
    if (grouped && host.group_set.emplace(group).second) host.groups.emplace_back(group);
  }
}

void inventory_merge_group_vars(Inventory& inv, const std::string& group, const InventoryVars& vars) {
  for (const auto& [name, value] : vars)
    if (is_connection_var(name)) inv.group_vars[group].insert_or_assign(name, value);
}

std::vector<Candidate> inventory_candidates(const Inventory& inv, std::string_view profile) {
  // Each group's parents in byte order of their names, each once; "all" is no ancestor.
  std::unordered_map<std::string_view, std::vector<const std::string*>> parents;
  for (const auto& [parent, kids] : inv.children) {
    if (parent == "all") continue;
    for (const std::string& kid : kids) {
      auto& list = parents[kid];
      // One parent's children are handled in a row, so looking at the last entry is enough to drop
      // a child listed twice. A map key has one fixed address, so comparing pointers compares
      // parents.
      if (list.empty() || list.back() != &parent) list.push_back(&parent);
    }
  }
  const InventoryVars* all_vars = nullptr;
  if (auto it = inv.group_vars.find("all"); it != inv.group_vars.end()) all_vars = &it->second;

  std::vector<Candidate> out;
  for (const std::string& name : inv.host_order) {
    const InventoryHost& host = inv.hosts.at(name);
    std::vector<const std::string*> groups;
    std::unordered_set<std::string_view> listed;
    for (const std::string& g : host.groups) {
      groups.push_back(&g);
      listed.insert(g);
    }
    // Groups already listed are not added again, so a cycle in the children ends here; the
    // list stops at its cap even inside one group's parents, so a group with thousands of
    // parents costs each host no more than the cap.
    for (std::size_t i = 0; i < groups.size() && groups.size() < kMaxGroupList; ++i) {
      // The list grows while `i` walks it, which makes the search breadth first: a host in web,
      // with web under prod and prod under eu, gets web, prod, eu.
      auto it = parents.find(*groups[i]);
      if (it == parents.end()) continue;
      for (const std::string* p : it->second) {
        if (groups.size() >= kMaxGroupList) break;
        if (listed.insert(*p).second) groups.push_back(p);
      }
    }

    InventoryVars vars = all_vars ? *all_vars : InventoryVars{};
    // Applied back to front, so nearer groups overwrite farther ones, and of a host's own groups
    // the first listed wins. For a host in web and then db, with port 2201 set by web and 2202 by
    // db, db is applied first and web's 2201 stays.
    for (auto g = groups.rbegin(); g != groups.rend(); ++g)
      if (auto it = inv.group_vars.find(**g); it != inv.group_vars.end())
        for (const auto& [k, v] : it->second) vars.insert_or_assign(k, v);
    for (const auto& [k, v] : host.vars) vars.insert_or_assign(k, v);

    // Tested after the layers are merged, so a host's own "ssh" can override a group's "local".
    // The three types here do not connect over SSH, and such hosts give no candidate.
    if (const std::string* conn = find_var(vars, "ansible_connection");
        conn && (*conn == "docker" || *conn == "local" || *conn == "winrm"))
      continue;

    Candidate c;
    c.source = "ansible";
    c.name = name;
    const std::string* address = first_var(vars, {"ansible_host", "ansible_ssh_host"});
    c.hostname = address && !address->empty() ? *address : name;
    if (const std::string* port = first_var(vars, {"ansible_port", "ansible_ssh_port"}))
      c.port = parse_port(*port, 22);
    if (const std::string* user =
            first_var(vars, {"ansible_user", "ansible_ssh_user", "ansible_remote_user"}))
      c.username = *user;
    if (const std::string* key =
            first_var(vars, {"ansible_ssh_private_key_file", "ansible_private_key_file"});
        key && !key->empty()) {
      c.key_path = expand_key_path(*key, profile);
      std::error_code ec;
      // This overload reports through `ec` instead of throwing, so a path that cannot be examined
      // counts as a missing key.
      c.key_exists = fs::exists(*c.key_path, ec);
    }
    // The first of the host's own groups; ancestors reach the candidate as tags alone.
    if (!host.groups.empty()) c.group = host.groups.front();
    for (const std::string* g : groups) {
      if (c.tags.size() == kMaxTags) break;
      if (auto tag = normalize_tag(*g); tag && !tag->empty()) c.tags.push_back(std::move(*tag));
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool looks_like_ansible_yaml(std::string_view text) {
  bool found = false;
  for_each_line(text, [&found](std::string_view line) {
    // for_each_line cannot be stopped early, so `found` skips the test once a line has matched.
    // The key must start in the first column: "all:" followed by blanks matches, an indented
    // "all:" or "all: x" does not.
    if (!found && line.starts_with("all:") && trim_end(line.substr(4)).empty()) found = true;
  });
  return found;
}

std::vector<Candidate> parse_ansible_ini(std::string_view text, std::string_view profile) {
  enum class Section { hosts, vars, children };
  Inventory inv;
  Section section = Section::hosts;
  // Hosts above the first header fall under this name, which inventory_add_host does not record,
  // so they end up without a group.
  std::string group = "ungrouped";
  for_each_line(text, [&](std::string_view raw) {
    const std::string line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // For "[web:vars]" this is "web:vars", 8 characters, and cutting 5 leaves "web";
      // "web:children" has 12, and cutting 9 leaves "web". The name is copied into `group` because
      // `line`, which this view points into, ends with the call.
      const std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
      if (inner.size() > 4 && inner.ends_with(":vars")) {
        section = Section::vars;
        group = inner.substr(0, inner.size() - 5);
      } else if (inner.size() >= 9 && inner.ends_with(":children")) {
        section = Section::children;
        group = inner.substr(0, inner.size() - 9);
      } else {
        section = Section::hosts;
        group = inner;
      }
      return;
    }
    switch (section) {
      case Section::hosts:
        read_ini_host(inv, line, group);
        break;
      case Section::vars:
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
          inventory_merge_group_vars(inv, group, {{trim(line.substr(0, eq)), unquote(line.substr(eq + 1))}});
        break;
      case Section::children:
        // Only the link is recorded, so the child group may have its own section earlier, later or
        // not at all.
        inv.children[group].push_back(line);
        break;
    }
  });
  return inventory_candidates(inv, profile);
}

std::vector<Candidate> parse_ansible_yaml(std::string_view text, std::string_view profile) {
  Inventory inv;
  YamlLines lines = yaml_lines(text);
  const YamlValue root = yaml_mapping(lines, 0);
  // Every top-level key is walked as a group in its own right, so groups standing beside "all" are
  // read too.
  for (const YamlPair& p : root.pairs) walk_inventory_group(inv, p.key, p.value, 0);
  return inventory_candidates(inv, profile);
}

}  // namespace zarn
