// The sync run through the real dispatcher of two devices of one account, A and B: each its own
// data folder and its own namespace in the session's real Secret Service (run under
// with-keyring.sh), both against one service stand-in over HTTPS.
#include "vault/sync_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "settings/device_settings.hpp"
#include "support/eventually.hpp"
#include "support/moved_clock.hpp"
#include "support/service_command_test.hpp"
#include "util/base64.hpp"
#include "vault/engine/item.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/scope.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPassword = "quartz-ember-lantern-91";
const std::string kNewPassword = "velvet-canyon-harbor-58";

const std::string kGoneReport =
    R"({"pulled":0,"pushed":0,"conflicts":0,"errors":[],"remote_settings":null,"last_sync":0,)"
    R"("vault_gone":true,"teams":null,"team_ended":[]})";

// Counts the host-entry reads of the store it stands in front of; the store behind answers.
class ReadCounter : public platform::CredentialStore {
 public:
  explicit ReadCounter(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override {
    if (user.starts_with("host:")) ++gets;
    return inner_->get(service, user);
  }
  std::expected<std::optional<platform::CredentialListing>, std::string> list(
      std::string_view service, std::string_view user_prefix) override {
    ++lists;
    return inner_->list(service, user_prefix);
  }
  std::expected<void, std::string> set(std::string_view service, std::string_view user,
                                       std::string_view secret) override {
    return inner_->set(service, user, secret);
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    return inner_->remove(service, user);
  }
  std::atomic<int> gets{0}, lists{0};

 private:
  std::shared_ptr<platform::CredentialStore> inner_;
};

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
  void place_states() override {
    states.place<Clock>(clock);
    states.place<platform::CredentialStore>(reads);
  }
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
  // Both devices opened on one new vault.
  void both_unlocked() {
    ok("vault_create", {{"password", kPassword}, {"remember", false}});
    ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
  }
  static json synced(test::RecordingPort::Answer a) {
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  json sync_a() { return synced(call("sync_now")); }
  json sync_b() { return synced(b_->call("sync_now")); }
  static json host_form(const std::string& name) {
    return {{"name", name},       {"hostname", name + ".invalid"}, {"port", 22}, {"username", "ops"},
            {"color", "#7aa2f7"}, {"auth_type", "password"}};
  }
  static std::optional<json> host_on(const ManagedStates& s, Dispatcher& d, const std::string& id) {
    auto a = test::dispatch_and_wait(d, "list_hosts", json::object());
    EXPECT_TRUE(a.ok) << a.value;
    for (const json& h : a.value)
      if (h.value("id", "") == id) return h;
    (void)s;
    return std::nullopt;
  }
  // The host's secret in a device's namespace of the keyring, as any client reads it.
  static std::string secret_outside(const ManagedStates& s, const std::string& key) {
    const auto e = credential_entry_new(s, "host:" + key);
    return test::run_process({"secret-tool", "lookup", "service", e.service, "username", e.user}).out;
  }
  std::vector<json> service_items() {
    std::vector<json> out;
    const json state = control("GET", "/_test/state", std::nullopt);
    for (const auto& [id, item] : state["scopes"]["personal:" + account_]["items"].items())
      out.push_back(item);
    return out;
  }
  static std::string row_id(const ManagedStates& s, const std::string& local_ref) {
    return app_of(s).db.with([&](Database& db) {
      auto st = db.prepare("SELECT item_id FROM sync_items WHERE scope = '' AND local_ref = ?1");
      if (!st) return std::string();
      st->bind(1, local_ref);
      return st->step().value_or(false) ? st->column_text(0).value_or("") : std::string();
    });
  }
  json item_by_id(const std::string& id) {
    for (json& i : service_items())
      if (i["id"] == id) return i;
    ADD_FAILURE() << "no item " << id;
    return json();
  }
  static std::int64_t max_seq(const std::vector<json>& items) {
    std::int64_t m = 0;
    for (const json& i : items) m = std::max(m, i["seq"].get<std::int64_t>());
    return m;
  }
  static void reply_page(std::vector<json> items, std::int64_t cursor) {
    reply_next("GET", "/v1/items",
               {{"body", {{"items", std::move(items)}, {"cursor", cursor}, {"more", false}}}});
  }

  static std::size_t requests_to(const std::string& method, const std::string& path_start) {
    std::size_t n = 0;
    for (const json& r : logged())
      if (r["method"] == method && r["path"].get<std::string>().rfind(path_start, 0) == 0) ++n;
    return n;
  }

  std::shared_ptr<test::MovedClock> clock = std::make_shared<test::MovedClock>();
  std::shared_ptr<ReadCounter> reads = std::make_shared<ReadCounter>(platform::system_credential_store());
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

// A resets the vault on the service and makes a new one; B, unlocked from its remembered key of the old one,
// finds the vault gone at its next run, and after unlocking the new one starts from nothing.
TEST_F(SyncRun, AVaultRemadeOnAnotherDevice) {
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", true}}).ok);
  const std::string web = ok("save_host", {{"input", host_form("web")}})["id"];
  sync_a();
  EXPECT_EQ(sync_b()["pulled"], 1);
  seed_bookkeeping(b_->states);
  // B starts again: the remembered key unlocks it without the service.
  vault_keys_clear(vault_of(b_->states));
  EXPECT_EQ(b_->call("vault_status").value["unlocked"], true);

  EXPECT_EQ(ok("vault_reset_remote"), nullptr);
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
  // A's own new vault started A from nothing too: its host goes into it.
  EXPECT_EQ(sync_a()["pushed"], 1);
  const json fresh = sync_b();
  EXPECT_EQ(fresh["vault_gone"], false);
  json pulls;
  for (const json& r : logged())
    if (r["method"] == "GET" && r["headers"]["authorization"] == "Bearer TB" &&
        r["path"].get<std::string>().rfind("/v1/items", 0) == 0)
      pulls.push_back(r["path"]);
  ASSERT_FALSE(pulls.empty());
  EXPECT_EQ(pulls.back(), "/v1/items?since=0");
  EXPECT_TRUE(host_on(b_->states, b_->dispatcher, web));
  EXPECT_NE(row_id(b_->states, web), "");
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

  EXPECT_EQ(ok("vault_reset_remote"), nullptr);
  ok("vault_create", {{"password", kPassword}, {"remember", false}});
  ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
  EXPECT_EQ(bookkeeping(b_->states), 0);
  EXPECT_EQ(sync_value(b_->states, "account_id"), account_);
}

// A's catalogue reaches B whole: a group, a host with a password, one with a key file, a note
// and a tunnel. The page serves the hosts before their group, and B still files them under it.
TEST_F(SyncRun, TheFirstSyncCarriesEverythingToTheOtherDevice) {
  both_unlocked();
  const fs::path key = home.home() / "id_db";
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code,
            0);
  const std::string group = ok("save_group", {{"name", "Prod"}})["id"];
  json web_form = host_form("web");
  web_form["group_id"] = group;
  web_form["secret"] = "s3cret-pass";
  const std::string web = ok("save_host", {{"input", web_form}})["id"];
  json db_form = host_form("db");
  db_form["group_id"] = group;
  db_form["auth_type"] = "key";
  db_form["key_path"] = key.string();
  const std::string db = ok("save_host", {{"input", db_form}})["id"];
  ok("save_note", {{"title", "Runbook"}, {"body", "restart db before web"}});
  ok("save_tunnel", {{"tunnel",
                      {{"host_id", web},
                       {"name", "pg"},
                       {"kind", "local"},
                       {"remote_host", "127.0.0.1"},
                       {"remote_port", 5432},
                       {"local_host", "127.0.0.1"},
                       {"local_port", 15432}}}});

  const json pushed = sync_a();
  EXPECT_EQ(pushed["pushed"], 5) << pushed;
  EXPECT_EQ(pushed["errors"], json::array()) << pushed;

  std::vector<json> page = service_items();
  ASSERT_EQ(page.size(), 5u);
  const std::string group_item = row_id(states, group);
  std::stable_partition(page.begin(), page.end(), [&](const json& i) { return i["id"] != group_item; });
  ASSERT_EQ(page.back()["id"], group_item);
  reply_page(page, max_seq(page));
  const json pulled = sync_b();
  EXPECT_EQ(pulled["pulled"], 5) << pulled;
  EXPECT_EQ(pulled["pushed"], 0) << pulled;

  for (const std::string& id : {web, db}) {
    const auto h = host_on(b_->states, b_->dispatcher, id);
    ASSERT_TRUE(h) << id;
    EXPECT_EQ((*h)["group_id"], group) << *h;
  }
  EXPECT_EQ(secret_outside(b_->states, web), "s3cret-pass");
  EXPECT_EQ(secret_outside(b_->states, web), secret_outside(states, web));
  const auto b_key = host_key_file_path(vault_of(b_->states).keys_dir, db);
  ASSERT_TRUE(b_key);
  EXPECT_EQ(test::read_file(*b_key), test::read_file(key));
  EXPECT_EQ(count(b_->states, "SELECT COUNT(*) FROM notes WHERE title = 'Runbook'"), 1);
  EXPECT_EQ(count(b_->states, "SELECT COUNT(*) FROM tunnels WHERE host_id = '" + web + "'"), 1);
  EXPECT_EQ(sync_value(b_->states, "cursor"), std::to_string(max_seq(page)));
  EXPECT_EQ(sync_value(b_->states, "cursor:rev"), "3");
}

// What reaches the service is what changed between runs: an edit undone, an item made and
// removed again send nothing; a host deleted on A leaves B with its secrets and key file.
TEST_F(SyncRun, OnlyWhatChangedBetweenRunsGoesOut) {
  both_unlocked();
  const fs::path key = home.home() / "id_web";
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code,
            0);
  json form = host_form("web");
  form["auth_type"] = "key";
  form["key_path"] = key.string();
  form["secret"] = "key-phrase";
  form["proxy"] = {{"type", "socks5"}, {"host", "127.0.0.9"}, {"port", 1080}, {"username", "relay"}};
  form["proxy_secret"] = "relay-pass";
  const std::string web = ok("save_host", {{"input", form}})["id"];
  form.erase("proxy_secret");
  sync_a();
  sync_b();
  ASSERT_TRUE(host_on(b_->states, b_->dispatcher, web));
  ASSERT_EQ(secret_outside(b_->states, web), "key-phrase");
  ASSERT_EQ(secret_outside(b_->states, web + "#proxy"), "relay-pass");
  const auto b_key = host_key_file_path(vault_of(b_->states).keys_dir, web);
  ASSERT_TRUE(b_key && fs::exists(*b_key));

  const std::size_t batches = requests_to("POST", "/v1/items/batch");
  form["id"] = web;
  form["name"] = "web-renamed";
  ok("save_host", {{"input", form}});
  form["name"] = "web";
  ok("save_host", {{"input", form}});
  const std::string note = ok("save_note", {{"title", "scratch"}, {"body", "gone soon"}})["id"];
  ok("delete_note", {{"id", note}});
  EXPECT_EQ(sync_a()["pushed"], 0);
  EXPECT_EQ(requests_to("POST", "/v1/items/batch"), batches);
  EXPECT_EQ(row_id(states, note), "");

  ok("delete_host", {{"id", web}});
  EXPECT_EQ(sync_a()["pushed"], 1);
  EXPECT_EQ(sync_b()["pulled"], 1);
  EXPECT_FALSE(host_on(b_->states, b_->dispatcher, web));
  EXPECT_EQ(secret_outside(b_->states, web), "");
  EXPECT_EQ(secret_outside(b_->states, web + "#proxy"), "");
  EXPECT_FALSE(fs::exists(*b_key));
  EXPECT_EQ(row_id(b_->states, web), "");
}

// A run reads every host secret of the keyring in one listing, once per snapshot, and a
// secret changed by another command after one run is what the next run sends.
TEST_F(SyncRun, EachRunReadsTheHostSecretsAtOnceAndAfresh) {
  both_unlocked();
  std::vector<json> forms;
  for (const char* name : {"web", "db", "cache"}) {
    json form = host_form(name);
    form["secret"] = std::string(name) + "-pass";
    form["id"] = ok("save_host", {{"input", form}})["id"];
    forms.push_back(form);
  }
  forms[1]["proxy"] = {{"type", "socks5"}, {"host", "127.0.0.9"}, {"port", 1080}, {"username", "relay"}};
  forms[1]["proxy_secret"] = "relay-pass";
  ok("save_host", {{"input", forms[1]}});
  sync_a();
  sync_a();  // its own changes pulled back

  reads->gets = 0;
  reads->lists = 0;
  EXPECT_EQ(sync_a()["pushed"], 0);
  EXPECT_EQ(reads->lists, 1);
  EXPECT_EQ(reads->gets, 0);

  forms[0]["secret"] = "web-pass-changed";
  ok("save_host", {{"input", forms[0]}});
  reads->gets = 0;
  reads->lists = 0;
  EXPECT_EQ(sync_a()["pushed"], 1);
  EXPECT_EQ(reads->lists, 2);  // the scan and the push cycle
  EXPECT_EQ(reads->gets, 0);
  EXPECT_EQ(sync_b()["pulled"], 3);
  const std::string web = forms[0]["id"], db = forms[1]["id"];
  EXPECT_EQ(secret_outside(b_->states, web), "web-pass-changed");
  EXPECT_EQ(secret_outside(b_->states, db), "db-pass");
  EXPECT_EQ(secret_outside(b_->states, db + "#proxy"), "relay-pass");
}

// Both devices edit one host: the edit that reached the service first was made later than the
// one still waiting on A, so A's run takes B's copy, counts the conflict, and both keep B's.
TEST_F(SyncRun, TheLaterEditWinsOnBoth) {
  both_unlocked();
  json form = host_form("web");
  form["id"] = ok("save_host", {{"input", form}})["id"];
  sync_a();
  sync_b();

  form["name"] = "web-by-a";
  ok("save_host", {{"input", form}});
  // A's run marks its edit, then the service refuses the batch: the edit waits on A.
  reply_next("POST", "/v1/items/batch", {{"status", 503}, {"body", {{"error", "maintenance"}}}});
  expect_refused(call("sync_now"), "auth", "Сервер: maintenance");
  form["name"] = "web-by-b";
  ASSERT_TRUE(b_->call("save_host", {{"input", form}}).ok);
  EXPECT_EQ(sync_b()["pushed"], 1);

  const json a = sync_a();
  EXPECT_EQ(a["conflicts"], 1) << a;
  EXPECT_EQ(a["pushed"], 0) << a;
  const json b = sync_b();
  EXPECT_EQ(b["conflicts"], 0) << b;
  EXPECT_EQ(sync_a()["pushed"], 0);
  EXPECT_EQ(sync_b()["pulled"], 0);
  EXPECT_EQ((*host_on(states, dispatcher, form["id"]))["name"], "web-by-b");
  EXPECT_EQ((*host_on(b_->states, b_->dispatcher, form["id"]))["name"], "web-by-b");
}

// A key file A can no longer read does not count as the host deleted: nothing goes out and B
// keeps it.
TEST_F(SyncRun, AnUnreadableKeyFileDeletesNothing) {
  both_unlocked();
  const fs::path key = home.home() / "id_gone";
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code,
            0);
  json form = host_form("db");
  form["auth_type"] = "key";
  form["key_path"] = key.string();
  const std::string db = ok("save_host", {{"input", form}})["id"];
  sync_a();
  sync_b();
  fs::rename(key, home.home() / "id_moved");
  const std::size_t batches = requests_to("POST", "/v1/items/batch");
  const json a = sync_a();
  EXPECT_EQ(a["pushed"], 0) << a;
  EXPECT_EQ(requests_to("POST", "/v1/items/batch"), batches);
  EXPECT_EQ(sync_b()["pulled"], 0);
  EXPECT_TRUE(host_on(b_->states, b_->dispatcher, db));
}

// What a hostile service can serve of real blobs, each refused by the envelope's checks:
// nothing it serves is applied as a change the user did not make.
TEST_F(SyncRun, AHostileServiceChangesNothing) {
  both_unlocked();
  json form = host_form("web");
  form["secret"] = "s3cret-pass";
  const std::string web = ok("save_host", {{"input", form}})["id"];
  const std::string note = ok("save_note", {{"title", "Runbook"}, {"body", "v1"}})["id"];
  sync_a();
  sync_b();
  const json web_v1 = item_by_id(row_id(states, web));
  form["id"] = web;
  form["hostname"] = "moved.invalid";
  ok("save_host", {{"input", form}});
  sync_a();
  sync_b();
  const json web_v2 = item_by_id(row_id(states, web));
  const json note_v1 = item_by_id(row_id(states, note));
  const std::int64_t cursor = max_seq(service_items());

  auto newer = [](json item, const json& blob_of) {
    item["version"] = item["version"].get<std::int64_t>() + 1;
    item["seq"] = item["seq"].get<std::int64_t>() + 100;
    item["blob"] = blob_of["blob"];
    return item;
  };
  json foreign = web_v2;
  foreign["id"] = "6f1d2c3b-4a59-4e8d-9c7b-1a2b3c4d5e6f";
  foreign["seq"] = cursor + 1;
  // The host moved elsewhere, sealed with this vault's own key but for a team's scope: what a
  // service would serve that passes a team's item off as a personal one.
  json teams_item = newer(web_v2, web_v2);
  {
    const auto keys = vault_of(states).keys();
    ASSERT_TRUE(keys);
    const ScopeContext personal = new_unlocked_vault(*keys);
    RemoteItem genuine{
        web_v2["id"], web_v2["version"], web_v2["seq"], false, 0, web_v2["blob"].get<std::string>()};
    auto plain = decrypt_remote_item(personal, genuine);
    ASSERT_TRUE(plain);
    std::get<HostData>(plain->item.data).hostname = "evil.invalid";
    std::map<std::int64_t, Key32> team_keys;
    team_keys.emplace(0, keys->vault_key.copy());
    const ScopeContext team = team_scope("t1", keys->ids_key, keys->hash_key, std::move(team_keys), 0, false);
    const std::string bytes = plain_write(*plain);
    const auto sealed = aead_seal(
        keys->vault_key, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        item_label(team.scope_binding, teams_item["id"].get<std::string>(),
                   teams_item["version"].get<std::int64_t>()));
    teams_item["blob"] = base64_encode(sealed);
  }
  const struct {
    const char* name;
    std::vector<json> page;
  } cases[] = {
      {"two items' blobs swapped", {newer(web_v2, note_v1), newer(note_v1, web_v2)}},
      {"a host's blob under another id", {foreign}},
      {"a team's item in the personal scope", {teams_item}},
      {"an older version replayed", {web_v1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply_page(c.page, cursor);
    const json r = sync_b();
    EXPECT_EQ(r["pulled"], 0) << r;
    EXPECT_EQ(r["errors"].size(), c.page.size()) << r;
    const auto h = host_on(b_->states, b_->dispatcher, web);
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)["hostname"], "moved.invalid");
    EXPECT_EQ(secret_outside(b_->states, web), "s3cret-pass");
    EXPECT_EQ(count(b_->states, "SELECT COUNT(*) FROM notes WHERE body = 'v1'"), 1);
    EXPECT_EQ(count(b_->states, "SELECT COUNT(*) FROM hosts"), 1);
  }
}

// A proxy command that arrives by sync runs on B only once B's user has confirmed it.
TEST_F(SyncRun, ASyncedProxyCommandWaitsForConfirmation) {
  both_unlocked();
  json form = host_form("bastion");
  form["proxy"] = {{"type", "command"}, {"command", "nc %h %p"}, {"username", ""}};
  const std::string id = ok("save_host", {{"input", form}})["id"];
  sync_a();
  EXPECT_EQ(sync_b()["pulled"], 1);
  EXPECT_EQ(count(b_->states, "SELECT COUNT(*) FROM device_settings WHERE key GLOB 'proxy_cmd_ok:*'"), 0);
  form["id"] = id;
  const auto checked = b_->call("route_check", {{"input", form}});
  ASSERT_TRUE(checked.ok) << checked.value;
  ASSERT_FALSE(checked.value.empty()) << checked.value;
  EXPECT_EQ(checked.value[0]["status"], "needs_confirm") << checked.value;
}

}  // namespace
}  // namespace zarn
