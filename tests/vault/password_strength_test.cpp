// The strength rule over a table of passwords, the user inputs' effect, and the command's reply.
#include "vault/password_strength.hpp"

#include <gtest/gtest.h>

#include "support/command_test.hpp"

namespace zarn {
namespace {

// The baseline inputs for cases that are not about inputs. One comparison below rests on them
// lacking the word "backup", so adding it here would break that test.
constexpr std::string_view kNoInputs[] = {"", "", "zarn", "hubra"};
// Both texts are compared whole with the returned warning, so rewording either message in the rule
// means changing it here too.
const std::string kTooShort = "Щонайменше 10 символів";
const std::string kTooSimple = "Занадто простий — додайте слів або символів";

TEST(PasswordStrength, Rule) {
  // An empty password is refused without a warning, while nine characters of any kind get the
  // length message and long but guessable texts get the other one.
  const struct {
    const char* password;
    bool acceptable;
    std::optional<std::string> warning;
  } cases[] = {
      {"", false, std::nullopt},
      {"k#9Qz!2vL", false, kTooShort},  // nine random characters
      {"\xF0\x9F\x90\x88\xF0\x9F\x90\x88\xF0\x9F\x90\x88\xF0\x9F\x90\x88\xF0\x9F\x90\x88"
       "\xF0\x9F\x90\x88\xF0\x9F\x90\x88\xF0\x9F\x90\x88\xF0\x9F\x90\x88",
       false, kTooShort},  // nine one-code-point emoji
      {"password123", false, kTooSimple},
      {"qwertyuiop", false, kTooSimple},
      {"кіт-сонце-ріка-весна", true, std::nullopt},
      {"correct horse battery staple", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const PasswordStrength s = passphrase_strength(c.password, kNoInputs);
    EXPECT_EQ(s.acceptable, c.acceptable);
    EXPECT_EQ(s.warning, c.warning);
    // Scores run from 0 to 4 and acceptance needs at least 3. The reverse does not hold, because a
    // short text may score 3 and still be refused.
    EXPECT_LE(s.score, 4);
    if (c.acceptable) {
      EXPECT_GE(s.score, 3);
    }
  }
  const PasswordStrength empty = passphrase_strength("", kNoInputs);
  EXPECT_EQ(empty.score, 0);
}

TEST(PasswordStrength, LengthComesFirstAndKeepsTheScore) {
  const PasswordStrength nine = passphrase_strength("k#9Qz!2vL", kNoInputs);
  EXPECT_GE(nine.score, 3) << "a strong nine-character text is refused only for its length";
  EXPECT_FALSE(nine.acceptable);
}

TEST(PasswordStrength, TenCyrillicLettersPassTheLengthTest) {
  // Twenty bytes, ten code points.
  const PasswordStrength s = passphrase_strength("жовтийсоїк", kNoInputs);
  EXPECT_NE(s.warning, kTooShort);
  // Nine letters take eighteen bytes, so a rule that counted bytes would let this one through.
  const PasswordStrength nine = passphrase_strength("жовтийсої", kNoInputs);
  EXPECT_EQ(nine.warning, kTooShort);
}

TEST(PasswordStrength, UserInputsLowerTheScore) {
  const std::string_view master[] = {"olena.koval@example.com", "olena.koval", "zarn", "hubra"};
  const std::string_view backup[] = {"zarn", "hubra", "backup"};
  // Only the first list holds "olena.koval", so the same password must score strictly lower there
  // than with the backup list.
  EXPECT_LT(password_score("olena.koval2024", master), password_score("olena.koval2024", backup));
  // Both lists hold "zarn"; the drop has to come from "backup", which only the first one adds.
  EXPECT_LT(password_score("zarnbackup2026", backup), password_score("zarnbackup2026", kNoInputs));
}

TEST(PasswordStrength, JsonCarriesAllThreeKeysInOrder) {
  EXPECT_EQ(password_strength_to_json(passphrase_strength("", kNoInputs)).dump(),
            R"({"score":0,"acceptable":false,"warning":null})");
  // A result built by hand tests the writer apart from the rule. Comparing the dumped text pins
  // the key order and the null that stands for no warning.
  EXPECT_EQ(password_strength_to_json({4, true, std::nullopt}).dump(),
            R"({"score":4,"acceptable":true,"warning":null})");
}

class PasswordStrengthCommand : public test::CommandTest {};

// Ukrainian keyboard runs, the alphabet and common Ukrainian passwords are as weak as their
// English counterparts, in the master-password command and for a backup phrase alike; phrases
// of real words still pass.
TEST_F(PasswordStrengthCommand, UkrainianPatternsAreWeak) {
  // Weak rows cover upper and lower case, a Latin spelling of the Ukrainian word and digits added
  // at the end. The phrases at the bottom guard against a rule that refuses too much.
  const struct {
    const char* password;
    bool acceptable;
  } cases[] = {
      {"qwertyuiop", false},
      {"йцукенгшщз", false},
      {"ЙЦУКЕНГШЩЗ", false},
      {"Йцукенгшщзхї", false},
      {"фівапролджє", false},
      {"йфяцічувск", false},  // the columns, as qazwsxedcr
      {"пароль12345", false},
      {"Пароль2024!", false},
      {"ПАРОЛЬ12345", false},
      {"parol12345", false},
      {"абвгдеєжзи", false},
      {"клмнопрстуф", false},
      {"АБВГДЕЄЖЗИ", false},
      {"кохання2024", false},
      {"кіт-сонце-ріка-весна", true},
      {"жовтий кіт спить на ґанку", true},
      {"correct horse battery staple", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto a = call("password_strength", {{"password", c.password}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["acceptable"], c.acceptable) << a.value;
    // The same verdict is expected from the function called directly with the backup inputs, so a
    // pattern known to only one of the two ways fails here.
    EXPECT_EQ(passphrase_strength(c.password, BACKUP_PASSPHRASE_INPUTS).acceptable, c.acceptable);
  }
}

TEST_F(PasswordStrengthCommand, AnswersWhileLockedAndWithoutASession) {
  // Set before the first call, so all three calls run with the app locked.
  APP_LOCKED = true;
  auto a = call("password_strength", {{"password", "k#9Qz!2vL"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["acceptable"], false);
  EXPECT_EQ(a.value["warning"], kTooShort);
  auto empty = call("password_strength", {{"password", ""}});
  EXPECT_EQ(empty.value, (nlohmann::json{{"score", 0}, {"acceptable", false}, {"warning", nullptr}}));
  // A number is refused as an argument, not turned into the text "5".
  EXPECT_FALSE(call("password_strength", {{"password", 5}}).ok);
}

}  // namespace
}  // namespace zarn
