// auth_status, auth_logout and auth_ping through the real dispatcher, against the service
// stand-in over HTTPS and the session's real Secret Service (run under with-keyring.sh).
#include <gtest/gtest.h>

#include <functional>

#include "auth/stored_session.hpp"
#include "support/memory_credential_store.hpp"
#include "support/service_command_test.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {
namespace {

using nlohmann::json;

class AuthCommands : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
    ASSERT_TRUE(stored_session_delete(states));
  }
  static void reply_next(const std::string& path, json reply) {
    ServiceCommandTest::reply_next("POST", path, reply);
  }

  std::string entry_outside() { return ServiceCommandTest::entry_outside("session"); }
  void store_entry(const std::string& text) { ASSERT_TRUE(session_entry(states).set_secret(text)); }
  void store_session() { ASSERT_TRUE(stored_session_save(states, {"T1", {"a@x.test", std::nullopt}})); }
};

// What the entry holds is the account, or no account: a damaged entry is no session, never a
// failure, and the token never reaches the page.
TEST_F(AuthCommands, StatusReadsTheEntryAnewEachTime) {
  const struct {
    std::string entry;
    json account;
  } cases[] = {
      {R"({"token":"T1","account":{"email":"a@x.test","name":"Анна"}})",
       {{"email", "a@x.test"}, {"name", "Анна"}}},
      {R"({"token":"T1","account":{"email":"a@x.test","name":null}})",
       {{"email", "a@x.test"}, {"name", nullptr}}},
      {R"({"account":{"name":"A","email":"a@x.test","x":1},"token":"T1","y":[]})",
       {{"email", "a@x.test"}, {"name", "A"}}},
      {"abc", nullptr},
      {R"({"account":{"email":"a@x.test"}})", nullptr},
      {R"({"token":"T1","account":{"name":"A"}})", nullptr},
      {R"({"token":"T1","account":{"email":"a@x.test","name":5}})", nullptr},
      {R"(["T1"])", nullptr},
  };
  for (const auto& c : cases) {
    store_entry(c.entry);
    const json status = ok("auth_status");
    EXPECT_EQ(status.dump(), json({{"configured", true}, {"account", c.account}}).dump()) << c.entry;
    EXPECT_EQ(status.dump().find("T1"), std::string::npos);
  }
  ASSERT_TRUE(stored_session_delete(states));
  EXPECT_EQ(ok("auth_status")["account"], nullptr);

  // Written compact, in its order, with a missing name as null: what another client reads.
  store_session();
  EXPECT_EQ(entry_outside(), R"({"token":"T1","account":{"email":"a@x.test","name":null}})");
  // Deleting what is not there succeeds.
  EXPECT_TRUE(stored_session_delete(states));
  EXPECT_TRUE(stored_session_delete(states));
  EXPECT_EQ(entry_outside(), "");
}

// The entry is read once while the program starts: the first status answers that read unless
// the entry was written since, and every later status reads the entry anew.
TEST_F(AuthCommands, TheFirstStatusAnswersTheReadAtStartUnlessTheEntryWasWritten) {
  const json anna = {{"email", "a@x.test"}, {"name", nullptr}};
  const json boris = {{"email", "b@x.test"}, {"name", nullptr}};
  const struct {
    const char* what;
    std::function<void()> between;
    json first;
  } cases[] = {
      {"nothing", [] {}, anna},
      {"a sign-out", [this] { ASSERT_TRUE(stored_session_delete(states)); }, nullptr},
      {"another sign-in",
       [this] {
         ASSERT_TRUE(stored_session_save(states, {"T2", {"b@x.test", std::nullopt}}));
       },
       boris},
  };
  for (const auto& c : cases) {
    store_session();
    // As the start's thread leaves it once it has read the entry.
    auth->early_session = std::make_shared<EarlySessionRead>();
    auth->early_session->finish(stored_session_load(states));
    c.between();
    EXPECT_EQ(ok("auth_status")["account"], c.first) << c.what;
    store_entry(R"({"token":"T3","account":{"email":"c@x.test","name":"C"}})");
    EXPECT_EQ(ok("auth_status")["account"]["email"], "c@x.test") << c.what;
  }
  // The start's own thread: its read answers whenever it ends.
  store_session();
  ASSERT_TRUE(start_early_session_read(states, *auth));
  EXPECT_EQ(ok("auth_status")["account"], anna);
}

// A damaged entry asks for sign-in before any service call, and sign-out deletes it without
// telling the service.
TEST_F(AuthCommands, ADamagedEntryIsSignedOut) {
  store_entry("abc");
  auto ctx = remote_context_require(states, *auth);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message, "Спершу увійдіть через Google");
  EXPECT_EQ(ok("auth_logout"), nullptr);
  EXPECT_EQ(entry_outside(), "");
  EXPECT_TRUE(logged().empty());
}

// Sign-out tells the service at the base without its final "/", then deletes the entry, also
// when the service refuses or cannot be reached at all.
TEST_F(AuthCommands, LogoutEndsTheSessionWhateverTheServiceSays) {
  store_session();
  auth->service_base = standin_->base() + "/";
  EXPECT_EQ(ok("auth_logout"), nullptr);
  EXPECT_EQ(entry_outside(), "");
  auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/v1/logout");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T1");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Zarn/0.2.8");
  EXPECT_EQ(log[0]["body"], "");
  // The token is no longer accepted there.
  EXPECT_EQ(control("GET", "/_test/state", std::nullopt).dump().find("\"T1\""), std::string::npos);

  for (const std::string& base : {standin_->base(), std::string("https://127.0.0.1:1")}) {
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
    reply_next("/v1/logout", {{"status", 500}, {"body", "<html>down</html>"}});
    auth->service_base = base;
    store_session();
    EXPECT_EQ(ok("auth_logout"), nullptr) << base;
    EXPECT_EQ(entry_outside(), "") << base;
  }
  // With nothing stored nothing is sent.
  control("POST", "/_test/reset", json::object());
  auth->service_base = standin_->base();
  EXPECT_EQ(ok("auth_logout"), nullptr);
  EXPECT_TRUE(logged().empty());
}

// Only the service's 401 signs the user out; its failures and its absence keep the session.
TEST_F(AuthCommands, PingSignsOutOnlyOnARefusedSession) {
  EXPECT_EQ(ok("auth_ping"), false);  // nothing stored
  EXPECT_TRUE(logged().empty());

  store_session();
  EXPECT_EQ(ok("auth_ping"), true);
  auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/ping");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T1");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["body"],
            json({{"app_version", "0.2.8"}, {"device", sign_in_device_name()}, {"os", "linux"}}).dump());

  const struct {
    std::string base;
    json reply;  // null: none queued
  } kept[] = {
      {standin_->base(), {{"status", 500}, {"body", "<html>oops</html>"}}},
      {standin_->base(), {{"status", 404}}},
      {standin_->base(), {{"drop", true}}},
      {"https://127.0.0.1:1", nullptr},
  };
  for (const auto& c : kept) {
    if (!c.reply.is_null()) reply_next("/v1/ping", c.reply);
    auth->service_base = c.base;
    EXPECT_EQ(ok("auth_ping"), true) << c.reply.dump();
    EXPECT_NE(entry_outside(), "") << c.reply.dump();
  }

  auth->service_base = standin_->base();
  reply_next("/v1/ping", {{"status", 401}, {"body", {{"error", "revoked"}}}});
  EXPECT_EQ(ok("auth_ping"), false);
  EXPECT_EQ(entry_outside(), "");
  EXPECT_EQ(ok("auth_status")["account"], nullptr);
}

// A store that cannot be read fails each command with its text and nothing is sent; the
// session is never kept anywhere else instead.
TEST(AuthCommandsStore, AnUnreadableStoreFailsAndKeepsTheEntry) {
  auto store = std::make_shared<test::MemoryCredentialStore>();
  ManagedStates states;
  states.place<platform::CredentialStore>(store);
  AuthState auth;
  auth.service_base = "https://127.0.0.1:1";
  ASSERT_TRUE(stored_session_save(states, {"T1", {"a@x.test", "A"}}));
  store->fail_all("the bus is gone");
  const auto failed = session_sign_out(states, auth);
  ASSERT_FALSE(failed);
  EXPECT_EQ(auth_error_display(failed.error()), "Сховище секретів: the bus is gone");
  const auto app = auth_error_to_app_error(failed.error());
  EXPECT_EQ(app.kind, AppError::Kind::auth);
  EXPECT_EQ(app.message, "Сховище секретів: the bus is gone");
  EXPECT_FALSE(stored_session_save(states, {"T2", {"b@x.test", std::nullopt}}));
  store->fail_all("");
  EXPECT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(store->entries().begin()->second, R"({"token":"T1","account":{"email":"a@x.test","name":"A"}})");
  EXPECT_EQ(auth_error_to_app_error(AuthError::cancelled()).kind, AppError::Kind::cancelled);
}

}  // namespace
}  // namespace zarn
