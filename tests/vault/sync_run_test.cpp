// The sync run through the real dispatcher of two devices of one account, A and B: each its own
// data folder and its own namespace in the session's real Secret Service (run under
// with-keyring.sh), both against one service stand-in over HTTPS.
#include "vault/sync_run.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "settings/device_settings.hpp"
#include "support/eventually.hpp"
#include "support/moved_clock.hpp"
#include "support/service_command_test.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const std::string kPassword = "quartz-ember-lantern-91";
const std::string kNewPassword = "velvet-canyon-harbor-58";

const std::string kGoneReport =
    R"({"pulled":0,"pushed":0,"conflicts":0,"errors":[],"remote_settings":null,"last_sync":0,)"
    R"("vault_gone":true,"teams":null,"team_ended":[]})";

// The second computer: a program of its own in the same home, told apart by its identifier.
struct SecondDevice {
  explicit SecondDevice(const test::HttpsStandIn& standin) {
    auto ctx = std::make_shared<AppContext>(generate_context({}));
    ctx->identifier += "-b";
    states.place(ctx);
    states.place<platform::UrlOpener>(opener);
    auto auth = std::make_shared<AuthState>();
    auth->service_base = standin.base();
    auth->client_id = "client";
    auth->ca_file = standin.ca_file();
    states.place(auth);
    ready = app_setup(states, *ctx).has_value();
  }
  test::RecordingPort::Answer call(std::string_view name, json args = json::object()) {
    return test::dispatch_and_wait(dispatcher, name, std::move(args));
  }

  bool ready = false;
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
  ManagedStates states;
  test::NullApp app;
  Runtime runtime{1, 1};
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};
};

class SyncRun : public test::ServiceCommandTest {
 protected:
  void place_states() override { states.place<Clock>(clock); }
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    account_ = control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "TA"}})["account_id"];
    control("POST", "/_test/tokens", json{{"account_id", account_}, {"token", "TB"}});
    ASSERT_TRUE(stored_session_save(states, {"TA", {"a@x.test", std::nullopt}}));
    b_ = std::make_unique<SecondDevice>(*standin_);
    ASSERT_TRUE(b_->ready);
    ASSERT_TRUE(stored_session_save(b_->states, {"TB", {"a@x.test", std::nullopt}}));
  }
  void TearDown() override {
    if (b_) {
      vault_key_forget(b_->states, account_);
      (void)stored_session_delete(b_->states);
      b_.reset();
    }
    if (states.get<AuthState>()) vault_key_forget(states, account_);
    ServiceCommandTest::TearDown();
  }

  static void expect_refused(const test::RecordingPort::Answer& a, const std::string& kind,
                             const std::string& message) {
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value.value("kind", ""), kind) << a.value;
    EXPECT_EQ(a.value.value("message", ""), message) << a.value;
  }

  static AppState& app_of(const ManagedStates& s) { return *s.get<AppState>(); }
  static VaultState& vault_of(const ManagedStates& s) { return *s.get<VaultState>(); }
  static void sql(const ManagedStates& s, const std::string& batch) {
    ASSERT_TRUE(app_of(s).db.with([&](Database& db) { return db.exec_batch(batch); })) << batch;
  }
  static std::int64_t count(const ManagedStates& s, const std::string& query) {
    return app_of(s).db.with([&](Database& db) {
      auto st = db.prepare(query);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  static std::optional<std::string> sync_value(const ManagedStates& s, const std::string& key) {
    return app_of(s).db.with([&](Database& db) { return sync_state_get(db, key).value_or(std::nullopt); });
  }
  // Bookkeeping of an earlier sync, as a run would have left it.
  static void seed_bookkeeping(const ManagedStates& s) {
    sql(s,
        "INSERT INTO sync_items (scope, item_id, kind, local_ref, version) VALUES ('', 'i1', 'host', 'h1', "
        "3);"
        "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('cursor', '7'), ('cursor:rev', '3'),"
        " ('team_cursor:t1', '4'), ('team_cursor:t1:rev', '3');"
        "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES ('t1', 'i1', 'n', '{}');");
  }
  static std::int64_t bookkeeping(const ManagedStates& s) {
    return count(s,
                 "SELECT (SELECT COUNT(*) FROM sync_items) + (SELECT COUNT(*) FROM sync_audit) +"
                 " (SELECT COUNT(*) FROM sync_state WHERE key GLOB '*cursor*')");
  }

  json record() { return control("GET", "/_test/state", std::nullopt)["accounts"][account_]["vault"]; }
  void put_record(const json& r) {
    control("PUT", "/_test/vault", json{{"account_id", account_}, {"record", r}});
  }
  // The remembered key as any Secret Service client reads it; empty when there is none.
  std::string remembered_outside(const ManagedStates& s) {
    const auto e = vault_key_entry(s, account_);
    return test::run_process({"secret-tool", "lookup", "service", e.service, "username", e.user}).out;
  }
  static std::size_t requests_to(const std::string& method, const std::string& path_start) {
    std::size_t n = 0;
    for (const json& r : logged())
      if (r["method"] == method && r["path"].get<std::string>().rfind(path_start, 0) == 0) ++n;
    return n;
  }

  std::shared_ptr<test::MovedClock> clock = std::make_shared<test::MovedClock>();
  std::string account_;
  std::unique_ptr<SecondDevice> b_;
};

// Each local check refuses the run before anything reaches the service, with the page's text.
TEST_F(SyncRun, LocalChecksRefuseBeforeTheService) {
  // No vault here yet: sync is off until a vault session opens.
  expect_refused(call("sync_now"), "auth", "Синхронізацію вимкнено");
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  const std::size_t before = logged().size();
  for (const char* stored : {"true", "01", "", "0"}) {
    sql(states, std::string("UPDATE sync_state SET value = '") + stored + "' WHERE key = 'enabled';");
    expect_refused(call("sync_now"), "auth", "Синхронізацію вимкнено");
  }
  // Off locks the vault; on again only writes the switch.
  EXPECT_EQ(ok("sync_set_enabled", {{"enabled", false}}), nullptr);
  EXPECT_EQ(sync_value(states, "enabled"), "0");
  EXPECT_FALSE(vault_of(states).unlocked());
  EXPECT_EQ(ok("sync_set_enabled", {{"enabled", true}}), nullptr);
  EXPECT_EQ(sync_value(states, "enabled"), "1");
  EXPECT_FALSE(vault_of(states).unlocked());
  expect_refused(call("sync_now"), "auth", "Сейф заблоковано");
  EXPECT_EQ(logged().size(), before);
  EXPECT_EQ(sync_value(states, "last_sync"), std::nullopt);
}

// What the service answers to the probe: an expired session fails the run with nothing touched;
// a second run while one waits for its probe is refused at once.
TEST_F(SyncRun, ProbeFailuresAndASecondRunAtOnce) {
  ok("vault_create", {{"password", kPassword}, {"remember", true}});
  seed_bookkeeping(states);
  const std::int64_t kept = bookkeeping(states);

  reply_next("GET", "/v1/vault", {{"status", 401}, {"body", {{"error", "unauthorized"}}}});
  expect_refused(call("sync_now"), "auth", "Сесія недійсна — увійдіть знову");
  EXPECT_EQ(requests_to("GET", "/v1/items"), 0u);
  EXPECT_EQ(sync_value(states, "last_sync"), std::nullopt);
  EXPECT_EQ(sync_value(states, "enabled"), "1");
  EXPECT_EQ(bookkeeping(states), kept);
  EXPECT_TRUE(vault_of(states).unlocked());
  EXPECT_FALSE(remembered_outside(states).empty());

  // The first run's probe is held by the service; the second one finds the run going.
  reply_next("GET", "/v1/vault", {{"body", record()}, {"delay", 2}});
  const std::size_t probes = requests_to("GET", "/v1/vault");
  auto first = std::make_shared<test::RecordingPort>();
  ASSERT_TRUE(dispatcher.dispatch("sync_now", json::object(), first));
  ASSERT_TRUE(test::eventually([&] { return requests_to("GET", "/v1/vault") > probes; }));
  expect_refused(call("sync_now"), "auth", "Синхронізація вже триває");
  auto done = first->wait(std::chrono::seconds(30));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->ok) << done->value;
  EXPECT_EQ(done->value["vault_gone"], false);
  // Once the first is done, the lock is free again.
  clock->set_unix_seconds(1700000000);
  auto again = call("sync_now");
  EXPECT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["last_sync"], 1700000000);
  EXPECT_EQ(sync_value(states, "last_sync"), "1700000000");
}

// A record the service serves that is not this computer's vault any more, each answered as a
// gone vault: sync off, the remembered key and the keys gone, the bookkeeping cleared, the
// local items and the account kept. A record that changed only one wrap is the same vault.
TEST_F(SyncRun, RecordsThatAreNotThisVault) {
  ok("vault_create", {{"password", kPassword}, {"remember", true}});
  const std::string group = ok("save_group", {{"name", "Prod"}})["id"];
  const json mine = record();

  json other = mine;
  other["account_id"] = "acct-other";
  json older = mine;
  older["version"] = mine["version"].get<std::int64_t>() - 1;
  json remade = mine;
  remade["wrapped_vk_mp"] = mine["wrapped_vk_rk"];
  remade["wrapped_vk_rk"] = mine["wrapped_vk_mp"];
  const struct {
    const char* name;
    json served;
  } cases[] = {
      {"another account's record", other},
      {"no vault", json{{"account_id", account_}, {"exists", false}, {"version", 0}}},
      {"an older version replayed", older},
      {"both wraps new: a vault made anew", remade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!vault_of(states).unlocked()) {
      ok("sync_set_enabled", {{"enabled", true}});
      ok("vault_unlock", {{"password", kPassword}, {"remember", true}});
    }
    seed_bookkeeping(states);
    ASSERT_FALSE(remembered_outside(states).empty());
    reply_next("GET", "/v1/vault", {{"body", c.served}});
    const auto a = call("sync_now");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.text, kGoneReport);
    EXPECT_EQ(sync_value(states, "enabled"), "0");
    EXPECT_FALSE(vault_of(states).unlocked());
    EXPECT_EQ(remembered_outside(states), "");
    EXPECT_EQ(bookkeeping(states), 0);
    EXPECT_EQ(sync_value(states, "account_id"), account_);
    EXPECT_EQ(count(states, "SELECT COUNT(*) FROM groups WHERE id = '" + group + "'"), 1);
    EXPECT_EQ(requests_to("GET", "/v1/items"), 0u);
    expect_refused(call("sync_now"), "auth", "Синхронізацію вимкнено");
  }

  // Another device changes the password, then the recovery key: one wrap at a time, each seen
  // by a run here in between, is the same vault.
  ok("sync_set_enabled", {{"enabled", true}});
  ok("vault_unlock", {{"password", kPassword}, {"remember", false}});
  json step = mine;
  for (const char* wrap : {"wrapped_vk_mp", "wrapped_vk_rk"}) {
    SCOPED_TRACE(wrap);
    step[wrap] = mine["wrapped_vk_mp"].get<std::string>() + "x";
    step["version"] = step["version"].get<std::int64_t>() + 1;
    put_record(step);
    const auto a = call("sync_now");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["vault_gone"], false);
    EXPECT_TRUE(vault_of(states).unlocked());
    EXPECT_EQ(sync_value(states, "enabled"), "1");
  }
}

// A resets the vault and makes a new one; B, unlocked from its remembered key of the old one,
// finds the vault gone at its next run, and after unlocking the new one starts from nothing.
TEST_F(SyncRun, AVaultRemadeOnAnotherDevice) {
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", true}}).ok);
  ASSERT_TRUE(b_->call("sync_now").ok);
  seed_bookkeeping(b_->states);
  // B starts again: the remembered key unlocks it without the service.
  vault_keys_clear(vault_of(b_->states));
  EXPECT_EQ(b_->call("vault_status").value["unlocked"], true);

  control("DELETE", "/v1/vault", std::nullopt, "TA");
  ok("vault_create", {{"password", kNewPassword}, {"remember", false}});
  const auto gone = b_->call("sync_now");
  ASSERT_TRUE(gone.ok) << gone.value;
  EXPECT_EQ(gone.text, kGoneReport);
  EXPECT_FALSE(vault_of(b_->states).unlocked());
  EXPECT_EQ(remembered_outside(b_->states), "");
  EXPECT_EQ(bookkeeping(b_->states), 0);

  ASSERT_TRUE(b_->call("sync_set_enabled", {{"enabled", true}}).ok);
  expect_refused(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}), "invalid",
                 "Неправильний майстер-пароль");
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kNewPassword}, {"remember", false}}).ok);
  const auto fresh = b_->call("sync_now");
  ASSERT_TRUE(fresh.ok) << fresh.value;
  EXPECT_EQ(fresh.value["vault_gone"], false);
}

// A vault unlocked with a record whose both wraps are new, without a run in between to notice,
// starts from nothing as well; one with a new password only keeps its bookkeeping.
TEST_F(SyncRun, AnUnlockJudgesTheRecordItOpens) {
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
  seed_bookkeeping(b_->states);
  const std::int64_t kept = bookkeeping(b_->states);

  ok("vault_change_password", {{"newPassword", kNewPassword}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kNewPassword}, {"remember", false}}).ok);
  EXPECT_EQ(bookkeeping(b_->states), kept);
  // A's own change moved A's mark: its new recovery key is not a new vault to A.
  ok("vault_new_recovery");
  const auto a = call("sync_now");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["vault_gone"], false);

  control("DELETE", "/v1/vault", std::nullopt, "TA");
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
  EXPECT_EQ(bookkeeping(b_->states), 0);
  EXPECT_EQ(sync_value(b_->states, "account_id"), account_);
}

}  // namespace
}  // namespace zarn
