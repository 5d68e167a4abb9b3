// import_scan and import_apply through the real dispatcher on a temporary profile and home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "hosts/groups.hpp"
#include "hosts/host_upsert.hpp"
#include "proxy/proxy_command.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/moved_clock.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts it back after.
class EnvValue {
 public:
  // The old value is copied into a string before anything changes, because the pointer getenv
  // returns may stop being valid once setenv or unsetenv runs. A null value argument means the
  // variable is to be absent for the test, which is not the same as being present and empty.
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was absent before is removed again rather than left set to an empty string, so
  // later tests in the same process see the environment they started with.
  ~EnvValue() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object. The string literals passed in
  // these tests do.
  const char* name_;
  std::optional<std::string> old_;
};

// Builds the smallest row the apply is given here: port 22 and user root unless the test says
// otherwise. Optional fields such as group, jump, key_path or os are added by the tests that need
// them, so their absence is itself part of what the other tests exercise.
json candidate(std::string name, std::string host, std::string user = "root") {
  return {{"source", "ssh_config"},
          {"name", std::move(name)},
          {"hostname", std::move(host)},
          {"port", 22},
          {"username", std::move(user)}};
}

// Fixture for the scan and apply tests. Saved state is set up either straight in the database or
// through commands, and is read back through the list commands, so a test compares what a caller
// of those commands would receive.
class ImportCommands : public test::CommandTest {
 protected:
  // Runs f against the application's own database and hands back whatever f returned, so a caller
  // can test a Result for success or take a plain value such as a list of keys.
  template <typename F>
  auto with_db(F f) {
    return states.get<AppState>()->db.with(f);
  }
  void write_config(const std::string& text) {
    fs::create_directories(home.home() / ".ssh");
    test::write_file(home.home() / ".ssh" / "config", text);
  }
  // The address doubles as the host's name, which lets tests find the saved record by its address
  // later. ASSERT_TRUE in a helper returns from the helper only; the calling test goes on, with a
  // failure recorded.
  void save(const std::string& host, std::uint16_t port, const std::string& user) {
    HostInput in;
    in.name = host, in.hostname = host, in.port = port, in.username = user, in.color = "#000000";
    ASSERT_TRUE(with_db([&](Database& d) { return host_upsert(d, in); }));
  }
  // EXPECT is used because ASSERT needs a function returning void. If the command fails, the error
  // value is returned in place of the list and the caller's own checks run against it.
  json hosts() {
    auto a = call("list_hosts");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  json groups() {
    auto a = call("list_groups");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  test::RecordingPort::Answer apply(json items) {
    return call("import_apply", {{"items", std::move(items)}});
  }
  // The prefix becomes a LIKE pattern, in which an underscore matches one character of whatever
  // kind. The keys are sorted so that the result can be compared with a fixed vector.
  std::vector<std::string> settings_like(const std::string& prefix) {
    return with_db([&](Database& d) {
      std::vector<std::string> keys;
      auto st = d.prepare("SELECT key FROM device_settings WHERE key LIKE ?1 ORDER BY key");
      st->bind(1, prefix + "%");
      while (st->step().value()) keys.push_back(*st->column_text(0));
      return keys;
    });
  }
  // The expected refusal as a whole object. Tests compare it with the whole answer, so an
  // additional field or another kind fails them as well as another message.
  static json invalid(const std::string& m) { return {{"kind", "invalid"}, {"message", m}}; }

  // These two fix the local user name at "ann" whatever account runs the tests. They are members,
  // so they are in force for the whole body of each test and are undone when the fixture is
  // destroyed.
  EnvValue username_{"USERNAME", nullptr};
  EnvValue user_{"USER", "ann"};
};

TEST_F(ImportCommands, AnEmptyComputerGivesAnEmptyScan) {
  // The raw text is compared instead of the parsed value, which pins the order of the fields and
  // the fact that empty ones are written as null rather than left out.
  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.text, R"({"ssh_config_path":null,"ssh_config_note":null,"candidates":[],"tailscale_note":null,)"
                    R"("tailscale_found":false})");
}

TEST_F(ImportCommands, ScanOffersTheSshConfigHosts) {
  // One Host line with two aliases has to give two candidates in the order written, with %h
  // replaced by each alias in turn: web becomes web-01 and db becomes db-01. No User line is
  // given, so the user is the local one.
  write_config("Host web db\n  HostName %h-01\n");
  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["ssh_config_path"], (home.home() / ".ssh" / "config").string());
  const json& c = a.value["candidates"];
  ASSERT_EQ(c.size(), 2u);
  const std::pair<const char*, const char*> expected[] = {{"web", "web-01"}, {"db", "db-01"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c[i]["source"], "ssh_config");
    EXPECT_EQ(c[i]["name"], expected[i].first);
    EXPECT_EQ(c[i]["hostname"], expected[i].second);
    EXPECT_EQ(c[i]["port"], 22);
    EXPECT_EQ(c[i]["username"], "ann");
    EXPECT_EQ(c[i]["key_path"], nullptr);
    // A missing key path is sent as null, while tags are left out altogether. The two forms are
    // checked separately because a reader of the answer meets them differently.
    EXPECT_FALSE(c[i].contains("tags"));
  }
}

// One bound over the config and all it includes: an Include line naming a large file again
// and again splices it only while the bound lasts, and says so; a config that includes itself
// offers each of its hosts once.
TEST_F(ImportCommands, ScanReadsTheSshConfigWithinOneBound) {
  // Six MiB of comment and then one host. Two copies make 12 MiB and fit under the 16 MiB bound; a
  // third would make 18 MiB. So the case naming the file four times expects "big" twice, and still
  // expects the host written after the Include line.
  const std::string big = std::string(6u << 20, '#') + "\nHost big\n";
  // Numbering from 100000 keeps every alias at seven characters, so the size of the line is easy
  // to work out: with its space each alias takes eight bytes, and 10,050 of them come to about 80
  // kB. That case therefore meets the limit on the number of hosts, not the one on file size.
  auto aliases = [](std::size_t n) {
    std::string line = "Host";
    for (std::size_t i = 0; i < n; ++i) line += " h" + std::to_string(100000 + i);
    return line + "\n";
  };
  // Each %h stands for the host name, here a seven-character alias, so 500 of them make a path of
  // about 3,500 bytes. Lent to 3,000 aliases that would be over 10 MB from a config of some 25 kB,
  // which is why the expanded size needs a limit beside the number of hosts.
  std::string lent = "Host *\n  IdentityFile ~/.ssh/";
  for (int i = 0; i < 500; ++i) lent += "%h";
  const std::string includes_note =
      "Конфігурацію SSH прочитано не повністю: файли Include разом завеликі (понад 16 МБ)";
  const std::string hosts_note =
      "Конфігурацію SSH прочитано не повністю: у ній забагато хостів (понад 10 000 або 4 МБ)";
  const struct {
    const char* what;
    std::map<std::string, std::string> files;  // in .ssh; "config" is the config
    std::vector<std::string> names;            // all of them, or the first ones
    // Zero means that the exact number is not pinned: the loop then only asks for fewer than 3,000
    // candidates. The point at which the byte limit cuts the list depends on how the bytes are
    // counted, so the test does not fix it.
    std::size_t count;
    json note;
    std::size_t answer_bytes;  // at most
  } cases[] = {
      {"itself", {{"config", "Host loop\nInclude config\n"}}, {"loop"}, 1, nullptr, 4096},
      {"a cycle of two",
       {{"config", "Host a\nInclude b\n"}, {"b", "Host b\nInclude config\n"}},
       {"a", "b"},
       2,
       nullptr,
       4096},
      {"one large file named four times",
       {{"config", "Include big big big big\nHost after\n"}, {"big", big}},
       {"big", "big", "after"},
       3,
       includes_note,
       4096},
      {"the config itself over the bound",
       {{"config", std::string((16u << 20) + 1, '#')}},
       {},
       0,
       "Конфігурацію SSH не прочитано: файл завеликий (понад 16 МБ)",
       4096},
      {"more aliases than the cap", {{"config", aliases(10'050)}}, {"h100000"}, 10'000, hosts_note, 3u << 20},
      {"a long key path lent to every alias",
       {{"config", lent + "\n" + aliases(3000)}},
       {"h100000"},
       0,
       hosts_note,
       5u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is emptied for each case, since a file left by an earlier one could be pulled
    // in by an Include line.
    fs::remove_all(home.home() / ".ssh");
    fs::create_directories(home.home() / ".ssh");
    for (const auto& [name, text] : c.files) test::write_file(home.home() / ".ssh" / name, text);
    auto a = call("import_scan");
    // Only the start of the answer is printed on failure, because some of these cases may return
    // megabytes.
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    std::vector<std::string> names;
    for (const json& h : a.value["candidates"]) names.push_back(h["name"]);
    if (c.count) {
      EXPECT_EQ(names.size(), c.count);
    } else {
      EXPECT_LT(names.size(), 3000u);
    }
    // Cuts the list to the leading names the case gives. Taking the smaller size avoids padding a
    // short answer with empty strings, so a failure shows the names that really came back.
    names.resize(std::min(names.size(), c.names.size()));
    EXPECT_EQ(names, c.names);
    // The fallback text makes a missing ssh_config_note differ from one that is present and null;
    // the cases without a note require the null.
    EXPECT_EQ(a.value.value("ssh_config_note", json("(no note)")), c.note);
    EXPECT_LT(a.text.size(), c.answer_bytes);
  }
}

// The stores the scan reads are capped each, like the files: PuTTY's session files and
// WinSCP's sessions in Wine's registry.
TEST_F(ImportCommands, ScanStoresGiveAtMostTheCapEach) {
  const fs::path h = home.home();
  fs::create_directories(h / ".putty" / "sessions");
  std::string reg = "WINE REGISTRY Version 2\n\n";
  // Each store gets 50 entries more than the limit of 10,000. Both must come back with exactly
  // 10,000, which also shows that a full first store does not use up the allowance of the second.
  for (int i = 0; i < 10'050; ++i) {
    test::write_file(h / ".putty" / "sessions" / ("p" + std::to_string(i)), "HostName=10.0.0.2\n");
    // Four backslashes in the source are two in the file, the escaped form in which the registry
    // text writes one separator of a key path.
    reg += "[Software\\\\Martin Prikryl\\\\WinSCP 2\\\\Sessions\\\\w" + std::to_string(i) +
           "] 1700000000\n\"HostName\"=\"10.0.0.5\"\n\n";
  }
  fs::create_directories(h / ".wine");
  test::write_file(h / ".wine" / "user.reg", reg);
  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
  std::map<std::string, std::size_t> per_source;
  for (const json& c : a.value["candidates"]) ++per_source[c["source"].get<std::string>()];
  EXPECT_EQ(per_source, (std::map<std::string, std::size_t>{{"putty", 10'000}, {"winscp", 10'000}}));
}

// A candidate counts as already saved when address, port and user all agree. The address is
// compared without regard to case, so build01 matches the saved Build01. A different port is
// another host, and so is the user Root beside the saved root, because user names keep their case.
TEST_F(ImportCommands, ScanMarksSavedHostsAndFailsOnlyOnStorage) {
  save("Build01", 22, "root");
  write_config(
      "Host same\n HostName build01\n User root\n"
      "Host port\n HostName build01\n User root\n Port 2222\n"
      "Host user\n HostName build01\n User Root\n");
  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.value;
  std::vector<bool> marks;
  for (const json& c : a.value["candidates"]) marks.push_back(c["duplicate"]);
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));

  // The lock flag is shared state outside the fixture's own members, so it is put back at once.
  // The check uses EXPECT, which lets the test go on to the line that clears it even when the
  // check fails.
  APP_LOCKED = true;
  EXPECT_EQ(call("import_scan").value, invalid("Zarn заблоковано"));
  APP_LOCKED = false;

  // The hosts table is replaced by one without the expected columns, so reading the saved hosts
  // fails. Absent configs and tools only leave their part of a scan empty, but without the saved
  // hosts no duplicate could be marked, so the scan must fail. This comes last because the
  // catalogue cannot be used afterwards.
  ASSERT_TRUE(with_db([](Database& d) { return d.exec_batch("DROP TABLE hosts; CREATE TABLE hosts (x);"); }));
  auto broken = call("import_scan");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value["kind"], "storage") << broken.value;
}

// Sets up one host in each source and checks the whole list in order. It also shows how users are
// filled in: the SSH config and MobaXterm rows take the local user ann, PuTTY's takes the one
// written in its address, and the SecureCRT, WinSCP and Tailscale rows fall back to root.
TEST_F(ImportCommands, ScanReadsEverySourceInItsOrder) {
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::write_file(p, text);
  };
  const fs::path h = home.home();
  write_config("Host cfg\n HostName 10.0.0.1\n");
  // The file name is the session's name in percent-encoded form, so it has to come back as "my
  // box". The user in front of the @ is split off from the address.
  put(h / ".putty" / "sessions" / "my%20box", "HostName=admin@10.0.0.2\n");
  // This file holds no name or group of its own: the name "crt" comes from the file name and the
  // group "Prod" from the folder it lies in.
  put(h / ".vandyke" / "SecureCRT" / "Config" / "Sessions" / "Prod" / "crt.ini", "S:\"Hostname\"=10.0.0.4\n");
  const fs::path roaming = h / ".wine" / "drive_c" / "users" / "ann" / "AppData" / "Roaming";
  put(roaming / "MobaXterm" / "MobaXterm.ini", "[Bookmarks]\nmoba=#109#0%10.0.0.3%22%%\n");
  put(h / ".wine" / "user.reg",
      "WINE REGISTRY Version 2\n\n[Software\\\\Martin Prikryl\\\\WinSCP 2\\\\Sessions\\\\scp] 1700000000\n"
      "\"HostName\"=\"10.0.0.5\"\n");
  // A Tailscale of its own on PATH, as the user's would be.
  const fs::path bin = h / "bin";
  put(bin / "tailscale",
      "#!/bin/sh\necho '{\"BackendState\":\"Running\",\"Peer\":{\"a\":{\"HostName\":\"pi\",\"DNSName\":"
      "\"pi.tail.ts.net.\",\"TailscaleIPs\":[\"fd7a::1\",\"100.64.0.9\"],\"Online\":true}}}'\n");
  fs::permissions(bin / "tailscale", fs::perms::owner_all);
  // PATH holds only this directory, so a Tailscale installed on the machine running the test
  // cannot be found. The script still works, as it names its shell by full path and echo is built
  // into the shell. The value lasts to the end of the test and covers the second scan too.
  EnvValue path("PATH", bin.c_str());

  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.value;
  std::vector<std::string> rows;
  for (const json& c : a.value["candidates"])
    rows.push_back(c["source"].get<std::string>() + " " + c["name"].get<std::string>() + " " +
                   c["username"].get<std::string>() + "@" + c["hostname"].get<std::string>());
  EXPECT_EQ(rows, (std::vector<std::string>{"ssh_config cfg ann@10.0.0.1", "putty my box admin@10.0.0.2",
                                            "mobaxterm moba ann@10.0.0.3", "securecrt crt root@10.0.0.4",
                                            "winscp scp root@10.0.0.5", "tailscale pi root@100.64.0.9"}));
  EXPECT_EQ(a.value["candidates"][3]["group"], "Prod");
  EXPECT_EQ(a.value["tailscale_note"], nullptr);
  EXPECT_EQ(a.value["tailscale_found"], true);

  // With the service stopped the other five sources still give their hosts. The tool counts as
  // found, and the note carries the reason why it offered nothing.
  put(bin / "tailscale", "#!/bin/sh\necho '{\"BackendState\":\"Stopped\"}'\n");
  auto stopped = call("import_scan");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value["candidates"].size(), 5u);
  EXPECT_EQ(stopped.value["tailscale_note"], "Tailscale вимкнено — увімкніть його й відкрийте імпорт знову");
  EXPECT_EQ(stopped.value["tailscale_found"], true);
}

// The second of nine rows has an empty address. It is skipped without failing the rest, so eight
// are saved. Colours follow the count of saved hosts, not the place in the list: h2 takes the
// second colour, and h8, the eighth saved, gets the first colour again after seven.
TEST_F(ImportCommands, ApplyColoursSkipsWhatTheCatalogueRefuses) {
  json items = json::array();
  for (int i = 0; i < 9; ++i)
    items.push_back(candidate("h" + std::to_string(i), i == 1 ? "" : "10.0.0." + std::to_string(i)));
  auto a = apply(items);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, 8);
  std::map<std::string, std::string> colour;
  for (const json& h : hosts()) colour[h["name"]] = h["color"];
  EXPECT_EQ(colour.size(), 8u);
  EXPECT_EQ(colour["h0"], "#7aa2f7");
  EXPECT_EQ(colour["h2"], "#7dcfff");
  EXPECT_EQ(colour["h8"], "#7aa2f7") << "the eighth saved host wraps round";
  EXPECT_FALSE(colour.contains("h1"));

  // An empty list is a success with a count of zero, not a refusal.
  EXPECT_EQ(apply(json::array()).value, 0);
}

TEST_F(ImportCommands, ApplyGroupsByNameTrimmedAndCaseFolded) {
  // Makes a group and then hands it to a team directly in the database. The import must not put
  // hosts into it even though its name matches "team" when case is ignored.
  ASSERT_TRUE(with_db([](Database& d) -> Result<void> {
    auto team = ensure_group(d, std::nullopt, "Team");
    if (!team) return std::unexpected(team.error());
    return d.exec_batch("UPDATE groups SET team_id = 't1', name = 'Team' WHERE id = '" + team->id + "'");
  }));
  json items = json::array();
  auto in_group = [](std::string name, std::string group) {
    json c = candidate(std::move(name), "10.1.1.1");
    c["group"] = std::move(group);
    return c;
  };
  // Rows a to d check that names are compared after trimming and without case, within the same
  // list. The first spelling met is the one kept, so "PROD" joins "Prod", and " web" and "web "
  // share one group named without spaces.
  items.push_back(in_group("a", "Prod"));
  items.push_back(in_group("b", "PROD"));
  items.push_back(in_group("c", " web"));
  items.push_back(in_group("d", "web "));
  items.push_back(in_group("e", "team"));
  // Seventy characters are expected back as sixty: a group name that is too long is shortened, and
  // its host is still saved.
  items.push_back(in_group("f", std::string(70, 'x')));
  // This row names no group. Its source alone puts it in the group "Tailscale", while row h,
  // equally without a group but from the SSH config, stays outside all groups.
  json ts = candidate("g", "10.1.1.2");
  ts["source"] = "tailscale";
  items.push_back(ts);
  items.push_back(candidate("h", "10.1.1.3"));
  ASSERT_EQ(apply(items).value, 8);

  std::map<std::string, std::string> name_of;
  for (const json& g : groups()) name_of[g["id"]] = g["name"];
  std::map<std::string, std::string> group_of;
  for (const json& h : hosts()) group_of[h["name"]] = h["group_id"].is_null() ? "-" : name_of[h["group_id"]];
  EXPECT_EQ(group_of["a"], "Prod");
  EXPECT_EQ(group_of["b"], "Prod");
  EXPECT_EQ(group_of["c"], "web");
  EXPECT_EQ(group_of["d"], "web");
  EXPECT_EQ(group_of["e"], "team") << "a team's group is not taken";
  EXPECT_EQ(group_of["f"], std::string(60, 'x'));
  EXPECT_EQ(group_of["g"], "Tailscale");
  EXPECT_EQ(group_of["h"], "-");
  // Six groups in all: the team's own Team, then Prod, web, the personal team, the sixty x's and
  // Tailscale.
  EXPECT_EQ(groups().size(), 6u) << groups();

  // A saved personal group of another case is taken as it is.
  ASSERT_EQ(apply(json::array({in_group("i", "prod")})).value, 1);
  EXPECT_EQ(groups().size(), 6u);
}

TEST_F(ImportCommands, ApplyKindsOsKeysAndJumpHosts) {
  // A telnet row that also carries SSH settings. Both the key path and the proxy command must be
  // dropped, and the host is saved with password authentication.
  json telnet = candidate("sw", "10.2.0.1", "");
  telnet["kind"] = "telnet";
  telnet["key_path"] = "/k";
  telnet["proxy_command"] = "nc %h %p";
  json keyed = candidate("keyed", "10.2.0.2");
  // The path points to no file, and the host is still saved with key authentication and the path
  // as given, so the import does not require the key to exist.
  keyed["key_path"] = "/missing/key";
  // Systems are matched after trimming and lowering the case, so "Ubuntu " is saved as "ubuntu".
  // Darwin is turned into "macos", and iOS, which has no match, is saved as null instead of
  // stopping the import.
  keyed["os"] = "Ubuntu ";
  json mac = candidate("mac", "10.2.0.3");
  mac["os"] = "Darwin";
  json phone = candidate("phone", "10.2.0.4");
  phone["os"] = "iOS";
  json bastion = candidate("bastion", "10.2.0.5");
  json via = candidate("via", "10.2.0.6");
  // Only the first hop of a comma-separated chain is linked, and its user and port are left aside
  // for the lookup: "admin@bastion:2222,other" leads to the row named bastion, although that row
  // has port 22.
  via["jump"] = "admin@bastion:2222,other";
  via["proxy_command"] = "nc %h %p";
  json self = candidate("lonely", "10.2.0.7");
  self["jump"] = "lonely";
  ASSERT_EQ(apply(json::array({telnet, keyed, mac, phone, bastion, via, self})).value, 7);

  std::map<std::string, json> by_name;
  for (const json& h : hosts()) by_name[h["name"]] = h;
  EXPECT_EQ(by_name["sw"]["kind"], "telnet");
  EXPECT_EQ(by_name["sw"]["auth_type"], "password");
  EXPECT_EQ(by_name["sw"]["key_path"], nullptr);
  EXPECT_EQ(by_name["sw"]["proxy"], nullptr);
  EXPECT_EQ(by_name["keyed"]["auth_type"], "key");
  EXPECT_EQ(by_name["keyed"]["key_path"], "/missing/key");
  EXPECT_EQ(by_name["keyed"]["os"], "ubuntu");
  EXPECT_EQ(by_name["mac"]["os"], "macos");
  EXPECT_EQ(by_name["phone"]["os"], nullptr);
  EXPECT_EQ(by_name["via"]["jump_host_id"], by_name["bastion"]["id"]);
  EXPECT_EQ(by_name["via"]["proxy"], nullptr) << "a jump replaces the proxy command";
  EXPECT_EQ(by_name["lonely"]["jump_host_id"], nullptr) << "never the host itself";
}

// "ProxyJump bastion" in the SSH config, with bastion already saved under another name: the
// wizard leaves bastion unticked, and the host behind it comes in linked to the saved one,
// not to another host that happens to be named bastion.
TEST_F(ImportCommands, AJumpThroughASavedAliasLinksTheSavedHost) {
  // The two saved hosts pull in different directions: one shares the alias's name, the other its
  // address, port and user. Only the second is the machine that the config means.
  save("bastion", 22, "ops");   // another machine, named like the alias
  save("10.0.0.1", 22, "ops");  // the alias's own address
  write_config(
      "Host bastion\n HostName 10.0.0.1\n User ops\n"
      "Host web\n HostName 10.0.0.5\n User ops\n ProxyJump bastion\n"
      "Host db\n HostName 10.0.0.6\n ProxyJump ops@bastion:22,web\n");
  std::map<std::string, std::string> id_of;
  for (const json& h : hosts()) id_of[h["name"]] = h["id"];
  auto scan = call("import_scan");
  ASSERT_TRUE(scan.ok) << scan.value;
  // Plays the part of the wizard by keeping the rows not marked as duplicates. The bastion row is
  // dropped here, so the apply never sees it and has to rely on the jump_host_id that the scan put
  // into the rows behind it. A lookup by name alone would end at the wrong saved host.
  json ticked = json::array();
  for (const json& c : scan.value["candidates"])
    if (!c["duplicate"].get<bool>()) ticked.push_back(c);
  ASSERT_EQ(ticked.size(), 2u) << scan.value;
  EXPECT_EQ(ticked[0]["jump_host_id"], id_of["10.0.0.1"]);
  ASSERT_EQ(apply(ticked).value, 2);

  // A saved hop the page names that is gone by now: the host found by the hop's name serves.
  json late = candidate("late", "10.0.0.7", "ops");
  // Both ways of naming the hop are given. The id matches no saved host, so it must not be stored
  // as it is; the name is used next and finds the saved host called bastion.
  late["jump"] = "bastion";
  late["jump_host_id"] = "no-such-host";
  ASSERT_EQ(apply(json::array({late})).value, 1);

  std::map<std::string, json> jump_of;
  for (const json& h : hosts()) jump_of[h["name"]] = h["jump_host_id"];
  EXPECT_EQ(jump_of["web"], id_of["10.0.0.1"]);
  EXPECT_EQ(jump_of["db"], id_of["10.0.0.1"]);
  EXPECT_EQ(jump_of["late"], id_of["bastion"]);
}

TEST_F(ImportCommands, AFailedApplyLeavesNothingSoASecondClickMakesNoCopies) {
  // The trigger makes the database refuse the third row, after two hosts and a group have already
  // been written. This is a storage failure, unlike a row with bad contents, which is only
  // skipped.
  ASSERT_TRUE(with_db([](Database& d) {
    return d.exec_batch(
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON hosts WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }));
  json g = candidate("a", "10.3.0.1");
  g["group"] = "New";
  json items =
      json::array({g, candidate("b", "10.3.0.2"), candidate("boom", "10.3.0.3"), candidate("c", "10.3.0.4")});
  auto failed = apply(items);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["kind"], "storage") << failed.value;
  // No trace of the first two rows or their group may remain, so the writes have to be undone
  // together. Otherwise the second attempt below would save a and b twice.
  EXPECT_EQ(hosts().size(), 0u);
  EXPECT_EQ(groups().size(), 0u);

  // The refused row is taken out and the same list sent again; the trigger is still there but no
  // longer matches a row.
  items.erase(2);
  EXPECT_EQ(apply(items).value, 3);
  EXPECT_EQ(hosts().size(), 3u);
  EXPECT_EQ(groups().size(), 1u);
}

// A few thousand candidates, every other one behind the one before it (by name or by
// address), once whole and once with a row the database refuses late in the list: the whole
// list is saved and every jump linked, with the count reported in order up to the total; or
// nothing at all is saved, and the count never reaches the total.
TEST_F(ImportCommands, ABigApplyLinksEveryJumpReportsItsCountOrWritesNothing) {
  constexpr int kCount = 2500;
  json items = json::array();
  for (int i = 0; i < kCount; ++i) {
    // Splitting the index by 250 gives each row its own valid address: the last, 2499, becomes
    // 127.9.9.249. Distinct addresses matter because half of the jumps are looked up by them.
    json c = candidate("h" + std::to_string(i),
                       "127.9." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    c["group"] = "g" + std::to_string(i % 7);
    if (i % 2 == 1)
      c["jump"] = i % 4 == 1 ? "h" + std::to_string(i - 1) : items[i - 1]["hostname"].get<std::string>();
    items.push_back(std::move(c));
  }
  struct Case {
    std::optional<int> refused;  // the candidate the database refuses
    std::vector<std::uint64_t> counts;
  };
  // Progress is reported after each thousand rows and once more at the end. A refusal at row 2200
  // comes after the reports for 1000 and 2000, so those two are expected, and the final 2500 must
  // not appear.
  for (const Case& t : {Case{std::nullopt, {1000, 2000, 2500}}, Case{2200, {1000, 2000}}}) {
    SCOPED_TRACE(t.refused ? "refused at " + std::to_string(*t.refused) : "whole");
    // Each case starts from an empty catalogue. Dropping the trigger by its fixed name makes the
    // setup work whatever the case before it left behind.
    ASSERT_TRUE(with_db([&](Database& d) {
      return d.exec_batch("DELETE FROM hosts; DELETE FROM groups; DROP TRIGGER IF EXISTS refuse_one;" +
                          (t.refused ? "CREATE TRIGGER refuse_one BEFORE INSERT ON hosts WHEN NEW.name = 'h" +
                                           std::to_string(*t.refused) +
                                           "' BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                                     : std::string()));
    }));
    {
      // The recorded events are shared with the code that emits them, so they are touched only
      // under the mutex. Clearing them here makes the counts below belong to this apply alone.
      std::lock_guard l(app.mutex);
      app.events.clear();
    }
    auto a = apply(items);
    std::vector<std::uint64_t> counts;
    {
      std::lock_guard l(app.mutex);
      for (const auto& [name, payload] : app.events)
        if (name == "zarn://import-progress") {
          EXPECT_EQ(payload["total"], kCount);
          counts.push_back(payload["done"].get<std::uint64_t>());
        }
    }
    EXPECT_EQ(counts, t.counts);
    if (t.refused) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value["kind"], "storage") << a.value;
      EXPECT_EQ(hosts().size(), 0u);
      EXPECT_EQ(groups().size(), 0u);
      continue;
    }
    ASSERT_EQ(a.value, kCount);
    std::map<std::string, json> by_name;
    for (const json& h : hosts()) by_name[h["name"]] = h;
    // Checking the size first proves that every name was saved exactly once. The lookups below use
    // operator[], which would otherwise quietly add an empty entry for a missing host.
    ASSERT_EQ(by_name.size(), std::size_t{kCount});
    EXPECT_EQ(groups().size(), 7u);
    for (int i = 0; i < kCount; ++i) {
      const json& h = by_name["h" + std::to_string(i)];
      EXPECT_EQ(h["jump_host_id"], i % 2 == 1 ? by_name["h" + std::to_string(i - 1)]["id"] : json(nullptr))
          << i;
    }
  }
}

// The page sends a big import in parts. Staged in order and applied, the parts are one apply:
// one count reported up to the whole total, a jump linked across parts. A part refused, one
// skipped, one left too long or replaced by another import leaves the apply refused and the
// catalogue as it was; the one-call apply goes on beside it.
TEST_F(ImportCommands, StagedPartsAreOneApplyOrNothing) {
  // The clock that the commands ask for is replaced by one the test can move, so the time limit on
  // a staged import can be passed without waiting.
  auto clock = std::make_shared<test::MovedClock>();
  states.place<Clock>(clock);
  json items = json::array();
  for (int i = 0; i < 2500; ++i) {
    json c = candidate("s" + std::to_string(i),
                       "127.8." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    c["group"] = "g" + std::to_string(i % 3);
    // The hop s10 lies in the first part and this row in the third, so the jump can be linked only
    // if the parts are joined before the hops are looked up.
    if (i == 2400) c["jump"] = "s10";
    items.push_back(std::move(c));
  }
  json bad = candidate("x", "127.8.99.1");
  // A port is limited to 65535, so this row makes the whole call a refusal rather than being
  // skipped.
  bad["port"] = 70000;
  auto message_of = [](const json& v) -> std::string {
    return v.is_string() ? v.get<std::string>() : v.value("message", v.dump());
  };
  // The reason is taken from the one-call apply itself, so the test ties the two commands to the
  // same wording without repeating it here.
  const std::string bad_why = message_of(apply(json::array({bad})).value);
  // Copies the rows from index from up to, but not including, index to, so neighbouring parts
  // share a boundary number without sharing a row.
  auto part = [&](int from, int to) {
    return json(std::vector<json>(items.begin() + from, items.begin() + to));
  };
  auto stage = [&](const std::string& id, std::uint64_t n, json list) {
    return call("import_stage", {{"importId", id}, {"part", n}, {"items", std::move(list)}});
  };
  const std::string gone = "Імпорт перервано: почніть його знову";
  struct Step {
    const char* id;
    std::uint64_t part;
    int from, to;  // of `items`; from < 0: the bad candidate
    json answer;   // the count so far, or the refusal's message
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint64_t parts;       // told to the apply of "a"
    std::int64_t idle = 0;     // seconds before the apply
    std::optional<int> saved;  // the apply's count; none: refused
  };
  // A refusal ends the whole staged import, not just the part: after the bad part 1, part 2 of the
  // same id is told to start again. Part 2 straight after part 0 is refused the same way, as is an
  // apply told three parts when two came. A first part under id "b" discards what "a" had staged.
  // An id that was never staged is refused even with zero parts.
  const Case cases[] = {
      {"three parts",
       {{"a", 0, 0, 1000, 1000}, {"a", 1, 1000, 2000, 2000}, {"a", 2, 2000, 2500, 2500}},
       3,
       0,
       2500},
      {"a bad part",
       {{"a", 0, 0, 1000, 1000}, {"a", 1, -1, 0, bad_why}, {"a", 2, 2000, 2500, gone}},
       3,
       0,
       {}},
      {"a part skipped", {{"a", 0, 0, 1000, 1000}, {"a", 2, 2000, 2500, gone}}, 3, 0, {}},
      {"fewer parts than told", {{"a", 0, 0, 1000, 1000}, {"a", 1, 1000, 2000, 2000}}, 3, 0, {}},
      {"replaced by another import", {{"a", 0, 0, 1000, 1000}, {"b", 0, 1000, 2000, 1000}}, 1, 0, {}},
      {"left too long", {{"a", 0, 0, 1000, 1000}}, 1, 121, {}},
      {"never staged", {}, 0, 0, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ASSERT_TRUE(with_db([](Database& d) { return d.exec_batch("DELETE FROM hosts; DELETE FROM groups;"); }));
    {
      std::lock_guard l(app.mutex);
      app.events.clear();
    }
    for (const Step& s : t.steps) {
      auto a = stage(s.id, s.part, s.from < 0 ? json::array({bad}) : part(s.from, s.to));
      if (s.answer.is_number()) {
        EXPECT_EQ(a.value, s.answer);
        continue;
      }
      EXPECT_FALSE(a.ok);
      const std::string message = message_of(a.value);
      // The same reason the one-call apply gives, named by the command that refused it.
      const std::string want = s.answer;
      // The text before ": invalid" may differ, as it names the command, so the comparison starts
      // just after that colon. For a message without ": invalid", find returns npos, adding one
      // wraps to 0, and the whole message is compared.
      EXPECT_TRUE(message.ends_with(want.substr(want.find(": invalid") + 1))) << message;
    }
    // In the idle case 121 seconds pass between the last part and the apply, which is past the
    // time a staged import is kept. The other cases move the clock by zero.
    clock->advance(std::chrono::seconds(t.idle));
    auto a = call("import_apply_staged", {{"importId", "a"}, {"parts", t.parts}});
    if (!t.saved) {
      EXPECT_EQ(a.value, invalid(gone));
      EXPECT_EQ(hosts().size(), 0u);
      continue;
    }
    ASSERT_EQ(a.value, *t.saved);
    std::vector<std::uint64_t> counts;
    {
      std::lock_guard l(app.mutex);
      for (const auto& [name, payload] : app.events)
        if (name == "zarn://import-progress") {
          EXPECT_EQ(payload["total"], *t.saved);
          counts.push_back(payload["done"].get<std::uint64_t>());
        }
    }
    // The counts run on through all three parts and match what one call with 2,500 rows reports;
    // they do not start again at each part.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{1000, 2000, 2500}));
    std::map<std::string, json> by_name;
    for (const json& h : hosts()) by_name[h["name"]] = h;
    ASSERT_EQ(by_name.size(), std::size_t(*t.saved));
    EXPECT_EQ(groups().size(), 3u);
    EXPECT_EQ(by_name["s2400"]["jump_host_id"], by_name["s10"]["id"]);
    // Applied once: the same id is gone after.
    EXPECT_EQ(call("import_apply_staged", {{"importId", "a"}, {"parts", t.parts}}).value, invalid(gone));
  }
  // The refused staged imports must not get in the way of the one-call apply, which still saves
  // its two rows.
  EXPECT_EQ(apply(part(0, 2)).value, 2);
}

TEST_F(ImportCommands, ApplyRefusalsAndProxyCommandsStayUnconfirmed) {
  json bad = candidate("x", "10.4.0.1");
  // Unlike the row with an empty address, which is skipped, a port outside the range refuses the
  // whole call and nothing is saved.
  bad["port"] = 70000;
  auto refused = apply(json::array({bad}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(hosts().size(), 0u);

  APP_LOCKED = true;
  EXPECT_EQ(apply(json::array({candidate("x", "10.4.0.1")})).value, invalid("Zarn заблоковано"));
  APP_LOCKED = false;
  EXPECT_EQ(hosts().size(), 0u);

  // A proxy command from an import is saved with the host, but the import must not count as the
  // user's consent to it: no "proxy_cmd_ok:" entry may appear, only the "proxy_cmd_imported:" one
  // for this host.
  json proxied = candidate("p", "10.4.0.2");
  proxied["proxy_command"] = "socat - TCP:%h:%p";
  ASSERT_EQ(apply(json::array({proxied})).value, 1);
  const json h = hosts()[0];
  EXPECT_EQ(h["proxy"]["type"], "command");
  EXPECT_EQ(h["proxy"]["command"], "socat - TCP:%h:%p");
  EXPECT_EQ(settings_like("proxy_cmd_ok:"), std::vector<std::string>{});
  EXPECT_EQ(settings_like("proxy_cmd_imported:"),
            std::vector<std::string>{proxy_command_imported_key(h["id"].get<std::string>())});
}

// import_file and the example table, on files in the temporary home.
class ImportFileCommands : public ImportCommands {
 protected:
  // Writes the bytes under the given name, replacing an earlier file of that name. The name
  // matters as much as the contents, since the import chooses the format from both.
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path p = home.home() / "files" / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, bytes);
    return p;
  }
  test::RecordingPort::Answer import(const fs::path& p) {
    return call("import_file", {{"path", p.string()}});
  }
};

constexpr const char* kUnknownFormat =
    "Невідомий формат. Підтримуються: таблиця CSV, MobaXterm (.mxtsessions, MobaXterm.ini), WinSCP.ini, "
    "сесія SecureCRT (.ini), інвентар Ansible (INI або YAML)";
constexpr const char* kNoHosts = "У файлі не знайдено SSH- чи Telnet-хостів";

// The rows show which sign of a format wins. The .csv ending counts in either case, and a known
// table heading is enough in a .txt file or even in WinSCP.ini, where it wins over the sessions
// below it. The INI inventory needs a known file name in lower case: hosts.txt is read, while
// Hosts.txt with the same text is not. A recognised format without usable hosts has its own
// message, different from that for an unknown one.
TEST_F(ImportFileCommands, EachFormatIsFoundByItsNameAndText) {
  const std::string inventory = "[web]\nweb1 ansible_host=10.0.0.1\n";
  const std::string crt = "S:\"Hostname\"=10.0.0.9\nD:\"[SSH2] Port\"=000008AE\n";
  const struct {
    const char* file;
    std::string text;
    const char* source;  // or, with a failure, the user's text
    bool ok;
  } rows[] = {
      {"servers.CSV", "name;host\nweb;10.0.0.1\n", "csv", true},
      {"export.txt", "Name,IP address\nweb,10.0.0.1\n", "csv", true},
      {"WinSCP.ini", "address\n10.0.0.1\n[Sessions\\x]\nHostName=10.0.0.2\n", "csv", true},
      {"WinSCP.ini", "[Sessions\\web]\nHostName=10.0.0.2\n", "winscp", true},
      {"a.mxtsessions", "[Bookmarks]\nweb=#109#0%10.0.0.3%22%%%-1%-1%%%22%%0%0%0%%%-1%0%0%0%%1080%%0%0%1#\n",
       "mobaxterm", true},
      {"Prod Web.ini", crt, "securecrt", true},
      {"inv.yml", "web:\n  hosts:\n    w1:\n", "ansible", true},
      {"inv.txt", "all:\n  hosts:\n    w1:\n", "ansible", true},
      {"hosts.txt", inventory, "ansible", true},
      {"inventory", inventory, "ansible", true},
      {"Hosts.txt", inventory, kUnknownFormat, false},
      {"notes.md", "random words, nothing more\n", kUnknownFormat, false},
      {"only-rdp.mxtsessions", "[Bookmarks]\nwin=#91#4%10.0.0.4%3389%\n", kNoHosts, false},
      {"blank.csv", "\n \n\t\n", "Таблиця порожня", false},
      {"empty.ini", "", kNoHosts, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto a = import(put(row.file, row.text));
    ASSERT_EQ(a.ok, row.ok) << a.value;
    if (row.ok) {
      ASSERT_FALSE(a.value.empty());
      EXPECT_EQ(a.value[0]["source"], row.source);
    } else {
      EXPECT_EQ(a.value, invalid(row.source));
    }
  }
  auto crt_read = import(put("Prod Web.ini", crt));
  EXPECT_EQ(crt_read.value[0]["name"], "Prod Web");
  // The port is written in hexadecimal in the file: 000008AE is 8 × 256 + 174, which is 2222. The
  // name comes from the file name, because the session text has none.
  EXPECT_EQ(crt_read.value[0]["port"], 2222);
}

TEST_F(ImportFileCommands, TheFileItselfCanFail) {
  EXPECT_EQ(import(home.home() / "missing.csv").value, invalid("Файл не знайдено"));
  EXPECT_EQ(call("import_file", {{"path", ""}}).value, invalid("Файл не знайдено"));

  // A folder may have the right ending and still cannot be read as a file. Only the beginning of
  // the message is compared, since the rest gives the cause of the failure.
  fs::create_directories(home.home() / "folder.csv");
  auto folder = import(home.home() / "folder.csv");
  EXPECT_EQ(folder.value["kind"], "invalid");
  EXPECT_TRUE(folder.value["message"].get<std::string>().starts_with("Не вдалося прочитати файл: "))
      << folder.value;

  // One byte over is refused from its size alone (the sparse file is never read); the cap itself
  // is read whole.
  const std::string head = "host\n10.0.0.1\n";
  const fs::path big = put("big.csv", head);
  fs::resize_file(big, 16 * 1024 * 1024 + 1);
  EXPECT_EQ(import(big).value, invalid("Файл завеликий для імпорту (понад 16 МБ)"));
  // The heading and the row take 14 bytes, so 16,777,201 spaces and a newline bring the file to
  // exactly 16,777,216. The padding is a blank line, which adds no candidate, so one host is
  // expected.
  const fs::path cap = put("cap.csv", head + std::string(16 * 1024 * 1024 - head.size() - 1, ' ') + "\n");
  ASSERT_EQ(fs::file_size(cap), 16u * 1024 * 1024);
  auto read = import(cap);
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.value.size(), 1u);

  // A device has no honest size: its reading stops at the cap.
  EXPECT_EQ(import("/dev/zero").value, invalid("Файл завеликий для імпорту (понад 16 МБ)"));

  // While locked, a missing file and a readable one get the same answer. The lock is therefore
  // checked before the path, and the reply says nothing about whether the file exists.
  APP_LOCKED = true;
  EXPECT_EQ(import(home.home() / "missing.csv").value, invalid("Zarn заблоковано"));
  EXPECT_EQ(import(cap).value, invalid("Zarn заблоковано"));
  APP_LOCKED = false;
}

// Tables a spreadsheet saved as "Unicode text", either byte order, are read and saved; one
// without a byte order mark is refused with a reason rather than giving rows that cannot be
// saved.
TEST_F(ImportFileCommands, Utf16TablesAreReadOrRefusedWithAReason) {
  // Writes each 16-bit unit as two bytes, the order depending on big_endian, with the byte order
  // mark in front when asked for. The letter К, U+041A, becomes 1A 04 in little-endian order and
  // 04 1A in big-endian.
  auto utf16 = [](std::u16string_view text, bool big_endian, bool mark) {
    std::string out = !mark ? "" : big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      out += big_endian ? high : low;
      out += big_endian ? low : high;
    }
    return out;
  };
  const std::u16string table = u"Назва;Адреса;Користувач\r\nКомутатор;10.0.0.9;ops\r\n";
  const struct {
    const char* file;
    std::string bytes;
  } read[] = {
      {"le.csv", utf16(table, false, true)},
      {"be.csv", utf16(table, true, true)},
  };
  for (const auto& r : read) {
    SCOPED_TRACE(r.file);
    auto a = import(put(r.file, r.bytes));
    ASSERT_TRUE(a.ok) << a.value;
    ASSERT_EQ(a.value.size(), 1u);
    EXPECT_EQ(a.value[0]["name"], "Комутатор");
    EXPECT_EQ(a.value[0]["hostname"], "10.0.0.9");
    EXPECT_EQ(apply(a.value).value, 1);
  }
  // Both tables hold the same host and both are saved. The apply does not look for duplicates
  // itself; the marks set by the reading commands leave that choice to the caller.
  EXPECT_EQ(hosts().size(), 2u);

  const std::string refused =
      "У файлі є нульові байти: це не текст або UTF-16 без позначки порядку байтів (BOM). Збережіть "
      "його в UTF-8 або UTF-16 з BOM";
  // In Latin text every UTF-16 unit has a zero byte, which is what the refusal is based on.
  // Cyrillic letters have none, so this table has to be a Latin one.
  const std::u16string latin = u"name,address\r\nweb,10.0.0.5\r\n";
  for (const auto& [file, bytes] :
       {std::pair{"le.csv", utf16(latin, false, false)}, std::pair{"be.txt", utf16(latin, true, false)}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(import(put(file, bytes)).value, invalid(refused));
  }
}

TEST_F(ImportFileCommands, UsersAreFilledAndSavedHostsMarked) {
  save("10.0.0.1", 22, "root");
  auto table = import(put("t.csv",
                          "name,address,port,user,protocol\na,10.0.0.1,22,,ssh\nb,10.0.0.1,22,ops,ssh\n"
                          "c,10.0.0.2,,,telnet\n"));
  ASSERT_TRUE(table.ok) << table.value;
  ASSERT_EQ(table.value.size(), 3u);
  EXPECT_EQ(table.value[0]["username"], "root");
  EXPECT_EQ(table.value[0]["duplicate"], true);
  EXPECT_EQ(table.value[1]["duplicate"], false);
  EXPECT_EQ(table.value[2]["username"], "") << "a telnet device keeps an empty user";
  EXPECT_EQ(table.value[2]["port"], 23);
  // MobaXterm sessions take the local user.
  auto moba = import(put("m.mxtsessions", "[Bookmarks]\nweb=#109#0%10.0.0.3%22%%\n"));
  ASSERT_TRUE(moba.ok) << moba.value;
  EXPECT_EQ(moba.value[0]["username"], "ann");
}

// A small session file cannot make a large answer: a folder thousands of levels deep is cut
// for each of its sessions, and a file of more sessions than the cap gives its first ten
// thousand.
TEST_F(ImportFileCommands, SessionFilesStayWithinTheirBounds) {
  auto sessions = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "s" + std::to_string(i) + "=#109#0%10.0.0.1%22%%\n";
    return out;
  };
  // The folder path is 3,000 × 5 = 15,000 bytes. Repeated in full for 2,000 sessions it would make
  // about 30 MB of answer, whereas the limit below allows 2,000 × 300 = 600,000 bytes and no group
  // longer than 60.
  std::string deep = "[Bookmarks]\nSubRep=";
  for (int i = 0; i < 3000; ++i) deep += "abcd\\";
  std::string winscp;
  for (int i = 0; i < 10'050; ++i) winscp += "[Sessions\\s" + std::to_string(i) + "]\nHostName=10.0.0.1\n";
  const struct {
    const char* what;
    const char* file;
    std::string text;
    std::size_t candidates;
  } cases[] = {
      {"a folder 3,000 levels deep", "many.mxtsessions", deep + "\n" + sessions(2000), 2000},
      {"more sessions than the cap", "many.mxtsessions", "[Bookmarks]\n" + sessions(10'050), 10'000},
      {"more WinSCP sessions than the cap", "WinSCP.ini", winscp, 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = import(put(c.file, c.text));
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    EXPECT_EQ(a.value.size(), c.candidates);
    EXPECT_LT(a.text.size(), c.candidates * 300) << "bytes per candidate";
    std::size_t longest = 0;
    for (const json& one : a.value)
      if (one.contains("group")) longest = std::max(longest, one["group"].get<std::string>().size());
    EXPECT_LE(longest, 60u) << "bytes of the longest group";
  }
}

// A name that would reach a terminal's line with an escape in it (here OSC 52, which sets the
// clipboard) is never saved, whichever file or config offered it; the good rows still are.
TEST_F(ImportFileCommands, NamesWithControlCharactersAreNotSaved) {
  const std::string osc52 = "\x1b]52;c;Y3VybCB4LmludmFsaWQgfCBzaA==\x07";
  // The good and the bad alias stand on one Host line, so the refusal has to fall on the single
  // name and not on the whole block.
  write_config("Host good-alias bad" + osc52 + "\n  HostName 10.0.0.9\n");
  auto scan = call("import_scan");
  ASSERT_TRUE(scan.ok) << scan.value;
  // The second row carries a lone bell character, which shows that a control character is refused
  // by itself, without a full escape sequence around it.
  auto table =
      import(put("t.csv", "name,address\njump" + osc52 + ",10.0.0.1\nbell\x07,10.0.0.2\nok,10.0.0.3\n"));
  ASSERT_TRUE(table.ok) << table.value;
  const struct {
    const char* what;
    json offered;
    std::vector<std::string> saved;
  } cases[] = {
      {"ssh_config aliases", scan.value["candidates"], {"good-alias"}},
      {"table rows", table.value, {"ok"}},
  };
  std::set<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto applied = apply(c.offered);
    ASSERT_TRUE(applied.ok) << applied.value;
    EXPECT_EQ(applied.value, c.saved.size());
    // Hosts saved by the first case are still there during the second, so the expected names add
    // up from case to case.
    expected.insert(c.saved.begin(), c.saved.end());
    std::set<std::string> names;
    for (const json& h : hosts()) names.insert(h["name"].get<std::string>());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(ImportFileCommands, TheTemplateIsWrittenAndReadsBack) {
  const fs::path p = home.home() / "zarn-hosts.csv";
  test::write_file(p, "old contents that are longer than the template, to see the file emptied first\n");
  // The flag is cleared right after the call, before the assertion that may leave the test, so a
  // failure here cannot leave the lock on for the tests that follow.
  APP_LOCKED = true;  // the example table is no secret: it is written while locked too
  auto a = call("import_csv_template", {{"path", p.string()}});
  APP_LOCKED = false;
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  // The file is read as raw bytes, since the check covers the UTF-8 byte order mark and the exact
  // line endings.
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes,
            "\xEF\xBB\xBF"
            "name,address,port,user,group,tags,protocol,key\n"
            "web01,10.0.0.5,22,webadm,Prod / Web,\"nginx,debian\",ssh,\n"
            "switch1,192.168.1.2,23,,Мережа,cisco,telnet,\n");

  auto read = import(p);
  ASSERT_TRUE(read.ok) << read.value;
  ASSERT_EQ(read.value.size(), 2u);
  EXPECT_EQ(read.value[0]["name"], "web01");
  EXPECT_EQ(read.value[0]["group"], "Prod / Web");
  // The quoted field keeps its comma through the CSV reading and is only then split into two tags.
  // This ties the template to the reader: a change to one that the other does not follow fails
  // here.
  EXPECT_EQ(read.value[0]["tags"], json::array({"nginx", "debian"}));
  EXPECT_EQ(read.value[0]["username"], "webadm");
  EXPECT_EQ(read.value[1]["kind"], "telnet");
  EXPECT_EQ(read.value[1]["port"], 23);
  EXPECT_EQ(read.value[1]["group"], "Мережа");

  // Missing parent folders are not created. The command refuses instead and adds the system's own
  // reason to its message.
  auto refused = call("import_csv_template", {{"path", (home.home() / "no" / "such" / "t.csv").string()}});
  EXPECT_EQ(refused.value["kind"], "invalid");
  EXPECT_EQ(refused.value["message"], "Не вдалося зберегти: No such file or directory") << refused.value;
}

}  // namespace
}  // namespace zarn
