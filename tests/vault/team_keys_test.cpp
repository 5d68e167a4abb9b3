/*
 * Checks team key wrapping, team name sealing and the parsing of the teams list against the wire
 * format and fixed expected values. A team key is sealed to a member's X25519 public key, travels
 * as Base64 inside a TeamInfo, and comes back through team_keys_unwrap with the member's key pair.
 * The helpers rebuild the derived key and the label from libsodium and HMAC calls, so sealing and
 * opening are each compared with a second computation, not just with each other. Table rows carry
 * the expected text, and readers that can fail are compared by their error text or error kind.
 * Each test makes its own keys and lists, so the tests share no mutable state.
 */
#include "vault/teams/team_keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "support/hex.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/teams/team_upkeep.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using test::bytes_of;
using test::from_hex;
using test::to_hex;

constexpr std::string_view kTeamT = "0b7f3c8e-9a41-4d2b-8c5e-3f1a2b4c6d7e";
// A second id, for trying a wrap or a sealed name under a team it was not made for.
constexpr std::string_view kTeamOther = "5e2d8f1a-3c4b-4e6d-9a7b-8c1d2e3f4a5b";

// Hex that decodes to fewer than 32 bytes leaves zeros at the end. More than 32 would be copied
// past the end of the array, so callers pass exactly 64 digits.
std::array<std::uint8_t, 32> key_bytes(std::string_view hex) {
  const auto v = from_hex(hex);
  std::array<std::uint8_t, 32> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// The public half is computed from the secret by multiplying the X25519 base point, so the two
// halves of a pair always match. The secret is duplicated with an explicit copy(), which leaves
// the caller's key usable.
IdentityKeyPair pair_of(const Key32& secret) {
  IdentityKeyPair pair;
  pair.secret = secret.copy();
  crypto_scalarmult_base(pair.public_key.data(), pair.secret.bytes.data());
  return pair;
}

IdentityKeyPair fresh_pair() { return pair_of(key_random()); }

std::string b64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }

// The version is a separate argument because TeamKeyWrap does not supply it here. A test can
// therefore announce a wrap under a version other than the one it was sealed for.
TeamWrap wire_wrap(std::int64_t version, const TeamKeyWrap& w) {
  return {version, b64(w.epk), b64(w.wrapped)};
}

// Sets just the id and the wraps, the two fields these tests vary for unwrapping and lookup. The
// remaining fields keep their defaults.
TeamInfo team_with(std::string_view id, std::vector<TeamWrap> wraps) {
  TeamInfo team;
  team.id = std::string(id);
  team.keys = std::move(wraps);
  return team;
}

// "version:hex of key" for every entry, in version order.
std::string keys_text(const TeamKeys& keys) {
  std::string out;
  for (const auto& [version, key] : keys.keys) {
    // The separator goes before each entry but the first, so an empty key set gives an empty
    // string. The tests use that to say that nothing opened.
    if (!out.empty()) out += " ";
    out += std::to_string(version) + ":" + to_hex(key.bytes);
  }
  return out;
}

// The wrap key as the wire defines it, written out with HMAC alone: PRK = HMAC(epk ‖ pk, ss),
// key = HMAC(PRK, info ‖ 0x01).
Key32 wire_wrap_key(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> epk,
                    std::span<const std::uint8_t> recipient) {
  // The order is part of the format: the ephemeral key first, then the recipient's. Swapping them
  // gives another salt and so another key, and wraps would no longer open.
  std::vector<std::uint8_t> salt(epk.begin(), epk.end());
  salt.insert(salt.end(), recipient.begin(), recipient.end());
  const auto prk = hmac_sha256(salt, shared);
  std::vector<std::uint8_t> info(labels::kTeamKeyInfo.begin(), labels::kTeamKeyInfo.end());
  // One HMAC-SHA256 output is 32 bytes, exactly the length of a key, so the expansion needs a
  // single block and the counter stops at 1.
  info.push_back(1);
  Key32 key;
  key.bytes = hmac_sha256(prk, info);
  return key;
}

// Takes the version as text, so the expected label is spelled out by the test and does not depend
// on how the tested code formats a number.
std::string wire_label(std::string_view team, std::string_view version, std::span<const std::uint8_t> pk) {
  return std::string(labels::kTeamKeyWrap) + std::string(team) + ":" + std::string(version) + ":" +
         to_hex(pk);
}

// RFC 7748, sections 5.2 and 6.1: the function itself, and Alice's and Bob's pairs and secret.
constexpr std::string_view kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kAliceBobShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(TeamKeyWrap, Rfc7748Vectors) {
  // The base point u = 9 as 32 little-endian bytes: 09 comes first, then 31 zero bytes.
  // Multiplying it by a secret must give that secret's public key, which the third and fourth rows
  // check.
  const std::string nine = "09" + std::string(62, '0');
  // The first two rows use raw inputs that X25519 must adjust itself. The first scalar starts with
  // a5, whose low three bits get cleared to give a0, and the second u ends in 93, whose top bit is
  // ignored. The last two rows reach one shared secret from both sides.
  const struct {
    std::string_view scalar, u, out;
  } rows[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {kAliceSecret, nine, kAlicePublic},
      {kBobSecret, nine, kBobPublic},
      {kAliceSecret, kBobPublic, kAliceBobShared},
      {kBobSecret, kAlicePublic, kAliceBobShared},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    std::array<std::uint8_t, 32> out{};
    // libsodium returns non-zero when the result is all zeros, so the status is checked before the
    // output is compared. The temporary arrays live until the end of the full expression, which
    // keeps the data() pointers valid during the call.
    ASSERT_EQ(crypto_scalarmult(out.data(), key_bytes(row.scalar).data(), key_bytes(row.u).data()), 0);
    EXPECT_EQ(to_hex(out), row.out);
  }

  // A wrap Alice made for Bob by hand, with her secret as the ephemeral one, opens for Bob's pair.
  const Key32 team_key = key_random();
  const Key32 wrap_key =
      wire_wrap_key(from_hex(kAliceBobShared), from_hex(kAlicePublic), from_hex(kBobPublic));
  // The label binds the wrap to this team, to version 7 and to Bob's key. The TeamInfo below must
  // announce the same team and version, or authentication fails.
  const auto sealed = aead_seal(wrap_key, team_key.bytes, wire_label(kTeamT, "7", from_hex(kBobPublic)));
  const IdentityKeyPair bob = pair_of(Key32(key_bytes(kBobSecret)));
  // Bob's public key goes into both the salt and the label, so a wrong derivation is caught here
  // before it could show up as a wrap that does not open.
  ASSERT_EQ(to_hex(bob.public_key), kBobPublic);
  const auto keys = team_keys_unwrap(team_with(kTeamT, {{7, b64(from_hex(kAlicePublic)), b64(sealed)}}), bob);
  EXPECT_EQ(keys_text(keys), "7:" + to_hex(team_key.bytes));
}

// What team_key_wrap sends opens by the wire's own definition, from the recipient's secret.
TEST(TeamKeyWrap, OpensByTheWireDefinition) {
  const Key32 team_key = key_random();
  const IdentityKeyPair bob = pair_of(Key32(key_bytes(kBobSecret)));
  const auto wrap = team_key_wrap(team_key, kTeamT, 3, bob.public_key);
  ASSERT_TRUE(wrap.has_value());
  // The 32 key bytes plus the 40 that sealing adds. In Base64, 72 bytes are 24 full triples and
  // give 96 characters without padding, while the 32-byte ephemeral key gives 11 groups, or 44
  // characters, ending in one '='.
  ASSERT_EQ(wrap->wrapped.size(), 72u);
  EXPECT_EQ(b64(wrap->epk).size(), 44u);
  EXPECT_EQ(b64(wrap->wrapped).size(), 96u);
  std::array<std::uint8_t, 32> shared{};
  // The recipient reaches the sender's shared secret by multiplying the ephemeral public key with
  // their own secret. Nothing else from the sender is needed.
  ASSERT_EQ(crypto_scalarmult(shared.data(), bob.secret.bytes.data(), wrap->epk.data()), 0);
  const auto opened = aead_open(wire_wrap_key(shared, wrap->epk, bob.public_key), wrap->wrapped,
                                wire_label(kTeamT, "3", bob.public_key));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(*opened), to_hex(team_key.bytes));
}

TEST(TeamKeyWrap, OpensOnlyForItsTeamVersionAndPair) {
  const Key32 team_key = key_random();
  const IdentityKeyPair p = fresh_pair();
  const IdentityKeyPair other = fresh_pair();
  const auto wrap = team_key_wrap(team_key, kTeamT, 3, p.public_key);
  ASSERT_TRUE(wrap.has_value());
  // Each row after the first changes one thing. By the wire definition the team and the version
  // enter the label alone, so those rows derive the right key and still fail authentication.
  // Another pair changes the shared secret, the salt and the label. A wrap that does not open
  // leaves an empty key set, not an error.
  const struct {
    const char* what;
    std::string_view team;
    std::int64_t version;
    const IdentityKeyPair& pair;
    std::string keys;
  } rows[] = {
      {"its own", kTeamT, 3, p, "3:" + to_hex(team_key.bytes)},
      {"another team", kTeamOther, 3, p, ""},
      {"version 4", kTeamT, 4, p, ""},
      {"another pair", kTeamT, 3, other, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(keys_text(team_keys_unwrap(team_with(row.team, {wire_wrap(row.version, *wrap)}), row.pair)),
              row.keys);
  }

  // Wrapping the same key for the same recipient again must use a new ephemeral pair, so both the
  // public part and the sealed bytes differ from the first wrap.
  const auto again = team_key_wrap(team_key, kTeamT, 3, p.public_key);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->epk, wrap->epk);
  EXPECT_NE(again->wrapped, wrap->wrapped);
}

TEST(TeamKeyWrap, SmallOrderKeysAreDamaged) {
  const Key32 team_key = key_random();
  // The all-zero key and u = 1 give an all-zero shared secret whatever the ephemeral secret.
  for (const auto& pk : {key_bytes(std::string(64, '0')), key_bytes("01" + std::string(62, '0'))}) {
    SCOPED_TRACE(to_hex(pk));
    const auto wrap = team_key_wrap(team_key, kTeamT, 1, pk);
    // With an all-zero shared secret the wrap key would depend on public values alone, so wrapping
    // must return an error and no wrap.
    ASSERT_FALSE(wrap.has_value());
    EXPECT_EQ(wrap.error().kind, CryptoErrorKind::Damaged);
    // The message is user-facing text, so its exact wording is pinned along with the error kind.
    EXPECT_EQ(format_crypto_error(wrap.error()), "Дані пошкоджено або підмінено");
  }
}

// Every wrap that cannot open is left out alone; of two of one version the later counts.
TEST(TeamKeysUnwrap, ABadWrapIsSkippedAlone) {
  const IdentityKeyPair p = fresh_pair();
  const Key32 k1 = key_random(), k3 = key_random(), k7a = key_random(), k7b = key_random();
  // EXPECT is used here because ASSERT returns without a value and cannot compile inside a lambda
  // that returns a TeamWrap.
  auto wrap_of = [&](const Key32& key, std::int64_t version) {
    auto w = team_key_wrap(key, kTeamT, version, p.public_key);
    EXPECT_TRUE(w.has_value());
    return wire_wrap(version, *w);
  };
  // Source of the broken entries below. It is never put in the list itself, so any "2:" in the
  // result would mean that one of its damaged copies was accepted.
  const TeamWrap good = wrap_of(key_random(), 2);
  const auto epk = *base64_decode(good.epk);
  auto altered = *base64_decode(good.wrapped);
  // One flipped bit keeps the length at 72 bytes, so this entry passes a size check and has to be
  // refused by authentication.
  altered[40] ^= 1;
  // Content of 31 bytes, sealed the way a wrap is.
  std::array<std::uint8_t, 32> shared{};
  // The shared secret is rebuilt for the good ephemeral key so that the short content gets the
  // right wrap key and label. It then authenticates correctly, and its length of 31 is the one
  // reason left to refuse it.
  ASSERT_EQ(crypto_scalarmult(shared.data(), p.secret.bytes.data(), epk.data()), 0);
  const auto short_content = aead_seal(wire_wrap_key(shared, epk, p.public_key),
                                       std::span(k1.bytes).first(31), wire_label(kTeamT, "2", p.public_key));
  std::string non_canonical = good.epk;
  non_canonical[42] = non_canonical[42] == 'A' ? 'B' : 'A';  // bits the padding leaves unused
  // One byte short and one byte long. The 33-byte form begins with the correct 32 bytes, so a
  // reader that merely cut off the excess would open the wrap and fail this test.
  const std::vector<std::uint8_t> epk31(epk.begin(), epk.begin() + 31);
  std::vector<std::uint8_t> epk33(epk.begin(), epk.end());
  epk33.push_back(0);
  // Well formed and of the right length, but it makes the shared secret all zeros, so the key
  // agreement itself has to fail.
  const std::vector<std::uint8_t> zero_epk(32, 0);

  // The broken entries stand between versions 1 and 3, so a loop that stopped at the first failure
  // would lose 3 and 7. Cutting the sealed text to 95 characters leaves an incomplete Base64
  // group. Both version 7 wraps are valid, so k7b wins by its position in the list.
  TeamInfo team = team_with(kTeamT, {wrap_of(k1, 1),
                                     {2, b64(epk31), good.wrapped},
                                     {2, b64(epk33), good.wrapped},
                                     {2, "not base64!", good.wrapped},
                                     {2, non_canonical, good.wrapped},
                                     {2, b64(zero_epk), good.wrapped},
                                     {2, good.epk, good.wrapped.substr(0, 95)},
                                     {2, good.epk, b64(altered)},
                                     {2, good.epk, b64(short_content)},
                                     wrap_of(k3, 3),
                                     wrap_of(k7a, 7),
                                     wrap_of(k7b, 7)});
  EXPECT_EQ(keys_text(team_keys_unwrap(team, p)),
            "1:" + to_hex(k1.bytes) + " 3:" + to_hex(k3.bytes) + " 7:" + to_hex(k7b.bytes));
  team.keys.clear();
  EXPECT_TRUE(team_keys_unwrap(team, p).keys.empty());
}

// 100 wraps of one team, one per version, all open.
TEST(TeamKeysUnwrap, AHundredWrapsOpen) {
  const IdentityKeyPair p = fresh_pair();
  const Key32 key = key_random();
  TeamInfo team = team_with(kTeamT, {});
  for (std::int64_t v = 1; v <= 100; ++v)
    team.keys.push_back(wire_wrap(v, *team_key_wrap(key, kTeamT, v, p.public_key)));
  // The clock starts after the wraps are built, so the figure covers unwrapping alone.
  const auto started = std::chrono::steady_clock::now();
  const TeamKeys keys = team_keys_unwrap(team, p);
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  // The time is recorded in the test report and not asserted, so a slow machine cannot fail the
  // test.
  RecordProperty("unwrap_100_ms", std::to_string(took.count()));
  // The same key is sealed under each version, so the count shows that entries are kept per
  // version and not merged by key value. It also guards the lookup below, which dereferences the
  // result of find(), a null pointer for an unknown version.
  ASSERT_EQ(keys.keys.size(), 100u);
  EXPECT_EQ(keys.find(100)->bytes, key.bytes);
  EXPECT_EQ(keys.find(101), nullptr);
}

TEST(TeamKeysInsert, HandsBackTheKeyItReplaced) {
  TeamKeys keys;
  const Key32 a = key_random(), b = key_random();
  // A version not seen before has nothing to hand back, so the result is empty. Copies are passed
  // in, which keeps a and b available for the comparisons below.
  EXPECT_FALSE(team_keys_insert(keys, 5, a.copy()).has_value());
  const auto replaced = team_keys_insert(keys, 5, b.copy());
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->bytes, a.bytes);
  EXPECT_EQ(keys.find(5)->bytes, b.bytes);
  // Inserting under an existing version replaces the entry, so the count stays at one.
  EXPECT_EQ(keys.keys.size(), 1u);
}

TEST(TeamKeyWrapLabel, TeamVersionAndLowerCaseHex) {
  std::array<std::uint8_t, 32> pk{};
  // The value 10 must be written as "0a": a single digit would shorten the label and shift the
  // rest of the hex. The last byte, 0xAB, shows that letters come out in lower case.
  pk[0] = 10;
  pk[31] = 0xAB;
  const std::string hex = "0a" + std::string(60, '0') + "ab";
  const struct {
    std::int64_t version;
    // The version is plain decimal between colons, without padding. Zero and negative numbers are
    // formatted too and not refused.
    std::string between;
  } rows[] = {{12, ":12:"}, {1, ":1:"}, {0, ":0:"}, {-5, ":-5:"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    const std::string label = team_key_wrap_label(kTeamT, row.version, pk);
    EXPECT_EQ(label, std::string(labels::kTeamKeyWrap) + std::string(kTeamT) + row.between + hex);
    // The key takes the last 64 characters, two per byte, so they must begin with the padded first
    // byte.
    EXPECT_TRUE(label.substr(label.size() - 64).starts_with("0a"));
  }
}

TEST(TeamMetaSeal, SealsTheCompactNameUnderTeamAndVersion) {
  const Key32 key = key_random();
  const struct {
    std::string name;
    std::string plain;
  } rows[] = {
      {"Ops", R"({"name":"Ops"})"},
      {"Чергові \"нічні\"", "{\"name\":\"Чергові \\\"нічні\\\"\"}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sealed = team_meta_seal(key, kTeamT, 4, row.name);
    // Sizes are in bytes: {"name":"Ops"} is 14 bytes, so its sealed form is 54.
    EXPECT_EQ(sealed.size(), row.plain.size() + 40);
    const std::string label = std::string(labels::kTeamMeta) + std::string(kTeamT) + ":4";
    const auto opened = aead_open(key, sealed, label);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), row.plain);
    // The same key with version 3 in the label must not open it, which shows that the version is
    // authenticated and not merely informative.
    EXPECT_FALSE(aead_open(key, sealed, std::string(labels::kTeamMeta) + std::string(kTeamT) + ":3"));
  }
}

// The opener reads what the sealer writes and what another device may write: the one-element
// array form, other keys beside the name; anything else, or another team, version or key, is
// Damaged.
TEST(TeamMetaOpen, ReadsTheNameOfItsOwnTeamAndVersionOnly) {
  const Key32 key = key_random();
  const std::string label = std::string(labels::kTeamMeta) + std::string(kTeamT) + ":4";
  // Seals any text under the correct key and label, so a refused row is refused for its content
  // and not for its seal.
  auto sealed_text = [&](std::string_view plain) {
    return aead_seal(key, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                     label);
  };
  // An empty optional stands for the Damaged error. A repeated "name" is refused here, unlike in
  // the teams list, where the last value counts. An empty name opens, although team_name_check
  // would not accept it as input.
  const struct {
    const char* plain;
    std::optional<std::string> name;
  } rows[] = {
      {R"({"name":"Ops"})", "Ops"},
      {R"( {"colour":1,"name":""} )", ""},
      {R"(["Ops"])", "Ops"},
      {R"({"name":"Ops","name":"Dev"})", std::nullopt},
      {R"({"name":"Ops"}x)", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"({"title":"Ops"})", std::nullopt},
      {R"("Ops")", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.plain);
    const auto opened = team_meta_open(key, kTeamT, 4, sealed_text(row.plain));
    if (row.name) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, *row.name);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, CryptoErrorKind::Damaged);
    }
  }
  // A valid sealed name, tried with one of version, team and key changed at a time.
  const auto sealed = team_meta_seal(key, kTeamT, 4, "Чергові");
  EXPECT_EQ(team_meta_open(key, kTeamT, 4, sealed).value_or(""), "Чергові");
  EXPECT_FALSE(team_meta_open(key, kTeamT, 3, sealed));
  EXPECT_FALSE(team_meta_open(key, kTeamOther, 4, sealed));
  EXPECT_FALSE(team_meta_open(key_random(), kTeamT, 4, sealed));
}

// Repeats the whole string, so n copies of a multi-byte character make n characters but more than
// n bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Colleagues compare these codes by voice, so the bytes behind them must never drift: values
// worked out apart from this code, as SHA-256 of the 10-byte label and the key, Base32.
TEST(IdentitySafetyCode, FourGroupsOfTheDigestsFirstTenBytes) {
  // Ten bytes are 80 bits, and Base32 carries 5 bits per character, which gives 16 characters in
  // four groups of four. The first key has 32 different bytes, 00 to 1f, so a change in byte order
  // would alter its code.
  std::array<std::uint8_t, 32> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0xff);
  EXPECT_EQ(identity_safety_code(counting), "6PMQ 6VUN U2KA MWIP");
  EXPECT_EQ(identity_safety_code(ones), "MLXL 73C7 3GWT 4GPQ");
}

TEST(TeamNameCheck, TrimmedOneToSixtyCharacters) {
  const std::string rule(kTeamNameRule);
  // Trimming comes before counting: 60 letters with two spaces on each side are 64 characters and
  // still pass. Unicode spaces are trimmed as well, inner spaces stay, and a name of nothing but
  // spaces fails like an empty one. The last row is not valid UTF-8 and gets the same error.
  const struct {
    std::string name;
    std::string got;  // the trimmed name, or the error
  } rows[] = {
      {" Ops ", "Ops"},
      {"\t\u00a0Ops\u3000\n", "Ops"},
      {"a b", "a b"},
      {"", rule},
      {" \t\n\u2003", rule},
      {repeat("ж", 60), repeat("ж", 60)},
      {"  " + repeat("ж", 60) + "  ", repeat("ж", 60)},
      {repeat("ж", 61), rule},
      {repeat("a", 60), repeat("a", 60)},
      {repeat("a", 61), rule},
      {repeat("\U0001F600", 60), repeat("\U0001F600", 60)},
      {"O\xffps", rule},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = team_name_check(row.name);
    EXPECT_EQ(got ? *got : got.error(), row.got);
  }
  // Shows that the limit counts characters and not bytes: the accepted name of 60 Cyrillic letters
  // takes 120 bytes, and the one of 60 emoji takes 240.
  EXPECT_EQ(repeat("ж", 60).size(), 120u);
}

// Every field of a read list, compactly, or the reader's description.
std::string list_text(std::string_view reply) {
  // json::parse throws on malformed text, so each reply must be valid JSON, and what is tested is
  // how its structure is read. A parsed object holds one value per key, so repeated keys are
  // already reduced before the reader runs.
  const auto list = teams_list_read(json::parse(reply));
  if (!list) return list.error();
  // A missing optional prints as "-", which keeps it apart from a real 0 or -1.
  auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
  std::string out = "now " + opt(list->now) + ";";
  for (const TeamInfo& t : list->teams) {
    // Flags appear as words only when set, so a row without "rotate" or "logs_all" also asserts
    // that they are false.
    out += " team " + t.id + " " + t.role + " " + t.owner_email + " v" + std::to_string(t.key_version) + " " +
           t.meta + (t.needs_rotation ? " rotate" : "") + (t.logs_all ? " logs_all" : "") + " until " +
           opt(t.expires_at) + " keys[";
    for (const TeamWrap& w : t.keys)
      out += std::to_string(w.key_version) + " " + w.epk + " " + w.wrapped + ";";
    out += "] members[";
    for (const TeamMember& m : t.members)
      out += m.email + " " + m.name.value_or("-") + " " + m.role + " " + m.status + " " +
             m.public_key.value_or("-") + " " + opt(m.expires_at) + ";";
    out += "];";
  }
  for (const TeamInvite& i : list->invites)
    out += " invite " + i.team_id + " " + i.invited_by + " " + std::to_string(i.created_at) + " " +
           opt(i.expires_at) + ";";
  for (const DeletedTeam& d : list->deleted)
    out += " deleted " + d.team_id + " " + d.by + " " + d.reason + " " + std::to_string(d.at) + ";";
  return out;
}

// One team in the reply, its members and wraps; `extra` goes inside the team object.
std::string reply_with_team(std::string_view extra,
                            std::string_view member = R"({"email":"a@x","role":"owner","status":"active"})") {
  // `extra` must begin with a comma, because it follows the members array directly. Coming last,
  // it can also override an earlier key, such as the role. `member` is pasted in unchanged, so two
  // objects joined by a comma make two members.
  return R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":2,"meta":"bQ==","needs_rotation":false,)"
         R"("keys":[],"members":[)" +
         std::string(member) + "]" + std::string(extra) + R"(}],"invites":[]})";
}

TEST(TeamsListRead, ReadsEveryRecordStrictly) {
  // The expected text for the default team, without the leading "now -;", shared by the rows whose
  // additions must leave the result unchanged.
  const std::string team = " team T owner a@x v2 bQ== until - keys[] members[a@x - owner active - -;];";
  // Null counts as absent for "now", "expires_at" and "public_key", but is an error for "deleted"
  // and "logs_all", which may only be left out. Integers must fit 64 signed bits and be written as
  // integers, so 1.0 and 1e3 are refused. Errors name the path to the value. Unknown keys are
  // ignored, and text such as meta "m" is passed on without a Base64 check.
  const struct {
    std::string reply;
    std::string got;
  } rows[] = {
      {R"({"teams":[],"invites":[]})", "now -;"},
      {R"({"teams":[],"invites":[],"now":null,"deleted":[]})", "now -;"},
      {R"({"teams":[],"invites":[],"now":-9223372036854775808})", "now -9223372036854775808;"},
      {R"({"teams":[],"invites":[],"now":9223372036854775807})", "now 9223372036854775807;"},
      {R"({"teams":[],"invites":[],"now":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at now"},
      {R"({"teams":[],"invites":[],"now":1700000000.5})",
       "invalid type: floating point `1700000000.5`, expected an integer at now"},
      {R"({"teams":[],"invites":[],"now":1e3})",
       "invalid type: floating point `1000.0`, expected an integer at now"},
      {R"({"teams":[],"invites":[],"now":"1"})", "invalid type: string \"1\", expected an integer at now"},
      {R"({"teams":[],"invites":[],"deleted":null})", "invalid type: null, expected an array at deleted"},
      {R"({"teams":[],"invites":[],"deleted":[{"team_id":"D","by":"o@x","reason":"account_deleted","at":5,"x":1}]})",
       "now -; deleted D o@x account_deleted 5;"},
      {R"({"teams":[],"invites":[],"deleted":[{"team_id":"D","by":"o@x","at":5}]})",
       "missing key \"reason\" in deleted[0]"},
      {R"({"invites":[]})", "missing key \"teams\""},
      {R"({"teams":[]})", "missing key \"invites\""},
      {R"({"teams":{},"invites":[]})", "invalid type: map, expected an array at teams"},
      {"null", "invalid type: null, expected an object"},
      {"[]", "invalid type: sequence, expected an object"},
      {R"({"teams":[],"invites":[{"team_id":"T","invited_by":"o@x","created_at":3,"expires_at":null}]})",
       "now -; invite T o@x 3 -;"},
      {R"({"teams":[],"invites":[{"team_id":"T","invited_by":"o@x","created_at":3,"expires_at":-1}]})",
       "now -; invite T o@x 3 -1;"},
      {R"({"teams":[],"invites":[{"team_id":"T","invited_by":"o@x"}]})",
       "missing key \"created_at\" in invites[0]"},
      {R"({"teams":[],"invites":[7]})", "invalid type: integer `7`, expected an object at invites[0]"},
      // A team: defaults, optional keys, unknown keys at every level.
      {reply_with_team(""), "now -;" + team},
      {reply_with_team(R"(,"logs_all":true,"expires_at":-1,"future":{"a":[1]})"),
       "now -; team T owner a@x v2 bQ== logs_all until -1 keys[] members[a@x - owner active - -;];"},
      {reply_with_team(R"(,"logs_all":null)"), "invalid type: null, expected a boolean at teams[0].logs_all"},
      {reply_with_team(R"(,"expires_at":null)"), "now -;" + team},
      {reply_with_team(
           "",
           R"({"email":"a@x","role":"owner","status":"active","public_key":null,"x":[]},)"
           R"({"email":"b@x","name":"Бо","role":"connect","status":"waiting_key","public_key":"cGs=","expires_at":9})"),
       "now -; team T owner a@x v2 bQ== until - keys[] members[a@x - owner active - -;b@x Бо connect "
       "waiting_key cGs= 9;];"},
      {reply_with_team("", R"({"email":"a@x","role":"owner"})"),
       "missing key \"status\" in teams[0].members[0]"},
      {reply_with_team("", R"({"email":"a@x","role":"owner","status":"active","name":5})"),
       "invalid type: integer `5`, expected a string at teams[0].members[0].name"},
      {R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":2,"meta":"bQ==","keys":[],"members":[]}],"invites":[]})",
       "missing key \"needs_rotation\" in teams[0]"},
      {R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":2,"meta":null,"needs_rotation":false,"keys":[],"members":[]}],"invites":[]})",
       "invalid type: null, expected a string at teams[0].meta"},
      {R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":2,"meta":"m","needs_rotation":false,)"
       R"("keys":[{"key_version":1,"epk":"e","wrapped":"w","x":0},{"key_version":2,"epk":"f","wrapped":"v"}],"members":[]}],"invites":[]})",
       "now -; team T owner a@x v2 m until - keys[1 e w;2 f v;] members[];"},
      {R"({"teams":[{"id":"T","role":"owner","owner_email":"a@x","key_version":2,"meta":"m","needs_rotation":false,)"
       R"("keys":[{"key_version":1.0,"epk":"e","wrapped":"w"}],"members":[]}],"invites":[]})",
       "invalid type: floating point `1.0`, expected an integer at teams[0].keys[0].key_version"},
      // A key given twice counts with its last value, at every level.
      {R"({"teams":[{"id":"T"}],"invites":[],"teams":[]})", "now -;"},
      {reply_with_team(R"(,"role":"connect","logs_all":true,"logs_all":false)"),
       "now -; team T connect a@x v2 bQ== until - keys[] members[a@x - owner active - -;];"},
      {reply_with_team("", R"({"email":"a@x","role":"owner","status":"invited","status":"active"})"),
       "now -;" + team},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(list_text(row.reply), row.got);
  }
}

TEST(TeamFind, ExactCaseSensitiveId) {
  // Two teams share the id "AB", and the first of them must be returned. The result points into
  // list.teams, so it holds only while that vector is not changed. The lookup of "a" shows that a
  // prefix does not match.
  TeamsList list;
  list.teams.push_back(team_with("ab", {}));
  list.teams.push_back(team_with("AB", {}));
  list.teams.push_back(team_with("AB", {}));
  EXPECT_EQ(team_find(list, "AB"), &list.teams[1]);
  EXPECT_EQ(team_find(list, "ab"), &list.teams[0]);
  EXPECT_EQ(team_find(list, "a"), nullptr);
}

}  // namespace
}  // namespace zarn
