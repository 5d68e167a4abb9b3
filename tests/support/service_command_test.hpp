// Command tests against the maker's service played by the HTTPS stand-in and the session's real
// Secret Service: they run under tests/peers/with-keyring.sh (ZARN_TEST_REAL_KEYRING set) and
// skip elsewhere. The sign-in settings point at the stand-in; its state starts empty.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/stored_session.hpp"
#include "support/command_test.hpp"
#include "support/https_standin.hpp"
#include "support/sshd_peer.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn::test {

class ServiceCommandTest : public CommandTest {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("ZARN_TEST_REAL_KEYRING") && !HttpsStandIn::unavailable_reason())
      standin_ = new HttpsStandIn(true, true);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    if (!std::getenv("ZARN_TEST_REAL_KEYRING")) GTEST_SKIP() << "needs the Secret Service of with-keyring.sh";
    auth->service_base = standin_->base();
    auth->client_id = "client";
    auth->ca_file = standin_->ca_file();
    states.place(auth);
    place_states();
    CommandTest::SetUp();
    control("POST", "/_test/reset", nlohmann::json::object());
  }
  void TearDown() override {
    if (states.get<AuthState>()) (void)stored_session_delete(states);
    CommandTest::TearDown();
  }
  // What a fixture places before the program's setup places the rest.
  virtual void place_states() {}

  // A call of the stand-in's control API, or a request as `token`'s device.
  static nlohmann::json control(const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body, const std::string& token = "") {
    AuthState a;
    a.service_base = standin_->base();
    a.ca_file = standin_->ca_file();
    auto r = remote_request_now(remote_context_open(a, token), method, path, body);
    EXPECT_TRUE(r) << path;
    return r ? *r : nlohmann::json();
  }
  static std::vector<nlohmann::json> logged() {
    return control("GET", "/_test/requests", std::nullopt)["requests"];
  }
  // The next request with this method and path gets `reply` (status, body, delay, drop).
  static void reply_next(const std::string& method, const std::string& path, nlohmann::json reply) {
    reply["method"] = method;
    reply["path"] = path;
    control("POST", "/_test/reply", reply);
  }
  // The secret of the program's credential entry `user` as any Secret Service client reads it,
  // outside the program; empty when there is none.
  std::string entry_outside(const std::string& user) {
    const auto entry = credential_entry_new(states, user);
    return run_process({"secret-tool", "lookup", "service", entry.service, "username", entry.user}).out;
  }

  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  static inline HttpsStandIn* standin_ = nullptr;
};

}  // namespace zarn::test
