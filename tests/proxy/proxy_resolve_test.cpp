// host_proxy_resolve: from a host's proxy setting to the resolved proxy, with the proxy
// password from the credential store and the confirmation of a team host's command.
#include <gtest/gtest.h>

#include <future>

#include "hosts/host_row.hpp"
#include "proxy/proxy_command.hpp"
#include "proxy/proxy_dial.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Checks how a host row becomes a proxy that can be dialled, or an error the user has to act on.
// Small builders make the rows, and the fixture resolves them against the test's application state
// with an in-memory credential store in place of the system's. The tests share this host id
// because it is part of the keys for the stored password, the import mark and the confirmation of
// a command. They check the resolved value and also whether, and under which lock, the store was
// read.
const char* kId = "0f8e7c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";

HostRow host_with(std::optional<HostProxy> proxy) {
  HostRow h;
  h.id = kId;
  h.name = "db1";
  h.hostname = "db1.corp";
  h.port = 2222;
  h.username = "ann";
  h.proxy = std::move(proxy);
  return h;
}

// The user name is passed on untouched, blanks included, so that trimming is left to the code
// under test.
HostProxy net_proxy(std::string type, std::string user) {
  HostProxy p;
  p.type = std::move(type);
  p.host = "gw.corp";
  p.port = 1080;
  p.username = std::move(user);
  return p;
}

HostProxy command_proxy(std::string line) {
  HostProxy p;
  p.type = "command";
  p.command = std::move(line);
  return p;
}

// Keeps its own pointer to the memory store that it registers, so a test can count calls, make
// them fail or hook into them while the resolver uses the same object.
class ProxyResolve : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
  }
  AppState& app() { return *states.get<AppState>(); }
  // Leaving out the supplied password means that nothing was typed, so the resolver has to turn to
  // the store if the host has a secret there.
  Result<std::shared_ptr<const ProxyDial>> resolve(const HostRow& h,
                                                   std::optional<std::string_view> supplied = std::nullopt) {
    return host_proxy_resolve(states, app(), h, supplied);
  }
  void store_password(const std::string& secret) {
    // The proxy password has its own entry, the host id with "#proxy" added. The store sees it
    // with "host:" in front, as the check on the recorded call shows.
    ASSERT_TRUE(secret_store_set(states, std::string(kId) + "#proxy", secret));
  }
  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

// No proxy is a success that holds a null pointer, not an error, so callers must test both. A jump
// host takes precedence: the second row has a complete SOCKS proxy and still resolves to none.
TEST_F(ProxyResolve, NoProxyOrAJumpHostGivesNone) {
  auto none = resolve(host_with(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto jumped = host_with(net_proxy("socks5", "ann"));
  jumped.jump_host_id = "9b2f6a0e-4c1d-4e8b-a7f3-2d5c8e1b0a94";
  auto via_jump = resolve(jumped);
  ASSERT_TRUE(via_jump);
  EXPECT_EQ(*via_jump, nullptr);
}

TEST_F(ProxyResolve, CredentialsOfSocksAndHttpProxies) {
  store_password("s3cret");
  struct Case {
    const char* type;
    const char* user;
    bool has_secret;
    std::optional<std::string> supplied;
    std::optional<std::string> user_out;  // none: no credentials
    std::string password_out;
    bool reads_store;
  };
  // The user name is trimmed, and a blank one means no credentials at all, even with a stored or
  // typed password. A typed password wins over the stored one and spares the read. Without the
  // secret flag the password is empty and the store is left alone, although an entry exists.
  const Case cases[] = {
      {"socks5", " bob ", true, std::nullopt, "bob", "s3cret", true},
      {"http", "bob", true, std::nullopt, "bob", "s3cret", true},
      {"http", "bob", true, "typed", "bob", "typed", false},
      {"socks5", "bob", false, std::nullopt, "bob", "", false},
      {"socks5", "   ", true, std::nullopt, std::nullopt, "", false},
      {"http", "", true, "typed", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.user + "'");
    auto h = host_with(net_proxy(c.type, c.user));
    h.has_proxy_secret = c.has_secret;
    // The store's record keeps growing, first by saving the password and then row by row, so only
    // the difference belongs to this row.
    const auto calls_before = store->calls().size();
    auto got = c.supplied ? resolve(h, *c.supplied) : resolve(h);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(*got);
    // Points into the resolved proxy, which stays alive through `got` until the end of the row.
    const std::optional<ProxyCredentials>* creds = nullptr;
    if (std::string(c.type) == "socks5") {
      const auto* s = std::get_if<ProxyDial::Socks5>(&(*got)->via);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->host, "gw.corp");
      EXPECT_EQ(s->port, 1080);
      creds = &s->credentials;
    } else {
      const auto* s = std::get_if<ProxyDial::Http>(&(*got)->via);
      ASSERT_TRUE(s);
      creds = &s->credentials;
    }
    EXPECT_FALSE((*got)->runs_command());
    ASSERT_EQ(creds->has_value(), c.user_out.has_value());
    if (c.user_out) {
      EXPECT_EQ((*creds)->username, *c.user_out);
      EXPECT_EQ((*creds)->password.str(), c.password_out);
    }
    const auto calls = store->calls();
    EXPECT_EQ(calls.size() - calls_before, c.reads_store ? 1u : 0u);
    if (c.reads_store) {
      EXPECT_EQ(calls.back().user, std::string("host:") + kId + "#proxy");
    }
  }
}

TEST_F(ProxyResolve, AMissingEntryIsAnEmptyPasswordAndAStoreFailureIsTheError) {
  auto h = host_with(net_proxy("socks5", "bob"));
  h.has_proxy_secret = true;
  // The row says there is a secret but nothing was saved in this test. The flag may be out of step
  // with the store, and that gives an empty password and not an error.
  auto missing = resolve(h);
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::get<ProxyDial::Socks5>((*missing)->via).credentials->password.str(), "");

  // A store that cannot be read must not pass for a missing entry, or the dial would go ahead with
  // an empty password.
  store->fail_all("locked");
  auto failed = resolve(h);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AppError::Kind::secrets);
  EXPECT_EQ(failed.error().message, "Системне сховище секретів недоступне: locked");
}

// The store is read with the database mutex held: another statement waits for it.
TEST_F(ProxyResolve, TheStoreIsReadUnderTheDatabaseMutex) {
  auto h = host_with(net_proxy("http", "bob"));
  h.has_proxy_secret = true;
  // Declared outside the hook on purpose: a future from std::async waits in its destructor. Inside
  // the hook it would wait for the database mutex that the resolving thread still holds, and
  // neither could go on.
  std::future<void> other;
  bool blocked = false;
  store->on_call([&](const auto&) {
    other = std::async(std::launch::async, [&] { app().db.with([](Database&) {}); });
    // A timeout means that the other thread could not get the database within 100 ms while the
    // store was being read.
    blocked = other.wait_for(100ms) == std::future_status::timeout;
  });
  ASSERT_TRUE(resolve(h));
  // Possible only after the resolver has returned and released the mutex; then the other statement
  // gets its turn.
  other.wait();
  EXPECT_TRUE(blocked);
}

TEST_F(ProxyResolve, CommandsAreExpandedAndTeamCommandsNeedThisComputersConfirmation) {
  auto personal = host_with(command_proxy(" ssh -W %h:%p jump "));
  auto got = resolve(personal);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE((*got)->runs_command());
  // The line is trimmed, %h becomes the host name and %p the port, 2222.
  EXPECT_EQ(std::get<ProxyDial::Command>((*got)->via).command, "ssh -W db1.corp:2222 jump");

  auto bad = host_with(command_proxy("ssh %r@gw"));
  // The space would split the substituted name into two words of the command, so the line is
  // refused and not quoted.
  bad.username = "a b";
  auto refused = resolve(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::invalid_error("Ім'я користувача містить символи, які не можна підставити в команду"));

  auto team = personal;
  // Only the team id differs from the row that resolved above, so the refusal comes from the team
  // alone.
  team.team_id = "team-1";
  auto untrusted = resolve(team);
  ASSERT_FALSE(untrusted);
  // The error carries the expanded command and not the template, so what is shown for confirmation
  // is the line that would run.
  EXPECT_EQ(untrusted.error().to_json(), (nlohmann::json{{"kind", "proxy_command_untrusted"},
                                                         {"host_id", kId},
                                                         {"name", "db1"},
                                                         {"command", "ssh -W db1.corp:2222 jump"},
                                                         {"origin", "team"}}));

  // A personal line marked as brought in says where from: an import, or anything else.
  for (const auto& [mark, origin] : {std::pair{"import", "import"}, std::pair{"1", "backup"}}) {
    // Both rounds write the same key, so the second mark replaces the first.
    ASSERT_TRUE(app().db.with([&, mark = mark](Database& db) {
      return set_device_setting(db, proxy_command_imported_key(kId), mark);
    }));
    auto marked = resolve(personal);
    ASSERT_FALSE(marked) << mark;
    EXPECT_EQ(marked.error().origin, origin) << mark;
  }

  // Confirmed for the address it had then; a new address is a new line to confirm.
  ASSERT_TRUE(app().db.with([&](Database& db) {
    // The key is built from the host id and the expanded line. The mark "1" from the loop is still
    // set for this host, and the confirmation is enough all the same.
    return set_device_setting(db, proxy_command_trust_key(kId, "ssh -W db1.corp:2222 jump"), "1");
  }));
  auto trusted = resolve(team);
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(std::get<ProxyDial::Command>((*trusted)->via).command, "ssh -W db1.corp:2222 jump");
  // Only the address changes, but the expanded line changes with it, so the stored confirmation no
  // longer matches.
  team.hostname = "db2.corp";
  auto moved = resolve(team);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, AppError::Kind::proxy_command_untrusted);
  EXPECT_EQ(moved.error().command, "ssh -W db2.corp:2222 jump");
}

}  // namespace
}  // namespace zarn
