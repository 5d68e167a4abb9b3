// The cloud-log commands of two devices of one account against the service stand-in over HTTPS:
// deleting logs here and on the service, the team owner's visibility switch, and (with the
// logs another device uploaded) listing and fetching them.
#include <gtest/gtest.h>

#include <filesystem>

#include "hosts/teams_view.hpp"
#include "logs/log_store.hpp"
#include "support/temp_dir.hpp"
#include "team_commands_fixture.hpp"
#include "vault/cloudlogs/cloud_log_fetch.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLogTeam = "6c1d4b2f-8e3a-4d9f-ab72-3a5c9e1f7d24";

class CloudLogCommands : public test::TeamCommandTest {
 protected:
  void SetUp() override {
    TeamCommandTest::SetUp();
    if (IsSkipped()) return;
    unlocked();
  }
  static fs::path logs_dir(const ManagedStates& s) { return s.get<LogState>()->logs_dir; }
  // A finished log in `s`'s folder; `cloud` is the header's cloud member, if any.
  static fs::path local_log(const ManagedStates& s, const std::string& id, const std::string& cloud = "",
                            bool uploaded = false) {
    const fs::path dir = logs_dir(s);
    fs::create_directories(dir);
    std::string head =
        std::string(kLogHeaderPrefix) + R"({"host":"web","host_id":"h1","kind":"ssh","started":1700000000)";
    if (!cloud.empty()) head += R"(,"cloud":)" + cloud;
    test::write_file(dir / (id + ".log"), head + "}\n— web · ssh —\n\nbody of " + id + "\n");
    if (uploaded) test::write_file(dir / (id + ".up"), "");
    return dir / (id + ".log");
  }
  // A log as the service holds it after `token`'s device sent it.
  static void service_log(const std::string& id, const std::string& token = "TA",
                          const std::optional<std::string>& team = std::nullopt) {
    std::string path = "/v1/logs/" + id;
    if (team) path += "?team=" + *team + "&key_version=1";
    control("PUT", path, json{{"sealed", "x"}}, token);
  }
  // A's cached view of the team with A in `role`.
  void cached_role(const std::string& role) {
    TeamsView view;
    view.teams.push_back(TeamView{kLogTeam, "Ops", role, "owner@x.test", true, {}, false, std::nullopt});
    app_of(states).db.with([&](Database& db) { teams_view_store(db, view); });
  }
  static void seed_team(const std::string& role) {
    control(
        "POST", "/_test/teams",
        json{
            {"id", kLogTeam}, {"owner", "owner@x.test"}, {"members", {{{"email", kEmail}, {"role", role}}}}});
  }
  static bool on_service(const std::string& id) {
    return control("GET", "/_test/state", std::nullopt)["logs"].contains(id);
  }
};

// Which logs go without asking the service, which the service must let go first, and what is
// left of each when it says no.
TEST_F(CloudLogCommands, DeleteAsksTheServiceOnlyForWhatItHolds) {
  seed_team("admin");
  const struct {
    const char* name;
    std::string cloud;     // the local header's cloud member; "-": no local copy
    bool uploaded;         // the ".up" marker
    const char* role;      // A's cached role in the team, if any
    json reply;            // the service's scripted answer to the DELETE, if any
    std::size_t requests;  // DELETEs sent
    std::string refused;   // "" for success
    bool local_left;
  } cases[] = {
      {"a local-only log", "", false, nullptr, {}, 0, "", false},
      {"a cloud log never uploaded", "{}", false, nullptr, {}, 0, "", false},
      {"an uploaded personal log", "{}", true, nullptr, {}, 1, "", false},
      {"one the service no longer has", "{}", true, nullptr, {{"status", 404}}, 1, "", false},
      {"one the service answers with its not-found text",
       "{}",
       true,
       nullptr,
       {{"status", 404}, {"body", {{"error", "журнал не знайдено"}}}},
       1,
       "",
       false},
      {"the service refuses the role",
       "{}",
       true,
       nullptr,
       {{"status", 403}, {"body", {{"error", "видалити може лише автор, власник або адмін команди"}}}},
       1,
       "Журнал команди може видалити лише власник або адмін команди",
       true},
      {"the service fails",
       "{}",
       true,
       nullptr,
       {{"status", 500}, {"body", {{"error", "boom"}}}},
       1,
       "Сервер: boom",
       true},
      {"the session is gone",
       "{}",
       true,
       nullptr,
       {{"status", 401}},
       1,
       "Сесія недійсна — увійдіть знову",
       true},
      {"a member's team log",
       std::string(R"({"team_id":")") + kLogTeam + "\"}",
       true,
       "member",
       {},
       0,
       "Журнал команди може видалити лише власник або адмін команди",
       true},
      {"a team log of a team not in the view",
       std::string(R"({"team_id":")") + kLogTeam + "\"}",
       true,
       nullptr,
       {},
       0,
       "Журнал команди може видалити лише власник або адмін команди",
       true},
      {"an admin's team log",
       std::string(R"({"team_id":")") + kLogTeam + "\"}",
       true,
       "admin",
       {},
       1,
       "",
       false},
      {"a log only the service holds", "-", false, nullptr, {}, 1, "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "17000000" + std::to_string(10 + n++) + "-aaaaaaaa";
    const bool team = c.cloud.find("team_id") != std::string::npos;
    if (c.uploaded || c.cloud == "-")
      service_log(id, "TA", team ? std::optional<std::string>(kLogTeam) : std::nullopt);
    if (c.cloud != "-") local_log(states, id, c.cloud, c.uploaded);
    if (c.role) {
      cached_role(c.role);
    } else {
      app_of(states).db.with([](Database& db) { teams_view_store(db, TeamsView{}); });
    }
    if (!c.reply.is_null()) reply_next("DELETE", "/v1/logs/" + id, c.reply);
    const auto a = call("logs_delete", {{"id", id}});
    if (c.refused.empty()) {
      EXPECT_TRUE(a.ok) << a.value;
    } else {
      expect_refused(a, "invalid", c.refused);
    }
    EXPECT_EQ(requests("DELETE", "/v1/logs/" + id).size(), c.requests);
    EXPECT_EQ(fs::exists(logs_dir(states) / (id + ".log")), c.local_left);
    if (c.requests == 1 && c.reply.is_null()) EXPECT_FALSE(on_service(id));
  }
}

// Every local log in turn: those that may go do, a member's uploaded team log stays, and the
// logs only the service holds are not touched.
TEST_F(CloudLogCommands, DeleteAllCountsWhatWent) {
  seed_team("member");
  cached_role("member");
  local_log(states, "1700000001-aaaaaaaa");
  local_log(states, "1700000002-bbbbbbbb", "{}", true);
  service_log("1700000002-bbbbbbbb");
  const std::string team_log = "1700000003-cccccccc";
  local_log(states, team_log, std::string(R"({"team_id":")") + kLogTeam + "\"}", true);
  service_log(team_log, "TA", kLogTeam);
  service_log("1700000004-dddddddd");
  EXPECT_EQ(ok("logs_delete_all"), 2);
  EXPECT_TRUE(fs::exists(logs_dir(states) / (team_log + ".log")));
  EXPECT_TRUE(on_service(team_log));
  EXPECT_TRUE(on_service("1700000004-dddddddd"));
  EXPECT_FALSE(on_service("1700000002-bbbbbbbb"));
  EXPECT_EQ(requests("DELETE", "/v1/logs/" + team_log).size(), 0u);
}

// The owner's switch reaches the service; an id that is no team id, or sync switched off, stops
// before any request.
TEST_F(CloudLogCommands, VisibilityGoesToTheTeam) {
  control("POST", "/_test/teams", json{{"id", kLogTeam}, {"owner", kEmail}});
  EXPECT_EQ(ok("team_logs_visibility", {{"teamId", kLogTeam}, {"all", true}}), nullptr);
  EXPECT_EQ(service_state()["teams"][kLogTeam]["logs_all"], true);
  EXPECT_EQ(ok("team_logs_visibility", {{"teamId", kLogTeam}, {"all", false}}), nullptr);
  EXPECT_EQ(service_state()["teams"][kLogTeam]["logs_all"], false);

  const std::size_t before = requests_under("/v1/teams/");
  expect_refused(call("team_logs_visibility", {{"teamId", "../x"}, {"all", true}}), "invalid",
                 "Некоректний ідентифікатор команди");
  sql(states, "UPDATE sync_state SET value = '0' WHERE key = 'enabled';");
  expect_refused(call("team_logs_visibility", {{"teamId", kLogTeam}, {"all", true}}), "auth",
                 std::string(kCloudLogsNeedSync));
  EXPECT_EQ(requests_under("/v1/teams/"), before);
}

}  // namespace
}  // namespace zarn
