// The team commands through the real dispatcher of two devices of one account, A and B: each
// its own data folder and its own namespace in the session's real Secret Service (run under
// with-keyring.sh), both against one service stand-in over HTTPS.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "settings/device_settings.hpp"
#include "support/eventually.hpp"
#include "support/service_command_test.hpp"
#include "util/base64.hpp"
#include "vault/vault_session.hpp"
#include "vault/vault_state.hpp"

namespace zarn::test {

// The second computer: a program of its own in the same home, told apart by its identifier.
// Its runtime has blocking threads to spare, so commands started together really overlap.
struct TeamDevice {
  // `suffix` tells its keyring namespace apart from the first device's and any other's.
  explicit TeamDevice(const HttpsStandIn& standin, std::string_view suffix = "-b") {
    auto ctx = std::make_shared<AppContext>(generate_context({}));
    ctx->identifier += suffix;
    states.place(ctx);
    states.place<platform::UrlOpener>(opener);
    auto auth = std::make_shared<AuthState>();
    auth->service_base = standin.base();
    auth->client_id = "client";
    auth->ca_file = standin.ca_file();
    states.place(auth);
    ready = app_setup(states, *ctx).has_value();
  }
  RecordingPort::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }

  bool ready = false;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  ManagedStates states;
  NullApp app;
  Runtime runtime{2, 4};
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};
};

class TeamCommandTest : public ServiceCommandTest {
 protected:
  static constexpr const char* kPassword = "quartz-ember-lantern-91";
  static constexpr const char* kEmail = "a@x.test";

  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    account_ =
        control("POST", "/_test/accounts", nlohmann::json{{"email", kEmail}, {"token", "TA"}})["account_id"];
    control("POST", "/_test/tokens", nlohmann::json{{"account_id", account_}, {"token", "TB"}});
    ASSERT_TRUE(stored_session_save(states, {"TA", {kEmail, std::nullopt}}));
    b_ = std::make_unique<TeamDevice>(*standin_);
    ASSERT_TRUE(b_->ready);
    ASSERT_TRUE(stored_session_save(b_->states, {"TB", {kEmail, std::nullopt}}));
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

  static void expect_refused(const RecordingPort::Answer& a, const std::string& kind,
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
  // The identity pair a device's slot holds, or null.
  static std::shared_ptr<const IdentityKeyPair> slot_of(const ManagedStates& s) {
    return vault_of(s).identity.with([](auto& slot) { return slot; });
  }
  static void slot_empty(const ManagedStates& s) {
    vault_of(s).identity.with([](auto& slot) { slot.reset(); });
  }

  // A opened on a new vault; B too when `both`.
  void unlocked(bool both = false) {
    ok("vault_create", {{"password", kPassword}, {"remember", false}});
    if (both) {
      ASSERT_TRUE(b_->call("vault_unlock", {{"password", kPassword}, {"remember", false}}).ok);
    }
  }
  // A team on the service that invites `email` (A by default), owned by someone else.
  static void seed_invite(const std::string& team_id, const std::string& email = kEmail) {
    control("POST", "/_test/teams",
            nlohmann::json{{"id", team_id},
                           {"owner", "owner@x.test"},
                           {"members", {{{"email", email}, {"role", "member"}, {"status", "invited"}}}}});
  }
  nlohmann::json service_state() { return control("GET", "/_test/state", std::nullopt); }
  nlohmann::json service_identity() { return service_state()["accounts"][account_]["identity"]; }

  // The logged requests with this method and path (query included), in order.
  static std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& r : logged())
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
  }
  static std::size_t requests_under(const std::string& path_start) {
    std::size_t n = 0;
    for (const nlohmann::json& r : logged())
      if (r["path"].get<std::string>().starts_with(path_start)) ++n;
    return n;
  }
  static std::size_t decoded_size(const nlohmann::json& text) {
    auto bytes = text.is_string() ? base64_decode(text.get<std::string>()) : std::nullopt;
    return bytes ? bytes->size() : 0;
  }

  std::string account_;
  std::unique_ptr<TeamDevice> b_;
};

}  // namespace zarn::test
