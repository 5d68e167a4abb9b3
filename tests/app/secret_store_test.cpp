// The host, session and vault entries over an in-memory store: how entries are named, what a
// missing entry and a store failure give, which keys are refused, and the collected read.
#include "secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "core/app_context.hpp"
#include "core/build_settings.hpp"
#include "core/schema.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using Call = test::MemoryCredentialStore::Call;
constexpr const char* kService = "test.zarn.secrets";
constexpr const char* kPrefix = "Системне сховище секретів недоступне: ";

// Each test gets a store of its own, held here as well as in states, so it can preset entries,
// make calls fail and read the recorded calls.
class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = std::make_shared<AppContext>();
    ctx->identifier = kService;
    states.place(ctx);
    // The explicit template argument files the store under the interface type; deduction would
    // take the test class.
    states.place<platform::CredentialStore>(store);
  }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
  ManagedStates states;
};

TEST_F(SecretStore, EntriesAreNamedByServiceAndUserName) {
  // Each case is one action and the single store call it must cause. Host keys get the prefix
  // "host:", as in "host:h1" and "host:h1#proxy", while session and vault names are used as they
  // are.
  const std::pair<std::function<void()>, Call> cases[] = {
      {[&] { (void)secret_store_get(states, "h1"); }, {"get", kService, "host:h1"}},
      {[&] { (void)secret_store_set(states, "h1", "pw"); }, {"set", kService, "host:h1"}},
      {[&] { (void)secret_store_delete(states, "h1"); }, {"remove", kService, "host:h1"}},
      {[&] { (void)secret_store_get(states, *proxy_secret_key("h1")); }, {"get", kService, "host:h1#proxy"}},
      {[&] { (void)secret_store_set(states, "h1#proxy", "pp"); }, {"set", kService, "host:h1#proxy"}},
      {[&] { (void)credential_entry_new(states, "session").get_secret(); }, {"get", kService, "session"}},
      {[&] { (void)credential_entry_new(states, "vault:acc-7").set_secret("k"); },
       {"set", kService, "vault:acc-7"}},
      {[&] { (void)credential_entry_new(states, "vault:acc-7").delete_secret(); },
       {"remove", kService, "vault:acc-7"}},
  };
  for (const auto& [act, expected] : cases) {
    SCOPED_TRACE(expected.user + " " + expected.op);
    // The count is taken before the action, so an extra call, such as a read ahead of a write,
    // fails the test too.
    const auto before = store->calls().size();
    act();
    const auto calls = store->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), expected);
  }

  // Without a context the build's identifier is the service.
  ManagedStates bare;
  bare.place<platform::CredentialStore>(store);
  ASSERT_TRUE(secret_store_set(bare, "h2", "x"));
  EXPECT_EQ(store->calls().back(), (Call{"set", build::app_id, "host:h2"}));
}

TEST_F(SecretStore, MissingIsNoneDeleteOfMissingSucceedsAndProxyIsItsOwnEntry) {
  // The dereference opens the result and leaves the optional: a missing entry is a success that
  // holds nothing, not an error.
  EXPECT_EQ(*secret_store_get(states, "h1"), std::nullopt);
  EXPECT_TRUE(secret_store_delete(states, "h1"));

  ASSERT_TRUE(secret_store_set(states, "h1", "host pw"));
  ASSERT_TRUE(secret_store_set(states, *proxy_secret_key("h1"), "proxy pw"));
  ASSERT_TRUE(secret_store_set(states, "h1", ""));  // replaced, and the empty text is a value
  EXPECT_EQ(*secret_store_get(states, "h1"), std::optional<std::string>(""));

  ASSERT_TRUE(secret_store_delete(states, "h1"));
  EXPECT_EQ(*secret_store_get(states, "h1"), std::nullopt);
  // Deleting a host's secret leaves its proxy secret in place, so a caller that wants both gone
  // has to delete both keys.
  EXPECT_EQ(*secret_store_get(states, "h1#proxy"), std::optional<std::string>("proxy pw"));
  EXPECT_EQ(store->entries().size(), 1u);

  // The same operations through the table handed to other areas.
}

TEST_F(SecretStore, StoreFailuresAreSecretsErrorsWithTheStoreText) {
  const std::string text = "Couldn't access platform secure storage: no session bus";
  store->fail_all(text);
  const AppError expected = AppError::secrets_error(kPrefix + text);
  EXPECT_EQ(secret_store_get(states, "h1").error(), expected);
  EXPECT_EQ(secret_store_set(states, "h1", "pw").error(), expected);
  EXPECT_EQ(secret_store_delete(states, "h1").error(), expected);
  EXPECT_EQ(expected.to_json(), (nlohmann::json{{"kind", "secrets"}, {"message", kPrefix + text}}));
  // The entry handle gives the store's own text to its caller.
  EXPECT_EQ(credential_entry_new(states, "session").get_secret().error(), text);
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(SecretStore, KeysThatCouldNameAnotherEntryAreRefused) {
  // Three groups: a "#" that is not part of one lower-case "#proxy" after a non-empty id; control
  // characters, with NUL, newline, DEL and U+0085 among them; and bytes that are not valid UTF-8,
  // a lone FF, the overlong C0 AF and the surrogate ED A0 80. The key with the NUL is built with
  // its length, since the literal alone would stop at "h1", which is a valid key.
  const std::string refused[] = {
      "",         "#proxy",         "h1#",
      "h1#other", "h1#proxy#proxy", "h1##proxy",
      "h1#Proxy", "a#b#proxy",      std::string("h1\0h2", 5),
      "h1\n",     "h1\x7f",         "h1\xc2\x85",
      "\xff",     "h1\xc0\xaf",     "\xed\xa0\x80",
  };
  for (const auto& key : refused) {
    SCOPED_TRACE(testing::PrintToString(key));
    const AppError invalid = AppError::invalid_error("Некоректний ідентифікатор хоста");
    EXPECT_EQ(secret_store_get(states, key).error(), invalid);
    EXPECT_EQ(secret_store_set(states, key, "pw").error(), invalid);
    EXPECT_EQ(secret_store_delete(states, key).error(), invalid);
  }
  // The key is checked before the store is asked, so 15 keys through three functions leave no call
  // behind.
  EXPECT_TRUE(store->calls().empty());

  // An id with '#' cannot be made into either key, so "a#proxy" never names a's proxy entry
  // on behalf of a host called "a#proxy".
  EXPECT_FALSE(host_secret_key("a#proxy"));
  EXPECT_FALSE(proxy_secret_key("a#proxy"));
  EXPECT_FALSE(proxy_secret_key(""));

  const char* accepted[] = {
      "2f1c9a0e-8b7d-4c3e-9f6a-1b2c3d4e5f60", "imported host 1", "хост", "h1#proxy", "proxy", "🔑"};
  for (const char* key : accepted) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(secret_store_set(states, key, "pw"));
  }
  EXPECT_EQ(*host_secret_key("imported host 1"), "imported host 1");
  EXPECT_EQ(*proxy_secret_key("imported host 1"), "imported host 1#proxy");
}

// Hosts as the catalogue keeps them; only the columns that the read looks at vary.
void add_host(AppState& app, const char* id, const char* name, int sort_order, bool secret, bool proxy) {
  app.db.with([&](Database& db) {
    // Besides the id, the statement fills the columns that are NOT NULL and have no default, then
    // the sort order and the two marks. A failed ASSERT inside this lambda leaves just the lambda,
    // so the test goes on.
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, sort_order, "
        "has_secret, has_proxy_secret) VALUES (?1, ?2, 'example.test', 'u', 'password', 1, ?3, "
        "?4, ?5)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, name).bind(3, std::int64_t{sort_order});
    st->bind(4, std::int64_t{secret}).bind(5, std::int64_t{proxy});
    ASSERT_TRUE(st->run());
  });
}

std::unique_ptr<AppState> app_with_hosts() {
  auto db = Database::open_memory();
  EXPECT_TRUE(db && migrate_schema(*db));
  auto app = std::make_unique<AppState>(std::move(*db), "/nonexistent/zarn-test");
  // The read lists sort_order 1, then 2, then 0, so zero comes after the placed hosts. Of the two
  // zeros, Alpha comes before beta although it is added later.
  add_host(*app, "h-zero-b", "beta", 0, true, true);
  add_host(*app, "h-zero-a", "Alpha", 0, true, false);
  add_host(*app, "h-two", "zeta", 2, true, true);
  add_host(*app, "h-one", "omega", 1, false, true);
  add_host(*app, "h-one-b", "Omega2", 1, true, false);  // marked, but its entry is gone
  add_host(*app, "h-none", "none", 1, false, false);
  return app;
}

TEST_F(SecretStore, CollectedReadGivesHostThenProxySecretsInCatalogueOrder) {
  auto app = app_with_hosts();
  // The entries are put in an order that is not the catalogue's. h-none has an entry but no mark,
  // so it must not be asked for. "dup" is stored twice to show that equal texts are both returned.
  store->put(kService, "host:h-two", "pw-two");
  store->put(kService, "host:h-zero-a", "");
  store->put(kService, "host:h-zero-b", "dup");
  store->put(kService, "host:h-one#proxy", "dup");
  store->put(kService, "host:h-two#proxy", "proxy-two");
  store->put(kService, "host:h-zero-b#proxy", "proxy-b");
  store->put(kService, "host:h-none", "never read");

  // The database mutex must be free whenever the store is asked.
  std::vector<std::future<void>> probes;
  std::vector<bool> db_free;
  store->on_call([&](const Call&) {
    // The probe runs on another thread because this one may hold the mutex. Its future is kept
    // outside the callback: the destructor of a future from std::async waits, and with the mutex
    // held that wait would hang the read for good. A held mutex shows instead as a timeout, which
    // puts false in db_free.
    probes.push_back(std::async(std::launch::async, [&] { app->db.with([](Database&) {}); }));
    db_free.push_back(probes.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready);
  });

  auto read = os_secret_store_read(states, *app);
  ASSERT_TRUE(read) << read.error().display_text();
  EXPECT_EQ(read->texts, (std::vector<std::string>{"pw-two", "", "dup", "dup", "proxy-two", "proxy-b"}));
  EXPECT_FALSE(read->incomplete);  // a missing entry has nothing to mask
  std::vector<std::string> asked;
  for (const auto& c : store->calls()) asked.push_back(c.op + " " + c.service + " " + c.user);
  const std::string g = std::string("get ") + kService + " host:";
  EXPECT_EQ(asked, (std::vector<std::string>{g + "h-one-b", g + "h-two", g + "h-zero-a", g + "h-zero-b",
                                             g + "h-one#proxy", g + "h-two#proxy", g + "h-zero-b#proxy"}));
  EXPECT_EQ(db_free, std::vector<bool>(asked.size(), true));
}

TEST_F(SecretStore, CollectedReadReportsMarkedEntriesItCouldNotRead) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> setup;
    std::vector<std::string> texts;
  };
  // With no failure the read would give two, b and proxy-two. Each case loses what could not be
  // read and keeps the rest, so one bad entry does not end the read. In the third case no text is
  // lost, yet the result must still be marked incomplete.
  const Case cases[] = {
      {"one entry fails",
       [&](AppState&) { store->fail_user("host:h-two", "Platform secure storage failure: boom"); },
       {"b", "proxy-two"}},
      {"a proxy entry fails",
       [&](AppState&) { store->fail_user("host:h-two#proxy", "Platform secure storage failure: x"); },
       {"two", "b"}},
      {"a marked id cannot name an entry",
       [&](AppState& app) { add_host(app, "h#proxy", "hash", 1, true, false); },
       {"two", "b", "proxy-two"}},
      {"the store cannot be reached",
       [&](AppState&) { store->fail_all("Couldn't access platform secure storage: no bus"); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each round, so failures set in one case do not reach the next. The setup
    // lambdas go through the fixture's member and so act on this new store.
    store = std::make_shared<test::MemoryCredentialStore>();
    ManagedStates local;
    local.place<platform::CredentialStore>(store);
    auto db = Database::open_memory();
    ASSERT_TRUE(db && migrate_schema(*db));
    AppState app(std::move(*db), "/nonexistent/zarn-test");
    add_host(app, "h-two", "two", 1, true, true);
    add_host(app, "h-b", "b", 2, true, false);
    // No AppContext is placed in local, so the service is the build's identifier and the entries
    // go under it, not under kService.
    store->put(build::app_id, "host:h-two", "two");
    store->put(build::app_id, "host:h-b", "b");
    store->put(build::app_id, "host:h-two#proxy", "proxy-two");
    store->put(build::app_id, "host:h#proxy", "h's proxy");  // what id "h#proxy" could reach
    c.setup(app);

    auto read = os_secret_store_read(local, app);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->texts, c.texts);
    EXPECT_TRUE(read->incomplete);
    // The id "h#proxy" would turn into the name of the proxy entry of host h. The read must pass
    // over it without asking, or it would collect another host's secret under this id.
    for (const auto& call : store->calls()) EXPECT_NE(call.user, "host:h#proxy");
  }
}

TEST_F(SecretStore, CollectedReadFailsOnlyOnTheListing) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db && migrate_schema(*db));
  AppState empty(std::move(*db), "/nonexistent/zarn-test");
  add_host(empty, "h1", "plain", 0, false, false);
  store->fail_all("Couldn't access platform secure storage: no bus");
  auto read = os_secret_store_read(states, empty);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->texts.empty());
  EXPECT_FALSE(read->incomplete);
  EXPECT_TRUE(store->calls().empty());  // nothing marked: the store is not asked

  // Here the read as a whole fails: without the hosts table there is no list of marked hosts, and
  // the SQLite text comes back as a storage error.
  auto bare = Database::open_memory();
  ASSERT_TRUE(bare);
  AppState unmigrated(std::move(*bare), "/nonexistent/zarn-test");
  auto failed = os_secret_store_read(states, unmigrated);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::storage_error("no such table: hosts"));
}

TEST(SecretWipe, ClearsTheWholeBuffer) {
  // 300 characters do not fit in the buffer that std::string keeps inside itself, while "short"
  // does in the usual libraries, so both kinds of storage are tried.
  for (const std::string& start : {std::string("short"), std::string(300, 's')}) {
    std::string s = start;
    const char* buffer = s.data();
    // Noted before the wipe, because old text may lie past the current length and the whole
    // capacity has to be zero.
    const std::size_t capacity = s.capacity();
    secret_wipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), buffer);  // wiped in place, not reallocated
    EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'));
  }
}

}  // namespace
}  // namespace zarn
