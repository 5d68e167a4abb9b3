/*
 * Checks how a password becomes a key and how that key wraps the vault key. Derivation is tested
 * in the order it validates: algorithm, numeric bounds, salt, and then the result against an
 * independent program. The stored parameters are read and written as JSON, and the last tests
 * derive a key from such parameters to open a wrapped vault key. Throughout, the kind of error
 * matters as much as the failure: Unsupported for parameters that are refused, Damaged for data
 * that cannot be decoded, WrongSecret for a wrap that does not open.
 */
#include <gtest/gtest.h>

#include "support/hex.hpp"
#include "support/sshd_peer.hpp"
#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "vault/crypto/crypto.hpp"
#include "vault/crypto/crypto_labels.hpp"

namespace zarn {
namespace {

using test::bytes_of;
using test::to_hex;

// 16 bytes; the smallest run the bounds allow keeps these tests fast.
const std::string kSalt = base64_encode(bytes_of("salt-of-16-bytes"));

// The ASSERT leaves only this helper, not the calling test, but it keeps error() from being read
// on a result that holds a key.
void expect_unsupported(const std::expected<Key32, CryptoError>& got, std::string_view text) {
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, CryptoErrorKind::Unsupported);
  EXPECT_EQ(got.error().text, text);
}

// Each row breaks a single bound by one: memory of 19455 or 1048577, passes of 1 or 21, lanes of 0
// or 9. The other two numbers stay valid, so a failure points at one check.
TEST(KdfDerive, BoundsAreCheckedBeforeAnyWork) {
  struct Row {
    std::uint32_t m, t, p;
  };
  // The salt is not even Base64, so a bound that slipped through would show as Damaged.
  for (const auto& [m, t, p] : {Row{19455, 2, 1}, Row{1048577, 2, 1}, Row{19456, 1, 1}, Row{19456, 21, 1},
                                Row{19456, 2, 0}, Row{19456, 2, 9}}) {
    SCOPED_TRACE(testing::Message() << m << " " << t << " " << p);
    expect_unsupported(kdf_derive("pw", {"argon2id", m, t, p, "not base64!"}),
                       "параметри KDF поза допустимими межами");
  }
}

// The upper memory bound, 1048576 KiB or 1 GiB, is missing here because running it would take that
// much memory; kdf_cap_test.cpp tries it under a cap.
TEST(KdfDerive, EdgesOfTheBoundsAreAccepted) {
  struct Row {
    std::uint32_t m, t, p;
  };
  for (const auto& [m, t, p] : {Row{19456, 2, 1}, Row{19456, 20, 1}, Row{19456, 2, 8}}) {
    SCOPED_TRACE(testing::Message() << m << " " << t << " " << p);
    EXPECT_TRUE(kdf_derive("pw", {"argon2id", m, t, p, kSalt}).has_value());
  }
}

TEST(KdfDerive, AlgorithmThenSaltAreChecked) {
  // The error text is the algorithm name exactly as given, so an empty name yields an empty text.
  // The comparison is case-sensitive.
  expect_unsupported(kdf_derive("pw", {"argon2i", 19456, 2, 1, kSalt}), "argon2i");
  expect_unsupported(kdf_derive("pw", {"", 19456, 2, 1, kSalt}), "");
  expect_unsupported(kdf_derive("pw", {"Argon2id", 19456, 2, 1, kSalt}), "Argon2id");
  // An unknown algorithm is named even when its numbers are out of range too.
  expect_unsupported(kdf_derive("pw", {"scrypt", 1, 1, 1, kSalt}), "scrypt");
  // One byte below the 16-byte minimum. It decodes properly, so it counts as Unsupported and not
  // as Damaged.
  expect_unsupported(kdf_derive("pw", {"argon2id", 19456, 2, 1, base64_encode(bytes_of("fifteen-bytes!!"))}),
                     "закоротка сіль");
  // Missing padding, a character outside the alphabet, a trailing newline, and non-zero leftover
  // bits: the R in "QR==" ends in 0001 where canonical Base64 has zeros. A short salt is no excuse
  // either, since decoding comes before the length check.
  for (std::string_view salt : {"c2FsdA", "c2Fsd!==", "c2FsdA==\n", "QR=="}) {
    SCOPED_TRACE(salt);
    const auto got = kdf_derive("pw", {"argon2id", 19456, 2, 1, std::string(salt)});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, CryptoErrorKind::Damaged);
  }
}

// The reference `argon2` program derives the same key: Argon2id v0x13, raw 32-byte output, with
// more than one lane and a salt longer than 16 bytes.
TEST(KdfDerive, MatchesTheArgon2Program) {
  const std::string salt = "a salt of twenty-four b";
  const std::string password = "correct horse — батарея";
  // The password goes in as input, not as an argument. The flags -k, -t and -p correspond to the
  // m, t and p passed to kdf_derive below, and must be changed together with them.
  const auto argon2 = test::run_process(
      {"argon2", salt, "-id", "-v", "13", "-t", "3", "-k", "19456", "-p", "2", "-l", "32", "-r"},
      std::chrono::seconds(60), password);
  ASSERT_EQ(argon2.exit_code, 0) << argon2.err;
  std::string expected = argon2.out;
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  // 32 bytes as hex are 64 digits. Checking this first shows unexpected output as such and not as
  // a wrong key.
  ASSERT_EQ(expected.size(), 64u) << "argon2 printed: " << expected;
  const auto key = kdf_derive(password, {"argon2id", 19456, 3, 2, base64_encode(bytes_of(salt))});
  ASSERT_TRUE(key.has_value()) << format_crypto_error(key.error());
  EXPECT_EQ(to_hex(key->bytes), expected);
}

TEST(KdfParams, ReadsTheObjectFormAndWritesItBack) {
  // The unknown key x is tolerated on reading and is gone from the text written back, where the
  // keys stand in alphabetical order.
  const auto json = json_strict::parse(
      R"({"alg":"argon2id","m":65536,"t":3,"p":1,"salt":"c2FsdHNhbHRzYWx0c2FsdA==","x":1})");
  ASSERT_TRUE(json.has_value());
  const auto params = kdf_params_read(*json);
  ASSERT_TRUE(params.has_value()) << params.error();
  EXPECT_EQ(params->alg, "argon2id");
  EXPECT_EQ(params->m, 65536u);
  EXPECT_EQ(params->t, 3u);
  EXPECT_EQ(params->p, 1u);
  EXPECT_EQ(params->salt, "c2FsdHNhbHRzYWx0c2FsdA==");
  EXPECT_EQ(kdf_params_write(*params).dump(),
            R"({"alg":"argon2id","m":65536,"p":1,"salt":"c2FsdHNhbHRzYWx0c2FsdA==","t":3})");
}

TEST(KdfParams, RefusesOtherForms) {
  // Every text is valid JSON, so the refusal comes from kdf_params_read and not from the parser.
  // 4294967296 is one more than 32 bits can hold and must not wrap to 0; 65536.0 is refused
  // although its value is whole.
  for (std::string_view text : {
           R"(["argon2id",65536,3,1,"c2FsdA=="])",
           R"({"alg":"argon2id","m":65536,"t":3,"p":1})",
           R"({"alg":"argon2id","m":"65536","t":3,"p":1,"salt":"c2FsdA=="})",
           R"({"alg":"argon2id","m":65536.0,"t":3,"p":1,"salt":"c2FsdA=="})",
           R"({"alg":"argon2id","m":4294967296,"t":3,"p":1,"salt":"c2FsdA=="})",
           R"({"alg":"argon2id","m":65536,"t":-3,"p":1,"salt":"c2FsdA=="})",
           R"({"alg":null,"m":65536,"t":3,"p":1,"salt":"c2FsdA=="})",
           R"("argon2id")",
       }) {
    SCOPED_TRACE(text);
    const auto json = json_strict::parse(text);
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE(kdf_params_read(*json).has_value());
  }
}

TEST(VaultKeyWrap, NewParametersWrapTheKeyUnderTheNewPassword) {
  const Key32 vault_key = key_random();
  const auto record = kdf_new_and_wrap("carried-rk-wrap", vault_key, "master пароль", "acct-1");
  ASSERT_TRUE(record.has_value()) << format_crypto_error(record.error());
  EXPECT_EQ(record->kdf.alg, "argon2id");
  EXPECT_EQ(record->kdf.m, 65536u);
  EXPECT_EQ(record->kdf.t, 3u);
  EXPECT_EQ(record->kdf.p, 1u);
  // 16 random bytes take six Base64 groups of four characters, hence 24.
  EXPECT_EQ(record->kdf.salt.size(), 24u);
  EXPECT_EQ(base64_decode(record->kdf.salt)->size(), 16u);
  // The recovery wrap is passed through untouched: a new password changes only the parameters and
  // the password wrap.
  EXPECT_EQ(record->wrapped_vk_rk, "carried-rk-wrap");

  // Derives from the returned record alone, as a later unlock would have to.
  const auto master = kdf_derive("master пароль", record->kdf);
  ASSERT_TRUE(master.has_value());
  const auto opened = vault_key_unwrap(*master, record->wrapped_vk_mp, "acct-1");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->bytes, vault_key.bytes);

  // The account id is part of what is sealed, so even the right key fails under another account,
  // and the error looks the same as for a wrong password.
  const auto wrong = vault_key_unwrap(*master, record->wrapped_vk_mp, "acct-2");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, CryptoErrorKind::WrongSecret);
}

// A wrap that does not open means the secret was wrong; undecodable text or a wrong-sized key
// means the record itself is damaged.
TEST(VaultKeyUnwrap, FailuresAreWrongSecretOrDamaged) {
  const Key32 wrap_key = recovery_wrap_key(key_random());
  const Key32 vault_key = key_random();
  const std::string good = vault_key_wrap(wrap_key, vault_key, "acct-1");
  // Must match the label vault_key_wrap uses. The 31- and 33-byte rows are sealed with it so that
  // they open correctly and fail on their length alone.
  const std::string label = std::string(labels::kVaultKey) + "acct-1";
  auto tampered = *base64_decode(good);
  // Flipping one bit is enough for the authentication to fail.
  tampered[30] ^= 0x80;
  struct Row {
    const char* what;
    std::string wrapped;
    CryptoErrorKind kind;
  };
  // The first two rows are well-formed wraps that do not open. The rest are damaged in form: a run
  // of 39 bytes, Base64 cut by one character so its length is no multiple of four, and sealed
  // contents one byte short or long of a 32-byte key.
  const Row rows[] = {
      {"tampered", base64_encode(tampered), CryptoErrorKind::WrongSecret},
      {"under another key", vault_key_wrap(key_random(), vault_key, "acct-1"), CryptoErrorKind::WrongSecret},
      {"39 bytes", base64_encode(std::vector<std::uint8_t>(39, 7)), CryptoErrorKind::Damaged},
      {"not Base64", good.substr(0, good.size() - 1), CryptoErrorKind::Damaged},
      {"31 bytes", base64_encode(aead_seal(wrap_key, std::vector<std::uint8_t>(31, 1), label)),
       CryptoErrorKind::Damaged},
      {"33 bytes", base64_encode(aead_seal(wrap_key, std::vector<std::uint8_t>(33, 1), label)),
       CryptoErrorKind::Damaged},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto got = vault_key_unwrap(wrap_key, row.wrapped, "acct-1");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, row.kind);
  }
  // The untouched wrap opens with the same key and account, so the failures above come from the
  // altered inputs.
  const auto opened = vault_key_unwrap(wrap_key, good, "acct-1");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->bytes, vault_key.bytes);
}

}  // namespace
}  // namespace zarn
