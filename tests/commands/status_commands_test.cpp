// sftp_cancel, auth_status and auth_cancel through the real dispatcher and program registry.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/managed_states.hpp"
#include "core/runtime.hpp"
#include "sftp/transfer.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Checks three commands by arranging the managed state they work on, calling them by name and
// comparing both the answer and the state left behind. Cancelling a transfer is seen through
// shared flags held in the Transfers map, cancelling a sign-in through a callback put in
// AuthState's slot. One memory credential store is placed before the base set-up runs, and the
// status test shares it with a second dispatcher.
class StatusCommands : public test::CommandTest {
 protected:
  void SetUp() override {
    states.place<platform::CredentialStore>(store);
    CommandTest::SetUp();
  }
  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

TEST_F(StatusCommands, SftpCancelRaisesOnlyTheNamedFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto other = std::make_shared<std::atomic<bool>>(false);
  states.get<Transfers>()->with([&](auto& t) {
    t["t1"] = flag;
    t["t2"] = other;
  });
  EXPECT_EQ(ok("sftp_cancel", {{"transferId", "never-used"}}), nullptr);
  EXPECT_FALSE(*flag);
  EXPECT_EQ(ok("sftp_cancel", {{"transferId", "t1"}}), nullptr);
  EXPECT_EQ(ok("sftp_cancel", {{"transferId", "t1"}}), nullptr);
  EXPECT_TRUE(*flag);
  EXPECT_FALSE(*other);
  // The entry stays: removing it belongs to the transfer.
  EXPECT_EQ(states.get<Transfers>()->with([](auto& t) { return t.size(); }), 2u);
}

TEST_F(StatusCommands, AuthStatusWithoutASessionHasNoAccountAndNoToken) {
  const json status = ok("auth_status");
  EXPECT_EQ(status, (json{{"configured", false}, {"account", nullptr}}));

  // A build that names a client and a service is configured.
  ManagedStates configured;
  auto auth = std::make_shared<AuthState>();
  auth->client_id = "client";
  auth->service_base = "https://127.0.0.1:1";
  configured.place(auth);
  configured.place<platform::CredentialStore>(store);
  // This dispatcher reuses the fixture's registry, runtime and app but reads its own
  // ManagedStates, so the fixture's AuthState stays unconfigured and both answers can be compared
  // in one test.
  Dispatcher d(registry, configured, runtime, app);
  auto port = std::make_shared<test::RecordingPort>();
  ASSERT_TRUE(d.dispatch("auth_status", json::object(), port));
  EXPECT_EQ(port->wait()->value, (json{{"configured", true}, {"account", nullptr}}));
  EXPECT_EQ(port->wait()->value.dump().find("token"), std::string::npos);
}

TEST_F(StatusCommands, AuthCancelFiresTheWaitingSignInOnce) {
  EXPECT_EQ(ok("auth_cancel"), nullptr);
  int fired = 0;
  // The slot gets a number and a callback. The first cancel after this runs the callback, the
  // second finds nothing left to run, so the counter ends at 1 while both calls answer null.
  states.get<AuthState>()->cancel_slot.with([&](SignInSlot& slot) { slot = {7, [&] { ++fired; }}; });
  EXPECT_EQ(ok("auth_cancel"), nullptr);
  EXPECT_EQ(ok("auth_cancel"), nullptr);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace zarn
