// The tunnel commands as the page calls them, without a server: what saving answers, what is
// refused and when, and what the commands say of tunnels that are not running.
#include <gtest/gtest.h>

#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using nlohmann::json;

class TunnelCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  }
  // The refusal's message (not_found: its `what`), or the framework's text.
  std::string refused(std::string_view name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    if (!a.value.is_object()) return a.value.dump();
    return a.value.value("message", a.value.value("what", a.value.dump()));
  }
  std::string host(const char* name, const char* kind = "ssh") {
    json in = {{"name", name},       {"hostname", "h.example"}, {"port", 22},  {"username", "ann"},
               {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", kind}};
    return ok("save_host", {{"input", in}})["id"];
  }
  json tunnel(const std::string& host_id, const char* name, int local_port = 15432) {
    return {{"host_id", host_id},
            {"name", name},
            {"local_port", local_port},
            {"remote_host", "localhost"},
            {"remote_port", 5432}};
  }
};

TEST_F(TunnelCommands, SavesListsAndDeletes) {
  const std::string ssh = host("db-server");
  const json saved = ok("save_tunnel", {{"tunnel", tunnel(ssh, " DB ")}});
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(saved["name"], "DB");
  EXPECT_EQ(saved["auto_start"], false);
  EXPECT_EQ(saved["local_host"], "localhost");

  // The short array form, through the same argument reader.
  ok("save_tunnel", {{"tunnel", json::array({"", ssh, "beta", 1, "h", 2})}});
  ok("save_tunnel", {{"tunnel", tunnel(ssh, "alpha2", 2)}});
  json again = saved;
  again["name"] = "Alpha";
  ok("save_tunnel", {{"tunnel", again}});
  std::vector<std::string> names;
  for (const auto& t : ok("list_tunnels")) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));

  json dynamic = tunnel(ssh, "socks", 0);
  dynamic["kind"] = "dynamic";
  EXPECT_EQ(refused("save_tunnel", {{"tunnel", dynamic}}), "Порт має бути від 1 до 65535");
  EXPECT_EQ(refused("save_tunnel", {{"tunnel", tunnel(host("router", "telnet"), "web")}}),
            "Тунелі працюють лише через SSH");
  // Out of range: refused by the argument reader before the body runs.
  EXPECT_NE(refused("save_tunnel", {{"tunnel", tunnel(ssh, "big", 70000)}}).find("tunnel"),
            std::string::npos);

  EXPECT_EQ(ok("delete_tunnel", {{"id", saved["id"]}}), nullptr);
  EXPECT_EQ(ok("delete_tunnel", {{"id", "no-such-tunnel"}}), nullptr);
  EXPECT_EQ(ok("list_tunnels").size(), 2u);
}

// A locked program neither shows nor changes tunnels nor starts one (a remote tunnel on
// 0.0.0.0 saved behind the lock would open this computer to the network); stopping, the status
// and the probe still answer.
TEST_F(TunnelCommands, LockedRefusesListSaveDeleteAndStart) {
  const std::string ssh = host("db-server");
  const std::string id = ok("save_tunnel", {{"tunnel", tunnel(ssh, "DB")}})["id"];
  APP_LOCKED = true;
  const json start = {
      {"tunnelId", id}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}};
  for (auto [name, args] :
       std::vector<std::pair<const char*, json>>{{"list_tunnels", json::object()},
                                                 {"save_tunnel", {{"tunnel", tunnel(ssh, "other")}}},
                                                 {"delete_tunnel", {{"id", id}}},
                                                 {"tunnel_start", start}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refused(name, args), "Zarn заблоковано");
  }
  EXPECT_EQ(ok("tunnel_status"), json::array());
  EXPECT_EQ(ok("tunnel_stop", {{"tunnelId", id}}), nullptr);
  EXPECT_EQ(ok("tunnel_links_probe"), nullptr);
  APP_LOCKED = false;
  EXPECT_EQ(ok("list_tunnels").size(), 1u);
}

TEST_F(TunnelCommands, StartOfAnUnknownTunnelIsNotFound) {
  const json start = {
      {"tunnelId", "nope"}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}};
  auto a = call("tunnel_start", start);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value["kind"], "not_found");
  EXPECT_EQ(a.value["what"], "тунель");
  EXPECT_EQ(ok("tunnel_status"), json::array());
}

}  // namespace
}  // namespace zarn
