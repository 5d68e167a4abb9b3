// The import candidate's JSON both ways, the default user and the duplicate marking.
#include "import/candidate.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using nlohmann::json;

// Builds a candidate whose name equals its host; tests overwrite the name where the two must
// differ. The name has to be copied from host before host is moved from, otherwise it could end up
// empty.
Candidate make(std::string source, std::string host, std::uint16_t port, std::string user) {
  Candidate c;
  c.source = std::move(source);
  c.name = host;
  c.hostname = std::move(host);
  c.port = port;
  c.username = std::move(user);
  return c;
}

TEST(CandidateJson, KeyOrderNullsAndOmissions) {
  // The dumped text is compared whole, so the order of keys counts as well as their values. An
  // unset key_path or jump is written as null, while unset os, online, dns_name, tags, group and
  // the other extras are left out.
  Candidate bare = make("ssh_config", "web", 22, "root");
  EXPECT_EQ(candidate_to_json(bare).dump(),
            R"({"source":"ssh_config","name":"web","hostname":"web","port":22,"username":"root",)"
            R"("key_path":null,"key_exists":false,"jump":null,"duplicate":false,"tailscale_ssh":false})");

  Candidate full = make("tailscale", "pi", 2222, "ops");
  full.key_path = "/k";
  full.key_exists = true;
  full.jump = "gw";
  full.duplicate = true;
  full.os = "linux";
  // An online of false is set, so it is written; only an unset one is omitted.
  full.online = false;
  full.tailscale_ssh = true;
  full.dns_name = "pi.tail.ts.net";
  full.tags = {"a", "b"};
  full.group = "G";
  full.kind = "telnet";
  full.proxy_command = "nc %h %p";
  full.cert_path = "/c";
  full.jump_host_id = "h-gw";
  EXPECT_EQ(
      candidate_to_json(full).dump(),
      R"({"source":"tailscale","name":"pi","hostname":"pi","port":2222,"username":"ops",)"
      R"("key_path":"/k","key_exists":true,"jump":"gw","duplicate":true,"os":"linux","online":false,)"
      R"("tailscale_ssh":true,"dns_name":"pi.tail.ts.net","tags":["a","b"],"group":"G","kind":"telnet",)"
      R"("proxy_command":"nc %h %p","cert_path":"/c","jump_host_id":"h-gw"})");
  EXPECT_EQ(candidates_to_json({}).dump(), "[]");

  // What the page sends back reads as what was written.
  for (const Candidate& c : {bare, full}) {
    // The candidate goes through text and back. nlohmann::json keeps object keys sorted, so the
    // reader gets them in another order than they were written in and must look them up by name.
    auto back = candidate_from_json(json::parse(candidate_to_json(c).dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
  }
}

TEST(CandidateJson, ReadingRefusesWhatIsNotACandidate) {
  // A small object that reads, used as the base for every variant below. An empty username is
  // valid here, although a missing one is refused.
  const json ok = {{"source", "csv"}, {"name", "a"}, {"hostname", "h"}, {"port", 22}, {"username", ""}};
  ASSERT_TRUE(candidate_from_json(ok));
  // Returns a copy of ok with one key changed, so the variants do not affect each other. A
  // discarded value means "remove this key"; null cannot play that part because null is itself a
  // value to be tested.
  auto with = [&](const char* key, json v) {
    json j = ok;
    if (v.is_discarded())
      j.erase(key);
    else
      j[key] = std::move(v);
    return j;
  };
  const json gone = json(json::value_t::discarded);
  // Port 65536 is one above what the 16-bit field holds and -1 is below it; both must be refused
  // instead of wrapping round to another port.
  const std::pair<const char*, json> refused[] = {
      {"port 65536", with("port", 65536)},
      {"port -1", with("port", -1)},
      {"port as text", with("port", "22")},
      {"no source", with("source", gone)},
      {"no username", with("username", gone)},
      {"key_exists as text", with("key_exists", "yes")},
      {"tags of numbers", with("tags", json::array({1}))},
      {"a number", json(5)},
  };
  for (const auto& [what, j] : refused) EXPECT_FALSE(candidate_from_json(j)) << what;
  // One bad element fails the whole list: the valid candidate ahead of it is not returned on its
  // own.
  EXPECT_FALSE(candidates_from_json(json::array({ok, with("port", 70000)})));
  // A single candidate object is not accepted where a list is expected.
  EXPECT_FALSE(candidates_from_json(ok));

  // Optional keys may be missing or null; unknown keys are passed over.
  auto read = candidate_from_json(with("jump", nullptr));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->jump, std::nullopt);
  EXPECT_TRUE(read->tags.empty());
  EXPECT_TRUE(candidate_from_json(with("what", 1)));
}

TEST(FillDefaultUser, BySourceAndOnlyWhereEmpty) {
  struct Case {
    const char* source;
    std::string user;
    std::optional<std::string> kind;
    std::string local;
    std::string expected;
  };
  // With an empty user, gcp takes the local user in lower case, letters beyond ASCII included, and
  // mobaxterm takes it unchanged; both fall back to root when there is no local user. ssh_config
  // gives root, except that a telnet entry stays empty. Source names are compared exactly, so
  // "GCP" gets root and not the gcp rule. A single space counts as a user already given and is
  // kept.
  const Case cases[] = {
      {"ssh_config", "", std::nullopt, "Ops.Admin", "root"},
      {"ssh_config", "", "telnet", "Ops.Admin", ""},
      {"gcp", "", std::nullopt, "Ops.Admin", "ops.admin"},
      {"gcp", "", std::nullopt, "ÄNN", "änn"},
      {"mobaxterm", "", std::nullopt, "Ops.Admin", "Ops.Admin"},
      {"gcp", "", std::nullopt, "", "root"},
      {"mobaxterm", "", std::nullopt, "", "root"},
      {"putty", "deploy", std::nullopt, "Ops.Admin", "deploy"},
      {"GCP", "", std::nullopt, "Ops.Admin", "root"},
      {"csv", " ", std::nullopt, "x", " "},
  };
  for (const auto& c : cases) {
    // Each case runs on a list of its own, because the function changes the candidates in place.
    std::vector<Candidate> list{make(c.source, "h", 22, c.user)};
    list[0].kind = c.kind;
    fill_default_user(list, c.local);
    EXPECT_EQ(list[0].username, c.expected) << c.source << " " << c.local;
  }
}

TEST(MarkDuplicates, HostPortUserAndTailscaleByName) {
  // Saved names are in mixed case to show that host comparison folds ASCII letters. The Cyrillic
  // host shows the limit: it matches only in the same letter case, unlike the lowering of a
  // default user, which also covers letters beyond ASCII.
  HostRow build01, web;
  build01.hostname = "Build01", build01.port = 22, build01.username = "root";
  web.hostname = "WEB.Example", web.port = 2200, web.username = "deploy";
  HostRow cyr;
  cyr.hostname = "СЕРВЕР", cyr.port = 22, cyr.username = "root";
  const std::vector<HostRow> saved{build01, web, cyr};

  // Its host name "nas" matches nothing saved; the match comes through dns_name, and although the
  // port is 22 where the saved host has 2200.
  Candidate ts = make("tailscale", "nas", 22, "root");
  ts.dns_name = "web.example";
  // Port 9 and user "x" differ from the saved Build01, yet it is a duplicate: for tailscale the
  // name alone decides. The other sources here need host, port and user to agree, and the user in
  // exact letter case.
  Candidate ts_plain = make("tailscale", "BUILD01", 9, "x");
  std::vector<std::pair<Candidate, bool>> cases = {
      {make("ssh_config", "build01", 22, "root"), true},
      {make("ssh_config", "build01", 2222, "root"), false},
      {make("ssh_config", "build01", 22, "Root"), false},
      {make("putty", "web.example", 2200, "deploy"), true},
      {make("ssh_config", "web.example", 2200, "root"), false},
      {make("csv", "СЕРВЕР", 22, "root"), true},
      {make("csv", "сервер", 22, "root"), false},
      {ts, true},
      {ts_plain, true},
      {make("tailscale", "other", 22, "root"), false},
  };
  // The list keeps the order of cases, so index i means the same row in both. The two extra
  // candidates must come after them, at cases.size() and the index that follows.
  std::vector<Candidate> list;
  for (auto& [c, _] : cases) list.push_back(c);
  // Two equal candidates are never marked against each other.
  list.push_back(make("ssh_config", "fresh", 22, "root"));
  list.push_back(make("ssh_config", "fresh", 22, "root"));
  mark_duplicates(list, saved);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(list[i].duplicate, cases[i].second) << list[i].source << " " << list[i].hostname;
  EXPECT_FALSE(list[cases.size()].duplicate);
  EXPECT_FALSE(list[cases.size() + 1].duplicate);

  // A second run without saved hosts clears the marks, so the flag is worked out anew each time
  // and not merely switched on.
  mark_duplicates(list, {});
  for (const Candidate& c : list) EXPECT_FALSE(c.duplicate);
}

// "ProxyJump bastion" where the alias bastion is offered too and is already saved, under
// another name: the jumping candidate carries that saved host.
TEST(MarkDuplicates, AJumpThroughASavedAliasCarriesItsHost) {
  // Both saved hosts have the same address and user, so either could stand for bastion. The first
  // in the saved order is expected, and swapping them would change the result.
  HostRow first, second;
  first.id = "h-first", first.name = "Jump box", first.hostname = "10.0.0.1", first.username = "ops";
  second.id = "h-second", second.name = "Same box", second.hostname = "10.0.0.1", second.username = "ops";
  const std::vector<HostRow> saved{first, second};
  // make sets the name to the host, so the alias has to be assigned afterwards.
  auto alias = [](std::string source, std::string name, std::string host, std::optional<std::string> jump) {
    Candidate c = make(std::move(source), std::move(host), 22, "ops");
    c.name = std::move(name);
    c.jump = std::move(jump);
    return c;
  };
  const struct {
    Candidate c;
    std::optional<std::string> via;
  } rows[] = {
      {alias("ssh_config", "bastion", "10.0.0.1", std::nullopt), std::nullopt},
      {alias("ssh_config", "fresh", "10.0.0.2", std::nullopt), std::nullopt},
      {alias("ssh_config", "web", "10.0.0.5", "bastion"), "h-first"},
      {alias("ssh_config", "db", "10.0.0.6", "root@bastion:2222,fresh"), "h-first"},
      {alias("ssh_config", "new", "10.0.0.7", "fresh"), std::nullopt},          // imported with it
      {alias("ssh_config", "far", "10.0.0.8", "fresh,bastion"), std::nullopt},  // the first hop counts
      {alias("putty", "other", "10.0.0.9", "bastion"), std::nullopt},           // another source's alias
      {alias("ssh_config", "10.0.0.1", "10.0.0.1", "10.0.0.1"), std::nullopt},  // never itself
  };
  // All rows are marked in one call, because an alias can only be found among the candidates of
  // the same list.
  std::vector<Candidate> list;
  for (const auto& r : rows) list.push_back(r.c);
  // Row 2 is "web", which expects h-first, so an id left from before must be replaced and not
  // kept.
  list[2].jump_host_id = "stale";
  mark_duplicates(list, saved);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].jump_host_id, rows[i].via) << list[i].name;
}

}  // namespace
}  // namespace zarn
