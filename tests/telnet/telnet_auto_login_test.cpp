/*
 * Feeds TelnetAutoLogin scripted output and typing, then compares what it answered, in order.
 * Times are offsets added to one clock reading, so the 30 s limit is tested without sleeping. The
 * table runs through a helper that builds a new login for each case; a second test checks the
 * pending state directly.
 */
#include "telnet/telnet_auto_login.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One step of a session: output arriving `at` after the open, or the user typing.
struct Step {
  std::string output;
  std::chrono::milliseconds at = 0ms;
  bool typed = false;
};

// What was answered, in order: "user\r", "pw\r".
std::vector<std::string> run(const std::string& user, std::optional<std::string> password,
                             const std::vector<Step>& steps) {
  const auto opened = Clock::now();
  std::optional<SecretText> secret;
  // No password passes an empty optional, while "" still passes a SecretText, so the
  // empty-password case tests how the login itself treats it.
  if (password) secret = SecretText(*password);
  TelnetAutoLogin login(user, std::move(secret), opened);
  std::vector<std::string> sent;
  for (const auto& s : steps) {
    // Typing comes before the output of the same step, so a step with both closes the window
    // before its prompt is fed. A step without output stops here.
    if (s.typed) login.user_typed();
    if (s.output.empty()) continue;
    if (auto a = login.feed(s.output, opened + s.at)) {
      // The password flag must be true exactly when the bytes are the password and a CR: "pw\r"
      // needs true, "admin\r" needs false.
      EXPECT_EQ(a->password, password && a->bytes.str() == *password + "\r");
      sent.push_back(a->bytes.str());
    }
  }
  return sent;
}

using Sent = std::vector<std::string>;

TEST(TelnetAutoLogin, PromptsAnsweredInTheLoginWindow) {
  struct Case {
    const char* name;
    std::string user;
    std::optional<std::string> password;
    std::vector<Step> steps;
    Sent sent;
  };
  const std::string big(16 * 1024, 'x');
  // A step without a time arrives at 0 ms. In the last case the second step is stamped 1 s,
  // earlier than the 31 s before it: that alone would be inside the limit, so no answer means the
  // closed state is remembered.
  const std::vector<Case> cases = {
      {"login then password", "admin", "pw", {{"Welcome\r\nlogin: "}, {"Password: "}}, {"admin\r", "pw\r"}},
      {"each value once",
       "admin",
       "pw",
       {{"login: "}, {"login: "}, {"Password:"}, {"Password:"}},
       {"admin\r", "pw\r"}},
      {"a blank user name is never typed", " \t", "pw", {{"login: "}, {"Password: "}}, {"pw\r"}},
      {"an empty password is not saved", "admin", "", {{"login: "}, {"Password: "}}, {"admin\r"}},
      {"a password first ends the login", "admin", "pw", {{"Password: "}, {"login: "}}, {"pw\r"}},
      {"a password prompt with none saved answers nothing", "admin", std::nullopt, {{"Password: "}}, {}},
      {"a prompt split over chunks", "admin", "pw", {{"Pass"}, {"word:"}}, {"pw\r"}},
      {"a prompt with a line after it is not answered", "admin", "pw", {{"login: \r\nMotd\r\n"}}, {}},
      {"a coloured prompt ending in CR", "admin", "pw", {{"\x1b[1;32mLogin:\x1b[0m \r"}}, {"admin\r"}},
      {"USERNAME with a space before the colon", "admin", "pw", {{"USERNAME : "}}, {"admin\r"}},
      {"user name", "admin", "pw", {{"User Name:"}}, {"admin\r"}},
      {"passcode", "admin", "pw", {{"Passcode: "}}, {"pw\r"}},
      {"a last-login line is no prompt", "admin", "pw", {{"Last login: Mon"}}, {}},
      {"a word that ends in user is no login prompt", "admin", "pw", {{"Enter superuser: "}}, {}},
      {"nor one that ends in password", "admin", "pw", {{"Oldpassword: "}}, {}},
      {"a prompt word after punctuation", "admin", "pw", {{"[admin]password: "}}, {"pw\r"}},
      {"a long banner before the prompt",
       "admin",
       "pw",
       {{std::string(1000, '=')}, {"\r\nlogin: "}},
       {"admin\r"}},
      {"invalid UTF-8 in the banner", "admin", "pw", {{"\xff\xfe\r\nlogin: "}}, {"admin\r"}},
      // The login window.
      {"after the user typed", "admin", "pw", {{"login: ", 0ms, true}, {"Password: "}}, {}},
      {"typing between the prompts",
       "admin",
       "pw",
       {{"login: "}, {"", 0ms, true}, {"Password: "}},
       {"admin\r"}},
      {"a prompt after 30 s", "admin", "pw", {{"banner\r\n", 1s}, {"Password: ", 30001ms}}, {}},
      {"a prompt just inside 30 s", "admin", "pw", {{"Password: ", 29999ms}}, {"pw\r"}},
      {"a prompt after 16 KiB of output", "admin", "pw", {{big}, {"Password: "}}, {}},
      {"a late window stays closed", "admin", "pw", {{"x", 31s}, {"Password: ", 1s}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.user, c.password, c.steps), c.sent);
  }
}

TEST(TelnetAutoLogin, NothingIsPendingOnceTheWindowCloses) {
  const auto t = Clock::now();
  TelnetAutoLogin login("admin", SecretText("pw"), t);
  EXPECT_TRUE(login.pending());
  // The fed text is no prompt: its arrival after 30 s is enough to close the window, with both
  // values still unsent.
  login.feed("x", t + 31s);
  EXPECT_FALSE(login.pending());
  TelnetAutoLogin typed("admin", SecretText("pw"), t);
  typed.user_typed();
  EXPECT_FALSE(typed.pending());
}

}  // namespace
}  // namespace zarn
