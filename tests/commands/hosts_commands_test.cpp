// The host and group commands through the real dispatcher. The credential store is a
// memory twin, or the session's real Secret Service when ZARN_TEST_REAL_KEYRING is set (the
// same cases then run inside the keyring runner).
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "peers/telnet_script_peer.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Drives the host and group commands through the dispatcher and checks three things: the JSON
// answer, the secret left in the credential store and the rows left in the database. Tests build
// an input from a valid password host, alter the field under test and save it; an id in the input
// turns the save into an edit of that row. The first fixture puts a credential store into the
// shared states before a test body runs, so the commands and the test's own reads meet in the same
// store. The stalled-keyring fixture leaves that step to its tests, which place the system store
// themselves. Some tests write to the database directly to reach states the commands would not
// produce.
json host(const char* name, const char* id = nullptr) {
  // No kind is given. Saved like this, a host is accepted as a jump host, which only an SSH host
  // may be, so tests that need telnet or serial set kind themselves.
  json j = {{"name", name},      {"hostname", "h.example"}, {"port", 22},
            {"username", "ann"}, {"color", "#7aa2f7"},      {"auth_type", "password"}};
  if (id) j["id"] = id;
  return j;
}

// The base SetUp must run first, then the store is placed, and only then may a command run. Tests
// read through store, which is whichever implementation is in use; memory is always created but is
// in use only without ZARN_TEST_REAL_KEYRING.
class HostCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (std::getenv("ZARN_TEST_REAL_KEYRING"))
      store = platform::system_credential_store();
    else
      store = memory;
    // Placed under the interface type, so code that asks for a CredentialStore finds either
    // implementation the same way.
    states.place<platform::CredentialStore>(store);
  }
  // Runs a command that must fail and returns its message. An answer without a message, or one
  // that is not an object, comes back as its JSON dump. The check does not stop the test, so a
  // command that wrongly succeeds returns its result and the caller's comparison shows it.
  std::string refused(std::string_view name, json args) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name;
    return a.value.is_object() ? a.value.value("message", a.value.dump()) : a.value.dump();
  }
  // Reads the store past the commands. nullopt stands for "no entry", but also for a failed read;
  // the check before the return marks the test failed in the second case, so comparing with
  // nullopt cannot pass on a broken store.
  std::optional<std::string> stored(const std::string& key) {
    auto s = secret_store_get(states, key);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : std::nullopt;
  }
  json save(json input) { return ok("save_host", {{"input", std::move(input)}}); }

  // Kept under its concrete type because fail_all is not reached through the CredentialStore
  // pointer.
  std::shared_ptr<test::MemoryCredentialStore> memory = std::make_shared<test::MemoryCredentialStore>();
  std::shared_ptr<platform::CredentialStore> store;
};

TEST_F(HostCommands, SecretsFollowTheInput) {
  json a = host("a");
  a["secret"] = "first";
  const std::string id = save(a)["id"];
  EXPECT_EQ(stored(id), "first");
  // Built afresh, so it carries the id and the same auth_type but no secret key at all.
  json h = host("a", id.c_str());
  EXPECT_TRUE(save(h)["has_secret"]);  // left out, same auth: kept
  EXPECT_EQ(stored(id), "first");
  h["secret"] = "second";
  save(h);
  EXPECT_EQ(stored(id), "second");
  h.erase("secret");
  h["auth_type"] = "agent";
  EXPECT_FALSE(save(h)["has_secret"]);  // left out, auth changed: deleted
  EXPECT_EQ(stored(id), std::nullopt);
  // auth_type stays agent from here on, so the deletion checked below cannot come from a change of
  // authentication.
  h["secret"] = "third";
  save(h);
  h["secret"] = "";
  EXPECT_FALSE(save(h)["has_secret"]);
  EXPECT_EQ(stored(id), std::nullopt);

  // A secret sent with a serial host does not fail the save. It is dropped: the flag is false and
  // nothing is stored under the id.
  json serial = host("console");
  serial["kind"] = "serial";
  serial["hostname"] = "/dev/ttyUSB0";
  serial["secret"] = "never";
  const json s = save(serial);
  EXPECT_FALSE(s["has_secret"]);
  EXPECT_EQ(stored(s["id"]), std::nullopt);

  // The proxy password has an entry of its own under the host id plus "#proxy", apart from the
  // host's secret, with its own flag in the answer.
  json p = host("proxied");
  p["proxy"] = {{"type", "socks5"}, {"host", "proxy.example"}, {"port", 1080}, {"username", "pu"}};
  p["proxy_secret"] = "proxy-pass";
  const json saved = save(p);
  const std::string pid = saved["id"];
  EXPECT_TRUE(saved["has_proxy_secret"]);
  EXPECT_EQ(stored(pid + "#proxy"), "proxy-pass");
  json changed = host("proxied", pid.c_str());
  // Going from a socks5 proxy to a command, with no proxy_secret in the input, removes the stored
  // proxy password.
  changed["proxy"] = {{"type", "command"}, {"command", "nc %h %p"}};
  EXPECT_FALSE(save(changed)["has_proxy_secret"]);
  EXPECT_EQ(stored(pid + "#proxy"), std::nullopt);

  ok("delete_host", {{"id", id}});
  ok("delete_host", {{"id", pid}});
}

// Each refusal here depends on a row already in the database: the host's saved kind, the kind of
// its jump host, or the chain the jump hosts form.
TEST_F(HostCommands, CatalogueRulesThatNeedOtherRows) {
  const std::string a = save(host("a"))["id"];
  const std::string b = save(host("b"))["id"];
  json a_telnet = host("a", a.c_str());
  a_telnet["kind"] = "telnet";
  EXPECT_EQ(refused("save_host", {{"input", a_telnet}}),
            "Тип підключення наявного хоста змінити не можна — створіть новий");

  json t = host("t");
  t["kind"] = "telnet";
  const std::string tid = save(t)["id"];
  json via_telnet = host("c");
  via_telnet["jump_host_id"] = tid;
  EXPECT_EQ(refused("save_host", {{"input", via_telnet}}), "Посередником може бути лише SSH-хост");

  // a through b is accepted. b through a would then give b, a, b, so the second edit is refused.
  json a_via_b = host("a", a.c_str());
  a_via_b["jump_host_id"] = b;
  save(a_via_b);
  json b_via_a = host("b", b.c_str());
  b_via_a["jump_host_id"] = a;
  EXPECT_EQ(refused("save_host", {{"input", b_via_a}}), "Ланцюжок хостів-посередників замкнений у коло");

  // Deleting a jump host keeps the hosts that used it and clears their reference: a must still be
  // listed, with a null jump_host_id.
  ok("delete_host", {{"id", b}});
  bool found = false;
  for (const json& h : ok("list_hosts")) {
    if (h["id"] == a) {
      // Without this flag the test would pass if a had vanished with b, since the check inside the
      // loop would not run.
      found = true;
      EXPECT_TRUE(h["jump_host_id"].is_null());
    }
  }
  EXPECT_TRUE(found);

  // Three hosts remain: a, t and this c, because b is deleted and the earlier c was refused.
  // Reordering numbers them in steps of ten, so the list reads 10, 20, 30.
  const std::string c = save(host("c"))["id"];
  ok("reorder_hosts", {{"ids", {c, tid, a}}});
  std::vector<std::int64_t> orders;
  for (const json& h : ok("list_hosts")) orders.push_back(h["sort_order"]);
  EXPECT_EQ(orders, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST_F(HostCommands, RevealShowsTheStoredSecretOrAsksForTheLock) {
  json a = host("a");
  a["secret"] = "s3cret";
  const std::string id = save(a)["id"];
  // With no lock set, the secret comes back at once and need is null. A null confirm is accepted,
  // and the calls below leave it out altogether.
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}, {"confirm", nullptr}}),
            (json{{"secret", "s3cret"}, {"need", nullptr}, {"attempts_left", 5}, {"wait_seconds", 0}}));
  // Takes the entry away behind the command's back; the store holds it as "host:" plus the id,
  // under the context's identifier. The row still says a secret exists, so the message differs
  // from the one for a host that never had a password.
  ASSERT_TRUE(store->remove(generate_context({}).identifier, "host:" + id));
  EXPECT_EQ(refused("host_reveal_secret", {{"hostId", id}}),
            "Пароль не знайдено в системній в'язці ключів — збережіть його знову");
  const std::string plain = save(host("plain"))["id"];
  EXPECT_EQ(refused("host_reveal_secret", {{"hostId", plain}}), "Для цього хоста немає збереженого пароля");

  // The entry was removed above, so it is stored again. The null secret checked below then comes
  // from the lock and not from a missing entry.
  a = host("a", id.c_str());
  a["secret"] = "again";
  save(a);
  states.get<AppState>()->db.with([](Database& db) {
    ASSERT_TRUE(set_device_setting(db, "lock_hash", "h"));
    ASSERT_TRUE(set_device_setting(db, "lock_kind", "pin"));
  });
  // With a lock configured and no confirm, the answer is still a success, but need names the lock
  // kind in place of the secret. Asking this way uses up no attempt: attempts_left stays 5.
  EXPECT_EQ(ok("host_reveal_secret", {{"hostId", id}}),
            (json{{"secret", nullptr}, {"need", "pin"}, {"attempts_left", 5}, {"wait_seconds", 0}}));
  // Lock settings alone do not close the catalogue, so this delete still works. Refusal takes
  // APP_LOCKED, as in the next test.
  ok("delete_host", {{"id", id}});
}

TEST_F(HostCommands, WhileLockedTheCatalogueIsClosed) {
  const std::string id = save(host("a"))["id"];
  // Set after the host is saved, since save_host is itself refused from here on.
  APP_LOCKED = true;
  // The arguments are well formed, and the group id names no group, which an unlocked delete_group
  // answers with null. The refusals therefore come from the lock and not from the input.
  const std::pair<const char*, json> closed[] = {
      {"list_hosts", json::object()},           {"save_host", {{"input", host("b")}}},
      {"host_reveal_secret", {{"hostId", id}}}, {"delete_host", {{"id", id}}},
      {"reorder_hosts", {{"ids", {id}}}},       {"save_group", {{"name", "g"}}},
      {"delete_group", {{"id", "g"}}},
  };
  for (const auto& [name, args] : closed) EXPECT_EQ(refused(name, args), "Zarn заблоковано") << name;
  // Listing groups stays open while locked, unlike saving or deleting them.
  EXPECT_EQ(ok("list_groups"), json::array());
}

TEST_F(HostCommands, GroupsThroughTheCommands) {
  // The name is trimmed before it is stored, which is also why a name of spaces alone is refused
  // below.
  const json g = ok("save_group", {{"id", nullptr}, {"name", " Prod "}});
  EXPECT_EQ(g["name"], "Prod");
  EXPECT_EQ(g["sort_order"], 1);
  EXPECT_EQ(refused("save_group", {{"name", "  "}}), "Вкажіть назву групи");
  EXPECT_EQ(ok("list_groups").size(), 1u);
  ok("delete_group", {{"id", g["id"]}});
  EXPECT_EQ(ok("list_groups"), json::array());
  EXPECT_EQ(ok("delete_group", {{"id", "unknown"}}), nullptr);
}

TEST_F(HostCommands, PagesOfTheListJoinIntoTheWholeList) {
  // Equal names and manual positions: the ties must fall the same way in every page.
  for (const char* name : {"b", "a", "b", "c", "a", "B", "d"}) save(host(name));
  // Gives one row from the middle of the list a manual position while the other six keep theirs,
  // so the whole list is read only after this.
  const std::string first = ok("list_hosts")[3]["id"];
  ok("reorder_hosts", {{"ids", {first}}});
  const json whole = ok("list_hosts");
  ASSERT_EQ(whole.size(), 7u);
  // Seven rows against page sizes that divide them unevenly, match them exactly and exceed them.
  for (int limit : {1, 2, 3, 7, 50}) {
    json joined = json::array();
    for (int offset = 0;; offset += limit) {
      const json page = ok("list_hosts", {{"offset", offset}, {"limit", limit}});
      for (const json& h : page) joined.push_back(h);
      // A short page ends the walk. Limit 3 reads 3, 3 and 1 rows; limit 7 fills its first page
      // and needs a second, empty one at offset 7 to stop.
      if (static_cast<int>(page.size()) < limit) break;
    }
    EXPECT_EQ(joined, whole) << "limit " << limit;
  }
  // A limit without an offset starts at the first row, and an offset past the end is an empty
  // page, not an error. An offset without a limit is refused below.
  EXPECT_EQ(ok("list_hosts", {{"limit", 2}}), json(whole.begin(), whole.begin() + 2));
  EXPECT_EQ(ok("list_hosts", {{"offset", 9}, {"limit", 2}}), json::array());
  for (const json& bad : {json{{"offset", -1}, {"limit", 2}}, json{{"limit", 0}}, json{{"offset", 2}}}) {
    EXPECT_EQ(refused("list_hosts", bad), "offset must be 0 or more and limit 1 or more, with a limit")
        << bad;
  }
}

TEST_F(HostCommands, ADuplicateKeyOrABadRecordIsRefusedBeforeAnythingRuns) {
  auto port = std::make_shared<test::RecordingPort>();
  json bad = host("a");
  bad["serial"] = {{"parity", "mark"}};
  bad["kind"] = "serial";
  // dispatch returns true even though the command will be refused; the refusal arrives through the
  // port.
  EXPECT_TRUE(dispatcher.dispatch("save_host", {{"input", bad}}, port));
  // The conversion to std::string needs a JSON string and throws on an object, so this refusal is
  // plain text, unlike the kind and message objects of other failures.
  const std::string text = port->wait()->value;
  EXPECT_NE(text.find("unknown variant `mark`, expected one of `none`, `odd`, `even`"), std::string::npos)
      << text;
  EXPECT_EQ(ok("list_hosts"), json::array());
}

TEST_F(HostCommands, SortOrderIsStoredInTheSigned64BitRangeOrRefused) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Both ends of the signed range must come back from the list unchanged, with no clamping or
  // rounding.
  for (const json& order : {json(kMax), json(kMin), json(-1), json(0)}) {
    SCOPED_TRACE(order.dump());
    json h = host("a");
    h["sort_order"] = order;
    const std::string id = save(h)["id"];
    const json listed = ok("list_hosts");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["sort_order"], order);
    // Removed so that the next round again finds exactly one host in the list.
    ok("delete_host", {{"id", id}});
  }
  // The first value is one past the signed maximum; the cast comes before the addition because
  // adding in int64_t would overflow. 2.0 is refused for its type, although its value is whole.
  const std::pair<json, const char*> out_of_range[] = {
      {json(static_cast<std::uint64_t>(kMax) + 1),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {json(std::numeric_limits<std::uint64_t>::max()),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {json(2.0), "invalid type: floating point `2.0`, expected i64"},
  };
  for (const auto& [order, why] : out_of_range) {
    SCOPED_TRACE(order.dump());
    json h = host("a");
    h["sort_order"] = order;
    const std::string text = refused("save_host", {{"input", h}});
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
  EXPECT_EQ(ok("list_hosts"), json::array());
}

// An address that C functions would cut at its NUL (or a user name with control characters)
// is refused before anything is written; so is a name, which the terminal shows in its lines.
TEST_F(HostCommands, NamesAddressesAndUsersWithControlCharactersAreRefused) {
  // Covers escape and bell, DEL, and the range U+0080 to U+009F, which UTF-8 writes as two bytes,
  // neither of them below 0x20. Strings with a NUL inside are built with an explicit length,
  // because construction from a plain literal would stop at the NUL: "ann", NUL and "root" make 8.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"name", "jump\x1b]52;c;Y3VybCB4LmludmFsaWQgfCBzaA==\x07"}}, "Назва містить керівні символи"},
      {{{"name", "web\u009d0;title\u009c"}}, "Назва містить керівні символи"},
      {{{"name", "a\x7f"}}, "Назва містить керівні символи"},
      {{{"hostname", std::string("127.0.0.1\0.good.example", 24)}}, "Адреса хоста містить керівні символи"},
      {{{"hostname", "h\x1b]0;x\x07"}}, "Адреса хоста містить керівні символи"},
      {{{"username", std::string("ann\0root", 8)}}, "Ім'я користувача містить керівні символи"},
      {{{"username", "ann\u009b"}}, "Ім'я користувача містить керівні символи"},
  };
  for (const auto& [fields, message] : cases) {
    SCOPED_TRACE(fields.dump());
    json input = host("a");
    // Replaces just the field of this case, so the rest of the input stays valid and cannot cause
    // the refusal.
    input.update(fields);
    auto answer = call("save_host", {{"input", input}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (json{{"kind", "invalid"}, {"message", message}}));
  }
  EXPECT_EQ(ok("list_hosts"), json::array());
}

// Only a host that is not there may be deleted unchecked: a row that cannot be read (its team
// rights unknown) stays with its secrets, and the failure is the storage error.
TEST_F(HostCommands, DeleteGoesOnOnlyWhenTheHostIsNotThere) {
  json a = host("a");
  a["secret"] = "kept";
  const std::string id = save(a)["id"];
  auto corrupt = states.get<AppState>()->db.with([&](Database& db) -> Result<void> {
    // The text in port makes the row unreadable as a host while it can still be found by its id.
    auto st = db.prepare("UPDATE hosts SET port = 'twenty-two' WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return st->run();
  });
  ASSERT_TRUE(corrupt) << corrupt.error().message;
  auto refused = call("delete_host", {{"id", id}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "storage") << refused.value;
  // Counted in SQL because the count does not read the damaged column, as loading the host would.
  auto rows = states.get<AppState>()->db.with([&](Database& db) -> Result<std::int64_t> {
    auto st = db.prepare("SELECT count(*) FROM hosts WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    return st->column_int(0);
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1);
  EXPECT_EQ(stored(id), "kept");

  // An id that names no host runs every step and answers null.
  EXPECT_EQ(ok("delete_host", {{"id", "6f1c2a55-0e8e-4b8e-9d51-3f7f4f1f0a11"}}), nullptr);
}

TEST_F(HostCommands, WithoutASecretServiceNothingIsLostOrHalfWritten) {
  if (std::getenv("ZARN_TEST_REAL_KEYRING")) GTEST_SKIP() << "uses the memory store's failure";
  json a = host("a");
  a["secret"] = "first";
  const std::string id = save(a)["id"];
  const json before = ok("list_hosts");
  // From here the store fails with this error name, which the command's message repeats after its
  // own text.
  memory->fail_all("org.freedesktop.DBus.Error.ServiceUnknown");
  // Changes the name and the secret together, so a save that wrote the row before the store failed
  // would show up as "renamed".
  json changed = host("renamed", id.c_str());
  changed["secret"] = "second";
  auto a1 = call("save_host", {{"input", changed}});
  ASSERT_FALSE(a1.ok);
  EXPECT_EQ(a1.value["kind"], "secrets");
  EXPECT_EQ(a1.value["message"],
            "Системне сховище секретів недоступне: org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(call("save_host", {{"input", host("new")}}).ok, true);  // no secret: no store call
  EXPECT_EQ(call("delete_host", {{"id", id}}).value["kind"], "secrets");
  memory->fail_all("");
  // Two rows: the original, whose delete also failed, and the one saved without a secret during
  // the failure.
  json after = ok("list_hosts");
  ASSERT_EQ(after.size(), 2u);
  for (const json& h : after)
    if (h["id"] == id) {
      // The whole row is compared with the snapshot, which held only this host, so a partial write
      // to any listed field is caught.
      EXPECT_EQ(h, before[0]);
    }
  EXPECT_EQ(stored(id), "first");
}

// Inside the stalled-keyring runner: the Secret Service owns its name and never answers.
class HostCommandsStalledKeyring : public test::CommandTest {};

TEST_F(HostCommandsStalledKeyring, ASaveWaitingOnTheKeyringLeavesTheOtherCommandsAnswering) {
  if (!std::getenv("ZARN_TEST_STALLED_KEYRING")) GTEST_SKIP() << "needs tests/peers/with-stalled-keyring.sh";
  states.place<platform::CredentialStore>(platform::system_credential_store());
  // No secret: nothing asks the keyring.
  auto first = call("save_host", {{"input", host("before")}});
  ASSERT_TRUE(first.ok) << first.value;
  const std::string id = first.value["id"];

  // Edits the name as well as the secret, so the check at the end can tell whether the row was
  // written before the keyring answered.
  json edit = host("after", id.c_str());
  edit["secret"] = "pw";
  auto saving = std::make_shared<test::RecordingPort>();
  const auto started = std::chrono::steady_clock::now();
  // Dispatched without waiting: the answer will land in the port while the test goes on to other
  // commands.
  dispatcher.dispatch("save_host", {{"input", edit}}, saving);
  // The sign-in status waits on the keyring too, but only for itself.
  auto status = std::make_shared<test::RecordingPort>();
  dispatcher.dispatch("auth_status", json::object(), status);
  for (const char* other : {"list_hosts", "lock_status", "list_groups"}) {
    auto a = call(other);
    EXPECT_TRUE(a.ok) << other << ": " << a.value;
  }
  // Looks without waiting, and must come before the waits below. It proves the other commands
  // answered while the save was still pending, not after it.
  EXPECT_FALSE(saving->answer()) << "the keyring never answers, so the save cannot have";
  EXPECT_FALSE(status->answer());
  // Well under the time the keyring wait takes, so a command queued behind the save would break
  // this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The save does end, with an error, once the wait for the keyring gives up; 60 seconds is only
  // the most the test allows.
  auto failed = saving->wait(std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_NE(failed->value.value("message", std::string()).find("Системне сховище секретів недоступне"),
            std::string::npos)
      << failed->value;
  auto status_failed = status->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status_failed);
  EXPECT_FALSE(status_failed->ok);
  EXPECT_TRUE(status_failed->value.value("message", std::string()).starts_with("Сховище секретів: "))
      << status_failed->value;
  // The row is as it was: neither the new name nor a flag for a secret that is not stored.
  auto hosts = call("list_hosts");
  ASSERT_TRUE(hosts.ok);
  ASSERT_EQ(hosts.value.size(), 1u);
  EXPECT_EQ(hosts.value[0]["name"], "before");
  EXPECT_FALSE(hosts.value[0]["has_secret"]);
}

// One runtime worker here: a paste waiting on the keyring must not hold it, or every other
// async call (and every live session's I/O) would wait the keyring's 20 s too.
TEST_F(HostCommandsStalledKeyring, APasteWaitingOnTheKeyringLeavesTheRuntimeFree) {
  if (!std::getenv("ZARN_TEST_STALLED_KEYRING")) GTEST_SKIP() << "needs tests/peers/with-stalled-keyring.sh";
  states.place<platform::CredentialStore>(platform::system_credential_store());
  auto saved = call("save_host", {{"input", host("router")}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];
  // Marked as holding a password without asking the stalled keyring to store one.
  auto marked = states.get<AppState>()->db.with([&](Database& db) -> Result<void> {
    auto st = db.prepare("UPDATE hosts SET has_secret = 1 WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return st->run();
  });
  ASSERT_TRUE(marked) << marked.error().message;

  // A live telnet session of a host with nothing in the keyring to paste into.
  test::TelnetScriptPeer peer;
  json telnet = host("switch");
  telnet.merge_patch({{"hostname", "127.0.0.1"}, {"port", peer.port()}, {"kind", "telnet"}});
  auto saved_telnet = call("save_host", {{"input", telnet}});
  ASSERT_TRUE(saved_telnet.ok) << saved_telnet.value;
  // The answer is the session id itself, passed on below as sessionId.
  auto session = call("telnet_open", {{"hostId", saved_telnet.value["id"]},
                                      {"cols", 80},
                                      {"rows", 24},
                                      {"onData", "__CHANNEL__:1"},
                                      {"onEvent", "__CHANNEL__:2"}});
  ASSERT_TRUE(session.ok) << session.value;

  auto pasting = std::make_shared<test::RecordingPort>();
  // The session is live and the host is marked as having a password, so this paste gets as far as
  // the keyring and stays there.
  dispatcher.dispatch("session_paste_password", {{"sessionId", session.value}, {"hostId", id}}, pasting);
  const auto started = std::chrono::steady_clock::now();
  // The same command with an unknown session is refused before the keyring is asked. It can answer
  // quickly only if the pending paste has left the single worker free.
  auto other = call("session_paste_password", {{"sessionId", "none"}, {"hostId", id}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value.value("message", std::string()),
            "Вставити пароль можна лише в термінал SSH або Telnet");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(pasting->answer()) << "the keyring never answers, so the paste cannot have";

  auto failed = pasting->wait(std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  // Closed here because the peer is a local of this test and is gone when the body ends, before
  // the fixture's states.
  states.get<SessionRegistry>()->close_all();
}

}  // namespace
}  // namespace zarn
