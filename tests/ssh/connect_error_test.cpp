// ConnectError texts and their conversion to the page's error object, parking included.
#include "ssh/connect_error.hpp"

#include <gtest/gtest.h>

#include "core/state.hpp"
#include "support/command_test.hpp"
#include "trust/pending_host_key.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using CE = ConnectError;

PublicKey key(const char* line) {
  auto k = PublicKey::parse(line);
  EXPECT_TRUE(k);
  return *k;
}

const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

class ConnectErrors : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }
  // Counts the parked keys under the container's lock. Tests use it to prove that a conversion did
  // or did not leave a question waiting.
  std::size_t parked() {
    return states.get<PendingHostKeys>()->with([](auto& m) { return m.size(); });
  }
};

TEST_F(ConnectErrors, PlainVariantsBecomeTheirKinds) {
  // Each row pairs an error with its display text and with the exact JSON the page receives.
  // Comparing whole objects also catches extra fields: a rejected login carries its kind and no
  // message.
  struct Case {
    CE error;
    const char* display;
    json page;
  } cases[] = {
      {{CE::NeedPassphrase{}}, "Ключ зашифровано — потрібна фраза", {{"kind", "need_passphrase"}}},
      {{CE::NeedPassword{}}, "Потрібен пароль", {{"kind", "need_password"}}},
      {{CE::WrongPassphrase{}}, "Неправильна фраза або пошкоджений ключ", {{"kind", "wrong_passphrase"}}},
      {{CE::Rejected{}}, "Сервер відхилив автентифікацію", {{"kind", "auth_failed"}}},
      {{CE::NeedCode{}}, "Сервер вимагає додатковий код (2FA)", {{"kind", "auth_failed"}}},
      {{CE::Cancelled{}}, "Підключення скасовано", {{"kind", "cancelled"}}},
      {CE::other("Таймаут підключення"),
       "Таймаут підключення",
       {{"kind", "connection"}, {"message", "Таймаут підключення"}}},
      // Through a jump host only key questions and cancels keep their kind.
      {CE::via("bastion", "10.0.0.1", 22, {CE::Rejected{}}),
       "Хост-посередник «bastion»: Сервер відхилив автентифікацію",
       {{"kind", "connection"}, {"message", "Хост-посередник «bastion»: Сервер відхилив автентифікацію"}}},
      {CE::via("bastion", "10.0.0.1", 22, {CE::NeedPassword{}}),
       "Хост-посередник «bastion»: Потрібен пароль",
       {{"kind", "connection"}, {"message", "Хост-посередник «bastion»: Потрібен пароль"}}},
      {CE::via("bastion", "10.0.0.1", 22, {CE::Cancelled{}}),
       "Хост-посередник «bastion»: Підключення скасовано",
       {{"kind", "cancelled"}}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    // The "db" and 22 passed here appear in none of the expected objects, since only host key
    // errors report an address.
    EXPECT_EQ(connect_error_to_app_error(*states.get<PendingHostKeys>(), "db", 22, c.error).to_json(), c.page)
        << c.display;
  }
  // None of these variants carries a key, so nothing may have been parked, not even for those
  // wrapped in a jump host.
  EXPECT_EQ(parked(), 0u);
}

TEST_F(ConnectErrors, AnUnknownKeyIsParkedUnderANewIdOnTheHostItWasAbout) {
  const auto k = key(kKey);
  auto direct =
      connect_error_to_app_error(*states.get<PendingHostKeys>(), "db.corp", 2222, {CE::UnknownHostKey{k}})
          .to_json();
  EXPECT_EQ(direct["kind"], "unknown_host_key");
  EXPECT_EQ(direct["host"], "db.corp");
  EXPECT_EQ(direct["port"], 2222);
  EXPECT_EQ(direct["algorithm"], "ssh-ed25519");
  EXPECT_EQ(direct["fingerprint"], k.fingerprint());
  // The id is generated on each conversion, so the test checks its form and later uses it to look
  // up the parked entry.
  EXPECT_TRUE(is_uuid(direct["pending_id"].get<std::string>()));
  EXPECT_EQ(CE{CE::UnknownHostKey{k}}.display_text(), "Невідомий ключ сервера " + k.fingerprint());

  // A jump host's key: asked about the jump host, under another id.
  auto via = connect_error_to_app_error(*states.get<PendingHostKeys>(), "db.corp", 2222,
                                        CE::via("bastion", "gate", 2200, {CE::UnknownHostKey{k}}))
                 .to_json();
  EXPECT_EQ(via["host"], "gate");
  EXPECT_EQ(via["port"], 2200);
  // Both errors carry the same key, yet each gets its own entry, so answering one question cannot
  // settle the other. The count of two confirms that they were not merged.
  EXPECT_NE(via["pending_id"], direct["pending_id"]);
  EXPECT_EQ(parked(), 2u);
  // The entry must hold the jump host's address, not the target's db.corp, because it records
  // which host the key was offered by.
  auto entry = states.get<PendingHostKeys>()->with(
      [&](auto& m) { return m.at(via["pending_id"].get<std::string>()); });
  EXPECT_EQ(entry->host, "gate");
  EXPECT_EQ(entry->key, k);

  // A changed key is reported with the fingerprints known so far but without a pending_id, and the
  // count stays at two: there is no parked entry through which it could be accepted.
  auto changed = connect_error_to_app_error(*states.get<PendingHostKeys>(), "db", 22,
                                            {CE::HostKeyChanged{{"SHA256:a", "SHA256:b"}, k}});
  EXPECT_EQ(changed.to_json(), (json{{"kind", "host_key_changed"},
                                     {"host", "db"},
                                     {"port", 22},
                                     {"algorithm", "ssh-ed25519"},
                                     {"fingerprint", k.fingerprint()},
                                     {"known_fingerprints", {"SHA256:a", "SHA256:b"}}}));
  EXPECT_EQ(parked(), 2u);
}

TEST_F(ConnectErrors, ParkedKeysExpireAndAreBounded) {
  const auto k = key(kKey);
  const auto t0 = std::chrono::steady_clock::now();
  // The time is passed in, so expiry can be tested without sleeping.
  const auto old_id = park_host_key(*states.get<PendingHostKeys>(), "db", 22, k, t0);
  // Parking one second past the first entry's lifetime also sweeps that entry out, which leaves
  // only the new one.
  park_host_key(*states.get<PendingHostKeys>(), "db", 22, k,
                t0 + kPendingHostKeyLifetime + std::chrono::seconds(1));
  EXPECT_EQ(parked(), 1u);
  EXPECT_FALSE(states.get<PendingHostKeys>()->with([&](auto& m) { return m.contains(old_id); }));

  // With the entry left from above, this makes six more than the limit. Parking still succeeds
  // each time, and older entries have to give way to hold the count at the limit.
  for (std::size_t i = 0; i < kPendingHostKeyLimit + 5; ++i)
    park_host_key(*states.get<PendingHostKeys>(), "db", 22, k,
                  t0 + kPendingHostKeyLifetime + std::chrono::seconds(2 + i));
  EXPECT_EQ(parked(), kPendingHostKeyLimit);
}

}  // namespace
}  // namespace zarn
