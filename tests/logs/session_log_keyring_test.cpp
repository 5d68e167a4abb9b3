// The log as the program opens it, against a real gnome-keyring (run inside
// tests/peers/with-keyring.sh): the saved host and proxy passwords in the system's credential
// store never reach the file, however the output spells them.
#include <gtest/gtest.h>

#include "secrets/secret_store.hpp"
#include "session_log_fixture.hpp"

namespace zarn {
namespace {

class SessionLogKeyring : public test::SessionLogFixture {};

TEST_F(SessionLogKeyring, SavedPasswordsNeverReachTheFile) {
  app->db.with([](Database& db) {
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret, "
        "has_proxy_secret) "
        "VALUES ('h-key-1', 'web', 'example.test', 'u', 'password', 1, 1, 1)");
    ASSERT_TRUE(st && st->run());
  });
  // Nothing placed: the store the program itself uses.
  const ManagedStates program;
  const std::string host_pw = "Zarn-log-test-" + std::to_string(::getpid());
  const std::string proxy_pw = "proxy\xd0\xb6pw-" + std::to_string(::getpid());
  ASSERT_TRUE(secret_store_set(program, "h-key-1", host_pw));
  ASSERT_TRUE(secret_store_set(program, "h-key-1#proxy", proxy_pw));

  auto log = session_log_open(*app, logs, "web", "h-key-1", "ssh", std::nullopt, std::nullopt);
  ASSERT_TRUE(log);
  const std::string half = host_pw.substr(0, 7);
  feed(*log, "$ echo " + host_pw + "\r\n" + host_pw + "\r\n");
  feed(*log, half);
  feed(*log, "\x1b[0m" + host_pw.substr(7) + " and " + proxy_pw + "\r\n");
  finish(*log);
  const std::string text = only_log();
  EXPECT_EQ(text.find(host_pw), std::string::npos) << text;
  EXPECT_EQ(text.find(proxy_pw), std::string::npos) << text;
  EXPECT_NE(text.find("] ‹секрет› and ‹секрет›\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] $ echo ‹секрет›\n"), std::string::npos) << text;

  EXPECT_TRUE(secret_store_delete(program, "h-key-1"));
  EXPECT_TRUE(secret_store_delete(program, "h-key-1#proxy"));
}

}  // namespace
}  // namespace zarn
