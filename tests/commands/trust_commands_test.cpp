// trust_host_key and forget_host_key through the dispatcher, on a real known_hosts file.
#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "ssh/pending_host_key.hpp"
#include "support/command_test.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const char* kOther = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBlSGgGXR7Za8Z5EmLy9uD9LrMEIOVbVcfmdJmGygwt3";

class TrustCommands : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }
  void park(const std::string& id, const char* host, std::uint16_t port, const char* key) {
    auto parsed = PublicKey::parse(key);
    ASSERT_TRUE(parsed);
    app().pending_host_keys.with([&](auto& map) {
      map[id] = std::make_shared<PendingHostKey>(PendingHostKey{host, port, *parsed});
    });
  }
  std::string file() { return test::read_file(app().known_hosts_path); }
};

TEST_F(TrustCommands, ATrustedKeyIsWrittenOnceAndTheIdIsSpent) {
  park("p1", "Db1.Corp ", 2222, kKey);
  EXPECT_TRUE(call("trust_host_key", {{"pendingId", "p1"}}).ok);
  EXPECT_EQ(file(), std::string("[db1.corp]:2222 ") + kKey + "\n");
  auto again = call("trust_host_key", {{"pendingId", "p1"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, (json{{"kind", "not_found"}, {"what", "запит на довіру ключу"}}));

  // A different key for the same host is never written over the stored one.
  park("p2", "db1.corp", 2222, kOther);
  auto changed = call("trust_host_key", {{"pendingId", "p2"}});
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.value["kind"], "storage");
  EXPECT_EQ(file(), std::string("[db1.corp]:2222 ") + kKey + "\n");
  EXPECT_EQ(app().pending_host_keys.with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(TrustCommands, ForgettingRemovesOnlyThatHostsLinesAndNeedsTheUnlockedApp) {
  test::write_file(app().known_hosts_path,
                   std::string("# mine\n[gate-01]:22 ") + kKey + "\n[gate-01]:2200 " + kKey +
                       "\n@cert-authority *.corp " + kOther + "\n");
  auto saved = call("save_host", {{"input", {{"name", "gate"}, {"hostname", " Gate-01 "},
                                             {"port", 22}, {"username", "u"},
                                             {"color", "#7aa2f7"}, {"auth_type", "agent"}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];
  APP_LOCKED = true;
  EXPECT_EQ(call("forget_host_key", {{"hostId", id}}).value["message"], "Zarn заблоковано");
  APP_LOCKED = false;
  EXPECT_TRUE(call("forget_host_key", {{"hostId", id}}).ok);
  EXPECT_EQ(file(), std::string("# mine\n[gate-01]:2200 ") + kKey + "\n@cert-authority *.corp " +
                        kOther + "\n");
  EXPECT_EQ(call("forget_host_key", {{"hostId", "nope"}}).value,
            (json{{"kind", "not_found"}, {"what", "хост"}}));
}

}  // namespace
}  // namespace zarn
