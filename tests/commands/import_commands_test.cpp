// import_scan and import_apply through the real dispatcher on a temporary profile and home.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/device_settings.hpp"
#include "hosts/groups.hpp"
#include "hosts/host_upsert.hpp"
#include "proxy/proxy_command.hpp"
#include "support/command_test.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts it back after.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvValue() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

json candidate(std::string name, std::string host, std::string user = "root") {
  return {{"source", "ssh_config"},
          {"name", std::move(name)},
          {"hostname", std::move(host)},
          {"port", 22},
          {"username", std::move(user)}};
}

class ImportCommands : public test::CommandTest {
 protected:
  template <typename F>
  auto with_db(F f) {
    return states.get<AppState>()->db.with(f);
  }
  void write_config(const std::string& text) {
    fs::create_directories(home.home() / ".ssh");
    test::write_file(home.home() / ".ssh" / "config", text);
  }
  void save(const std::string& host, std::uint16_t port, const std::string& user) {
    HostInput in;
    in.name = host, in.hostname = host, in.port = port, in.username = user, in.color = "#000000";
    ASSERT_TRUE(with_db([&](Database& d) { return host_upsert(d, in); }));
  }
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
  std::vector<std::string> settings_like(const std::string& prefix) {
    return with_db([&](Database& d) {
      std::vector<std::string> keys;
      auto st = d.prepare("SELECT key FROM device_settings WHERE key LIKE ?1 ORDER BY key");
      st->bind(1, prefix + "%");
      while (st->step().value()) keys.push_back(*st->column_text(0));
      return keys;
    });
  }
  static json invalid(const std::string& m) { return {{"kind", "invalid"}, {"message", m}}; }

  EnvValue username_{"USERNAME", nullptr};
  EnvValue user_{"USER", "ann"};
};

TEST_F(ImportCommands, AnEmptyComputerGivesAnEmptyScan) {
  auto a = call("import_scan");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.text,
            R"({"ssh_config_path":null,"candidates":[],"tailscale_note":null,"tailscale_found":false})");
}

TEST_F(ImportCommands, ScanOffersTheSshConfigHosts) {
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
    EXPECT_FALSE(c[i].contains("tags"));
  }
}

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

  APP_LOCKED = true;
  EXPECT_EQ(call("import_scan").value, invalid("Zarn заблоковано"));
  APP_LOCKED = false;

  ASSERT_TRUE(with_db([](Database& d) { return d.exec_batch("DROP TABLE hosts; CREATE TABLE hosts (x);"); }));
  auto broken = call("import_scan");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value["kind"], "storage") << broken.value;
}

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

  EXPECT_EQ(apply(json::array()).value, 0);
}

TEST_F(ImportCommands, ApplyGroupsByNameTrimmedAndCaseFolded) {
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
  items.push_back(in_group("a", "Prod"));
  items.push_back(in_group("b", "PROD"));
  items.push_back(in_group("c", " web"));
  items.push_back(in_group("d", "web "));
  items.push_back(in_group("e", "team"));
  items.push_back(in_group("f", std::string(70, 'x')));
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
  EXPECT_EQ(groups().size(), 6u) << groups();

  // A saved personal group of another case is taken as it is.
  ASSERT_EQ(apply(json::array({in_group("i", "prod")})).value, 1);
  EXPECT_EQ(groups().size(), 6u);
}

TEST_F(ImportCommands, ApplyKindsOsKeysAndJumpHosts) {
  json telnet = candidate("sw", "10.2.0.1", "");
  telnet["kind"] = "telnet";
  telnet["key_path"] = "/k";
  telnet["proxy_command"] = "nc %h %p";
  json keyed = candidate("keyed", "10.2.0.2");
  keyed["key_path"] = "/missing/key";
  keyed["os"] = "Ubuntu ";
  json mac = candidate("mac", "10.2.0.3");
  mac["os"] = "Darwin";
  json phone = candidate("phone", "10.2.0.4");
  phone["os"] = "iOS";
  json bastion = candidate("bastion", "10.2.0.5");
  json via = candidate("via", "10.2.0.6");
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

TEST_F(ImportCommands, AFailedApplyLeavesNothingSoASecondClickMakesNoCopies) {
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
  EXPECT_EQ(hosts().size(), 0u);
  EXPECT_EQ(groups().size(), 0u);

  items.erase(2);
  EXPECT_EQ(apply(items).value, 3);
  EXPECT_EQ(hosts().size(), 3u);
  EXPECT_EQ(groups().size(), 1u);
}

TEST_F(ImportCommands, ApplyRefusalsAndProxyCommandsStayUnconfirmed) {
  json bad = candidate("x", "10.4.0.1");
  bad["port"] = 70000;
  auto refused = apply(json::array({bad}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(hosts().size(), 0u);

  APP_LOCKED = true;
  EXPECT_EQ(apply(json::array({candidate("x", "10.4.0.1")})).value, invalid("Zarn заблоковано"));
  APP_LOCKED = false;
  EXPECT_EQ(hosts().size(), 0u);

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

}  // namespace
}  // namespace zarn
