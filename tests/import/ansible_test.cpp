// The Ansible inventory readers: INI sections and tokens, the YAML subset and its group walk,
// host patterns with their caps, variable precedence and the making of candidates.
#include "import/ansible.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "import/inventory_yaml.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

// Name, user, address, port, group and tags of each candidate, in order.
std::string ansible_summary(const std::vector<Candidate>& list) {
  // An entry looks like "web01=deploy@web01:22 g:web #web". An empty user leaves nothing between =
  // and @, and a missing group or key path leaves its part out. The source and key_exists fields
  // are not shown, so the key path test checks them itself.
  std::string out;
  for (const Candidate& c : list) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.username + "@" + c.hostname + ":" + std::to_string(c.port);
    if (c.group) out += " g:" + *c.group;
    for (const std::string& t : c.tags) out += " #" + t;
    if (c.key_path) out += " key:" + *c.key_path;
  }
  return out;
}

// An empty list gives an empty string, which is how the tables below express that no name is
// produced.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// One row of a table test; what is used only as the trace label that identifies the row when a
// comparison fails.
struct Case {
  const char* what;
  std::string text;
  std::string expected;
};

// After g: comes the group that lists the host directly, while the tags name that group first and
// then its ancestors. The groups all and ungrouped give neither. Variables are taken from the host
// line first, then from the nearest group outwards, with all last.
TEST(AnsibleIni, SectionsTokensAndPrecedence) {
  // In the ancestors case w1 is in web, whose parent is prod. The user is webu because web is
  // nearer than prod, and port 2222 also comes from web. The address looks at ansible_host before
  // ansible_ssh_host, and a present but empty ansible_host ends the search with the host's name. A
  // port that is out of range, such as 99999, falls back to 22. In the cycle case a and b are each
  // other's parents, and each is visited once.
  const Case cases[] = {
      {"range under a group", "[web]\nweb[01:03] ansible_user=deploy\n",
       "web01=deploy@web01:22 g:web #web; web02=deploy@web02:22 g:web #web; web03=deploy@web03:22 g:web "
       "#web"},
      {"before any section, all, ungrouped", "a\n[all]\nb\n[ungrouped]\nc\n", "a=@a:22; b=@b:22; c=@c:22"},
      {"ungrouped host also in a group", "a\n[db]\na\n", "a=@a:22 g:db #db"},
      {"group vars and ancestors",
       "[web]\nw1\n[web:vars]\nansible_port=2222\nansible_user=webu\n[prod:vars]\nansible_user=produ\n"
       "ansible_ssh_user=x\n[prod:children]\nweb\n",
       "w1=webu@w1:2222 g:web #web #prod"},
      {"host line wins", "[web]\nw1 ansible_user=own\n[web:vars]\nansible_user=grp\n",
       "w1=own@w1:22 g:web #web"},
      {"all loses to everything",
       "[all:vars]\nansible_user=a\nansible_port=2000\n[web]\nw1\n[web:vars]\nansible_port=3000\n",
       "w1=a@w1:3000 g:web #web"},
      {"quoted value", "h ansible_host=\"10.0.0.1\" ansible_user='a b'\n", "h=a b@10.0.0.1:22"},
      {"quoted name matches nothing", "h \"ansible_user x\"=bob\n", "h=@h:22"},
      {"later token wins", "h ansible_port=1 ansible_port=2\n", "h=@h:2"},
      {"vars line without =, comments", "[g:vars]\nansible_port\n; ansible_port=9\n# x\n[g]\nh\n;h2\n",
       "h=@h:22 g:g #g"},
      {"empty ansible_host gives the name", "h ansible_host= ansible_ssh_host=x\n", "h=@h:22"},
      {"ssh_host second", "h ansible_ssh_host=x ansible_ssh_port=23\n", "h=@x:23"},
      {"bad port", "h ansible_port=99999\n", "h=@h:22"},
      {"user order", "h ansible_remote_user=r ansible_ssh_user=s\n", "h=s@h:22"},
      {"skipped connections",
       "a ansible_connection=docker\nb ansible_connection=local\nc ansible_connection=winrm\n"
       "d ansible_connection=ssh\ne ansible_connection=Local\n",
       "d=@d:22; e=@e:22"},
      {"group from connection", "[win]\nw\n[win:vars]\nansible_connection=winrm\n", ""},
      {"CRLF", "[web]\r\nw1 ansible_port=2200\r\n", "w1=@w1:2200 g:web #web"},
      {"tag normalized", "[Web Servers]\nw\n", "w=@w:22 g:Web Servers #web-servers"},
      {"child cycle ends", "[a]\nh\n[a:children]\nb\n[b:children]\na\n", "h=@h:22 g:a #a #b"},
      {"parents in name order", "[c]\nh\n[z:children]\nc\n[b:children]\nc\n[b:children]\nc\n",
       "h=@h:22 g:c #c #b #z"},
      {"bad range gives no host", "web[x:]\nok\n", "ok=@ok:22"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ansible_summary(parse_ansible_ini(c.text, "/home/anna")), c.expected);
  }
}

TEST(AnsibleIni, KeyPaths) {
  // A real directory with a file in it is needed for the one case where the key has to be found on
  // disk.
  test::TempDir home;
  test::write_file(home.path() / "id", "k");
  const std::string profile = home.path().string();
  // A leading tilde is replaced by the profile directory passed to the parser, and a relative path
  // is left alone. Where both variable names are present, the ssh one wins even though it is
  // written second.
  const Case cases[] = {
      {"tilde slash", "h ansible_ssh_private_key_file=~/.ssh/id_ed25519\n", "/home/anna/.ssh/id_ed25519"},
      {"tilde alone", "h ansible_private_key_file=~\n", "/home/anna"},
      {"first name wins", "h ansible_private_key_file=/b ansible_ssh_private_key_file=/a\n", "/a"},
      {"as written", "h ansible_ssh_private_key_file=keys/x\n", "keys/x"},
      {"empty is none", "h ansible_ssh_private_key_file=\n", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = parse_ansible_ini(c.text, "/home/anna");
    // A fatal check, because the lines below index the first element.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key_path.value_or("none"), c.expected);
    // The paths in the table must not exist on the machine running the test.
    EXPECT_FALSE(list[0].key_exists);
  }
  const auto found = parse_ansible_ini("h ansible_ssh_private_key_file=~/id\n", profile);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].key_exists);
  EXPECT_EQ(found[0].source, "ansible");
}

TEST(AnsibleIni, TagsStopAtSixteen) {
  std::string text = "[g0]\nh\n";
  // The host is listed in 30 groups, g0 to g29. The sixteenth tag is g15, so the tags follow the
  // order of the sections; sorted as text, the sixteenth would be g22.
  for (int i = 1; i < 30; ++i) text += "[g" + std::to_string(i) + "]\nh\n";
  const auto list = parse_ansible_ini(text, "");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tags.size(), 16u);
  EXPECT_EQ(list[0].tags.back(), "g15");
}

TEST(AnsibleIni, HostCaps) {
  std::string text;
  // Twelve patterns of 1,000 names each offer 12,000 hosts, so the inventory cap takes effect
  // although no single pattern exceeds its own.
  for (int i = 0; i < 12; ++i) text += "h" + std::to_string(i) + "-[1:1000]\n";
  EXPECT_EQ(parse_ansible_ini(text, "").size(), kMaxInventoryHosts);
  // Here the cap on one pattern applies: of 5,000 names the first 1,000 are kept and the rest
  // dropped without an error.
  const auto range = parse_ansible_ini("[n]\nnode[1:5000]\n", "");
  ASSERT_EQ(range.size(), 1000u);
  EXPECT_EQ(range.back().name, "node1000");
}

// There are two outcomes when a pattern cannot be expanded. Brackets that do not form a range, as
// in h[3], leave the text as one plain name, whereas a range with bad or backward ends gives no
// names. A bad or zero step does neither and counts as 1.
TEST(HostPattern, Expansion) {
  // The start sets the padding: 01 gives two digits, so 01 to 10 by 3 is 01, 04, 07, 10. In the
  // 64-bit case the start is one below the largest value, so adding the step 7 would wrap around;
  // the walk has to stop after the first name. Letters run by code point, where ё (U+0451) comes
  // after я (U+044F), so ё to я is backwards, and я to ё passes through U+0450.
  const Case cases[] = {
      {"zero padded", "web[01:03]", "web01,web02,web03"},
      {"step", "n[1:10:4]", "n1,n5,n9"},
      {"step reaching the end", "web[01:10:3]", "web01,web04,web07,web10"},
      {"letters", "r[a:c]", "ra,rb,rc"},
      {"letters with suffix", "db[a:c].lan", "dba.lan,dbb.lan,dbc.lan"},
      {"two ranges", "x[1:2]-[a:b]", "x1-a,x1-b,x2-a,x2-b"},
      {"backwards", "h[5:1]", ""},
      {"no colon", "h[3]", "h[3]"},
      {"brackets reversed", "h]1:2[", "h]1:2["},
      {"open end", "web[x:]", ""},
      {"zero step", "n[1:3:0]", "n1,n2,n3"},
      {"bad step", "n[1:3:x]", "n1,n2,n3"},
      {"plus signs", "n[+1:+2]", "n1,n2"},
      {"pad of twenty", "n[00000000000000000001:2]", "n00000000000000000001,n00000000000000000002"},
      {"pad past twenty digits", "n[000000000000000000001:2]", ""},
      {"top of 64 bits", "n[18446744073709551614:18446744073709551615:7]", "n18446744073709551614"},
      {"letters by code point", "u[ё:я]", ""},
      {"letters past ASCII", "u[я:ё]", "uя,uѐ,uё"},
      {"plain", "web1", "web1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined(expand_host_pattern(c.text)), c.expected);
  }
}

TEST(HostPattern, CapsHoldWhateverTheRanges) {
  const auto many = expand_host_pattern("node[1:5000]");
  ASSERT_EQ(many.size(), 1000u);
  EXPECT_EQ(many.front(), "node1");
  EXPECT_EQ(many.back(), "node1000");

  // The steady clock is not moved by changes to the system time, so the measured span can be
  // relied on.
  const auto start = std::chrono::steady_clock::now();
  // In the last two patterns the final range is backwards, so no name is ever completed. A limit
  // that counted finished names alone would not stop the search through the earlier ranges; the
  // work itself has to be bounded.
  const char* hostile[] = {
      "x[1:1000][1:1000][1:1000]",
      "x[a:\U0010FFFF][a:\U0010FFFF]",
      "x[1:1000][1:1000][5:1]",  // dead ends only
      "x[a:\U0010FFFF][b:a]",
  };
  for (const char* p : hostile) {
    SCOPED_TRACE(p);
    // Just an upper bound, because the patterns that end in a backward range give no names.
    EXPECT_LE(expand_host_pattern(p).size(), kMaxPatternNames);
  }
  // The last range varies fastest. The first 1,000 names therefore keep 1 in the first two places,
  // and the thousandth is x, 1, 1 and 1000 joined together.
  EXPECT_EQ(expand_host_pattern("x[1:1000][1:1000][1:1000]")[999], "x111000");
  // Building the product (10^9 names) takes far longer; sanitized builds on two cores take seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A 65,535-digit start is no range to pad to; a pattern that long is one name.
  const std::string wide = "n[" + std::string(65534, '0') + "1:2]";
  EXPECT_EQ(expand_host_pattern(wide), std::vector<std::string>{wide});
  // With 201 digits the pattern is still read as a range, but its start is too long, so the result
  // is empty and not the pattern itself.
  EXPECT_TRUE(expand_host_pattern("n[" + std::string(200, '0') + "1:2]").empty());
}

// The value at `path` (the last pair of each key), as "<null>", a text or "{n}" for a mapping of n pairs.
std::string at(const YamlValue& root, const std::vector<std::string>& path) {
  // Walks by pointer, so the tree is not copied. An empty path gives the root itself, which is how
  // the tables count the top-level pairs.
  const YamlValue* v = &root;
  for (const std::string& key : path) {
    // The search runs on after a match, so the last of several equal keys is used. A scalar or
    // null has no pairs, and a path that goes through one ends as missing.
    const YamlValue* next = nullptr;
    for (const YamlPair& p : v->pairs)
      if (p.key == key) next = &p.value;
    if (!next) return "missing";
    v = next;
  }
  switch (v->kind) {
    case YamlValue::Kind::null:
      return "<null>";
    case YamlValue::Kind::scalar:
      return v->text;
    case YamlValue::Kind::mapping:
      return "{" + std::to_string(v->pairs.size()) + "}";
  }
  return "";
}

// Runs the line splitting and the mapping reader together, so the tests can look at the tree
// before the group walk turns it into hosts.
YamlValue read_yaml(std::string_view text) {
  YamlLines lines = yaml_lines(text);
  return yaml_mapping(lines, 0);
}

TEST(YamlReader, Subset) {
  struct YamlCase {
    const char* what;
    const char* text;
    std::vector<std::string> path;
    std::string expected;
  };
  // A hash starts a comment only after white space and outside quotes, so 22#x stays whole. A
  // colon needs a space or the end of the line after it to make a pair; a line without one is
  // skipped and the reading goes on. In the last case the deeper line cannot belong to a, which
  // already has a value, so b is read as a pair of the same mapping.
  const YamlCase cases[] = {
      {"comment leaves an empty key", "web1: # primary\nport: 22#x\n", {"web1"}, "<null>"},
      {"hash after text stays", "web1: # primary\nport: 22#x\n", {"port"}, "22#x"},
      {"comment after value", "p: 22 # ssh\n", {"p"}, "22"},
      {"hash in quotes", "p: 'a # b'\n", {"p"}, "a # b"},
      {"document marker", "---\na: 1\n...\n", {"a"}, "1"},
      {"dots are no pair", "---\na: 1\n...\n", {}, "{1}"},
      {"flow mapping", "vars: {a: 1, b: x}\n", {"vars", "b"}, "x"},
      {"flow without colon", "vars: {a: 1, b}\n", {"vars"}, "{1}"},
      {"empty flow", "vars: {}\n", {"vars"}, "{0}"},
      {"null", "name: null\n", {"name"}, "<null>"},
      {"tilde", "name: ~\n", {"name"}, "<null>"},
      {"quoted null", "name: 'null'\n", {"name"}, "null"},
      {"no space after colon", "ansible_port:2222\n", {}, "{0}"},
      {"sequence item skipped", "hosts:\n  - web1\n", {"hosts"}, "{0}"},
      {"quoted key", "'a b': 1\n", {"a b"}, "1"},
      {"repeated keys stay", "a: 1\na: 2\n", {}, "{2}"},
      {"CRLF", "a:\r\n  b: 1\r\n", {"a", "b"}, "1"},
      {"tab indent", "a:\n\tb: 1\n", {"a", "b"}, "1"},
      {"value then deeper line", "a: 1\n  b: 2\n", {"b"}, "2"},
  };
  for (const YamlCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(at(read_yaml(c.text), c.path), c.expected);
  }
  EXPECT_EQ(yaml_scalar("'null'").kind, YamlValue::Kind::scalar);
  // A null pointer stands for a group or host without variables and gives an empty map.
  EXPECT_TRUE(scalar_vars(nullptr).empty());
  // Only scalars become variables: b and c are null and d is a mapping, so they drop out. Of the
  // two values of a the later one, 3, is kept.
  const YamlValue vars = read_yaml("a: 1\nb:\nc: null\nd: {x: 1}\na: 3\n");
  EXPECT_EQ(scalar_vars(&vars), (InventoryVars{{"a", "3"}}));
}

TEST(YamlReader, EightLineWalk) {
  const char* text =
      "all:\n"
      "  hosts:\n"
      "    web1:\n"
      "      ansible_host: 10.0.0.5\n"
      "  children:\n"
      "    db:\n"
      "      hosts:\n"
      "        db[1:3]:\n";
  Inventory inv;
  const YamlValue root = read_yaml(text);
  // Each top-level pair is walked as a group of its own, starting at depth 0.
  for (const YamlPair& p : root.pairs) walk_inventory_group(inv, p.key, p.value, 0);
  // Hosts are listed in the order they are met, and a range in a host key is expanded on the spot,
  // so db[1:3] adds three.
  EXPECT_EQ(joined(inv.host_order), "web1,db1,db2,db3");
  EXPECT_EQ(inv.hosts.at("web1").vars, (InventoryVars{{"ansible_host", "10.0.0.5"}}));
  // The group all is not recorded on its hosts, yet it is still kept as the parent of db, as the
  // last check shows.
  EXPECT_TRUE(inv.hosts.at("web1").groups.empty());
  EXPECT_EQ(joined(inv.hosts.at("db2").groups), "db");
  EXPECT_TRUE(inv.hosts.at("db2").vars.empty());
  EXPECT_EQ(inv.children.at("all"), std::vector<std::string>{"db"});
}

TEST(AnsibleYaml, Inventories) {
  // In the precedence case the user is set by all, prod and web, and web wins as the nearest. The
  // port is set by all and prod but not by web, so prod's 2 applies. The address own stands on the
  // host itself and beats the one from all. A repeated hosts key is read once, from its first
  // pair, unlike repeated variables, where the last counts.
  const Case cases[] = {
      {"host of all", "all:\n  hosts:\n    web1:\n      ansible_host: 10.0.0.5\n", "web1=@10.0.0.5:22"},
      {"host of a child group",
       "all:\n  children:\n    web:\n      hosts:\n        web1:\n          ansible_host: 10.0.0.5\n",
       "web1=@10.0.0.5:22 g:web #web"},
      {"sequence item", "all:\n  hosts:\n    - web1\n", ""},
      {"flow host vars", "all:\n  hosts:\n    web1: { ansible_port: 2200 }\n", "web1=@web1:2200"},
      {"comment off the value", "all:\n  hosts:\n    h:\n      ansible_port: 2201 # ssh\n", "h=@h:2201"},
      {"hash inside quotes", "all:\n  hosts:\n    h:\n      ansible_user: \"a#b\" # c\n", "h=a#b@h:22"},
      {"no space after colon", "all:\n  hosts:\n    h:\n      ansible_port:2222\n", "h=@h:22"},
      {"only all", "all:\n", ""},
      {"precedence",
       "all:\n  vars:\n    ansible_user: a\n    ansible_port: 1\n    ansible_ssh_host: s\n"
       "  children:\n    prod:\n      vars:\n        ansible_port: 2\n        ansible_user: p\n"
       "      children:\n        web:\n          vars:\n            ansible_user: w\n"
       "          hosts:\n            h:\n              ansible_ssh_host: own\n",
       "h=w@own:2 g:web #web #prod"},
      {"first hosts pair only", "all:\n  hosts:\n    a:\n  hosts:\n    b:\n", "a=@a:22"},
      {"keys are exact", "all:\n  Hosts:\n    a:\n", ""},
      {"docker skipped", "all:\n  hosts:\n    c:\n      ansible_connection: docker\n", ""},
      {"empty host name", "all:\n  hosts:\n    '':\n    \"\": {ansible_port: 1}\n    h:\n", "h=@h:22"},
      {"empty ansible_host", "all:\n  hosts:\n    h:\n      ansible_host: ''\n      ansible_ssh_host: x\n",
       "h=@h:22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ansible_summary(parse_ansible_yaml(c.text, "/home/anna")), c.expected);
  }
}

TEST(AnsibleYaml, GroupsBelowSixteenLevelsAreNotWalked) {
  // Builds a chain in which each group is the only child of the one before, with one host in the
  // innermost. For one level it gives all, children, g0, hosts, h, each two spaces deeper than the
  // last.
  auto nested = [](int levels) {
    std::string text = "all:\n", pad = "  ";
    for (int i = 0; i < levels; ++i) {
      text += pad + "children:\n" + pad + "  g" + std::to_string(i) + ":\n";
      // A level adds two lines of nesting, children and the group name, hence four spaces.
      pad += "    ";
    }
    return text + pad + "hosts:\n" + pad + "  h:\n";
  };
  // The limit cuts exactly between 16 and 17 groups below all; past it the host is left out and
  // the parse does not fail.
  EXPECT_EQ(parse_ansible_yaml(nested(16), "").size(), 1u);
  EXPECT_TRUE(parse_ansible_yaml(nested(17), "").empty());
}

TEST(AnsibleYaml, DeepInputStaysBoundedAndFast) {
  // Blocks past the depth limit read as Null, and the lines after them are read again.
  std::string deep;
  // Line i is indented by i spaces, so each k opens a block inside the previous one. The count of
  // 80 has to stay above kMaxYamlDepth for the limit to be reached.
  for (std::size_t i = 0; i < 80; ++i) deep += std::string(i, ' ') + "k:\n";
  deep += "after: 1\n";
  const YamlValue root = read_yaml(deep);
  // The path is exactly as long as the limit, so it ends at the deepest mapping that is still
  // kept; one step further is null.
  std::vector<std::string> path(kMaxYamlDepth, "k");
  EXPECT_EQ(at(root, path), "{1}");
  path.push_back("k");
  EXPECT_EQ(at(root, path), "<null>");
  // The line after the deep part returns to the left margin and must still be read as a pair of
  // the root.
  EXPECT_EQ(at(root, {"after"}), "1");

  // 100,000 nested flow mappings on one line, and 100,000 lines of blocks too deep to keep.
  std::string flow = "all: ";
  for (int i = 0; i < 100'000; ++i) flow += "{a: ";
  flow += "1" + std::string(100'000, '}') + "\n";
  std::string teeth;
  // The indent returns to zero every 100 lines. That makes 100,000 / 100 = 1,000 pairs at the
  // root, and since repeated keys are kept, the reader must report 1,000.
  for (int i = 0; i < 100'000; ++i) teeth += std::string(i % 100, ' ') + "k:\n";
  const auto start = std::chrono::steady_clock::now();
  // Nothing below all is a hosts section, so the result is empty; the point is that the nesting
  // ends neither in a crash nor in a long run.
  EXPECT_TRUE(parse_ansible_yaml(flow, "").empty());
  EXPECT_EQ(read_yaml(teeth).pairs.size(), 1000u);
  // Quadratic reading takes minutes here; sanitized builds on two cores take a few seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(AnsibleYaml, Recognised) {
  // A file is recognised by a line that starts at the margin with all: in lower case and has no
  // value after it. The line need not be the first, and trailing spaces, CRLF or a missing final
  // newline do not matter.
  const std::pair<const char*, bool> cases[] = {
      {"all:\n", true},   {"# x\nall:  \r\n", true}, {" all:\n", false},   {"all: x\n", false},
      {"[all]\n", false}, {"ALL:\n", false},         {"x: 1\nall:", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(looks_like_ansible_yaml(text), expected);
  }
}

}  // namespace
}  // namespace zarn
