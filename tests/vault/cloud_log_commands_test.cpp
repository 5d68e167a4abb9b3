// The cloud-log commands of two devices of one account against the service stand-in over HTTPS:
// deleting logs here and on the service, the team owner's visibility switch, and (with the
// logs another device uploaded) listing and fetching them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "hosts/teams_view.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "sessions/session_log_tee.hpp"
#include "support/temp_dir.hpp"
#include "team_commands_fixture.hpp"
#include "vault/cloudlogs/cloud_log_fetch.hpp"
#include "vault/teams/team_keys.hpp"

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

  // No answer at all: the reason follows the text, and both copies stay.
  const std::string id = "1700000099-aaaaaaaa";
  service_log(id);
  local_log(states, id, "{}", true);
  reply_next("DELETE", "/v1/logs/" + id, {{"drop", true}});
  const auto a = call("logs_delete", {{"id", id}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.value("message", "").starts_with("Немає зв'язку з сервером: ")) << a.value;
  EXPECT_TRUE(fs::exists(logs_dir(states) / (id + ".log")));
  EXPECT_TRUE(on_service(id));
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

// ---- listing and fetching what the other device uploaded ----

// How B seals a log by hand: personal under its vault key unless a team key is named.
struct Sealing {
  const Key32* team_key = nullptr;
  std::int64_t key_version = 0;
  bool body_under_another_key = false;
  std::optional<std::string> dek_text;  // the meta's `dek` instead of the data key's
};

class CloudLogFetch : public CloudLogCommands {
 protected:
  void SetUp() override {
    CloudLogCommands::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
  }

  // `text` sealed as B's upload seals a log file and sent with B's token.
  void upload_from_b(const std::string& id, const std::string& text, const Sealing& how = {}) {
    const fs::path file = app_of(b_->states).data_dir / (id + ".outgoing");
    test::write_file(file, text);
    upload_file_from_b(id, file, text.size(), how);
  }
  void upload_file_from_b(const std::string& id, const fs::path& file, std::uint64_t bytes,
                          const Sealing& how = {}) {
    auto gz = cloud_log_gzip_file(file, kCloudLogMaxSealed);
    ASSERT_TRUE(gz);
    const Key32 dek = key_random();
    const Key32 other = key_random();
    Meta meta;
    meta.dek = how.dek_text.value_or(base64_encode(dek.bytes));
    meta.host = "web";
    meta.host_id = "h1";
    meta.kind = "ssh";
    meta.started = 1700000000;
    meta.ended = 1700000100;
    meta.bytes = bytes;
    meta.who = Who{"a@x.test", std::nullopt, "anna", "pc-b", std::nullopt, std::nullopt, std::nullopt};
    const auto keys = vault_of(b_->states).keys();
    ASSERT_NE(keys, nullptr);
    std::optional<CloudLogTeam> team;
    std::vector<std::uint8_t> sealed_meta;
    if (how.team_key) {
      team = CloudLogTeam{kLogTeam, how.key_version};
      sealed_meta =
          cloud_log_meta_seal(LogSealContext::team(kLogTeam, how.key_version, *how.team_key), id, meta);
    } else {
      sealed_meta = cloud_log_meta_seal(LogSealContext::personal(*keys), id, meta);
    }
    auto body = cloud_log_body_seal(how.body_under_another_key ? other : dek, id, *gz);
    auto sent = asio::co_spawn(b_->runtime.executor(),
                               cloud_log_upload(b_->runtime, remote_context_open(*auth, "TB"), id, team,
                                                base64_encode(sealed_meta), std::move(body)),
                               asio::use_future)
                    .get();
    ASSERT_TRUE(sent) << remote_error_display(sent.error());
  }
  // A team of another owner with A as a member holding `versions` of its keys, at `current`.
  void team_with_keys(std::int64_t current,
                      const std::vector<std::pair<std::int64_t, const Key32*>>& versions) {
    const auto identity = slot_of(states);
    ASSERT_NE(identity, nullptr);
    json wraps = json::array();
    for (const auto& [version, key] : versions) {
      auto w = team_key_wrap(*key, kLogTeam, version, identity->public_key);
      ASSERT_TRUE(w);
      wraps.push_back(
          {{"key_version", version}, {"epk", base64_encode(w->epk)}, {"wrapped", base64_encode(w->wrapped)}});
    }
    control("POST", "/_test/teams",
            json{{"id", kLogTeam},
                 {"owner", "owner@x.test"},
                 {"key_version", current},
                 {"members", {{{"email", kEmail}, {"role", "member"}}}},
                 {"keys", {{kEmail, wraps}}}});
  }
  // Publishes the account's identity, which the team keys are wrapped to.
  void identity_published() {
    (void)ok("team_create", {{"name", "Tmp"}});
    ASSERT_NE(slot_of(states), nullptr);
  }
  test::RecordingPort::Answer fetch(const std::string& id) { return call("logs_cloud_fetch", {{"id", id}}); }
};

// A log B's session wrote and B's sync run sent: A lists it, fetches it, and then holds the same
// bytes as B with the upload marker, private as the session writer keeps its logs.
TEST_F(CloudLogFetch, ALogUploadedByTheOtherDeviceComesBackByteForByte) {
  AppState& b_app = app_of(b_->states);
  b_app.db.with([](Database& db) { ASSERT_TRUE(set_device_setting(db, "logs_enabled", "1")); });
  ASSERT_TRUE(b_->call("logs_cloud_set", {{"enabled", true}}).ok);
  const LogState& b_logs = *b_->states.get<LogState>();
  auto writer = session_log_open(
      b_app, b_logs, "web", "h1", "ssh",
      Who{"a@x.test", std::nullopt, "anna", "pc-b", std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_NE(writer, nullptr);
  const std::string output = "$ ls\r\nфайл.txt  notes\r\n$ echo done\r\ndone\r\n";
  writer->write(std::span(reinterpret_cast<const unsigned char*>(output.data()), output.size()));
  writer->finish();
  const auto listed = logs_list_all(b_logs);
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].id;
  ASSERT_TRUE(b_->call("sync_now").ok);
  ASSERT_TRUE(fs::exists(logs_dir(b_->states) / (id + ".up")));
  const std::string sent = test::read_file(logs_dir(b_->states) / (id + ".log"));

  json list = ok("logs_cloud_list");
  ASSERT_EQ(list["logs"].size(), 1u) << list;
  EXPECT_EQ(list["logs"][0]["local"], false);
  EXPECT_EQ(list["unreadable"], 0);
  EXPECT_EQ(list["keep_days"], 30);

  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", id}}), nullptr);
  const fs::path got = logs_dir(states) / (id + ".log");
  EXPECT_EQ(test::read_file(got), sent);
  EXPECT_TRUE(fs::exists(logs_dir(states) / (id + ".up")));
  EXPECT_EQ(test::mode_of(got), 0600u);
  EXPECT_EQ(test::mode_of(logs_dir(states)), 0700u);
  EXPECT_EQ(ok("logs_list")[0]["cloud"], "uploaded");
  EXPECT_NE(ok("logs_read", {{"id", id}})["text"].get<std::string>().find("файл.txt"), std::string::npos);

  list = ok("logs_cloud_list");
  ASSERT_EQ(list["logs"].size(), 1u);
  EXPECT_EQ(list["logs"][0]["local"], true);
  // A second fetch replaces the local copy.
  test::write_file(got, std::string(kLogHeaderPrefix) + "{} stale\n");
  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", id}}), nullptr);
  EXPECT_EQ(test::read_file(got), sent);
}

// A row carries the opened meta and the service's record, keys in their fixed order; a meta
// that does not open is counted, not shown.
TEST_F(CloudLogFetch, ListShowsTheRowsThatOpenAndCountsTheRest) {
  const std::string text = std::string(kLogHeaderPrefix) + R"({"host":"web"})" + "\nhello\n";
  seed_team("member");
  upload_from_b("1700000001-aaaaaaaa", text);
  const Key32 stranger = key_random();
  upload_from_b("1700000002-bbbbbbbb", text, {&stranger, 1});  // a team key nobody gave A
  local_log(states, "1700000001-aaaaaaaa");
  const json list = ok("logs_cloud_list");
  EXPECT_EQ(list["unreadable"], 1);
  ASSERT_EQ(list["logs"].size(), 1u) << list;
  const json& row = list["logs"][0];
  // The order as the page receives it.
  const auto ordered = nlohmann::ordered_json::parse(call("logs_cloud_list").text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered["logs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "host", "host_id", "kind", "started", "ended", "bytes",
                                            "who", "team_id", "author", "mine", "can_delete", "local", "size",
                                            "uploaded_at"}));
  const json state_log = service_state()["logs"]["1700000001-aaaaaaaa"];
  EXPECT_EQ(row, (json{{"id", "1700000001-aaaaaaaa"},
                       {"host", "web"},
                       {"host_id", "h1"},
                       {"kind", "ssh"},
                       {"started", 1700000000},
                       {"ended", 1700000100},
                       {"bytes", text.size()},
                       {"who", {{"email", "a@x.test"}, {"os_user", "anna"}, {"pc", "pc-b"}}},
                       {"team_id", nullptr},
                       {"author", kEmail},
                       {"mine", true},
                       {"can_delete", true},
                       {"local", true},
                       {"size", state_log["size"]},
                       {"uploaded_at", state_log["created_at"]}}));
}

// A team log opens with the key of its own version, an older one too.
TEST_F(CloudLogFetch, ATeamLogOpensWithTheKeyOfItsVersion) {
  identity_published();
  const Key32 v1 = key_random();
  const Key32 v2 = key_random();
  team_with_keys(1, {{1, &v1}});
  const std::string text =
      std::string(kLogHeaderPrefix) + R"({"host":"db","cloud":{"team_id":"t"}})" + "\nold\n";
  upload_from_b("1700000003-cccccccc", text, {&v1, 1});
  team_with_keys(2, {{1, &v1}, {2, &v2}});
  const json list = ok("logs_cloud_list");
  ASSERT_EQ(list["logs"].size(), 1u) << list;
  EXPECT_EQ(list["logs"][0]["team_id"], kLogTeam);
  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", "1700000003-cccccccc"}}), nullptr);
  EXPECT_EQ(test::read_file(logs_dir(states) / "1700000003-cccccccc.log"), text);

  // Only the current key held: the old log's meta does not open.
  team_with_keys(2, {{2, &v2}});
  expect_refused(fetch("1700000003-cccccccc"), "invalid", "Немає ключа, щоб розшифрувати цей журнал");
  EXPECT_EQ(ok("logs_cloud_list")["unreadable"], 1);
}

// An identity that cannot be had is no error: personal logs still open, the team's wait for it.
TEST_F(CloudLogFetch, WithoutTheIdentityOnlyPersonalLogsOpen) {
  identity_published();
  const Key32 v1 = key_random();
  team_with_keys(1, {{1, &v1}});
  const std::string text = std::string(kLogHeaderPrefix) + "{}\nbody\n";
  upload_from_b("1700000009-aaaaaaaa", text);
  upload_from_b("1700000009-bbbbbbbb", text, {&v1, 1});
  slot_empty(states);
  control("POST", "/_test/switches", json{{"no_identity", true}});
  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", "1700000009-aaaaaaaa"}}), nullptr);
  expect_refused(fetch("1700000009-bbbbbbbb"), "invalid", "Немає ключа, щоб розшифрувати цей журнал");
  EXPECT_EQ(ok("logs_cloud_list")["unreadable"], 1);
  control("POST", "/_test/switches", json{{"no_identity", false}});
  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", "1700000009-bbbbbbbb"}}), nullptr);
  EXPECT_EQ(test::read_file(logs_dir(states) / "1700000009-bbbbbbbb.log"), text);
}

// What the fetch refuses, and that it refuses before it writes anything (or, for a bad id,
// before it asks the service anything).
TEST_F(CloudLogFetch, RefusalsLeaveNoFile) {
  const std::string text = std::string(kLogHeaderPrefix) + "{}\nbody\n";
  upload_from_b("1700000004-dddddddd", text, {.body_under_another_key = true});
  upload_from_b("1700000005-eeeeeeee", "no header at all\n");
  upload_from_b("1700000006-ffffffff", text, {.dek_text = base64_encode(std::vector<unsigned char>(16, 1))});
  const struct {
    const char* name;
    std::string id;
    std::string refused;
    std::size_t lists;      // GET /v1/logs
    std::size_t downloads;  // GET /v1/logs/{id}
  } cases[] = {
      {"a body under another key", "1700000004-dddddddd", "Журнал пошкоджено або ключ не підходить", 1, 1},
      {"a text without the log prefix", "1700000005-eeeeeeee", "Журнал пошкоджено", 1, 1},
      {"a data key that is not 32 bytes", "1700000006-ffffffff", "Журнал пошкоджено", 1, 0},
      {"an id with a slash", "ab/c", "Некоректний журнал", 0, 0},
      {"an id of 64 characters", std::string(64, 'a'), "Некоректний журнал", 0, 0},
      {"an id the service does not list", "1700000007-abcdef01", "Журнал не знайдено (видалено?)", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests("GET", "/v1/logs").size();
    expect_refused(fetch(c.id), "invalid", c.refused);
    EXPECT_EQ(requests("GET", "/v1/logs").size() - before, c.lists);
    EXPECT_EQ(requests("GET", "/v1/logs/" + c.id).size(), c.downloads);
    if (log_id_valid(c.id)) {
      EXPECT_FALSE(fs::exists(logs_dir(states) / (c.id + ".log")));
      EXPECT_FALSE(fs::exists(logs_dir(states) / (c.id + ".up")));
    }
  }
}

// Sync off, the vault locked, no session: each stops the fetch and the listing first.
TEST_F(CloudLogFetch, PreconditionsComeFirst) {
  const struct {
    const char* name;
    std::function<void()> make;
    std::string kind, refused;
  } cases[] = {
      // Each on top of the one before, the later check first.
      {"signed out", [&] { (void)stored_session_delete(states); }, "auth", "Спершу увійдіть через Google"},
      {"the vault locked", [&] { ASSERT_TRUE(call("vault_lock").ok); }, "auth", "Сейф заблоковано"},
      {"sync off", [&] { sql(states, "UPDATE sync_state SET value = '0' WHERE key = 'enabled';"); }, "auth",
       std::string(kCloudLogsNeedSync)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    expect_refused(fetch("1700000001-aaaaaaaa"), c.kind, c.refused);
    expect_refused(call("logs_cloud_list"), c.kind, c.refused);
  }
  EXPECT_EQ(requests_under("/v1/logs"), 0u);
}

// The service's refusal of the list is the answer: "auth" for the listing, "invalid" for a fetch.
TEST_F(CloudLogFetch, TheServicesRefusalIsTheAnswer) {
  const struct {
    json reply;
    std::string refused;
  } cases[] = {
      {{{"status", 500}, {"body", {{"error", "boom"}}}}, "Сервер: boom"},
      {{{"status", 401}}, "Сесія недійсна — увійдіть знову"},
      {{{"status", 409}, {"body", {{"error", "stale_key"}}}}, "stale_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    reply_next("GET", "/v1/logs", c.reply);
    expect_refused(call("logs_cloud_list"), "auth", c.refused);
    reply_next("GET", "/v1/logs", c.reply);
    expect_refused(fetch("1700000001-aaaaaaaa"), "invalid", c.refused);
  }
}

// A text that inflates past 80 MiB is kept up to the cap, no further.
TEST_F(CloudLogFetch, AGzipBombStopsAtTheCap) {
  const fs::path file = app_of(b_->states).data_dir / "bomb.outgoing";
  test::write_file(file, std::string(kLogHeaderPrefix) + "{}\n");
  fs::resize_file(file, kCloudLogInflateCap + 10'000'000);  // the rest reads as zeros
  upload_file_from_b("1700000008-bbbbbbbb", file, kCloudLogInflateCap + 10'000'000);
  EXPECT_LT(service_state()["logs"]["1700000008-bbbbbbbb"]["size"].get<std::int64_t>(), 1'000'000);
  EXPECT_EQ(ok("logs_cloud_fetch", {{"id", "1700000008-bbbbbbbb"}}), nullptr);
  EXPECT_EQ(fs::file_size(logs_dir(states) / "1700000008-bbbbbbbb.log"), 83'886'080u);
}

}  // namespace
}  // namespace zarn
