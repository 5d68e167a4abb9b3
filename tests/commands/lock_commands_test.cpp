// The application lock and the wipe through the real dispatcher, with a clock the test moves
// and the memory credential store. The hash is checked against the argon2 command.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "lock/app_lock.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Drives the lock through the dispatcher and checks both the answers and the rows kept in
// device_settings. Waits pass only when a test moves the fixture's clock, so fifteen minutes cost
// no time and each remaining second can be checked. Unlocking, disabling and revealing a secret
// share one counter of wrong attempts, which is why they give the same kind of answer. The value
// declared here is the status of a profile with no lock, which must also come back after a wipe.
// The later tests cover refused writes, a restart and a wipe that meets a save.
const json kNothingSet = {{"enabled", false},       {"kind", nullptr},   {"auto_minutes", 15},
                          {"owner_email", nullptr}, {"wait_seconds", 0}, {"locked", false}};

class LockCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
    // Any fixed start would do; the tests depend only on the distance from it.
    clock->set_unix_seconds(1'800'000'000);
    states.place<Clock>(clock);
  }
  // For calls that must fail. It gives the message, or the whole answer as text when there is
  // none, so that a failed comparison shows what came instead.
  std::string refused(std::string_view name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    return a.value.value("message", a.value.dump());
  }
  // Reads the stored row directly, past the commands. A missing row gives nullopt, which the tests
  // take as "cleared".
  std::optional<std::string> setting(const char* key) {
    return states.get<AppState>()->db.with([&](Database& db) { return device_setting_get(db, key).value(); });
  }
  json unlock(const char* secret) { return ok("lock_unlock", {{"secret", secret}}); }
  // The shape shared by unlock and disable. A success reads (true, 5, 0): the full number of
  // attempts is back and there is no wait.
  static json attempt(bool ok, int left, int wait) {
    return {{"ok", ok}, {"attempts_left", left}, {"wait_seconds", wait}};
  }

  std::shared_ptr<test::MovedClock> clock = std::make_shared<test::MovedClock>();
  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

// Engaging without a lock succeeds but must not lock, as there would be no secret to open it with.
TEST_F(LockCommands, StatusWithNothingSetAndEngageWithoutALock) {
  EXPECT_EQ(ok("lock_status"), kNothingSet);
  EXPECT_EQ(ok("lock_engage"), nullptr);
  EXPECT_EQ(ok("lock_status"), kNothingSet);
}

// The PIN cases stand on both sides of each limit: 4 and 12 digits pass, 3 and 13 don't.
// Full-width digits are refused too, so only the plain 0 to 9 count.
TEST_F(LockCommands, SecretRules) {
  const struct {
    const char* secret;
    const char* kind;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"0000", "pin", nullptr},
      {"000000000000", "pin", nullptr},
      {"000", "pin", "PIN — від 4 до 12 цифр"},
      {"0000000000000", "pin", "PIN — від 4 до 12 цифр"},
      {"12 34", "pin", "PIN — від 4 до 12 цифр"},
      {"１２３４", "pin", "PIN — від 4 до 12 цифр"},
      {"пароль", "password", nullptr},
      {"abcde", "password", "Пароль — щонайменше 6 символів"},
  };
  for (const auto& c : cases) {
    auto a = call("lock_setup", {{"secret", c.secret}, {"kind", c.kind}});
    if (!c.refusal) {
      EXPECT_TRUE(a.ok) << c.secret << ": " << a.value;
      EXPECT_EQ(setting("lock_kind"), c.kind);
      // Also clears the way for the next case, as a setup is refused while a lock is on.
      EXPECT_EQ(ok("lock_disable", {{"current", c.secret}}), attempt(true, 5, 0));
    } else {
      EXPECT_FALSE(a.ok) << c.secret;
      EXPECT_EQ(a.value.value("message", ""), c.refusal) << c.secret;
      // A refused secret must leave nothing stored, or the next start would find a lock nobody
      // chose.
      EXPECT_EQ(setting("lock_hash"), std::nullopt) << c.secret;
    }
  }
  EXPECT_FALSE(call("lock_setup", {{"secret", "1234"}, {"kind", "PIN"}}).ok) << "the kind is read strictly";
}

TEST_F(LockCommands, StoredHashIsFreshEachTimeAndMatchesTheArgon2Command) {
  ok("lock_setup", {{"secret", "2468"}, {"kind", "pin"}});
  const std::string first = setting("lock_hash").value();
  // Changes to the same secret on purpose, so that only a fresh salt can make the two stored
  // values differ.
  ok("lock_change", {{"current", "2468"}, {"secret", "2468"}, {"kind", "pin"}});
  const std::string second = setting("lock_hash").value();
  // The parts add up to 86: the prefix takes 17 characters, a 16-byte salt 24 in base64, the
  // separator 1 and a 32-byte tag 44.
  EXPECT_EQ(first.size(), 86u);
  EXPECT_EQ(second.size(), 86u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("argon2id$32768$2$"));

  // The stored tag is the derivation of its own salt, and the derivation is the argon2
  // command's for the same salt and parameters (the command takes the salt as text).
  auto salt = base64_decode(first.substr(17, 24)).value();
  auto stored_tag = base64_decode(first.substr(42)).value();
  auto derived = lock_hash_derive("2468", salt).value();
  // With both ends given for both ranges, a difference in length also counts as unequal.
  EXPECT_TRUE(std::equal(derived.begin(), derived.end(), stored_tag.begin(), stored_tag.end()));

  const std::string text_salt = "zarn-salt-16byte";
  auto ours = lock_hash_derive("пароль-1", {text_salt.begin(), text_salt.end()}).value();
  std::string hex;
  for (unsigned char b : ours) {
    // Two hex digits and the closing NUL that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The memory and pass numbers match the 32768 and 2 in the stored prefix. printf '%s' adds no
  // newline, which would otherwise become part of the password.
  FILE* p = popen(
      ("printf '%s' 'пароль-1' | argon2 " + text_salt + " -id -v 13 -t 2 -k 32768 -p 1 -l 32 -r").c_str(),
      "r");
  ASSERT_NE(p, nullptr);
  char out[128] = {};
  const size_t n = fread(out, 1, sizeof out - 1, p);
  ASSERT_EQ(pclose(p), 0) << "the argon2 command (Debian package argon2) is needed";
  // Raw output is the hex text and a newline, which has to be added to ours.
  EXPECT_EQ(std::string(out, n), hex + "\n");
}

TEST_F(LockCommands, BackOffDoublesUpToFifteenMinutesAndRefusesTheRightSecretMeanwhile) {
  ok("lock_setup", {{"secret", "1357"}, {"kind", "pin"}});
  ok("lock_engage");
  EXPECT_TRUE(ok("lock_status")["locked"]);
  // Four wrong attempts cost nothing but the count; the fifth starts the first wait, of 30
  // seconds.
  for (int left : {4, 3, 2, 1}) EXPECT_EQ(unlock("0000"), attempt(false, left, 0));
  EXPECT_EQ(unlock("0000"), attempt(false, 0, 30));
  clock->advance(std::chrono::seconds(10));
  // During a wait even the right secret is refused, with the seconds that are left: 30 less the 10
  // that passed.
  EXPECT_EQ(unlock("1357"), attempt(false, 0, 20));
  // Still 5, so an attempt made during the wait is not counted.
  EXPECT_EQ(setting("lock_fails"), "5");
  EXPECT_EQ(ok("lock_status")["wait_seconds"], 20);
  // The rest of the first wait, as 10 of its 30 seconds are already gone.
  std::int64_t wait = 20;
  // Each wrong attempt after a finished wait doubles the last one: 60, 120, 240, 480. The next
  // would be 960 and is held at 900 from then on.
  for (int expected : {60, 120, 240, 480, 900, 900, 900}) {
    clock->advance(std::chrono::seconds(wait));
    EXPECT_EQ(unlock("9999"), attempt(false, 0, expected));
    wait = expected;
  }
  EXPECT_TRUE(ok("lock_status")["locked"]);
  // Checks the edge from both sides: with one second left the right secret is refused, and at the
  // exact end it is taken.
  clock->advance(std::chrono::seconds(wait - 1));
  EXPECT_EQ(unlock("1357"), attempt(false, 0, 1));
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(unlock("1357"), attempt(true, 5, 0));
  // Success removes both rows, so the next wrong attempt starts again from a full count.
  EXPECT_EQ(setting("lock_fails"), std::nullopt);
  EXPECT_EQ(setting("lock_until"), std::nullopt);
  EXPECT_FALSE(ok("lock_status")["locked"]);
}

// A writer of many rows holds the database for seconds; the page's lock_status meanwhile is
// answered from what the writer read at its start, the wait counted to the moved clock, and
// once the writer lets go the database answers again.
TEST_F(LockCommands, StatusAnswersWhileALongWriterHoldsTheDatabase) {
  ok("lock_setup", {{"secret", "1357"}, {"kind", "pin"}});
  ok("lock_engage");
  for (int i = 0; i < 5; ++i) unlock("0000");
  const json before = ok("lock_status");
  ASSERT_EQ(before["wait_seconds"], 30);
  // One promise tells the test that the writer has the database; the other tells the writer to let
  // go.
  std::promise<void> holding, done;
  auto released = done.get_future().share();
  std::thread writer([&] {
    states.get<AppState>()->db.with([&](Database& db) {
      // Built while the database is held and kept until the writer is released. It reads the
      // lock's state at the start, which is what lock_status can answer from meanwhile.
      const LockStatusHold hold(db, clock->unix_seconds());
      holding.set_value();
      released.wait();
    });
  });
  holding.get_future().wait();
  clock->advance(std::chrono::seconds(10));
  // Asked on another thread, so a call that does block can be noticed by the time limit instead of
  // hanging the test.
  auto asked = std::async(std::launch::async, [&] { return call("lock_status"); });
  const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The writer is released and joined before the assertion. A return with the thread still
  // joinable would end the whole process.
  done.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "lock_status waited for the writer";
  json expected = before;
  expected["wait_seconds"] = 20;
  EXPECT_EQ(asked.get().value, expected);
  // The database is free again and must agree with the answer given while it was held.
  EXPECT_EQ(ok("lock_status"), expected);
}

TEST_F(LockCommands, SettingsCommandsKeepAutoMinutesAndOwnNothingWithoutAnAccount) {
  EXPECT_EQ(ok("lock_set_auto", {{"minutes", 5000}}), nullptr);
  // 5000 minutes are stored as 1440, the upper limit.
  EXPECT_EQ(setting("lock_auto"), "1440");
  ok("lock_set_auto", {{"minutes", 30}});
  ok("lock_setup", {{"secret", "secret-pass"}, {"kind", "password"}});
  EXPECT_EQ(refused("lock_setup", {{"secret", "123456"}, {"kind", "pin"}}),
            "Блокування вже ввімкнено — спершу змініть або вимкніть його");
  json status = ok("lock_status");
  EXPECT_EQ(status["kind"], "password");
  EXPECT_EQ(status["auto_minutes"], 30);
  EXPECT_EQ(status["owner_email"], nullptr);
  // A wrong secret here uses up an attempt just as a wrong unlock does, and the lock stays on.
  EXPECT_EQ(ok("lock_disable", {{"current", "wrong-one"}}), attempt(false, 4, 0));
  EXPECT_TRUE(ok("lock_status")["enabled"]);
  EXPECT_EQ(ok("lock_disable", {{"current", "secret-pass"}}), attempt(true, 5, 0));
  // Turning the lock off removes the secret but keeps the chosen minutes for the next time.
  EXPECT_EQ(setting("lock_auto"), "30");
  EXPECT_FALSE(ok("lock_status")["enabled"]);
  // A malformed stored value is a wrong secret every time.
  states.get<AppState>()->db.with([](Database& db) { (void)set_device_setting(db, "lock_hash", "x"); });
  EXPECT_EQ(unlock(""), attempt(false, 4, 0));
  ok("lock_set_auto", {{"minutes", 0}});
  EXPECT_EQ(setting("lock_auto"), "0");
}

// A write refused half-way leaves the lock as it was: never a new hash under the old kind,
// never a raised counter without its wait.
TEST_F(LockCommands, AWriteRefusedHalfWayLeavesTheLockAsItWas) {
  auto& db = states.get<AppState>()->db;
  ok("lock_setup", {{"secret", "2468"}, {"kind", "pin"}});
  const auto hash = setting("lock_hash");
  // The trigger stands in for a storage failure in the middle of a change: the row with the kind
  // already exists, so its update is what gets refused. A temporary trigger lives only on this
  // connection.
  db.with([](Database& d) {
    ASSERT_TRUE(
        d.exec_batch("CREATE TEMP TRIGGER no_kind BEFORE UPDATE ON device_settings "
                     "WHEN NEW.key = 'lock_kind' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
  auto a = call("lock_change", {{"current", "2468"}, {"secret", "long password"}, {"kind", "password"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("kind", ""), "storage") << a.value;
  // Hash and kind must be stored together or not at all. With a password's hash under the kind
  // "pin", the status would announce the wrong sort of secret.
  EXPECT_EQ(setting("lock_hash"), hash);
  EXPECT_EQ(setting("lock_kind"), "pin");

  // The second trigger refuses the row that holds the end of a wait. That row doesn't exist yet,
  // so the refused write is an insert.
  db.with([](Database& d) {
    ASSERT_TRUE(
        d.exec_batch("DROP TRIGGER no_kind; CREATE TEMP TRIGGER no_wait BEFORE INSERT ON device_settings "
                     "WHEN NEW.key = 'lock_until' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
  // These four pass under the trigger, since a wait is first stored with the fifth wrong attempt.
  for (int left : {4, 3, 2, 1}) EXPECT_EQ(unlock("0000"), attempt(false, left, 0));
  // The fifth attempt needs a wait that can't be stored, so the command fails as a whole instead
  // of answering with an attempt.
  EXPECT_FALSE(call("lock_unlock", {{"secret", "0000"}}).ok);
  // The raised counter was taken back with the refused wait; 5 without a wait would be a state the
  // lock doesn't otherwise reach.
  EXPECT_EQ(setting("lock_fails"), "4");
  EXPECT_EQ(unlock("2468"), attempt(true, 5, 0));
}

TEST_F(LockCommands, RevealAsksForThePinAndCountsWrongOnes) {
  json input = {{"name", "db"},       {"hostname", "h.example"}, {"port", 22},        {"username", "ann"},
                {"color", "#7aa2f7"}, {"auth_type", "password"}, {"secret", "s3cret"}};
  const std::string id = ok("save_host", {{"input", input}})["id"];
  ok("lock_setup", {{"secret", "4321"}, {"kind", "pin"}});
  // The answer when no PIN was given. A missing and an empty confirm both count as not given, and
  // neither uses up an attempt.
  const json need = {{"secret", nullptr}, {"need", "pin"}, {"attempts_left", 5}, {"wait_seconds", 0}};
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}}), need);
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}, {"confirm", ""}}), need);
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}, {"confirm", "1111"}}),
            (json{{"secret", nullptr}, {"need", "pin"}, {"attempts_left", 4}, {"wait_seconds", 0}}));
  EXPECT_EQ(setting("lock_fails"), "1");  // the same counter as unlocking
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}, {"confirm", "4321"}}),
            (json{{"secret", "s3cret"}, {"need", nullptr}, {"attempts_left", 5}, {"wait_seconds", 0}}));
  // The right PIN clears the counter here too, as an unlock does.
  EXPECT_EQ(setting("lock_fails"), std::nullopt);
}

TEST_F(LockCommands, AStartWithALockOpensLockedUntilUnlocked) {
  ok("lock_setup", {{"secret", "8642"}, {"kind", "pin"}});
  // Setting a lock doesn't lock the running program; only engaging it or a new start does.
  EXPECT_FALSE(ok("lock_status")["locked"]);
  // Fresh states over the same profile stand for a restart: whatever the second dispatcher knows
  // of the lock, it has read from storage.
  ManagedStates again;
  ASSERT_TRUE(app_setup(again, generate_context({})));
  again.place<platform::CredentialStore>(store);
  Dispatcher second{registry, again, runtime, app};
  auto on = [&](std::string_view name, json args = json::object()) {
    return test::dispatch_and_wait(second, name, std::move(args));
  };
  EXPECT_TRUE(on("lock_status").value["locked"]);
  for (const char* name : {"list_hosts", "reorder_hosts", "save_group"}) {
    // Gives each command the arguments it takes, so that the lock is what refuses it.
    json args = std::string_view(name) == "reorder_hosts" ? json{{"ids", json::array()}}
                : std::string_view(name) == "save_group"  ? json{{"name", "g"}}
                                                          : json::object();
    auto a = on(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value.value("message", ""), "Zarn заблоковано") << name;
  }
  // If a setup were let through here, a locked program could be opened by choosing a new PIN.
  auto setup = on("lock_setup", {{"secret", "1111"}, {"kind", "pin"}});
  EXPECT_EQ(setup.value.value("message", ""), "Zarn заблоковано");
  EXPECT_EQ(on("lock_unlock", {{"secret", "8642"}}).value, attempt(true, 5, 0));
  EXPECT_TRUE(on("list_hosts").ok);
}

// Fills each kind of storage the program uses, locks it, wipes, and checks that tables, credential
// entries, key files and known hosts are all gone.
TEST_F(LockCommands, WipeEmptiesTheProfileAndLeavesAFirstStart) {
  auto& state = *states.get<AppState>();
  json input = {{"name", "db"},       {"hostname", "h.example"}, {"port", 22},        {"username", "ann"},
                {"color", "#7aa2f7"}, {"auth_type", "password"}, {"secret", "s3cret"}};
  const std::string id = ok("save_host", {{"input", input}})["id"];
  // Takes the service name from an entry the program builds itself, so the entries added below are
  // found under the same name.
  const std::string service = credential_entry_new(states, "session").service;
  store->put(service, "host:" + id + "#proxy", "proxy-pass");  // whatever the host's flags say
  store->put(service, "vault:acc-1", "vault-key");
  store->put(service, "session", "token");
  state.db.with([](Database& db) {
    ASSERT_TRUE(db.exec_batch(
        "INSERT INTO snippets (id, name, command, created_at) VALUES ('s', 'n', 'ls', 1);"
        "INSERT INTO notes (id, title, body, updated_at) VALUES ('n', 't', 'b', 1);"
        "INSERT INTO variables (id, name, value) VALUES ('v', 'X', '1');"
        "INSERT INTO groups (id, name) VALUES ('g', 'G');"
        "INSERT INTO sync_state (key, value) VALUES ('account_id', 'acc-1');"
        "INSERT INTO sync_audit (scope, item_id, name, fields) VALUES ('', 'i', 'n', '{}');"
        "INSERT INTO audit_outbox (team_id, item_id, action, name, at) VALUES ('t', 'i', 'a', 'n', 1);"));
  });
  const auto keys = states.get<VaultState>()->keys_dir;
  // The key sits one level down, so emptying only the top folder would not be enough.
  std::filesystem::create_directories(keys / "sub");
  test::write_file(keys / "sub" / "id_ed25519", "key");
  test::write_file(state.known_hosts_path, "[h]:22 ssh-ed25519 AAAA\n");
  ok("lock_setup", {{"secret", "5555"}, {"kind", "pin"}});
  ok("lock_engage");

  // Runs while the lock is engaged and asks for no secret.
  EXPECT_EQ(ok("lock_wipe"), nullptr);
  for (const char* table : {"tunnels", "snippets", "hosts", "groups", "notes", "variables", "sync_items",
                            "sync_state", "device_settings", "sync_audit", "audit_outbox"}) {
    state.db.with([&](Database& db) {
      auto st = db.prepare(std::string("SELECT count(*) FROM ") + table).value();
      // A count gives one row even for an empty table, so a false step here would mean that the
      // query itself went wrong.
      ASSERT_TRUE(st.step().value());
      EXPECT_EQ(st.column_int(0), 0) << table;
    });
  }
  EXPECT_TRUE(store->entries().empty());
  EXPECT_FALSE(std::filesystem::exists(keys));
  EXPECT_FALSE(std::filesystem::exists(state.known_hosts_path));
  // Includes the lock just set, the counter and the minutes, all back to their first values.
  EXPECT_EQ(ok("lock_status"), kNothingSet);
  // Usable as on a first start.
  ok("save_host", {{"input", input}});
  EXPECT_EQ(ok("list_hosts").size(), 1u);
}

// The host must go even when its password can't be removed from the credential store.
TEST_F(LockCommands, WipeGoesOnWithoutACredentialStore) {
  json input = {{"name", "db"},       {"hostname", "h.example"}, {"port", 22},        {"username", "ann"},
                {"color", "#7aa2f7"}, {"auth_type", "password"}, {"secret", "s3cret"}};
  ok("save_host", {{"input", input}});
  store->fail_all("no service");
  EXPECT_EQ(ok("lock_wipe"), nullptr);
  EXPECT_EQ(ok("list_hosts"), json::array());
  // The entry made by the save is still there, because every call to the store failed during the
  // wipe.
  EXPECT_EQ(store->entries().size(), 1u);
}

// A save that is in the credential store when the wipe starts ends first, and its host and its
// entry go with the wipe: nothing is written back behind it.
TEST_F(LockCommands, AWipeWaitsForASaveInTheCredentialStoreAndTakesItsHostToo) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> in_store{false};
  // Holds up only the first "set": exchange returns the old value, so later ones find true and
  // pass straight through.
  store->on_call([&](const test::MemoryCredentialStore::Call& c) {
    if (c.op == "set" && !in_store.exchange(true)) released.wait();
  });
  json input = {{"name", "db"},       {"hostname", "h.example"}, {"port", 22},        {"username", "ann"},
                {"color", "#7aa2f7"}, {"auth_type", "password"}, {"secret", "s3cret"}};
  auto saving = std::make_shared<test::RecordingPort>();
  dispatcher.dispatch("save_host", {{"input", input}}, saving);
  // The wipe must not be sent before the save is inside the store, or there would be no overlap to
  // check.
  ASSERT_TRUE(test::eventually([&] { return in_store.load(); }));
  auto wiping = std::make_shared<test::RecordingPort>();
  dispatcher.dispatch("lock_wipe", json::object(), wiping);
  // The runtime's one worker starts the wipe before this: a wipe that did not wait for its turn
  // has emptied the tables by now, before the save writes its row.
  std::promise<void> started;
  asio::post(runtime.io(), [&] { started.set_value(); });
  started.get_future().wait();
  // Released only now, when the wipe has had its chance to run ahead of the save.
  release.set_value();

  auto saved = saving->wait(std::chrono::seconds(30));
  ASSERT_TRUE(saved);
  // The save is neither cancelled nor refused; it ends normally, and its result is then wiped.
  EXPECT_TRUE(saved->ok) << saved->value;
  auto wiped = wiping->wait(std::chrono::seconds(30));
  ASSERT_TRUE(wiped);
  EXPECT_TRUE(wiped->ok) << wiped->value;
  // A wipe that ran first would leave one host here, written after the tables were emptied, and
  // its password in the store.
  EXPECT_EQ(ok("list_hosts"), json::array());
  EXPECT_TRUE(store->entries().empty());
}

}  // namespace
}  // namespace zarn
