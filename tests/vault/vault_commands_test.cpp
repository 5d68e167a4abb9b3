// The vault commands through the real dispatcher, against the service stand-in over HTTPS and
// the session's real Secret Service (run under with-keyring.sh). Every create, unlock, recover
// and password change costs one Argon2id run of 64 MiB and 3 passes, so each case reuses its
// vault for as many steps as it can. A pulled host deletion meets the same keyring here too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "auth/stored_session.hpp"
#include "settings/device_settings.hpp"
#include "support/memory_credential_store.hpp"
#include "support/service_command_test.hpp"
#include "util/base64.hpp"
#include "vault/engine/remote_apply.hpp"
#include "vault/remote/remote_client.hpp"
#include "vault/remote/vault_remote.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const std::string kStrong = "quartz-ember-lantern-91";
const std::string kStronger = "velvet-canyon-harbor-58";
const std::string kThird = "maple-orbit-thunder-204";

class VaultCommands : public test::ServiceCommandTest {
 protected:
  void place_states() override {
    if (store) states.place<platform::CredentialStore>(store);
  }
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    account_ = control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}})["account_id"];
    ASSERT_TRUE(stored_session_save(states, {"T1", {"a@x.test", std::nullopt}}));
  }
  void TearDown() override {
    if (states.get<AuthState>()) vault_key_forget(states, account_);
    ServiceCommandTest::TearDown();
  }

  static std::vector<json> vault_puts() {
    std::vector<json> out;
    for (const json& r : logged())
      if (r["method"] == "PUT" && r["path"] == "/v1/vault") out.push_back(r);
    return out;
  }
  // The next GET of the vault record answers `body` as it is.
  static void reply_stale(const json& body) {
    control("POST", "/_test/reply", json{{"method", "GET"}, {"path", "/v1/vault"}, {"body", body}});
  }
  json record() { return control("GET", "/_test/state", std::nullopt)["accounts"][account_]["vault"]; }
  void put_record(const json& r) {
    control("PUT", "/_test/vault", json{{"account_id", account_}, {"record", r}});
  }

  std::string remembered_outside() { return entry_outside("vault:" + account_); }

  AppState& app_state() { return *states.get<AppState>(); }
  VaultState& vault() { return *states.get<VaultState>(); }
  void sql(const std::string& batch) {
    ASSERT_TRUE(app_state().db.with([&](Database& db) { return db.exec_batch(batch); }));
  }
  std::int64_t rows(const std::string& table) {
    return app_state().db.with([&](Database& db) {
      auto st = db.prepare("SELECT COUNT(*) FROM " + table);
      return st && st->step().value_or(false) ? st->column_int(0) : -1;
    });
  }
  std::optional<std::string> sync_value(const std::string& key) {
    return app_state().db.with([&](Database& db) { return sync_state_get(db, key).value_or(std::nullopt); });
  }

  static void expect_refused(const test::RecordingPort::Answer& a, const std::string& kind,
                             const std::string& message) {
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value.value("kind", ""), kind) << a.value;
    EXPECT_EQ(a.value.value("message", ""), message) << a.value;
  }

  json create(const std::string& password, bool remember) {
    return ok("vault_create", {{"password", password}, {"remember", remember}});
  }

  std::shared_ptr<test::MemoryCredentialStore> store;  // placed in place of the keyring when set
  std::string account_;
};

// One sloppy way of typing a key: lower case, spaces for dashes.
std::string typed_sloppily(std::string key) {
  for (char& c : key) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The key with one character changed so that its check bytes no longer match.
std::string with_typo(const std::string& key) {
  for (std::size_t at = 5; at < key.size(); ++at) {
    if (key[at] == '-') continue;
    std::string typo = key;
    typo[at] = key[at] == 'A' ? 'B' : 'A';
    if (!recovery_key_parse(typo)) return typo;
  }
  ADD_FAILURE() << "no typo found";
  return key;
}

const std::regex kRecoveryKey("ZARN(-[A-Z2-7]{5}){11}");
const std::regex kPutBody(
    R"re(\{"if_version":(\d+),"kdf":\{"alg":"argon2id","m":65536,"p":1,"salt":"[A-Za-z0-9+/]{22}==","t":3\},)re"
    R"re("wrapped_vk_mp":"[A-Za-z0-9+/=]+","wrapped_vk_rk":"[A-Za-z0-9+/=]+"\})re");
const std::regex kRememberedKey("[A-Za-z0-9+/]{43}=");

// Create, refuse a second create and a weak password, then unlock with and without remembering,
// with the local sync bookkeeping of another account wiped on the way in and kept after.
TEST_F(VaultCommands, CreateUnlockRememberAndForget) {
  expect_refused(call("vault_create", {{"password", "password1"}, {"remember", true}}), "invalid",
                 "Майстер-пароль недостатньо надійний");
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(ok("vault_probe"), false);

  // The sync tables hold another account's bookkeeping.
  sql("INSERT INTO sync_state (key, value) VALUES ('account_id', 'acct-other'), ('cursor', '7');"
      "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('', 'i1', 'host', 'h1');"
      "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES ('t1', 'i1', 'n', '{}');"
      "INSERT INTO audit_outbox (team_id, item_id, action, name, at) VALUES ('t1', 'i1', 'a', 'n', 1);");
  const json created = create(kStrong, false);
  const std::string recovery = created.value("recovery_key", "");
  EXPECT_EQ(created.size(), 1u);
  EXPECT_EQ(recovery.size(), 70u);
  EXPECT_TRUE(std::regex_match(recovery, kRecoveryKey)) << recovery;
  auto puts = vault_puts();
  ASSERT_EQ(puts.size(), 1u);
  std::smatch m;
  const std::string body = puts[0]["body"];
  ASSERT_TRUE(std::regex_match(body, m, kPutBody)) << body;
  EXPECT_EQ(m[1], "0");
  for (const char* table : {"sync_items", "sync_audit", "audit_outbox"}) EXPECT_EQ(rows(table), 0) << table;
  EXPECT_EQ(sync_value("cursor"), std::nullopt);
  EXPECT_EQ(sync_value("account_id"), account_);
  EXPECT_EQ(sync_value("enabled"), "1");
  EXPECT_EQ(ok("vault_status").dump(), R"({"enabled":true,"last_sync":null,"pending":0,"unlocked":true})");
  EXPECT_EQ(call("vault_status").text, R"({"enabled":true,"unlocked":true,"last_sync":null,"pending":0})");
  EXPECT_EQ(remembered_outside(), "");

  // A second create stops before any key work and writes nothing.
  expect_refused(call("vault_create", {{"password", kStronger}, {"remember", false}}), "auth",
                 "Сейф уже існує — розблокуйте його майстер-паролем");
  EXPECT_EQ(vault_puts().size(), 1u);
  EXPECT_EQ(ok("vault_probe"), true);

  // Remembered: the key's Base64 in the keyring, read from outside.
  sql("INSERT INTO sync_items (scope, item_id, kind, local_ref, dirty_since) VALUES ('', 'i2', 'host', 'h2', "
      "5);"
      "INSERT INTO sync_state (key, value) VALUES ('cursor', '9');");
  EXPECT_EQ(ok("vault_lock"), nullptr);
  EXPECT_FALSE(vault().unlocked());
  EXPECT_EQ(ok("vault_unlock", {{"password", kStrong}, {"remember", true}}), nullptr);
  const std::string remembered = remembered_outside();
  EXPECT_TRUE(std::regex_match(remembered, kRememberedKey)) << remembered;
  // The key is the entry's secret only: no attribute or label shows it.
  const auto entry = vault_key_entry(states, account_);
  const auto listed = test::run_process(
      {"secret-tool", "search", "--all", "--unlock", "service", entry.service, "username", entry.user});
  const std::string listing = listed.out + "\n" + listed.err;
  EXPECT_NE(listing.find("attribute.username = " + entry.user), std::string::npos) << listing;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find(remembered) != std::string::npos) {
      EXPECT_EQ(line, "secret = " + remembered);
    }
  EXPECT_EQ(rows("sync_items"), 1);  // the same account: nothing wiped
  EXPECT_EQ(sync_value("cursor"), "9");

  // A wrong password on a computer that remembers the key: still locked, the key kept.
  vault_keys_clear(vault());
  expect_refused(call("vault_unlock", {{"password", kStronger}, {"remember", false}}), "invalid",
                 "Неправильний майстер-пароль");
  EXPECT_FALSE(vault().unlocked());
  EXPECT_EQ(remembered_outside(), remembered);

  // A fresh process unlocks from the remembered key without asking the service anything.
  const std::size_t before = logged().size();
  const auto fresh = test::run_process(
      {"env", "ZARN_TEST_SERVICE_BASE=" + standin_->base(), "ZARN_TEST_CA_FILE=" + standin_->ca_file(),
       std::string(ZARN_BINARY_DIR) + "/tests/zarn-ipc-driver"},
      std::chrono::seconds(60),
      R"({"id":1,"cmd":"vault_status","args":{}})"
      "\n");
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(json::parse(fresh.out, nullptr, false),
            json({{"id", 1},
                  {"ok", {{"enabled", true}, {"unlocked", true}, {"last_sync", nullptr}, {"pending", 1}}}}))
      << fresh.out;
  EXPECT_EQ(logged().size(), before);

  // Unlocking without remembering forgets the key.
  EXPECT_EQ(ok("vault_unlock", {{"password", kStrong}, {"remember", false}}), nullptr);
  EXPECT_TRUE(vault().unlocked());
  EXPECT_EQ(remembered_outside(), "");
  EXPECT_EQ(vault_puts().size(), 1u);
}

// The recovery key opens the vault however it is typed and sets a new password, keeps working,
// refuses a typo before anything is written, and stops working once replaced.
TEST_F(VaultCommands, RecoverAndReplaceTheRecoveryKey) {
  const std::string first = create(kStrong, false).value("recovery_key", "");
  ASSERT_EQ(first.size(), 70u);
  expect_refused(
      call("vault_recover", {{"recoveryKey", first}, {"newPassword", "password1"}, {"remember", false}}),
      "invalid", "Новий майстер-пароль недостатньо надійний");
  vault_keys_clear(vault());

  EXPECT_EQ(ok("vault_recover",
               {{"recoveryKey", typed_sloppily(first)}, {"newPassword", kStronger}, {"remember", false}}),
            nullptr);
  EXPECT_TRUE(vault().unlocked());
  auto puts = vault_puts();
  ASSERT_EQ(puts.size(), 2u);
  std::smatch m;
  const std::string body = puts[1]["body"];
  ASSERT_TRUE(std::regex_match(body, m, kPutBody)) << body;
  EXPECT_EQ(m[1], "1");
  EXPECT_EQ(record()["wrapped_vk_rk"], json::parse(puts[0]["body"].get<std::string>())["wrapped_vk_rk"]);

  vault_keys_clear(vault());
  expect_refused(call("vault_unlock", {{"password", kStrong}, {"remember", false}}), "invalid",
                 "Неправильний майстер-пароль");
  EXPECT_EQ(ok("vault_unlock", {{"password", kStronger}, {"remember", false}}), nullptr);
  EXPECT_EQ(ok("vault_recover", {{"recoveryKey", first}, {"newPassword", kThird}, {"remember", false}}),
            nullptr);
  EXPECT_EQ(vault_puts().size(), 3u);

  expect_refused(call("vault_recover",
                      {{"recoveryKey", with_typo(first)}, {"newPassword", kStrong}, {"remember", false}}),
                 "invalid", "Ключ відновлення введено з помилкою — перевірте символи");
  EXPECT_EQ(vault_puts().size(), 3u);

  const std::string second = ok("vault_new_recovery").value("recovery_key", "");
  EXPECT_TRUE(std::regex_match(second, kRecoveryKey)) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(vault_puts().size(), 4u);
  expect_refused(
      call("vault_recover", {{"recoveryKey", first}, {"newPassword", kStrong}, {"remember", false}}),
      "invalid", "Неправильний майстер-пароль");
  EXPECT_EQ(vault_puts().size(), 4u);
  // The new key works with the password unchanged since.
  EXPECT_EQ(record()["version"], 4);
  const auto rk = recovery_key_parse(second);
  ASSERT_TRUE(rk);
  EXPECT_TRUE(
      vault_key_unwrap(recovery_wrap_key(*rk), record()["wrapped_vk_rk"].get<std::string>(), account_));
}

// A change of password needs the vault unlocked here, loses to another device's write in
// between, and a wipe of the lock then leaves nothing of the vault behind.
TEST_F(VaultCommands, ChangePasswordAgainstASecondDeviceThenWipe) {
  expect_refused(call("vault_change_password", {{"newPassword", "password1"}}), "invalid",
                 "Новий майстер-пароль недостатньо надійний");
  expect_refused(call("vault_change_password", {{"newPassword", kStronger}}), "auth", "Сейф заблоковано");
  expect_refused(call("vault_new_recovery"), "auth", "Сейф заблоковано");
  EXPECT_TRUE(logged().empty());

  create(kStrong, true);
  const auto keys = vault().keys();
  const std::string remembered = remembered_outside();
  ASSERT_FALSE(remembered.empty());

  // A create that the service refuses (another device made the vault since the fetch) puts the
  // remembered key back as it was.
  reply_stale({{"account_id", account_}, {"exists", false}, {"version", 0}});
  expect_refused(call("vault_create", {{"password", kStronger}, {"remember", true}}), "auth",
                 "version mismatch");
  EXPECT_EQ(vault_puts().size(), 2u);
  EXPECT_EQ(remembered_outside(), remembered);
  EXPECT_EQ(vault().keys(), keys);

  // The command fetches version 1; a second device writes version 2 before it stores.
  json stale = record();
  reply_stale(stale);
  json second = stale;
  second["if_version"] = 1;
  second.erase("account_id");
  second.erase("exists");
  second.erase("version");
  second["wrapped_vk_mp"] = stale["wrapped_vk_rk"];
  control("PUT", "/v1/vault", second, "T1");
  const json theirs = record();
  ASSERT_EQ(theirs["version"], 2);

  expect_refused(call("vault_change_password", {{"newPassword", kStronger}}), "auth", "version mismatch");
  EXPECT_EQ(record(), theirs);
  EXPECT_EQ(vault().keys(), keys);
  EXPECT_EQ(remembered_outside(), remembered);

  // The wipe of the application lock takes the vault's keys and remembered keys with it: the
  // one of the account the sync state names and the one of the account unlocked here.
  vault().identity.with([](auto& slot) { slot = std::make_shared<IdentityKeyPair>(); });
  sql("UPDATE sync_state SET value = 'acct-gone' WHERE key = 'account_id';");
  ASSERT_TRUE(vault_key_remember(states, "acct-gone", key_random()));
  EXPECT_EQ(ok("lock_wipe"), nullptr);
  EXPECT_EQ(remembered_vault_key_load(states, "acct-gone"), std::nullopt);
  EXPECT_FALSE(vault().unlocked());
  EXPECT_EQ(vault().identity.with([](auto& slot) { return slot; }), nullptr);
  EXPECT_EQ(remembered_outside(), "");
  const auto log = logged();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["method"], "POST");
  EXPECT_EQ(log.back()["path"], "/v1/logout");
  EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer T1");
}

// What vault_status reads of the sync state, and the remembered key it unlocks with only while
// sync is on; locking forgets that key.
TEST_F(VaultCommands, StatusReadsTheSyncState) {
  const struct {
    std::optional<std::string> last_sync;
    json shown;
  } numbers[] = {
      {std::nullopt, nullptr},
      {"abc", nullptr},
      {"+5", 5},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", nullptr},
      {"", nullptr},
      {"+", nullptr},
      {"+-5", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"0x10", nullptr},
  };
  for (const auto& c : numbers) {
    sql("DELETE FROM sync_state WHERE key = 'last_sync';");
    if (c.last_sync) sql("INSERT INTO sync_state (key, value) VALUES ('last_sync', '" + *c.last_sync + "');");
    EXPECT_EQ(ok("vault_status")["last_sync"], c.shown) << c.last_sync.value_or("(none)");
  }
  // Only personal rows waiting to be sent count.
  sql("INSERT INTO sync_items (scope, item_id, kind, local_ref, dirty_since) VALUES "
      "('', 'a', 'host', 'h1', 10), ('', 'b', 'host', 'h2', NULL), ('t1', 'c', 'host', 'h3', 10);");
  EXPECT_EQ(ok("vault_status")["pending"], 1);

  // A key remembered for the stored account, and sync off, then on, then the vault locked.
  const Key32 key = key_random();
  ASSERT_TRUE(vault_key_remember(states, account_, key));
  sql("INSERT INTO sync_state (key, value) VALUES ('account_id', '" + account_ + "');");
  const struct {
    const char* enabled;
    bool shown;
  } switches[] = {{nullptr, false}, {"0", false}, {"true", false}, {"1", true}};
  for (const auto& c : switches) {
    sql("DELETE FROM sync_state WHERE key = 'enabled';");
    if (c.enabled)
      sql(std::string("INSERT INTO sync_state (key, value) VALUES ('enabled', '") + c.enabled + "');");
    const json status = ok("vault_status");
    EXPECT_EQ(status["enabled"], c.shown) << (c.enabled ? c.enabled : "(none)");
    EXPECT_EQ(status["unlocked"], c.shown) << (c.enabled ? c.enabled : "(none)");
  }
  EXPECT_TRUE(logged().empty());
  const auto keys = vault().keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->account_id, account_);
  EXPECT_EQ(keys->vault_key.bytes, key.bytes);
  EXPECT_EQ(keys->ids_key.bytes, ids_key_derive(key).bytes);
  EXPECT_EQ(new_unlocked_vault(*keys).scope_binding, account_);

  EXPECT_EQ(ok("vault_lock"), nullptr);
  EXPECT_EQ(ok("vault_status")["unlocked"], false);
  EXPECT_EQ(remembered_outside(), "");
  // A clone taken before the lock keeps its keys.
  EXPECT_EQ(keys->vault_key.bytes, key.bytes);

  // Texts in the entry that are not 32 bytes of Base64 unlock nothing.
  for (const std::string& text : {std::string("abc"), base64_encode(std::vector<unsigned char>(31, 1)),
                                  base64_encode(std::vector<unsigned char>(33, 1)), std::string(44, '=')}) {
    ASSERT_TRUE(vault_key_entry(states, account_).set_secret(text));
    EXPECT_EQ(ok("vault_status")["unlocked"], false) << text;
  }
  // No account stored: locking only empties the slots.
  sql("DELETE FROM sync_state;");
  vault().vault_keys.with(
      [&](auto& slot) { slot = std::make_shared<VaultKeys>(vault_keys_derive("x", key)); });
  EXPECT_EQ(ok("vault_lock"), nullptr);
  EXPECT_FALSE(vault().unlocked());
  EXPECT_FALSE(remembered_outside().empty());

  // One sync run at a time, given back when its holder goes.
  auto held = vault().sync_lock.try_hold();
  EXPECT_TRUE(held);
  EXPECT_FALSE(vault().sync_lock.try_hold());
  held.reset();
  EXPECT_TRUE(vault().sync_lock.try_hold());
}

// A service that answers an absurd or cut record is refused at once: no key work beyond what the
// record's own bounds allow, nothing written anywhere, the vault still locked.
TEST_F(VaultCommands, HostileRecordsFailCleanly) {
  const json kdf = {
      {"alg", "argon2id"}, {"m", 19456}, {"t", 2}, {"p", 1}, {"salt", "AAAAAAAAAAAAAAAAAAAAAA=="}};
  const json base = {{"account_id", account_},
                     {"exists", true},
                     {"version", 1},
                     {"kdf", kdf},
                     {"wrapped_vk_mp", std::string(76, 'A')},
                     {"wrapped_vk_rk", std::string(76, 'A')}};
  auto with = [&](const std::string& key, const json& value) {
    json r = base;
    if (key.starts_with("kdf."))
      r["kdf"][key.substr(4)] = value;
    else if (value.is_null())
      r.erase(key);
    else
      r[key] = value;
    return r;
  };
  const std::string some_key = recovery_key_format(key_random());
  const std::string out_of_bounds = "Непідтримуваний формат: параметри KDF поза допустимими межами";
  const std::string network = "Немає зв'язку з сервером: ";
  const struct {
    json record;      // stored as the account's record
    std::string raw;  // else answered as it is to the next GET
    const char* command;
    std::string kind, message;  // a message ending in ": " is a prefix
  } cases[] = {
      {with("kdf.m", 4294967295u), "", "vault_unlock", "auth", out_of_bounds},
      {with("kdf.t", 4294967295u), "", "vault_unlock", "auth", out_of_bounds},
      {with("kdf.p", 0), "", "vault_unlock", "auth", out_of_bounds},
      {with("kdf.m", 1099511627776u), "", "vault_unlock", "auth", network},
      {with("kdf.salt", "AAAA"), "", "vault_unlock", "auth", "Непідтримуваний формат: закоротка сіль"},
      {with("wrapped_vk_mp", std::string(75, 'A')), "", "vault_unlock", "auth",
       "Дані пошкоджено або підмінено"},
      {with("wrapped_vk_rk", std::string(75, 'A')), "", "vault_recover", "auth",
       "Дані пошкоджено або підмінено"},
      {with("wrapped_vk_rk", "AAAA"), "", "vault_recover", "auth", "Дані пошкоджено або підмінено"},
      {base, "", "vault_recover", "invalid", "Неправильний майстер-пароль"},
      {with("wrapped_vk_rk", nullptr), "", "vault_unlock", "auth", "Сейфу на сервері немає"},
      {with("kdf", nullptr), "", "vault_recover", "auth", "Сейфу на сервері немає"},
      {with("version", nullptr), "", "vault_unlock", "auth", network},
      {with("version", 1.5), "", "vault_unlock", "auth", network},
      {nullptr, std::string(100000, '['), "vault_unlock", "auth",
       network + "Дані вкладені надто глибоко: понад 64 рівні"},
      {nullptr, "ok", "vault_probe", "auth", network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.empty() ? c.record.dump() : c.raw.substr(0, 20));
    if (c.raw.empty())
      put_record(c.record);
    else
      control("POST", "/_test/reply", json{{"method", "GET"}, {"path", "/v1/vault"}, {"body", c.raw}});
    const json args = std::string(c.command) == "vault_recover"
                          ? json{{"recoveryKey", some_key}, {"newPassword", kStrong}, {"remember", true}}
                      : std::string(c.command) == "vault_probe"
                          ? json::object()
                          : json{{"password", kStrong}, {"remember", true}};
    const auto started = std::chrono::steady_clock::now();
    const auto a = call(c.command, args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value;
    const std::string message = a.value.value("message", "");
    if (c.message.ends_with(": "))
      EXPECT_TRUE(message.starts_with(c.message)) << message;
    else
      EXPECT_EQ(message, c.message);
    EXPECT_FALSE(vault().unlocked());
  }
  EXPECT_TRUE(vault_puts().empty());
  EXPECT_EQ(remembered_outside(), "");

  // The service's refusals and a write answered with no JSON reach the page as "auth" texts.
  put_record(nullptr);
  const struct {
    std::string method;
    json reply;
    std::string message;
  } refusals[] = {
      {"GET", {{"status", 401}, {"body", {{"error", "revoked"}}}}, "Сесія недійсна — увійдіть знову"},
      {"GET", {{"status", 500}, {"body", "<html>down</html>"}}, "Сервер: HTTP 500 Internal Server Error"},
      {"PUT", {{"status", 200}, {"body", "ok"}}, network},
  };
  for (const auto& c : refusals) {
    json reply = c.reply;
    reply["method"] = c.method;
    reply["path"] = "/v1/vault";
    control("POST", "/_test/reply", reply);
    const auto a = call("vault_create", {{"password", kStrong}, {"remember", true}});
    EXPECT_EQ(a.value.value("kind", ""), "auth") << a.value;
    EXPECT_TRUE(a.value.value("message", "").starts_with(c.message)) << a.value;
    EXPECT_FALSE(vault().unlocked());
    EXPECT_EQ(remembered_outside(), "");
  }
  ASSERT_TRUE(stored_session_delete(states));
  const std::size_t before = logged().size();
  expect_refused(call("vault_probe"), "auth", "Спершу увійдіть через Google");
  EXPECT_EQ(logged().size(), before);
}

// The recovery file: the exact text with CRLF ends, the key on its third line, readable by the
// user alone, written whole over what was there.
TEST_F(VaultCommands, SaveRecoveryFile) {
  const std::string key = recovery_key_format(key_random());
  const auto target = home.home() / "Zarn-ключ-відновлення.txt";
  test::write_file(target, "old and longer than the new text ... " + std::string(1000, 'x'));
  ::chmod(target.c_str(), 0644);
  EXPECT_EQ(ok("save_recovery_file", {{"path", target.string()}, {"recoveryKey", key}}), nullptr);
  EXPECT_EQ(test::read_file(target),
            "Zarn — ключ відновлення сейфу\r\n\r\n" + key +
                "\r\n\r\nЗбережіть цей файл у надійному місці (менеджер паролів, флешка, роздруківка).\r\n"
                "Якщо забудете майстер-пароль, лише цей ключ дозволить відновити доступ до синхронізованих "
                "хостів.\r\nНікому його не передавайте.\r\n");
  EXPECT_EQ(test::mode_of(target) & 0777, 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.home())) ++entries;
  const std::size_t expected_entries = std::filesystem::exists(home.data_home()) ? 2 : 1;
  EXPECT_EQ(entries, expected_entries);  // no temporary file left beside it

  for (const std::string& bad :
       {home.home().string(), std::string("/proc/zarn-recovery.txt"), std::string("")}) {
    const auto a = call("save_recovery_file", {{"path", bad}, {"recoveryKey", key}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.value.value("kind", ""), "storage") << a.value;
  }
}

// Whatever the dispatcher says of a bad argument never shows the value of a secret one.
TEST_F(VaultCommands, RefusalsNeverShowASecret) {
  const json secret = 98765432123;
  const struct {
    const char* command;
    json args;
    std::string key;
  } cases[] = {
      {"vault_unlock", {{"password", secret}, {"remember", false}}, "password"},
      {"vault_create", {{"password", {secret}}, {"remember", false}}, "password"},
      {"vault_change_password", {{"newPassword", secret}}, "newPassword"},
      {"vault_recover", {{"recoveryKey", secret}, {"newPassword", "x"}, {"remember", false}}, "recoveryKey"},
      {"backup_inspect", {{"path", "/x"}, {"passphrase", secret}}, "passphrase"},
      {"host_reveal_secret", {{"hostId", "h"}, {"confirm", secret}}, "confirm"},
      {"lock_setup", {{"secret", secret}, {"kind", "pin"}}, "secret"},
      {"lock_change", {{"current", secret}, {"secret", "x"}, {"kind", "pin"}}, "current"},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, c.args);
    ASSERT_FALSE(a.ok) << c.command;
    const std::string text = a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    EXPECT_EQ(text.find("98765432123"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + c.key + "\": expected a string, found a"), std::string::npos) << text;
  }
  // A secret inside a record argument is cut out of what its check says.
  const json host = {{"name", "n"},     {"hostname", "127.0.0.1"}, {"port", 22},      {"username", "u"},
                     {"color", "#fff"}, {"auth_type", "password"}, {"secret", secret}};
  json proxied = host;
  proxied["secret"] = nullptr;
  proxied["proxy_secret"] = secret;
  for (const json& input : {host, proxied}) {
    const auto a = call("save_host", {{"input", input}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(
        a.value,
        R"(command "save_host": invalid argument "input": invalid type: integer `…`, expected a string)");
  }
  // Other arguments still say what they got.
  const auto a = call("save_recovery_file", {{"path", secret}, {"recoveryKey", "x"}});
  EXPECT_EQ(
      a.value,
      R"(command "save_recovery_file": invalid argument "path": expected a string, found the number 98765432123)");
}

// A vault that the service has but this computer could not open still hands back its recovery
// key; what can fail before the write stops the command before it.
TEST_F(VaultCommands, CreateKeepsTheRecoveryKeyWhenTheLocalStepsFail) {
  sql("CREATE TRIGGER no_sync_state BEFORE INSERT ON sync_state BEGIN SELECT RAISE(FAIL, 'disk full'); END;");
  const auto a = call("vault_create", {{"password", kStrong}, {"remember", false}});
  sql("DROP TRIGGER no_sync_state;");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("kind", ""), "storage");
  std::smatch m;
  const std::string message = a.value.value("message", "");
  const std::regex shape(
      "Сейф створено, але тут його не відкрито: .*disk full.*\\. Збережіть ключ відновлення: "
      "(ZARN(-[A-Z2-7]{5}){11})");
  ASSERT_TRUE(std::regex_match(message, m, shape)) << message;
  EXPECT_FALSE(vault().unlocked());
  EXPECT_EQ(vault_puts().size(), 1u);
  const auto rk = recovery_key_parse(m[1].str());
  ASSERT_TRUE(rk);
  EXPECT_TRUE(
      vault_key_unwrap(recovery_wrap_key(*rk), record()["wrapped_vk_rk"].get<std::string>(), account_));
}

class VaultCommandsStoreRefuses : public VaultCommands {
 protected:
  void SetUp() override {
    store = std::make_shared<test::MemoryCredentialStore>();
    VaultCommands::SetUp();
  }
};

TEST_F(VaultCommandsStoreRefuses, CreateWritesNothingWhenTheKeyCannotBeRemembered) {
  store->fail_user("vault:" + account_, "the collection is locked");
  expect_refused(call("vault_create", {{"password", kStrong}, {"remember", true}}), "auth",
                 "the collection is locked");
  EXPECT_TRUE(vault_puts().empty());
  EXPECT_EQ(record(), nullptr);
  EXPECT_FALSE(vault().unlocked());
  EXPECT_EQ(sync_value("enabled"), std::nullopt);

  // Unlocking with remember: the same refusal, the vault stays locked, and the key is kept
  // nowhere else instead.
  create(kStrong, false);
  vault_keys_clear(vault());
  expect_refused(call("vault_unlock", {{"password", kStrong}, {"remember", true}}), "auth",
                 "the collection is locked");
  EXPECT_FALSE(vault().unlocked());
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first.second, "session");
}

// A pulled deletion of a host takes its two entries out of the session's keyring as any client
// reads it; a host that has moved to a team meanwhile keeps them, and its row.
TEST_F(VaultCommands, APulledHostDeletionClearsOnlyItsOwnEntriesInTheKeyring) {
  const std::string gone = "1234abcd-0000-4000-8000-00000000000a";
  const std::string moved = "1234abcd-0000-4000-8000-00000000000b";
  sql("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret) VALUES ('" + gone +
      "', 'g', '127.0.0.1', 'u', 'password', 1, 1); INSERT INTO hosts (id, name, hostname, username, "
      "auth_type, "
      "created_at, has_secret, team_id) VALUES ('" +
      moved + "', 'm', '127.0.0.1', 'u', 'password', 1, 1, '7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a')");
  StoreHostSecrets secrets(states);
  for (const std::string& id : {gone, moved}) {
    ASSERT_TRUE(secrets.set(id, "pw-" + id));
    ASSERT_TRUE(secrets.set(id + "#proxy", "proxy-" + id));
  }
  ApplyContext ctx{vault().keys_dir, app_state().db, secrets, vault().keys_dir / "known_hosts"};
  std::array<std::uint8_t, 32> bytes{};
  const Key32 key{std::span<const std::uint8_t, 32>(bytes)};
  const ScopeContext scope = personal_scope(account_, key, key, key);
  ScopeRows rows;
  for (const std::string& id : {gone, moved}) {
    rows[id] = SyncItemRow{id, "host", id, 1, std::string(64, 'a'), std::nullopt, false};
    ASSERT_TRUE(app_state().db.with([&](Database& db) { return sync_items_upsert(db, "", rows[id]); }));
  }
  ScopeResult result;
  for (const std::string& id : {gone, moved})
    ASSERT_TRUE(
        remote_item_apply(ctx, scope, RemoteItem{id, 2, 2, true, 0, std::nullopt}, rows, result, 5000));

  EXPECT_EQ(entry_outside("host:" + gone), "");
  EXPECT_EQ(entry_outside("host:" + gone + "#proxy"), "");
  EXPECT_EQ(entry_outside("host:" + moved), "pw-" + moved);
  EXPECT_EQ(entry_outside("host:" + moved + "#proxy"), "proxy-" + moved);
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_EQ(result.pulled, 2u);
  EXPECT_EQ(this->rows("hosts"), 1);
  EXPECT_EQ(this->rows("sync_items"), 0);
  for (const std::string& key_name : {moved, moved + "#proxy"}) EXPECT_TRUE(secrets.remove(key_name));
}

}  // namespace
}  // namespace zarn
