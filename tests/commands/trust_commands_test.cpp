// trust_host_key and forget_host_key through the dispatcher, on a real known_hosts file.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "ssh/connect_error.hpp"
#include "support/command_test.hpp"
#include "support/temp_dir.hpp"
#include "trust/pending_host_key.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Two different keys of one type, so the tests that swap them differ in the key data and not in
// the algorithm.
const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const char* kOther = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBlSGgGXR7Za8Z5EmLy9uD9LrMEIOVbVcfmdJmGygwt3";

class TrustCommands : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }
  // Puts the entry straight into the map under an id the test picks, without park_host_key. A
  // failed ASSERT here leaves only this helper, and the test goes on without the parked key.
  void park(const std::string& id, const char* host, std::uint16_t port, const char* key) {
    auto parsed = PublicKey::parse(key);
    ASSERT_TRUE(parsed);
    states.get<PendingHostKeys>()->with([&](auto& map) {
      map[id] = std::make_shared<PendingHostKey>(PendingHostKey{host, port, *parsed});
    });
  }
  std::string file() { return test::read_file(app().known_hosts_path); }
};

TEST_F(TrustCommands, ATrustedKeyIsWrittenOnceAndTheIdIsSpent) {
  // The upper case and the trailing space are there on purpose: "Db1.Corp " with port 2222 has to
  // be written as "[db1.corp]:2222".
  park("p1", "Db1.Corp ", 2222, kKey);
  EXPECT_TRUE(call("trust_host_key", {{"pendingId", "p1"}}).ok);
  EXPECT_EQ(file(), std::string("[db1.corp]:2222 ") + kKey + "\n");
  // The first call took the id out of the map, so the repeat finds nothing and must leave no
  // second line.
  auto again = call("trust_host_key", {{"pendingId", "p1"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, (json{{"kind", "not_found"}, {"what", "запит на довіру ключу"}}));

  // A different key for the same host is never written over the stored one.
  park("p2", "db1.corp", 2222, kOther);
  auto changed = call("trust_host_key", {{"pendingId", "p2"}});
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.value["kind"], "storage");
  EXPECT_EQ(file(), std::string("[db1.corp]:2222 ") + kKey + "\n");
  // The refused p2 is gone as well: an id is spent by the attempt, whether or not the key was
  // stored.
  EXPECT_EQ(states.get<PendingHostKeys>()->with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(TrustCommands, ForgettingRemovesOnlyThatHostsLinesAndNeedsTheUnlockedApp) {
  // One line to remove among three that must stay: a comment, the same host on port 2200, and a
  // certificate authority line. Port 22 is written in brackets too.
  test::write_file(app().known_hosts_path, std::string("# mine\n[gate-01]:22 ") + kKey + "\n[gate-01]:2200 " +
                                               kKey + "\n@cert-authority *.corp " + kOther + "\n");
  // The hostname has spaces and a capital letter, yet " Gate-01 " has to match the stored
  // "[gate-01]:22".
  auto saved = call("save_host", {{"input",
                                   {{"name", "gate"},
                                    {"hostname", " Gate-01 "},
                                    {"port", 22},
                                    {"username", "u"},
                                    {"color", "#7aa2f7"},
                                    {"auth_type", "agent"}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];
  // The lock flag outlives the call, so it is cleared before the next one, which would otherwise
  // be refused as well. The same id is used both times, so only the lock can explain the first
  // refusal.
  APP_LOCKED = true;
  EXPECT_EQ(call("forget_host_key", {{"hostId", id}}).value["message"], "Zarn заблоковано");
  APP_LOCKED = false;
  EXPECT_TRUE(call("forget_host_key", {{"hostId", id}}).ok);
  EXPECT_EQ(file(),
            std::string("# mine\n[gate-01]:2200 ") + kKey + "\n@cert-authority *.corp " + kOther + "\n");
  EXPECT_EQ(call("forget_host_key", {{"hostId", "nope"}}).value,
            (json{{"kind", "not_found"}, {"what", "хост"}}));
}

// The trusted-keys list of the settings: host key lines only, sorted, with the saved hosts of
// each address; removal by the host as the list shows it.
TEST_F(TrustCommands, TheTrustedKeysListAndRemovingOneOfItsKeys) {
  const auto key = PublicKey::parse(kKey), other = PublicKey::parse(kOther);
  ASSERT_TRUE(key && other);
  // Of these nine lines five are listed. The comment, the bare "gate-02" without brackets and
  // port, the cut-off key "AAAA" and the certificate authority line are left out, but must survive
  // each removal.
  const std::string before = std::string("# mine\n") + "gate-02 " + kKey + "\n" + "[b]:22 " + kKey + "\n" +
                             "[a]:2222 " + kOther + "\n" + "[a]:22 ssh-ed25519 AAAA\n" + "[a]:22 " + kKey +
                             "\n" + "@cert-authority *.corp " + kOther + "\n" + "[GATE-02]:22 " + kOther +
                             "\n" + "[gate-02]:22 " + kOther + "\n";
  test::write_file(app().known_hosts_path, before);
  // The saved address is compared without regard to case but with its port: "web" and "api" belong
  // to gate-02 on 22, while "web-alt" on 2222 belongs to no row. "web" is saved before "api" to
  // show that the names come back sorted.
  for (const auto& [name, address, port] : std::vector<std::tuple<const char*, const char*, int>>{
           {"web", "GATE-02", 22}, {"web-alt", "gate-02", 2222}, {"api", "Gate-02", 22}}) {
    ASSERT_TRUE(call("save_host", {{"input",
                                    {{"name", name},
                                     {"hostname", address},
                                     {"port", port},
                                     {"username", "u"},
                                     {"color", "#7aa2f7"},
                                     {"auth_type", "agent"}}}})
                    .ok);
  }
  // The algorithm can be fixed because both test keys are ed25519.
  auto row = [](const char* host, int port, const PublicKey& k, std::vector<std::string> hosts) {
    return json{{"host", host},
                {"port", port},
                {"algorithm", "ssh-ed25519"},
                {"fingerprint", k.fingerprint()},
                {"hosts", hosts}};
  };
  auto listed = call("known_hosts_list");
  ASSERT_TRUE(listed.ok) << listed.value;
  // Hosts sort by byte value, so "GATE-02" comes before "a", and equal hosts by port, 22 before
  // 2222. The two spellings of gate-02 stay separate rows, each with the same saved hosts.
  EXPECT_EQ(listed.value, (json{row("GATE-02", 22, *other, {"api", "web"}), row("a", 22, *key, {}),
                                row("a", 2222, *other, {}), row("b", 22, *key, {}),
                                row("gate-02", 22, *other, {"api", "web"})}));

  // Host, port and fingerprint must all fit one line: "a" has this key on port 2222, but not on
  // 22.
  auto missing =
      call("known_host_remove", {{"host", "a"}, {"port", 22}, {"fingerprint", other->fingerprint()}});
  EXPECT_EQ(missing.value, (json{{"kind", "not_found"}, {"what", "довірений ключ"}}));
  // Here case does matter: the list shows "a", so "A" names no row even with the right port and
  // fingerprint.
  EXPECT_EQ(
      call("known_host_remove", {{"host", "A"}, {"port", 22}, {"fingerprint", key->fingerprint()}}).value,
      (json{{"kind", "not_found"}, {"what", "довірений ключ"}}));
  EXPECT_EQ(file(), before);

  // A hand-written upper-case line goes by its host as written; the lower-case one stays.
  ASSERT_TRUE(
      call("known_host_remove", {{"host", "GATE-02"}, {"port", 22}, {"fingerprint", other->fingerprint()}})
          .ok);
  std::string expected = before;
  // Cuts the whole line out of the expected text: the host prefix, the key and one newline. The
  // search is case-sensitive, so it finds the upper-case line and not its twin.
  expected.erase(expected.find(std::string("[GATE-02]:22 ") + kOther + "\n"),
                 std::string("[GATE-02]:22 ").size() + std::string(kOther).size() + 1);
  EXPECT_EQ(file(), expected);
  ASSERT_TRUE(
      call("known_host_remove", {{"host", "a"}, {"port", 22}, {"fingerprint", key->fingerprint()}}).ok);
  // Only the line with the full key goes. The cut-off "[a]:22" line before it and "[a]:2222" both
  // stay.
  expected.erase(expected.find(std::string("[a]:22 ") + kKey + "\n"),
                 std::string("[a]:22 ").size() + std::string(kKey).size() + 1);
  EXPECT_EQ(file(), expected);
}

TEST_F(TrustCommands, TheTrustedKeysListNeedsTheUnlockedAppAndAReadableFile) {
  test::write_file(app().known_hosts_path, std::string("[a]:22 ") + kKey + "\n");
  APP_LOCKED = true;
  const json locked = {{"kind", "invalid"}, {"message", "Zarn заблоковано"}};
  EXPECT_EQ(call("known_hosts_list").value, locked);
  const auto fp = PublicKey::parse(kKey)->fingerprint();
  EXPECT_EQ(call("known_host_remove", {{"host", "a"}, {"port", 22}, {"fingerprint", fp}}).value, locked);
  // The refused removal named a key that is really in the file, so unchanged text shows that the
  // lock was checked before any write.
  EXPECT_EQ(file(), std::string("[a]:22 ") + kKey + "\n");
  APP_LOCKED = false;

  // The byte 0xff cannot occur in UTF-8, so the file as a whole is refused with a storage error
  // instead of being listed in part.
  test::write_file(app().known_hosts_path, "[a]:22 \xff\n");
  EXPECT_EQ(call("known_hosts_list").value,
            (json{{"kind", "storage"}, {"message", "Файл known_hosts не є текстом UTF-8"}}));
  EXPECT_EQ(call("known_host_remove", {{"host", "a"}, {"port", 22}, {"fingerprint", fp}}).value["kind"],
            "storage");
  // A file that does not exist is no error: it means no trusted keys, and the list is empty.
  std::filesystem::remove(app().known_hosts_path);
  EXPECT_EQ(call("known_hosts_list").value, json::array());
}

// A parked key is trusted only within its lifetime after the failed connect; later the id is
// as good as spent, and the next connect asks again.
TEST_F(TrustCommands, AParkedKeyOlderThanItsLifetimeIsNotTrusted) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  // The clock's lambda holds this same pointer, so assigning to *now moves the time the command
  // sees without any waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(t0);
  states.place(std::make_shared<PendingHostKeyClock>(PendingHostKeyClock{[now] { return *now; }}));
  const auto key = PublicKey::parse(kKey);
  ASSERT_TRUE(key);
  // The limit is inclusive: at 300 seconds the key is still trusted, at 301 it is not.
  for (const auto& [age, trusted] :
       std::vector<std::pair<std::chrono::seconds, bool>>{{std::chrono::seconds(0), true},
                                                          {std::chrono::seconds(300), true},
                                                          {std::chrono::seconds(301), false},
                                                          {std::chrono::hours(24), false}}) {
    SCOPED_TRACE(age.count());
    // Each round starts without a file, so a key stored by an earlier round cannot pass for the
    // result of this one.
    std::filesystem::remove(app().known_hosts_path);
    // The parking time is passed in as t0 and not read from the clock, so the age is exactly the
    // value added to t0 below, whatever the last round left in *now.
    const auto id = park_host_key(*states.get<PendingHostKeys>(), "db", 22, *key, t0);
    *now = t0 + age;
    auto answer = call("trust_host_key", {{"pendingId", id}});
    if (trusted) {
      EXPECT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(file(), std::string("[db]:22 ") + kKey + "\n");
    } else {
      EXPECT_EQ(answer.value, (json{{"kind", "not_found"}, {"what", "запит на довіру ключу"}}));
      EXPECT_EQ(file(), "");
    }
    // An expired key is dropped from the map by the refused attempt, just as a trusted one is by
    // success.
    EXPECT_EQ(states.get<PendingHostKeys>()->with([](auto& m) { return m.size(); }), 0u);
  }
}

}  // namespace
}  // namespace zarn
