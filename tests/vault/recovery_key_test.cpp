#include <gtest/gtest.h>

#include <regex>

#include "support/hex.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {
namespace {

using test::from_hex;

Key32 key_of(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

const Key32 kKey = key_of("9d1c52f0a7e43b6819c2d58e07f1a3b46c5e29d0b8f7413a62c0e5d97b1f4a83");

void expect_typo(std::string_view text) {
  SCOPED_TRACE(text);
  const auto got = recovery_key_parse(text);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, CryptoErrorKind::RecoveryTypo);
}

// The 55 Base32 characters of a formatted key, without prefix and dashes.
std::string data_of(const std::string& text) {
  std::string data;
  for (char c : text.substr(5))
    if (c != '-') data += c;
  return data;
}

TEST(RecoveryKey, FormatIsPrefixAndElevenGroupsOfFive) {
  const std::string text = recovery_key_format(kKey);
  EXPECT_EQ(text.size(), 70u);
  EXPECT_TRUE(std::regex_match(text, std::regex("ZARN(-[A-Z2-7]{5}){11}"))) << text;
  // Key bytes then the first two bytes of their SHA-256, in RFC 4648 Base32 (Python's base64).
  EXPECT_EQ(text, "ZARN-TUOFF-4FH4Q-5WQGO-C2WHA-P4NDW-RWF4K-OQXD3-UCOTC-YDS5S-6Y7JK-B7VWY");
}

TEST(RecoveryKey, SloppyTypingParsesToTheSameKey) {
  const std::string text = recovery_key_format(kKey);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = text;
  for (char& c : spaced)
    if (c == '-') c = ' ';
  std::string digits = text;  // every O, I and B typed as the digit it looks like
  for (char& c : digits) c = c == 'O' ? '0' : c == 'I' ? '1' : c == 'B' ? '8' : c;
  ASSERT_NE(digits, text) << "the fixed key should contain an O, I or B";
  const std::string cases[] = {
      text,
      lower,
      spaced,
      text.substr(5),
      data_of(text),
      digits,
      "  " + text + "\r\n",
      "ZARN — " + data_of(text) + " ✓",
  };
  for (const auto& typed : cases) {
    SCOPED_TRACE(typed);
    const auto got = recovery_key_parse(typed);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, kKey.bytes);
  }
}

TEST(RecoveryKey, EveryChangedCharacterIsATypo) {
  const std::string data = data_of(recovery_key_format(kKey));
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  int accepted = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    for (char c : kAlphabet) {
      if (c == data[i]) continue;
      std::string changed = data;
      changed[i] = c;
      if (recovery_key_parse(changed).has_value()) ++accepted;
    }
  }
  // 1705 one-character changes; the 2 check bytes let through about one in 65536.
  EXPECT_EQ(accepted, 0);
  expect_typo(data.substr(0, 30) + "9" + data.substr(31));
}

TEST(RecoveryKey, WrongLengthsAndEmptyAreTypos) {
  const std::string data = data_of(recovery_key_format(kKey));
  expect_typo(data.substr(0, 54));
  expect_typo(data + "A");
  expect_typo("ZARN-" + data.substr(0, 54));
  expect_typo("ZARN-" + data + "A");
  expect_typo("ZARNZARN" + data);
  expect_typo("");
  expect_typo("ZARN");
  expect_typo("ключ");
}

// A key whose own text begins with "ZARN" (about one in a million) still parses when the user
// leaves the prefix off; the prefix goes only when exactly one key's worth of text follows it.
TEST(RecoveryKey, KeyWhoseTextBeginsWithTheWordParsesWithoutThePrefix) {
  const Key32 key = key_of("c822d0f1a7e43b6819c2d58e07f1a3b46c5e29d0b8f7413a62c0e5d97b1f4a83");
  const std::string text = recovery_key_format(key);
  ASSERT_TRUE(text.starts_with("ZARN-ZARN")) << text;
  for (const std::string& typed : {text, data_of(text), text.substr(5)}) {
    SCOPED_TRACE(typed);
    const auto got = recovery_key_parse(typed);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, key.bytes);
  }
}

// A well-formed key of another vault passes the parse; it is the unwrap that refuses it.
TEST(RecoveryKey, AnotherVaultsKeyParsesAndFailsAtTheUnwrap) {
  const Key32 vault_key = key_random();
  const Key32 mine = key_random();
  const std::string wrapped = vault_key_wrap(recovery_wrap_key(mine), vault_key, "acct-1");
  const auto other = recovery_key_parse(recovery_key_format(key_random()));
  ASSERT_TRUE(other.has_value());
  const auto got = vault_key_unwrap(recovery_wrap_key(*other), wrapped, "acct-1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, CryptoErrorKind::WrongSecret);
  const auto parsed = recovery_key_parse(recovery_key_format(mine));
  ASSERT_TRUE(parsed.has_value());
  const auto opened = vault_key_unwrap(recovery_wrap_key(*parsed), wrapped, "acct-1");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->bytes, vault_key.bytes);
}

}  // namespace
}  // namespace zarn
