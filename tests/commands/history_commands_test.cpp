// history_accept through the dispatcher: every typed command is checked against this device's
// saved passwords, which are read from the credential store once and again only after a saved
// secret changes. Runs against a memory store and, under tests/peers/with-keyring.sh, the
// session's real Secret Service, both behind a counter of reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "core/state.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Counts the reads of the store it stands in front of.
class CountingStore : public platform::CredentialStore {
 public:
  explicit CountingStore(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override {
    ++gets;
    return inner_->get(service, user);
  }
  std::expected<void, std::string> set(std::string_view service, std::string_view user,
                                       std::string_view secret) override {
    return inner_->set(service, user, secret);
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    return inner_->remove(service, user);
  }
  std::atomic<int> gets{0};

 private:
  std::shared_ptr<platform::CredentialStore> inner_;
};

class HistoryAccept : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    std::shared_ptr<platform::CredentialStore> inner = memory;
    if (std::getenv("ZARN_TEST_REAL_KEYRING")) inner = platform::system_credential_store();
    store = std::make_shared<CountingStore>(inner);
    states.place<platform::CredentialStore>(store);
  }
  void TearDown() override {
    for (const auto& id : saved) call("delete_host", {{"id", id}});
    CommandTest::TearDown();
  }

  std::string save(const std::string& secret, const std::string& id = {}) {
    json input = {{"name", "db"},       {"hostname", "db.example"}, {"port", 22},      {"username", "ann"},
                  {"color", "#7aa2f7"}, {"auth_type", "password"},  {"secret", secret}};
    if (!id.empty()) input["id"] = id;
    auto a = call("save_host", {{"input", input}});
    EXPECT_TRUE(a.ok) << a.value;
    if (!a.ok) return {};
    const auto got = a.value["id"].get<std::string>();
    if (id.empty()) saved.push_back(got);
    return got;
  }
  bool accept(const std::string& command) {
    auto a = call("history_accept", {{"command", command}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.ok && a.value == json(true);
  }

  std::shared_ptr<test::MemoryCredentialStore> memory = std::make_shared<test::MemoryCredentialStore>();
  std::shared_ptr<CountingStore> store;
  std::vector<std::string> saved;
};

TEST_F(HistoryAccept, ThousandEntersReadTheStoreOnce) {
  const std::string first = "Hist-first-" + std::to_string(::getpid());
  const std::string id = save(first);
  store->gets = 0;
  int kept = 0;
  for (int i = 0; i < 1000; ++i) kept += accept(i % 2 ? "ls -la " + std::to_string(i) : "echo " + first);
  EXPECT_EQ(kept, 500);
  EXPECT_LE(store->gets.load(), 1);

  // A new password for the host: the next command is checked against it, not the old one.
  const std::string second = "Hist-second-" + std::to_string(::getpid());
  save(second, id);
  store->gets = 0;
  EXPECT_FALSE(accept("mysql -h db " + second));
  EXPECT_TRUE(accept("echo " + first));
  for (int i = 0; i < 100; ++i) accept("ls");
  EXPECT_LE(store->gets.load(), 1);

  // Gone with its host: no longer a reason to drop a command.
  call("delete_host", {{"id", id}});
  saved.clear();
  EXPECT_TRUE(accept("echo " + second));
}

// A locked program keeps no saved password for these checks: the next one after the unlock
// reads the store again.
TEST_F(HistoryAccept, TheLockLetsTheKeptPasswordsGo) {
  const std::string secret = "Hist-locked-" + std::to_string(::getpid());
  save(secret);
  EXPECT_FALSE(accept("echo " + secret));
  ASSERT_TRUE(call("lock_setup", {{"secret", "2468"}, {"kind", "pin"}}).ok);
  store->gets = 0;
  EXPECT_TRUE(accept("ls"));
  EXPECT_EQ(store->gets.load(), 0) << "kept while unlocked";

  ASSERT_TRUE(call("lock_engage", json::object()).ok);
  ASSERT_TRUE(APP_LOCKED.load());
  auto unlocked = call("lock_unlock", {{"secret", "2468"}});
  ASSERT_TRUE(unlocked.ok) << unlocked.value;
  ASSERT_FALSE(APP_LOCKED.load());
  EXPECT_FALSE(accept("echo " + secret));
  EXPECT_GE(store->gets.load(), 1) << "read again after the lock";
}

TEST_F(HistoryAccept, ManyAtOnceShareOneRead) {
  save("Hist-burst-" + std::to_string(::getpid()));
  store->gets = 0;
  std::vector<std::shared_ptr<test::RecordingPort>> ports;
  for (int i = 0; i < 200; ++i) {
    ports.push_back(std::make_shared<test::RecordingPort>());
    dispatcher.dispatch("history_accept", {{"command", "  ls  "}}, ports.back());
  }
  for (auto& port : ports) {
    auto a = port->wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok && a->value == json(true)) << a->value;
  }
  EXPECT_LE(store->gets.load(), 1);
}

TEST_F(HistoryAccept, TrimsAndRefusesSecretsAndWhileLocked) {
  EXPECT_TRUE(accept("  ls  "));
  EXPECT_FALSE(accept("sshpass -p hunter2 ssh root@h"));
  EXPECT_FALSE(accept(" l "));
  APP_LOCKED = true;
  auto a = call("history_accept", {{"command", "ls"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.value("message", ""), "Zarn заблоковано") << a.value;
}

TEST_F(HistoryAccept, AnUnreadableSecretKeepsNothing) {
  if (std::getenv("ZARN_TEST_REAL_KEYRING")) GTEST_SKIP() << "uses the memory store's failure";
  save("Hist-fail-" + std::to_string(::getpid()));
  memory->fail_all("locked");
  // The listing works; the unreadable entry makes the reading incomplete, so nothing is kept.
  EXPECT_FALSE(accept("ls -la"));
}

}  // namespace
}  // namespace zarn
