// Reading a team's audit trail through the real dispatcher against the service stand-in over
// HTTPS: what the page request asks for, events opened with the keys this account holds or
// named from the local records, the service without a trail, and the CSV export written to a
// real file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hosts/teams_view.hpp"
#include "support/temp_dir.hpp"
#include "team_commands_fixture.hpp"
#include "vault/teams/audit_detail.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr const char* kAuditTeam = "3e9a1c5b-2d4f-4a6e-8b7c-1d2e3f4a5b6c";
constexpr const char* kAuditHost = "0a000000-0000-4000-8000-0000000000a1";
constexpr const char* kAuditGoneHost = "0a000000-0000-4000-8000-0000000000a2";

class TeamAuditCommands : public test::TeamCommandTest {
 protected:
  // A opened, and the team on the service owned by A with key version 2 wrapped to A's
  // identity; version 1 (`old_key`) was never given to A.
  void SetUp() override {
    // The base setup may skip the test, and its own return leaves only that function, so the state
    // has to be checked again here before anything uses the device.
    TeamCommandTest::SetUp();
    if (IsSkipped()) return;
    unlocked();
    // Any team command publishes the identity the wrap goes to.
    (void)ok("team_create", {{"name", "Tmp"}});
    // Null here would mean that team_create left no key pair in the slot; the assert stops the
    // setup before the pointer is used for the wrap.
    const auto identity = slot_of(states);
    ASSERT_NE(identity, nullptr);
    auto wrap = team_key_wrap(new_key, kAuditTeam, 2, identity->public_key);
    ASSERT_TRUE(wrap);
    control("POST", "/_test/teams",
            json{{"id", kAuditTeam},
                 {"owner", kEmail},
                 {"key_version", 2},
                 {"keys",
                  {{kEmail,
                    {{{"key_version", 2},
                      {"epk", base64_encode(wrap->epk)},
                      {"wrapped", base64_encode(wrap->wrapped)}}}}}}});
    // The same team is put in A's local view under the name Ops, without a fetch from the service.
    TeamsView view;
    view.teams.push_back(TeamView{kAuditTeam, "Ops", "owner", kEmail, true, {}, false, std::nullopt});
    app_of(states).db.with([&](Database& db) { teams_view_store(db, view); });
  }

  // Events as the service stores them, oldest first.
  static void seed(json events, std::optional<int> page_size = std::nullopt) {
    json body = {{"team", kAuditTeam}, {"events", std::move(events)}};
    if (page_size) body["page_size"] = *page_size;
    control("POST", "/_test/audit", body);
  }
  // Item and version are part of the sealing call, so callers pass the same item_id and
  // key_version that the event itself carries.
  std::string sealed(const Key32& key, std::int64_t version, const std::string& item, const AuditDetail& d) {
    return base64_encode(audit_detail_seal(key, kAuditTeam, item, version, d));
  }
  static std::string audit_path() { return std::string("/v1/teams/") + kAuditTeam + "/audit"; }
  // Binary mode keeps the byte order mark and line ends as written. A file that can't be opened
  // reads as empty text.
  static std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Made anew for each test, since gtest builds a new fixture object every time, and ready before
  // SetUp wraps new_key.
  const Key32 old_key = key_random();
  const Key32 new_key = key_random();
};

TEST_F(TeamAuditCommands, APageOpensWithTheHeldKeysOrTheLocalName) {
  // Only kAuditHost gets local records, with a name that differs from the sealed "web", so a
  // result shows which source it came from. kAuditGoneHost has none.
  sql(states, std::string("INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('") + kAuditTeam +
                  "', '" + kAuditHost + "', 'host', 'h1');" +
                  "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES ('" + kAuditTeam + "', '" +
                  kAuditHost + "', 'web-now', '{}');");
  const AuditDetail update{"host", "web", "10.0.0.5", std::vector<std::string>{"hostname"}, {}, {}};
  // Listed oldest first, while the page comes newest first: the event at 40 becomes events[0], and
  // the one at 10 becomes events[3].
  seed(json::array({
      {{"at", 10},
       {"actor", kEmail},
       {"action", "team.create"},
       {"key_version", 2},
       {"detail", base64_encode(team_meta_seal(new_key, kAuditTeam, 2, "Ops"))}},
      {{"at", 20},
       {"actor", kEmail},
       {"action", "item.update"},
       {"item_id", kAuditHost},
       {"key_version", 2},
       {"detail", sealed(new_key, 2, kAuditHost, update)},
       {"ip", "127.0.0.1"}},
      {{"at", 30},
       {"actor", kEmail},
       {"action", "item.update"},
       {"item_id", kAuditHost},
       {"key_version", 1},
       {"detail", sealed(old_key, 1, kAuditHost, update)}},
      {{"at", 40},
       {"actor", ""},
       {"action", "item.update"},
       {"item_id", kAuditGoneHost},
       {"key_version", 1},
       {"detail", sealed(old_key, 1, kAuditGoneHost, update)},
       {"info", nullptr}},
  }));
  // Null for both filters must add no query: the count below matches the whole logged path, so a
  // trailing "?before=" would make it 0.
  const auto answer = call("team_audit", {{"teamId", kAuditTeam}, {"before", nullptr}, {"itemId", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.value;
  const json& page = answer.value;
  ASSERT_EQ(requests("GET", audit_path()).size(), 1u);
  EXPECT_EQ(page["more"], false);
  EXPECT_EQ(page["keep_days"], 90);
  ASSERT_EQ(page["events"].size(), 4u) << page;
  const json& events = page["events"];
  // Newest first, as the service gives them, each in the view's own key order.
  EXPECT_NE(answer.text.find(R"({"events":[{"id":)" + events[0]["id"].dump() +
                             R"(,"at":40,"actor":"","action":"item.update","item_id":")" + kAuditGoneHost +
                             R"(","current_name":false,"unreadable":true},)"),
            std::string::npos)
      << answer.text;
  EXPECT_TRUE(answer.text.ends_with(R"(],"more":false,"keep_days":90})")) << answer.text;
  // Sealed under version 1, so the name comes from sync_audit and current_name marks it as today's
  // name. The changed fields were in the sealed detail and are absent.
  EXPECT_EQ(events[1]["name"], "web-now");
  EXPECT_EQ(events[1]["kind"], "host");
  EXPECT_EQ(events[1]["current_name"], true);
  EXPECT_FALSE(events[1].contains("fields"));
  // The detail opens with version 2, and its name "web" wins over the local "web-now", so
  // current_name is false.
  EXPECT_EQ(events[2]["name"], "web");
  EXPECT_EQ(events[2]["addr"], "10.0.0.5");
  EXPECT_EQ(events[2]["fields"], json::array({"hostname"}));
  EXPECT_EQ(events[2]["ip"], "127.0.0.1");
  EXPECT_EQ(events[2]["current_name"], false);
  // For team.create the detail is the team's sealed name, not an AuditDetail, so there is a name
  // but no kind.
  EXPECT_EQ(events[3]["name"], "Ops");
  EXPECT_FALSE(events[3].contains("kind"));

  // The history of one item, older than an event the caller already has.
  (void)ok("team_audit", {{"teamId", kAuditTeam}, {"before", 120}, {"itemId", "x/y z"}});
  EXPECT_EQ(requests("GET", audit_path() + "?before=120&item=x%2Fy%20z").size(), 1u);
}

TEST_F(TeamAuditCommands, RefusalsOfTheServiceAndThePage) {
  struct Case {
    const char* what;
    json reply;
    std::string kind, message;
  };
  // A bare 404 is read as a service without a trail, while a 404 with an error text passes that
  // text on. A 200 reply that lacks "more" is refused too, not taken as a last page.
  const std::vector<Case> cases = {
      {"no trail on this service",
       {{"status", 404}},
       "auth",
       "Журнал дій з'явиться після оновлення сервера Zarn"},
      {"a refusal with a text",
       {{"status", 404}, {"body", {{"error", "команду не знайдено"}}}},
       "auth",
       "Сервер: команду не знайдено"},
      {"a page without \"more\"",
       {{"status", 200}, {"body", {{"events", json::array()}}}},
       "auth",
       "Сервер: missing field `more`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_next("GET", audit_path(), c.reply);
    expect_refused(call("team_audit", {{"teamId", kAuditTeam}, {"before", nullptr}, {"itemId", nullptr}}),
                   c.kind, c.message);
    // Queued a second time because the page command has used up the first reply.
    reply_next("GET", audit_path(), c.reply);
    // A new folder for each case, so a file found below could only come from this export; a
    // refusal must leave none behind.
    const test::TempDir dir;
    expect_refused(call("team_audit_export",
                        {{"teamId", kAuditTeam}, {"path", (dir.path() / "a.csv").string()}, {"lang", "uk"}}),
                   c.kind, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.csv"));
  }
}

// A team id that is not one never reaches a path: both commands refuse it and send nothing.
TEST_F(TeamAuditCommands, OnlyATeamIdNamesATrail) {
  const test::TempDir dir;
  // A baseline rather than zero, since the setup's own team_create has already sent a request
  // under this path.
  const std::size_t before = requests_under("/v1/teams");
  for (const char* id : {"../x", "a/b", ""}) {
    SCOPED_TRACE(id);
    expect_refused(call("team_audit", {{"teamId", id}, {"before", nullptr}, {"itemId", nullptr}}), "invalid",
                   "Некоректний ідентифікатор команди");
    expect_refused(call("team_audit_export",
                        {{"teamId", id}, {"path", (dir.path() / "a.csv").string()}, {"lang", "uk"}}),
                   "invalid", "Некоректний ідентифікатор команди");
  }
  EXPECT_EQ(requests_under("/v1/teams"), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.csv"));
}

TEST_F(TeamAuditCommands, ExportWritesTheWholeTrailAsCsv) {
  const test::TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* lang;
    std::string header;
  };
  // Only the exact "en" selects English: "EN" gets the Ukrainian header. These exports run before
  // any event is seeded, so the count is 0 and the file holds just the mark and the header.
  const std::vector<Case> empty = {{"uk", "Час,Хто,Дія,Що,Назва,Подробиці,IP\n"},
                                   {"EN", "Час,Хто,Дія,Що,Назва,Подробиці,IP\n"},
                                   {"en", "Time,Who,Action,Item,Name,Details,IP\n"}};
  for (const Case& c : empty) {
    SCOPED_TRACE(c.lang);
    // The same path is used for all three languages, so the exact comparison also shows that an
    // export replaces the earlier file instead of adding to it.
    const auto path = dir.path() / "empty.csv";
    EXPECT_EQ(ok("team_audit_export", {{"teamId", kAuditTeam}, {"path", path.string()}, {"lang", c.lang}}),
              0);
    EXPECT_EQ(file_text(path), bom + c.header);
  }

  // More pages than an export asks for: one event a page.
  json events = json::array();
  // The newest event, i == 100, carries the awkward name "=a,b". The export starts from the
  // newest, so it is kept and the oldest, i == 0, is the one left out.
  for (int i = 0; i < 101; ++i)
    events.push_back({{"at", 1000 + i},
                      {"actor", kEmail},
                      {"action", "host.connect"},
                      {"item_id", kAuditHost},
                      {"key_version", 2},
                      {"detail", sealed(new_key, 2, kAuditHost,
                                        {"host", i == 100 ? "=a,b" : "web", {}, {}, "sftp", {}})}});
  seed(events, 1);
  const std::size_t before = requests_under(audit_path());
  const auto path = dir.path() / "trail.csv";
  EXPECT_EQ(ok("team_audit_export", {{"teamId", kAuditTeam}, {"path", path.string()}, {"lang", "uk"}}), 100);
  // With one event a page, the export stops after 100 requests although a 101st event remains. The
  // file then has 100 rows and the header, which makes 101 line feeds.
  EXPECT_EQ(requests_under(audit_path()) - before, 100u);
  const std::string text = file_text(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
  // The name gets a leading apostrophe so that a spreadsheet doesn't take it for a formula, then
  // quotes because of its comma. The row ends in a comma since this event has no IP.
  EXPECT_NE(text.find(",Підключення,хост,\"'=a,b\",файли (SFTP),\n"), std::string::npos)
      << text.substr(0, 400);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // The parent folder doesn't exist and the export must not create it; the system's own ENOENT
  // text ends the message.
  const auto missing = dir.path() / "no-such-folder" / "trail.csv";
  const auto refused =
      call("team_audit_export", {{"teamId", kAuditTeam}, {"path", missing.string()}, {"lang", "uk"}});
  expect_refused(refused, "invalid", "Не вдалося зберегти: " + std::string(std::strerror(ENOENT)));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace zarn
