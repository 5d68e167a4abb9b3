// The account commands through the real dispatcher, against the service stand-in over HTTPS and
// the session's real Secret Service (run under with-keyring.sh), with real key files: what each
// sends, and what it leaves of the session, the keys, the sync tables and the local hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "auth/stored_session.hpp"
#include "settings/device_settings.hpp"
#include "support/service_command_test.hpp"
#include "support/temp_dir.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const std::string kTeam = "7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a";
const std::string kSyncedA = "5a1e0000-0000-4000-8000-00000000000a";    // synced, in the synced group
const std::string kSyncedB = "5a1e0000-0000-4000-8000-00000000000b";    // synced, no keyring entry
const std::string kLocalOnly = "5a1e0000-0000-4000-8000-00000000000c";  // never synced, in the group
const std::string kTeamHosts[] = {"7ea00000-0000-4000-8000-000000000001",
                                  "7ea00000-0000-4000-8000-000000000002",
                                  "7ea00000-0000-4000-8000-000000000003"};
const std::string kGroup = "9a0e0000-0000-4000-8000-000000000001";
const char* const kSyncTables[] = {"sync_items", "sync_state", "sync_audit", "audit_outbox"};

class AccountCommands : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    sign_in();
  }
  void TearDown() override {
    if (states.get<AuthState>()) {
      vault_key_forget(states, account_);
      for (const std::string& id : all_hosts())
        for (const std::string& key : {id, id + "#proxy"}) (void)secret_store_delete(states, key);
    }
    ServiceCommandTest::TearDown();
  }

  // A fresh account on the stand-in, signed in here with its vault open and remembered.
  void sign_in() {
    control("POST", "/_test/reset", json::object());
    account_ = control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}})["account_id"];
    ASSERT_TRUE(stored_session_save(states, {"T1", {"a@x.test", std::nullopt}}));
    const Key32 key = key_random();
    ASSERT_TRUE(vault_key_remember(states, account_, key));
    ASSERT_TRUE(vault_session_enter(vault(), app(), account_, key));
  }

  static std::vector<std::string> all_hosts() {
    std::vector<std::string> ids{kSyncedA, kSyncedB, kLocalOnly};
    ids.insert(ids.end(), std::begin(kTeamHosts), std::end(kTeamHosts));
    return ids;
  }

  AppState& app() { return *states.get<AppState>(); }
  VaultState& vault() { return *states.get<VaultState>(); }
  void sql(const std::string& batch) {
    ASSERT_TRUE(app().db.with([&](Database& db) { return db.exec_batch(batch); }));
  }
  std::int64_t count(const std::string& query) {
    return app().db.with([&](Database& db) {
      auto st = db.prepare(query);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  std::int64_t sync_rows() {
    std::int64_t n = 0;
    for (const char* table : kSyncTables) n += count(std::string("SELECT COUNT(*) FROM ") + table);
    return n;
  }
  std::set<std::string> host_ids() {
    return app().db.with([](Database& db) {
      std::set<std::string> out;
      auto st = db.prepare("SELECT id FROM hosts");
      while (st && st->step().value_or(false)) out.insert(*st->column_text(0));
      return out;
    });
  }
  std::filesystem::path key_file(const std::string& id) { return *host_key_file_path(vault().keys_dir, id); }
  bool session_stored() {
    auto s = stored_session_load(states);
    return s && *s;
  }

  void insert_host(const std::string& id, const std::string& group, const std::string& team) {
    sql("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret, group_id, "
        "team_id) "
        "VALUES ('" +
        id + "', 'n', '127.0.0.1', 'u', 'key', 1, 1, " + group + ", " + team + ")");
  }
  // Two synced personal hosts (one in the synced group, one without entries), one never synced
  // in that group, a team of three with a group and a snippet, a synced snippet, and a synced
  // host row whose host is no longer here. Each host but kSyncedB has a key file and entries.
  void seed() {
    std::filesystem::create_directories(vault().keys_dir);
    sql("INSERT INTO groups (id, name) VALUES ('" + kGroup +
        "', 'g'); "
        "INSERT INTO groups (id, name, team_id) VALUES ('tg', 'team group', '" +
        kTeam +
        "'); "
        "INSERT INTO snippets (id, name, command, created_at) VALUES ('s1', 's', 'ls', 1); "
        "INSERT INTO snippets (id, name, command, created_at, team_id) VALUES ('s2', 's', 'ls', 1, '" +
        kTeam + "');");
    insert_host(kSyncedA, "'" + kGroup + "'", "NULL");
    insert_host(kSyncedB, "NULL", "NULL");
    insert_host(kLocalOnly, "'" + kGroup + "'", "NULL");
    for (const std::string& id : kTeamHosts) insert_host(id, "'tg'", "'" + kTeam + "'");
    sql("INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES "
        "('', 'i1', 'host', '" +
        kSyncedA + "'), ('', 'i2', 'host', '" + kSyncedB +
        "'), "
        "('', 'i3', 'group', '" +
        kGroup +
        "'), ('', 'i4', 'snippet', 's1'), "
        "('', 'i5', 'host', '5a1e0000-0000-4000-8000-0000000000ff'), "
        "('" +
        kTeam + "', 'i6', 'host', '" + kTeamHosts[0] +
        "');"
        "INSERT INTO sync_state (key, value) VALUES ('cursor', '12'), ('team_cursor:" +
        kTeam +
        "', '4');"
        "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES ('" +
        kTeam +
        "', 'i6', 'n', '{}');"
        "INSERT INTO audit_outbox (team_id, item_id, action, name, at) VALUES ('" +
        kTeam + "', 'i6', 'a', 'n', 1);");
    for (const std::string& id : all_hosts()) {
      if (id == kSyncedB) continue;
      ASSERT_TRUE(secret_store_set(states, id, "pw-" + id));
      ASSERT_TRUE(secret_store_set(states, id + "#proxy", "proxy-" + id));
      test::write_file(key_file(id), "key of " + id);
    }
  }
  void unseed() {
    sql("DELETE FROM hosts; DELETE FROM groups; DELETE FROM snippets;");
    std::filesystem::remove_all(vault().keys_dir);
  }
  bool host_left(const std::string& id) {
    return host_ids().contains(id) && std::filesystem::exists(key_file(id)) &&
           entry_outside("host:" + id) == "pw-" + id &&
           entry_outside("host:" + id + "#proxy") == "proxy-" + id;
  }
  bool host_gone(const std::string& id) {
    return !host_ids().contains(id) && !std::filesystem::exists(key_file(id)) &&
           entry_outside("host:" + id).empty() && entry_outside("host:" + id + "#proxy").empty();
  }

  std::string account_;
};

// Either way the sync state ends, the key is forgotten in the keyring and in memory, the session
// stays and the service hears nothing; with removeLocal the synced hosts and all team data go,
// each host counted once its row went, and the rest stays.
TEST_F(AccountCommands, SyncSignOutEndsSyncAndRemovesWhatWasSynced) {
  std::vector<std::string> removed{kSyncedA, kSyncedB};
  removed.insert(removed.end(), std::begin(kTeamHosts), std::end(kTeamHosts));
  const struct {
    bool remove_local;
    std::int64_t reply;
    std::vector<std::string> gone;
    std::int64_t groups, snippets;
  } cases[] = {
      {false, 0, {}, 2, 2},
      {true, 5, removed, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remove_local);
    sign_in();
    seed();
    const std::size_t requests = logged().size();
    EXPECT_EQ(ok("sync_sign_out", {{"removeLocal", c.remove_local}}), c.reply);
    EXPECT_EQ(sync_rows(), 0);
    EXPECT_EQ(entry_outside("vault:" + account_), "");
    EXPECT_FALSE(vault().unlocked());
    EXPECT_TRUE(session_stored());
    EXPECT_EQ(logged().size(), requests);
    for (const std::string& id : all_hosts()) {
      const bool gone = std::ranges::find(c.gone, id) != c.gone.end();
      if (id == kSyncedB) {
        EXPECT_EQ(host_ids().contains(id), !gone);
      } else {
        EXPECT_TRUE(gone ? host_gone(id) : host_left(id)) << id;
      }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), c.groups);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), c.snippets);
    // The never-synced host outlives its synced group, with no group.
    EXPECT_EQ(count("SELECT COUNT(*) FROM hosts WHERE id = '" + kLocalOnly + "' AND group_id IS NULL"),
              c.remove_local ? 1 : 0);
    unseed();
  }
}

// A bookkeeping row comes from the service: an id that is no plain id names no key file, so
// removing that host's row leaves a file outside the keys folder alone.
TEST_F(AccountCommands, SyncSignOutNamesKeyFilesOnlyByPlainIds) {
  const std::string hostile = "../outside";
  const auto outside = vault().keys_dir.parent_path() / "outside.key";
  std::filesystem::create_directories(vault().keys_dir);
  test::write_file(outside, "not the program's");
  insert_host(hostile, "NULL", "NULL");
  sql("INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('', 'i1', 'host', '" + hostile +
      "')");
  EXPECT_EQ(ok("sync_sign_out", {{"removeLocal", true}}), 1);
  EXPECT_TRUE(host_ids().empty());
  EXPECT_EQ(test::read_file(outside), "not the program's");
}

// A failing listing stops the removal with the storage error: nothing is cleared, and the keys
// stay in memory; the key in the keyring is forgotten as the first step always does.
TEST_F(AccountCommands, SyncSignOutStopsAtAStorageFailure) {
  seed();
  sql("ALTER TABLE sync_items RENAME TO sync_items_away");
  const auto a = call("sync_sign_out", {{"removeLocal", true}});
  sql("ALTER TABLE sync_items_away RENAME TO sync_items");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("kind", ""), "storage") << a.value;
  EXPECT_TRUE(vault().unlocked());
  EXPECT_GT(sync_rows(), 0);
  for (const std::string& id : all_hosts())
    if (id != kSyncedB) {
      EXPECT_TRUE(host_left(id)) << id;
    }
  unseed();
}

// What each deletion sends, exactly, and what it leaves: the account's takes the session with
// it even though the logout after it is refused; the vault's keeps it. Either way the local
// items stay and a missing account id clears all the same.
TEST_F(AccountCommands, DeletionsOnTheServiceEndEverythingLocalButTheItems) {
  const json transfer = {{kTeam, {{"action", "transfer"}, {"to", "b@x.test"}}}};
  const struct {
    const char* command;
    json args;
    std::string request;
    std::string body;
    bool account_id_stored;
    bool session_kept;
  } cases[] = {
      {"account_delete", json::object(), "DELETE /v1/account", R"({"teams":{}})", true, false},
      {"account_delete", {{"teams", nullptr}}, "DELETE /v1/account", R"({"teams":{}})", false, false},
      {"account_delete",
       {{"teams", transfer}},
       "DELETE /v1/account",
       json{{"teams", transfer}}.dump(),
       true,
       false},
      {"vault_reset_remote", json::object(), "DELETE /v1/vault", "", true, true},
      {"vault_reset_remote", json::object(), "DELETE /v1/vault", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    sign_in();
    control("PUT", "/_test/vault",
            json{{"account_id", account_},
                 {"record", {{"kdf", json::object()}, {"wrapped_vk_mp", "m"}, {"wrapped_vk_rk", "r"}}}});
    seed();
    if (!c.account_id_stored) sql("DELETE FROM sync_state WHERE key = 'account_id'");
    const std::size_t before = logged().size();
    EXPECT_EQ(ok(c.command, c.args), nullptr);
    std::vector<std::string> sent;
    const auto log = logged();
    for (std::size_t i = before; i < log.size(); ++i)
      sent.push_back(log[i]["method"].get<std::string>() + " " + log[i]["path"].get<std::string>());
    std::vector<std::string> expected{c.request};
    if (!c.session_kept) expected.push_back("POST /v1/logout");
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(log[before]["body"], c.body);
    EXPECT_EQ(session_stored(), c.session_kept);
    EXPECT_EQ(sync_rows(), 0);
    EXPECT_FALSE(vault().unlocked());
    if (c.account_id_stored) {
      EXPECT_EQ(entry_outside("vault:" + account_), "");
    }
    const json state = control("GET", "/_test/state", std::nullopt)["accounts"];
    if (c.session_kept)
      EXPECT_EQ(state.at(account_).at("vault"), nullptr);
    else
      EXPECT_FALSE(state.contains(account_));
    for (const std::string& id : all_hosts())
      if (id != kSyncedB) {
        EXPECT_TRUE(host_left(id)) << id;
      }
    unseed();
  }
}

// Refusals before anything local: the service's 409 text exactly, no session, and a `teams`
// that is not an object, each leaving the session, the keys and the tables as they were.
TEST_F(AccountCommands, RefusedDeletionsChangeNothingHere) {
  const struct {
    const char* command;
    json args;
    std::optional<json> reply;  // the service's answer to the deletion
    bool signed_in;
    std::string kind, message;
    std::size_t requests;
  } cases[] = {
      {"account_delete", json::object(),
       json{{"status", 409}, {"body", {{"error", "Спершу передайте або видаліть свої команди"}}}}, true,
       "auth", "Спершу передайте або видаліть свої команди", 1},
      {"vault_reset_remote", json::object(), json{{"status", 401}}, true, "auth",
       "Сесія недійсна — увійдіть знову", 1},
      {"vault_reset_remote", json::object(), json{{"status", 500}, {"body", {{"error", "down"}}}}, true,
       "auth", "Сервер: down", 1},
      {"account_delete", json::object(), std::nullopt, false, "auth", "Спершу увійдіть через Google", 0},
      {"account_delete",
       {{"teams", "delete"}},
       std::nullopt,
       true,
       "invalid",
       R"(command "account_delete": invalid argument "teams": expected an object, found a string)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.message);
    sign_in();
    if (!c.signed_in) {
      ASSERT_TRUE(stored_session_delete(states));
    }
    sql("INSERT OR IGNORE INTO sync_items (scope, item_id, kind, local_ref) VALUES ('', 'i1', 'note', 'n1')");
    const std::int64_t tables = sync_rows();
    if (c.reply)
      reply_next("DELETE", c.command == std::string("account_delete") ? "/v1/account" : "/v1/vault",
                 *c.reply);
    const std::size_t before = logged().size();
    const auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value;
    EXPECT_EQ(a.value.value("message", ""), c.message) << a.value;
    EXPECT_EQ(logged().size() - before, c.requests);
    EXPECT_EQ(session_stored(), c.signed_in);
    EXPECT_TRUE(vault().unlocked());
    EXPECT_FALSE(entry_outside("vault:" + account_).empty());
    EXPECT_EQ(sync_rows(), tables);
    EXPECT_TRUE(control("GET", "/_test/state", std::nullopt)["accounts"].contains(account_));
    vault_key_forget(states, account_);
  }
}

}  // namespace
}  // namespace zarn
