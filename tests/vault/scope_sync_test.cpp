// One scope's sync pass against the HTTPS stand-in of the maker's service, over a real database,
// keys folder and known_hosts file: the change scan and what it leaves to push, the pull's pages
// and cursor, the push's batches and the service's answers, a host whose key file went missing,
// and a connect-only member's local changes given up.
#include "vault/engine/scope_sync.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "engine_fixture.hpp"
#include "settings/device_settings.hpp"
#include "support/https_standin.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/engine/team_local.hpp"

namespace zarn::scope_sync_test {
namespace {

using json = nlohmann::json;

constexpr const char* kSyncTeam = "6a5b4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d";

Key32 filled(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

ScopeContext personal() { return personal_scope("acc", filled(1), filled(2), filled(3)); }
ScopeContext connect_only_team() {
  std::map<std::int64_t, Key32> keys;
  keys.emplace(1, filled(7));
  return team_scope(kSyncTeam, filled(2), filled(3), std::move(keys), 1, true);
}

// A note as another device of the scope seals it for `version`.
std::string sealed_note(const ScopeContext& scope, const std::string& id, std::int64_t version,
                        const std::string& body, std::int64_t modified_at) {
  const std::string plain =
      json{{"kind", "note"}, {"data", {{"title", "n"}, {"body", body}}}, {"modified_at", modified_at}}.dump();
  return base64_encode(aead_seal(scope.keys.at(scope.key_version),
                                 std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                                 item_label(scope.scope_binding, id, version)));
}

std::string note_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08d-0000-4000-8000-000000000000", n);
  return buf;
}

class ScopeSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::HttpsStandIn::unavailable_reason()) standin_ = new test::HttpsStandIn(true, true);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = test::HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    service_reset();
  }
  // A service that knows only this device's account.
  static void service_reset() {
    control("POST", "/_test/reset", json::object());
    seen_ = 0;
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
  }

  static RemoteContext remote(const std::string& token = "T1") {
    AuthState auth;
    auth.service_base = standin_->base();
    auth.ca_file = standin_->ca_file();
    return remote_context_open(auth, token);
  }
  static json control(const std::string& method, const std::string& path, const std::optional<json>& body) {
    auto r = remote_request_now(remote(""), method, path, body);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : remote_error_display(r.error()));
    return r ? *r : json();
  }
  // The method and path of every request to the service since the last call, and its body for
  // a push.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    const json all = control("GET", "/_test/requests", std::nullopt)["requests"];
    for (std::size_t i = seen_; i < all.size(); ++i) {
      const json& r = all[i];
      std::string line = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
      if (r["method"] == "POST") line += " " + r["body"].get<std::string>();
      out.push_back(std::move(line));
    }
    seen_ = all.size();
    return out;
  }
  // How many changes each batch the service received held.
  static std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> out;
    const json state = control("GET", "/_test/state", std::nullopt);
    for (const json& b : state["batches"]) out.push_back(b["changes"].size());
    return out;
  }

  std::expected<ScopeResult, SyncError> pass(const ScopeContext& scope,
                                             std::optional<json> settings = std::nullopt) {
    auto run = scope_sync(runtime, std::move(settings), dev.ctx, remote(), scope);
    return asio::co_spawn(runtime.executor(), std::move(run), asio::use_future).get();
  }
  std::map<std::string, SyncItemRow> rows(const std::string& scope = "") {
    std::map<std::string, SyncItemRow> out;
    auto listed = dev.db.with([&](Database& db) { return sync_items_by_scope(db, scope); });
    EXPECT_TRUE(listed);
    if (listed)
      for (auto& r : *listed) out[r.item_id] = r;
    return out;
  }
  std::optional<std::string> state(const std::string& key) {
    auto v = dev.db.with([&](Database& db) { return sync_state_get(db, key); });
    return v ? *v : std::optional<std::string>("<failed>");
  }
  void set_state(const std::string& key, const std::string& value) {
    ASSERT_TRUE(dev.db.with([&](Database& db) { return sync_state_set(db, key, value); }));
  }
  void note(const std::string& id, const std::string& body) {
    dev.sql("INSERT OR REPLACE INTO notes (id, title, body, updated_at) VALUES ('" + id + "', 'n', '" + body +
            "', 1)");
  }

  static inline test::HttpsStandIn* standin_ = nullptr;
  static inline std::size_t seen_ = 0;  // requests already looked at
  Runtime runtime{1, 1};
  test::Device dev;
};

std::string why(const std::expected<ScopeResult, SyncError>& r) {
  return r ? "" : sync_error_display(r.error());
}

// A first pass pulls from 0, pushes every item and stores the cursor with its revision; a pass
// with nothing changed sends no batch, nor does an edit undone before it or a note made and
// deleted between two passes; a note deleted after it was synced goes out as exactly a deletion.
TEST_F(ScopeSync, TheScanSendsOnlyWhatChangedSinceTheLastSync) {
  const ScopeContext scope = personal();
  note("n1", "one");
  note("n2", "two");
  // The first push fails: the scan's rows stay at version 0, waiting since the scan.
  control("POST", "/_test/reply",
          json{{"method", "POST"},
               {"path", "/v1/items/batch"},
               {"status", 500},
               {"body", json{{"error", "down"}}}});
  const auto failed = pass(scope);
  ASSERT_FALSE(failed);
  EXPECT_EQ(sync_error_display(failed.error()), "Сервер: down");
  auto waiting = rows();
  ASSERT_EQ(waiting.size(), 2u);
  for (const auto& [id, r] : waiting) {
    EXPECT_EQ(r.version, 0) << id;
    EXPECT_FALSE(r.synced_hash) << id;
    EXPECT_TRUE(r.dirty_since) << id;
  }
  EXPECT_EQ(state("cursor"), "0");
  EXPECT_EQ(state("cursor:rev"), "3");
  requests();

  const auto first = pass(scope);
  ASSERT_TRUE(first) << why(first);
  EXPECT_EQ(first->pushed, 2u);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "GET /v1/items?since=0");
  EXPECT_TRUE(sent[1].starts_with("POST /v1/items/batch")) << sent[1];
  for (const auto& [id, r] : rows()) {
    EXPECT_EQ(r.version, 1) << id;
    EXPECT_FALSE(r.dirty_since) << id;
    EXPECT_EQ(r.synced_hash.value_or("").size(), 64u) << id;
  }

  struct Case {
    const char* what;
    std::string before;  // SQL run before the pass
    std::vector<std::string> after;
  };
  const std::string deletion =
      R"(POST /v1/items/batch {"changes":[{"base_version":1,"deleted":true,"id":"n2"}]})";
  const Case cases[] = {
      {"nothing changed", "", {"GET /v1/items?since=0"}},
      {"an edit undone",
       "UPDATE notes SET body = 'edited' WHERE id = 'n1'; UPDATE notes SET body = 'one' WHERE id = 'n1'",
       {"GET /v1/items?since=2"}},
      {"a note made and deleted",
       "INSERT INTO notes (id, title, body, updated_at) VALUES ('n3', 'n', 'b', 1); DELETE FROM notes WHERE "
       "id = 'n3'",
       {"GET /v1/items?since=2"}},
      {"a synced note deleted", "DELETE FROM notes WHERE id = 'n2'", {"GET /v1/items?since=2", deletion}},
      {"after the deletion", "", {"GET /v1/items?since=2"}},
      {"and after that", "", {"GET /v1/items?since=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.before.empty()) dev.sql(c.before);
    const auto r = pass(scope);
    ASSERT_TRUE(r) << why(r);
    EXPECT_EQ(requests(), c.after);
    EXPECT_FALSE(rows().contains("n3"));
  }
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_FALSE(rows().contains("n2"));
}

// The settings take part only when the pass is given them; without them their row stays.
TEST_F(ScopeSync, TheSettingsRowIsSparedWithoutSettings) {
  const ScopeContext scope = personal();
  const auto with = pass(scope, json{{"fontId", "mono"}});
  ASSERT_TRUE(with) << why(with);
  EXPECT_EQ(with->pushed, 1u);
  const auto before = rows();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.begin()->second.kind, "settings");
  requests();
  const auto without = pass(scope);
  ASSERT_TRUE(without) << why(without);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/items?since=0"});
}

// Pages the service answers: every page is fetched from the running cursor, the greatest one,
// before anything is applied; a cursor of another revision is not trusted; a page that says
// more follows without moving on, or a failed page, keeps the stored cursor and applies nothing.
TEST_F(ScopeSync, ThePullFetchesEveryPageFirstAndStoresTheGreatestCursor) {
  const ScopeContext scope = personal();
  const auto page = [&](int n, std::int64_t cursor, bool more) {
    const std::string id = note_id(n);
    return json{{"items", json::array({{{"id", id},
                                        {"version", 1},
                                        {"seq", cursor},
                                        {"deleted", false},
                                        {"blob", sealed_note(scope, id, 1, "page", 100)}}})},
                {"cursor", cursor},
                {"more", more}};
  };
  struct Case {
    const char* what;
    std::string stored_cursor, stored_revision;
    std::vector<std::pair<int, json>> replies;  // status, body
    std::optional<std::int64_t> force_more;
    std::string error;
    std::vector<std::string> asked;
    std::string cursor_after;
    std::size_t notes_after;
  };
  const Case cases[] = {
      {"cursors 40, 90, 70",
       "",
       "",
       {{200, page(1, 40, true)}, {200, page(2, 90, true)}, {200, page(3, 70, false)}},
       std::nullopt,
       "",
       {"GET /v1/items?since=0", "GET /v1/items?since=40", "GET /v1/items?since=90"},
       "90",
       3},
      {"the third page fails",
       "",
       "",
       {{200, page(1, 40, true)}, {200, page(2, 90, true)}, {500, json{{"error", "down"}}}},
       std::nullopt,
       "Сервер: down",
       {"GET /v1/items?since=0", "GET /v1/items?since=40", "GET /v1/items?since=90"},
       "<none>",
       0},
      {"revision 2", "7", "2", {}, std::nullopt, "", {"GET /v1/items?since=0"}, "0", 0},
      {"stuck on one cursor",
       "5",
       "3",
       {},
       5,
       "Сервер: сервер не просуває позицію змін — отримання зупинено",
       {"GET /v1/items?since=5"},
       "5",
       0},
      {"stuck after one step",
       "",
       "",
       {},
       3,
       "Сервер: сервер не просуває позицію змін — отримання зупинено",
       {"GET /v1/items?since=0", "GET /v1/items?since=3"},
       "<none>",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.sql("DELETE FROM notes; DELETE FROM sync_items; DELETE FROM sync_state");
    if (!c.stored_cursor.empty()) set_state("cursor", c.stored_cursor);
    if (!c.stored_revision.empty()) set_state("cursor:rev", c.stored_revision);
    for (const auto& [status, body] : c.replies)
      control("POST", "/_test/reply",
              json{{"method", "GET"}, {"path", "/v1/items"}, {"status", status}, {"body", body}});
    if (c.force_more) control("POST", "/_test/force_more", json{{"cursor", *c.force_more}});
    requests();
    const auto r = pass(scope);
    control("POST", "/_test/force_more", json{{"cursor", nullptr}});
    EXPECT_EQ(why(r), c.error);
    EXPECT_EQ(requests(), c.asked);
    EXPECT_EQ(state("cursor").value_or("<none>"), c.cursor_after);
    EXPECT_EQ(state("cursor:rev").value_or("<none>"), c.error.empty()             ? "3"
                                                      : c.stored_revision.empty() ? "<none>"
                                                                                  : c.stored_revision);
    EXPECT_EQ(dev.column("notes", note_id(3), "body"), c.notes_after ? "page" : "<no row>");
    EXPECT_EQ(rows().size(), c.notes_after);
    if (r) {
      EXPECT_EQ(r->pulled, c.notes_after);
    }
  }
}

TEST(PushBatches, ChangesAreCutByCountAndEstimatedSize) {
  const auto blobs = [](std::vector<std::size_t> sizes) {
    std::vector<ItemChange> out;
    for (std::size_t s : sizes)
      out.push_back({"id", 0, s ? std::optional<std::string>(std::string(s, 'A')) : std::nullopt, s == 0});
    return out;
  };
  const auto cut = [](std::vector<ItemChange> changes) {
    std::vector<std::size_t> out;
    std::span<const ItemChange> left(changes);
    while (!left.empty()) {
      const std::size_t n = push_batch_take(left);
      out.push_back(n);
      left = left.subspan(n);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> blob_sizes;  // 0: a deletion
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {
      {"450 small", std::vector<std::size_t>(450, 100), {200, 200, 50}},
      {"three of 1.5 MB", {1500000, 1500000, 1500000}, {2, 1}},
      {"4,000,000 bytes between small ones", {100, 4000000, 100}, {1, 1, 1}},
      {"exactly the ceiling", {3145728 - 384, 128}, {2}},
      {"one byte over", {3145728 - 384, 129}, {1, 1}},
      {"deletions", std::vector<std::size_t>(201, 0), {200, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cut(blobs(c.blob_sizes)), c.batches);
  }
}

// 450 new notes reach the service in batches of 200, 200 and 50.
TEST_F(ScopeSync, ManyChangesGoOutInBatchesOfTwoHundred) {
  std::string sql;
  for (int i = 0; i < 450; ++i)
    sql += "INSERT INTO notes (id, title, body, updated_at) VALUES ('" + note_id(i) + "', 'n', 'b', 1);";
  dev.sql(sql);
  const auto r = pass(personal());
  ASSERT_TRUE(r) << why(r);
  EXPECT_EQ(r->pushed, 450u);
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{200, 200, 50}));

  // By size: three blobs of about 1.5 MB go as two and one; one of about 4 MB goes alone,
  // after the small changes before it in the map.
  const std::string large(1100000, 'x');
  for (int i = 500; i < 503; ++i) note(note_id(i), large);
  const auto three = pass(personal());
  ASSERT_TRUE(three) << why(three);
  dev.sql("DELETE FROM notes WHERE id IN ('" + note_id(500) + "', '" + note_id(501) + "', '" + note_id(502) +
          "'); UPDATE notes SET body = 'c' WHERE id IN ('" + note_id(0) + "', '" + note_id(1) + "')");
  note(note_id(503), std::string(3000000, 'y'));
  const auto huge = pass(personal());
  ASSERT_TRUE(huge) << why(huge);
  const json state = control("GET", "/_test/state", std::nullopt);
  std::vector<std::pair<std::size_t, std::size_t>> last;  // changes, bytes of their blobs
  for (std::size_t i = 3; i < state["batches"].size(); ++i) {
    std::size_t bytes = 0;
    for (const json& c : state["batches"][i]["changes"])
      if (c.contains("blob") && c["blob"].is_string()) bytes += c["blob"].get<std::string>().size();
    last.emplace_back(state["batches"][i]["changes"].size(), bytes / 100000);
  }
  // Blob sizes in units of 100,000 bytes: 1.47 MB each, then the deletions with two small
  // edits, then 4.0 MB alone.
  EXPECT_EQ(last, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 29}, {1, 14}, {5, 0}, {1, 40}}));
}

// A member who may only connect gives up local changes: an edit of an item the service holds
// is replaced by the service's copy in the same pass, an item the service never had is
// deleted here, the team's cursor starts again from 0, and nothing is pushed.
TEST_F(ScopeSync, AConnectOnlyMembersLocalChangesAreGivenUp) {
  const ScopeContext scope = connect_only_team();
  control("POST", "/_test/accounts", json{{"email", "b@x.test"}, {"token", "T2"}});
  control("POST", "/_test/teams",
          json{{"id", kSyncTeam},
               {"owner", "b@x.test"},
               {"key_version", 1},
               {"members", json::array({{{"email", "a@x.test"}, {"role", "connect"}}})}});
  const std::string path = items_push_path(items_scope_path(scope));
  const std::string kept = note_id(1), fresh = note_id(2);
  for (std::int64_t base = 0; base < 5; ++base) {
    const std::vector<ItemChange> owner_edit = {
        {kept, base, sealed_note(scope, kept, base + 1, "served", 100), false, 1}};
    ASSERT_TRUE(items_push_batch_now(remote("T2"), path, owner_edit));
  }
  dev.sql("INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('" + kept +
          "', 'n', 'local edit', 1, '" + kSyncTeam + "'), ('" + fresh + "', 'n', 'new', 1, '" + kSyncTeam +
          "')");
  ASSERT_TRUE(dev.db.with([&](Database& db) {
    return sync_items_upsert(db, kSyncTeam, {kept, "note", kept, 5, std::string(64, 'a'), 10, false});
  }));
  const std::string cursor_key = std::string("team_cursor:") + kSyncTeam;
  set_state(cursor_key, "5");
  set_state(cursor_key + ":rev", "3");
  requests();

  const auto given_up = pass(scope);
  ASSERT_TRUE(given_up) << why(given_up);
  EXPECT_EQ(
      given_up->out.messages,
      std::vector<std::string>{
          "команда: ваша роль — «Лише підключення», локальні зміни (2) скасовано й відновлено з сервера"});
  EXPECT_EQ(requests(),
            std::vector<std::string>{"GET /v1/teams/" + std::string(kSyncTeam) + "/items?since=0"});
  EXPECT_EQ(given_up->pulled, 1u);
  EXPECT_EQ(dev.column("notes", kept, "body"), "served");
  EXPECT_EQ(dev.column("notes", fresh, "body"), "<no row>");
  const auto after = rows(kSyncTeam);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.at(kept).version, 5);
  EXPECT_FALSE(after.at(kept).dirty_since);
  EXPECT_EQ(state(cursor_key), "5");

  // Nothing waiting: no notice, the stored cursor, still no push.
  const auto quiet = pass(scope);
  ASSERT_TRUE(quiet) << why(quiet);
  EXPECT_TRUE(quiet->out.messages.empty());
  EXPECT_EQ(requests(),
            std::vector<std::string>{"GET /v1/teams/" + std::string(kSyncTeam) + "/items?since=5"});
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

// The service's answers: another device's copy met by a later local edit is overwritten in the
// next cycle, at most three cycles run however often the service answers with a conflict, a
// refusal is noted and stops the row waiting, and an answer for an id not sent is ignored.
TEST_F(ScopeSync, TheServicesAnswersAreSettledInCycles) {
  const ScopeContext scope = personal();
  const std::string id = note_id(1);
  // Another device has pushed the note first, with an older edit.
  control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T2"}});
  auto theirs =
      items_push_batch_now(remote("T2"), "/v1/items/batch",
                           std::vector<ItemChange>{{id, 0, sealed_note(scope, id, 1, "theirs", 100)}});
  ASSERT_TRUE(theirs);
  note(id, "mine");
  // This pull misses it, so the push meets it.
  control("POST", "/_test/reply",
          json{{"method", "GET"},
               {"path", "/v1/items"},
               {"status", 200},
               {"body", json{{"items", json::array()}, {"cursor", 0}, {"more", false}}}});
  requests();
  const auto won = pass(scope);
  ASSERT_TRUE(won) << why(won);
  EXPECT_EQ(won->conflicts, 1u);
  EXPECT_EQ(won->pushed, 1u);
  EXPECT_EQ(dev.column("notes", id, "body"), "mine");
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{1, 1, 1}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[1].find(R"("base_version":0)") != std::string::npos) << sent[1];
  EXPECT_TRUE(sent[2].find(R"("base_version":1)") != std::string::npos) << sent[2];
  EXPECT_EQ(rows().at(id).version, 2);
  EXPECT_FALSE(rows().at(id).dirty_since);

  // Every answer a conflict with an older copy: three cycles, and the change still waits.
  dev.sql("UPDATE notes SET body = 'again' WHERE id = '" + note_id(1) + "'");
  for (int v = 3; v <= 5; ++v) {
    const json copy = {{"status", "conflict"}, {"id", id},
                       {"version", v},         {"seq", v},
                       {"deleted", false},     {"blob", sealed_note(scope, id, v, "old", 100)}};
    const json stranger = {{"status", "ok"}, {"id", note_id(99)}, {"version", 1}, {"seq", 1}};
    control("POST", "/_test/reply",
            json{{"method", "POST"},
                 {"path", "/v1/items/batch"},
                 {"status", 200},
                 {"body", json{{"results", json::array({copy, stranger})}}}});
  }
  requests();
  const auto kept = pass(scope);
  ASSERT_TRUE(kept) << why(kept);
  EXPECT_EQ(kept->conflicts, 3u);
  EXPECT_EQ(kept->pushed, 0u);
  EXPECT_EQ(requests().size(), 4u);  // the page and three batches
  EXPECT_EQ(rows().at(id).version, 5);
  EXPECT_TRUE(rows().at(id).dirty_since);
  EXPECT_FALSE(rows().contains(note_id(99)));
  EXPECT_EQ(dev.column("notes", id, "body"), "again");

  // Refused: noted, and not sent again this pass.
  control("POST", "/_test/reject", json{{"id", id}, {"error", "quota"}});
  control("POST", "/_test/reply",
          json{{"method", "GET"},
               {"path", "/v1/items"},
               {"status", 200},
               {"body", json{{"items", json::array()}, {"cursor", 2}, {"more", false}}}});
  const auto refused = pass(scope);
  ASSERT_TRUE(refused) << why(refused);
  EXPECT_EQ(refused->out.messages, std::vector<std::string>{"сервер відхилив запис 00000001: quota"});
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(rows().at(id).dirty_since);
}

// A team member's change goes out under the team's current key and, once accepted, leaves the
// item's audit record; sealed under a key the service no longer takes, it is refused as stale,
// flagged for the run and still waits, and the push stops after that cycle.
TEST_F(ScopeSync, ATeamChangeCarriesItsKeyVersion) {
  struct Case {
    const char* what;
    std::int64_t service_key;
    std::uint64_t pushed;
    bool stale;
    std::int64_t version_after;
    bool audit_after;
  };
  const Case cases[] = {
      {"current key", 1, 1, false, 1, true},
      {"the service has a newer key", 2, 0, true, 0, false},
  };
  std::map<std::int64_t, Key32> keys;
  keys.emplace(1, filled(7));
  const ScopeContext scope = team_scope(kSyncTeam, filled(2), filled(3), std::move(keys), 1, false);
  const std::string id = note_id(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_reset();
    control("POST", "/_test/accounts", json{{"email", "b@x.test"}, {"token", "T2"}});
    dev.sql("DELETE FROM notes; DELETE FROM sync_items; DELETE FROM sync_audit; DELETE FROM sync_state");
    control("POST", "/_test/teams",
            json{{"id", kSyncTeam},
                 {"owner", "b@x.test"},
                 {"key_version", c.service_key},
                 {"members", json::array({{{"email", "a@x.test"}, {"role", "member"}}})}});
    dev.sql("INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('" + id +
            "', 'ops', 'b', 1, '" + kSyncTeam + "')");
    requests();
    const auto r = pass(scope);
    ASSERT_TRUE(r) << why(r);
    EXPECT_EQ(r->pushed, c.pushed);
    EXPECT_EQ(r->stale_key, c.stale);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find(R"("id":")" + id + R"(","key_version":1})"), std::string::npos) << sent[1];
    const auto after = rows(kSyncTeam);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(id).version, c.version_after);
    EXPECT_EQ(after.at(id).dirty_since.has_value(), c.stale);
    auto audit = dev.db.with([&](Database& db) { return sync_audit_by_scope(db, kSyncTeam); });
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->contains(id), c.audit_after);
    if (c.audit_after) {
      EXPECT_EQ(audit->at(id).name, "ops");
    }
  }
}

// Every pushed team change carries a detail that opens with the team key for its team, item and
// key version: the kind, the name, a host's address or a tunnel's host, and for an update the
// changed fields; an update that changes no field goes quietly, a deletion names the last
// synced record.
TEST_F(ScopeSync, TeamChangesCarrySealedDetails) {
  std::map<std::int64_t, Key32> keys;
  keys.emplace(1, filled(7));
  const ScopeContext scope = team_scope(kSyncTeam, filled(2), filled(3), std::move(keys), 1, false);
  const std::string host = note_id(21), tunnel = note_id(22), note = note_id(23);
  control("POST", "/_test/teams",
          json{{"id", kSyncTeam},
               {"owner", "b@x.test"},
               {"members", json::array({{{"email", "a@x.test"}, {"role", "member"}}})}});
  dev.sql("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) VALUES ('" +
          host + "', 'web', 'web.invalid', 'u', 'password', 1, '" + kSyncTeam +
          "');"
          "INSERT INTO tunnels (id, host_id, name, local_port, remote_port) VALUES ('" +
          tunnel + "', '" + host +
          "', 'db', 15432, 5432);"
          "INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('" +
          note + "', 'ops', 'b', 1, '" + kSyncTeam + "')");
  struct Sent {
    std::string id;
    std::string detail;
    bool quiet;
  };
  struct Round {
    const char* what;
    std::string sql;
    std::vector<Sent> sent;
  };
  const Round rounds[] = {
      {"new items",
       "",
       {{host, R"({"k":"host","n":"web","a":"web.invalid"})", false},
        {tunnel, R"({"k":"tunnel","n":"db","a":"web"})", false},
        {note, R"({"k":"note","n":"ops"})", false}}},
      {"an edit, and a record marked again with nothing changed",
       "UPDATE notes SET body = 'c' WHERE id = '" + note +
           "'; UPDATE sync_items SET synced_hash = 'x' WHERE item_id = '" + host + "'",
       {{host, R"({"k":"host","n":"web","a":"web.invalid","f":[]})", true},
        {note, R"({"k":"note","n":"ops","f":["body"]})", false}}},
      {"a deletion",
       "DELETE FROM notes WHERE id = '" + note + "'",
       {{note, R"({"k":"note","n":"ops"})", false}}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    if (!round.sql.empty()) dev.sql(round.sql);
    const auto r = pass(scope);
    ASSERT_TRUE(r) << why(r);
    EXPECT_EQ(r->pushed, round.sent.size());
    const json batch = control("GET", "/_test/state", std::nullopt)["batches"].back()["changes"];
    std::map<std::string, std::pair<std::string, bool>> got;
    for (const json& c : batch) {
      const auto blob = base64_decode(c.value("audit", ""));
      ASSERT_TRUE(blob) << c;
      const std::string id = c["id"];
      const auto opened =
          aead_open(filled(7), *blob, std::string(labels::kAudit) + kSyncTeam + ":" + id + ":1");
      ASSERT_TRUE(opened) << id;
      got[id] = {std::string(opened->begin(), opened->end()), c.value("quiet", false)};
      // Bound to its item: it does not open as another item's detail.
      EXPECT_FALSE(
          aead_open(filled(7), *blob, std::string(labels::kAudit) + kSyncTeam + ":" + note_id(9) + ":1"));
    }
    std::map<std::string, std::pair<std::string, bool>> want;
    for (const Sent& s : round.sent) want[s.id] = {s.detail, s.quiet};
    EXPECT_EQ(got, want);
  }
}

// A host whose key file can no longer be read is left out of the snapshot: it is neither
// deleted on the service nor pushed, and its row stays as it was.
TEST_F(ScopeSync, AHostWhoseKeyFileIsGoneIsNotDeleted) {
  const ScopeContext scope = personal();
  const auto key = dev.dir.path() / "id_test";
  std::filesystem::copy_file(test::kFixtures + "ed25519", key);
  dev.sql(
      "INSERT INTO hosts (id, name, hostname, username, auth_type, key_path, created_at) "
      "VALUES ('h1', 'web', 'web', 'u', 'key', '" +
      key.string() + "', 1)");
  const auto synced = pass(scope);
  ASSERT_TRUE(synced) << why(synced);
  ASSERT_EQ(synced->pushed, 1u);
  const auto before = rows();
  ASSERT_EQ(before.at("h1").version, 1);

  std::filesystem::remove(key);
  dev.sql("UPDATE hosts SET name = 'renamed' WHERE id = 'h1'");
  requests();
  const auto skipped = pass(scope);
  ASSERT_TRUE(skipped) << why(skipped);
  EXPECT_EQ(skipped->out.messages,
            std::vector<std::string>{"«renamed»: файл ключа недоступний, хост не синхронізовано"});
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/items?since=0"});
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(batch_sizes(), std::vector<std::size_t>{1});

  // An edit still waiting when the file goes is not sent either, nor lost.
  std::filesystem::copy_file(test::kFixtures + "ed25519", key);
  control("POST", "/_test/reply",
          json{{"method", "POST"},
               {"path", "/v1/items/batch"},
               {"status", 500},
               {"body", json{{"error", "down"}}}});
  ASSERT_FALSE(pass(scope));
  const auto waiting = rows();
  ASSERT_TRUE(waiting.at("h1").dirty_since);
  std::filesystem::remove(key);
  requests();
  const auto still = pass(scope);
  ASSERT_TRUE(still) << why(still);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /v1/items?since=1"});
  EXPECT_EQ(rows(), waiting);
}

}  // namespace
}  // namespace zarn::scope_sync_test
