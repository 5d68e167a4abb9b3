/*
 * Checks the sealing, keyed-hash and key-derivation functions by round trips, by published example
 * vectors and by pinned golden rows. Tests that need repeatable bytes pair counting_key with a
 * fixed nonce given to detail::aead_seal_with_nonce; round trips use key_random and the public
 * aead_seal, which picks a nonce itself. Failures to open are compared by CryptoErrorKind, and the
 * message texts have a test of their own. The tests share no mutable state, so they can run in any
 * order.
 */
#include "vault/crypto/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/hex.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/crypto/detail/seal_with_nonce.hpp"

namespace zarn {
namespace {

using test::bytes_of;
using test::from_hex;
using test::to_hex;

// Fills the key with consecutive byte values, so a vector's whole key can be named by one number:
// counting_key(0x80) is 80, 81 and so on up to 9f. A first above 0xe0 wraps past ff to 00 because
// of the cast.
Key32 counting_key(std::uint8_t first) {
  Key32 key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// The copy is taken before the move, because afterwards a no longer holds the bytes to compare
// with. Starting at 1 gives a key with no zero byte (1 to 32), so a source left even partly
// unwiped shows up.
TEST(Key32, MoveLeavesTheSourceZeroedAndCopyIsExplicit) {
  Key32 a = counting_key(1);
  const Key32 b = a.copy();
  Key32 c = std::move(a);
  EXPECT_EQ(c.bytes, b.bytes);
  EXPECT_EQ(a.bytes, Key32().bytes);  // NOLINT(bugprone-use-after-move): checking what a move leaves
  // Checked when the test is compiled: duplicating a key by plain assignment from another must not
  // build, so a second set of key bytes has to be asked for with copy().
  static_assert(!std::is_copy_constructible_v<Key32>);
}

TEST(AeadSeal, EmptyPlaintextIsFortyBytesAndOpensEmpty) {
  const Key32 key = key_random();
  const auto blob = aead_seal(key, {}, "label:");
  // 24 bytes of nonce and 16 of tag, with no ciphertext between them. This is the smallest blob
  // that can open.
  ASSERT_EQ(blob.size(), 40u);
  const auto opened = aead_open(key, blob, "label:");
  // An empty result and a failed open must stay distinct: zero bytes of plaintext is a success
  // that holds an empty vector.
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(AeadSeal, BlobIsPlaintextPlusFortyAndTwoSealsDiffer) {
  const Key32 key = key_random();
  const auto plain = bytes_of("some item plaintext");
  const auto one = aead_seal(key, plain, "label:");
  const auto two = aead_seal(key, plain, "label:");
  // XChaCha20 is a stream cipher, so the ciphertext is as long as the text: 19 bytes here make a
  // 59-byte blob.
  EXPECT_EQ(one.size(), plain.size() + 40);
  EXPECT_NE(one, two);
  // Compares the nonces by themselves, since the first 24 bytes are the nonce. Two texts sealed
  // with one key and one nonce would share a keystream, and combining the ciphertexts would reveal
  // how the texts differ.
  EXPECT_NE(std::vector(one.begin(), one.begin() + 24), std::vector(two.begin(), two.begin() + 24));
  for (const auto& blob : {one, two}) {
    const auto opened = aead_open(key, blob, "label:");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, std::vector(plain.begin(), plain.end()));
  }
}

TEST(AeadOpen, ShortBlobsAreDamaged) {
  const Key32 key = key_random();
  // The lengths sit on the edges of the layout: nothing, part of a nonce, a nonce without a tag,
  // and one byte less than the 40-byte minimum. The length has to be checked before the nonce or
  // tag is read, or the read would run past the end.
  for (std::size_t n : {0u, 1u, 24u, 39u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> blob(n, 0);
    const auto opened = aead_open(key, blob, "label:");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, CryptoErrorKind::Damaged);
  }
}

// Nonce, ciphertext and tag are each covered: one flipped byte anywhere, or another label, fails.
TEST(AeadOpen, EveryChangedByteOrLabelIsDamaged) {
  const Key32 key = key_random();
  const auto plain = bytes_of("hello");
  const auto blob = aead_seal(key, plain, "zarn/test/v1:acct");
  // The blob is 45 bytes: indexes 0 to 23 are the nonce, 24 to 28 the five bytes of "hello"
  // encrypted, and 29 to 44 the tag.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    SCOPED_TRACE(i);
    auto bad = blob;
    // XOR with 1 changes a byte whatever its value, so no round tests an unchanged blob by
    // accident. Setting a fixed value could do that.
    bad[i] ^= 0x01;
    const auto opened = aead_open(key, bad, "zarn/test/v1:acct");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, CryptoErrorKind::Damaged);
  }
  // The near misses are one character shorter, one longer and one in another case, which would
  // catch a label that is cut, matched as a prefix or folded to lower case.
  for (std::string_view label : {"zarn/test/v1:acc", "zarn/test/v1:acct2", "zarn/test/v1:Acct", ""}) {
    SCOPED_TRACE(label);
    const auto opened = aead_open(key, blob, label);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, CryptoErrorKind::Damaged);
  }
  // A wrong key is reported as Damaged and not as WrongSecret: here it is just a tag that does not
  // match, which looks the same as altered bytes.
  const auto other = aead_open(key_random(), blob, "zarn/test/v1:acct");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind, CryptoErrorKind::Damaged);
}

// The published XChaCha20-Poly1305 example: our blob is its nonce, ciphertext and tag in a row.
TEST(AeadSeal, BlobLayoutMatchesThePublishedExample) {
  const Key32 key = counting_key(0x80);
  const auto nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const auto ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string_view plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would "
      "be it.";
  // The example's associated data is raw bytes, some above 7f, while the label parameter is text.
  // Building the string from a range keeps the 12 bytes as they are.
  const std::string label(ad.begin(), ad.end());
  // The nonce parameter has a fixed length of 24, so the span is built from a pointer and a count.
  // The vector must really hold that many bytes: 48 hex digits make 24.
  const auto blob = detail::aead_seal_with_nonce(key, std::span<const std::uint8_t, 24>(nonce.data(), 24),
                                                 bytes_of(plain), label);
  // The first row is the nonce, the next four are 32 + 32 + 32 + 18 = 114 bytes of ciphertext, and
  // the last is the 16-byte tag.
  EXPECT_EQ(to_hex(blob),
            "404142434445464748494a4b4c4d4e4f5051525354555657"
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
            "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
            "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  // Opening goes through the public function, which is not given the nonce and so has to take it
  // from the front of the blob.
  const auto opened = aead_open(key, blob, label);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
}

// Every label and info text, pinned: rows made by make_crypto_golden.py apart from this code.
// A failing row means a text changed, which would orphan every blob and key made with it.
enum class Use { Seal, Hmac, Hkdf };
// The text plays a different part for each use: the label of a seal, the message of an HMAC, or
// the info of an HKDF derivation. The hex is the complete output in lower case.
struct GoldenRow {
  Use use;
  std::string_view text;
  std::string_view hex;
};

TEST(CryptoLabels, EveryTextGivesItsGoldenOutput) {
  // The Seal rows share key, nonce and plaintext, so their first 35 bytes (24 of nonce, 11 of
  // ciphertext) are the same and just the 16-byte tag differs. The label goes into the tag and
  // leaves the ciphertext alone. A new label is pinned once it has a row here.
  const GoldenRow rows[] = {
      // clang-format off
    {Use::Seal, labels::kVaultKey, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e9c6573aec912e134edcf12db5c90fdd87"},
    {Use::Seal, labels::kIdentity, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e91ebb3352a88cc45a944f01f2f059b795"},
    {Use::Seal, labels::kItem, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e9ce425ea84862f9fe8bc077e59d0fe08c"},
    {Use::Seal, labels::kAudit, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e9d493f75185268c24e147732c987408a9"},
    {Use::Seal, labels::kTeamMeta, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e93173fc0adf646c4f13d6779901ca4e4e"},
    {Use::Seal, labels::kTeamKeyWrap, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e9f5e04293d45973405c057d3e8b2e5421"},
    {Use::Seal, labels::kLogBody, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e98c92f2e2a1062fb5c02d1136b9fbbcc1"},
    {Use::Seal, labels::kLogMeta, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e9ebe46fc6c98fc87bd1f0ac859783319b"},
    {Use::Seal, labels::kTeamLogMeta, "404142434445464748494a4b4c4d4e4f5051525354555657ae58771ef087167aeb91e95a4000b29fe425fa661cad933c79d82a"},
    {Use::Hmac, labels::kTeamScope, "7548e378a89c912f9fbbde60b311f2a0db4bbbb6b731defaa9e82a04f30044e0"},
    {Use::Hmac, labels::kSafetyCode, "4620344419ca5979bc6e957d572575f792177a24e7e0c8031b229fe88a679a6f"},
    {Use::Hkdf, labels::kRecoveryWrapInfo, "1e421df6e0d0eb020558bb2fcb241569124eb3940edcef75ac801a3a94f80002"},
    {Use::Hkdf, labels::kIdsInfo, "1af6655d6e9174321c011f2dc05b3bf4e077139cddab0dbe92aa62706128f713"},
    {Use::Hkdf, labels::kHashInfo, "966a1bfdadd85441b975bced97024ae070d5aa1d15221286c12080f25a28b3b4"},
    {Use::Hkdf, labels::kTeamKeyInfo, "98600586aae4136b78181a46c89aaf6c2f4dd826a0dc100cd665dc9775a3dc6b"},
      // clang-format on
  };
  const Key32 key = counting_key(0);
  const auto nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string got;
    // A Use value with no case would leave got empty, and the comparison below would fail rather
    // than pass unnoticed.
    switch (row.use) {
      case Use::Seal:
        got = to_hex(detail::aead_seal_with_nonce(key, std::span<const std::uint8_t, 24>(nonce.data(), 24),
                                                  bytes_of("zarn golden"), row.text));
        break;
      case Use::Hmac:
        got = to_hex(hmac_sha256(key.bytes, bytes_of(row.text)));
        break;
      case Use::Hkdf:
        got = to_hex(hkdf_key(key, row.text).bytes);
        break;
    }
    EXPECT_EQ(got, row.hex);
  }
}

// The derivations use the texts they are meant to (the rows above pin the texts themselves).
TEST(DerivedKeys, EachUsesItsOwnInfoText) {
  const Key32 key = counting_key(0);
  // Compared with hkdf_key under the named label, so two derivations that swapped their info texts
  // would fail here although the golden rows still pass.
  EXPECT_EQ(to_hex(recovery_wrap_key(key).bytes), to_hex(hkdf_key(key, labels::kRecoveryWrapInfo).bytes));
  EXPECT_EQ(to_hex(ids_key_derive(key).bytes), to_hex(hkdf_key(key, labels::kIdsInfo).bytes));
  EXPECT_EQ(to_hex(hash_key_derive(key).bytes), to_hex(hkdf_key(key, labels::kHashInfo).bytes));
  // Holds even if both labels were changed to the same text, which the comparisons above would let
  // through.
  EXPECT_NE(ids_key_derive(key).bytes, hash_key_derive(key).bytes);
}

TEST(Hmac, Rfc4231Vectors) {
  struct Row {
    // Bytes and not text, because the second row's key is 131 bytes of aa. The first key, 4 bytes,
    // is shorter than SHA-256's 64-byte block, so the rows take both paths of HMAC's key
    // preparation.
    std::vector<std::uint8_t> key;
    std::string_view data;
    std::string_view mac;
  };
  const Row rows[] = {
      {{'J', 'e', 'f', 'e'},
       "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    EXPECT_EQ(to_hex(hmac_sha256(row.key, bytes_of(row.data))), row.mac);
  }
}

TEST(Hkdf, Rfc5869Cases1And3) {
  struct Row {
    // The intermediate prk is pinned beside the final okm, so a failure shows whether extract or
    // expand is at fault.
    std::string_view salt, info, prk, okm;
  };
  const Row rows[] = {
      {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // No salt and no info.
      {"", "", "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prk);
    const Key32 prk = hkdf_sha256_extract(from_hex(row.salt), ikm);
    EXPECT_EQ(to_hex(prk.bytes), row.prk);
    const auto info = from_hex(row.info);
    // 42 bytes is one full 32-byte block and 10 bytes of a second, so this covers both the
    // chaining of blocks and the cut at the end.
    const auto okm = hkdf_sha256_expand(prk, std::string(info.begin(), info.end()), 42);
    EXPECT_EQ(to_hex(okm), row.okm);
  }
}

TEST(Hkdf, ExpandRefusesMoreThan255Blocks) {
  const Key32 prk = key_random();
  // HKDF numbers its blocks with a single byte that starts at 1, so 255 × 32 = 8160 bytes is the
  // limit. One byte more would need block 256, whose number does not fit.
  EXPECT_EQ(hkdf_sha256_expand(prk, "x", 255 * 32).size(), 255u * 32);
  EXPECT_THROW(hkdf_sha256_expand(prk, "x", 255 * 32 + 1), std::invalid_argument);
}

// An X25519 key pair for the tests. The secret's initializer runs before the constructor body,
// which computes the matching public key from it. Since it holds a Key32, an Identity cannot be
// copied.
struct Identity {
  Key32 secret = key_random();
  std::array<std::uint8_t, 32> public_key{};
  Identity() { crypto_scalarmult_base(public_key.data(), secret.bytes.data()); }
};

TEST(IdentityKey, OpensToTheSecretAndItsPublicKey) {
  const Key32 vault_key = key_random();
  const Identity id;
  const auto sealed = identity_key_seal(vault_key, "acct-1", id.secret);
  // Sealing takes the secret alone; the public key is handed in when opening, and the returned
  // pair must carry both halves.
  const auto pair = identity_key_open(vault_key, "acct-1", sealed, id.public_key);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->secret.bytes, id.secret.bytes);
  EXPECT_EQ(pair->public_key, id.public_key);
}

TEST(IdentityKey, WrongAccountKeyLengthOrPublicKeyIsDamaged) {
  const Key32 vault_key = key_random();
  const Identity id, other;
  // Built by hand so that the 31-byte row is sealed under the right label and gets past the tag.
  // With a wrong label it would still be Damaged, but the length rule would go untested.
  const std::string label = std::string(labels::kIdentity) + "acct-1";
  struct Row {
    const char* what;
    std::vector<std::uint8_t> sealed;
    std::string account;
    std::array<std::uint8_t, 32> public_key;
  };
  const std::vector<std::uint8_t> short_secret(id.secret.bytes.begin(), id.secret.bytes.begin() + 31);
  // Each row changes one thing. The first two fail on the tag; the last two open correctly and
  // have to be refused by the checks on what came out, its length and its match with the public
  // key.
  const Row rows[] = {
      {"another account", identity_key_seal(vault_key, "acct-1", id.secret), "acct-2", id.public_key},
      {"another vault key", identity_key_seal(key_random(), "acct-1", id.secret), "acct-1", id.public_key},
      {"31 bytes", aead_seal(vault_key, short_secret, label), "acct-1", id.public_key},
      {"another public key", identity_key_seal(vault_key, "acct-1", id.secret), "acct-1", other.public_key},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto pair = identity_key_open(vault_key, row.account, row.sealed, row.public_key);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().kind, CryptoErrorKind::Damaged);
  }
}

TEST(CryptoError, Texts) {
  // Of these kinds, Unsupported is the one whose message carries the error's own detail text,
  // placed after a colon.
  const std::pair<CryptoError, std::string_view> rows[] = {
      {{CryptoErrorKind::WrongSecret, {}}, "Неправильний майстер-пароль або ключ відновлення"},
      {{CryptoErrorKind::Damaged, {}}, "Дані пошкоджено або підмінено"},
      {{CryptoErrorKind::RecoveryTypo, {}}, "Ключ відновлення введено з помилкою"},
      {{CryptoErrorKind::Unsupported, "закоротка сіль"}, "Непідтримуваний формат: закоротка сіль"},
      {{CryptoErrorKind::Unsupported, ""}, "Непідтримуваний формат: "},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(format_crypto_error(error), text);
  EXPECT_EQ(invalid_member_key_error(), "некоректний ключ учасника");
}

}  // namespace
}  // namespace zarn
