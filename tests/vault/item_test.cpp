// Item envelopes and pulled items: blobs sealed here with the real seal, opened, refused when
// moved or malformed, and the apply order of one page.
#include "vault/engine/item.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "util/base64.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// A key of one repeated byte. Different fills give different keys, and the same fill gives the
// same key wherever a test needs it again.
Key32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

// The account is the one thing that varies: scopes for "acc" and "acc2" hold the same keys, so
// when one cannot open the other's blob, the binding is the cause and not the key.
ScopeContext scope_for(const std::string& account) {
  return personal_scope(account, key_of(1), key_of(2), key_of(3));
}

// Seals under the label built from scope binding, id and version, so the blob opens just at that
// place. keys.at() throws if the scope has no key of the asked version, which stops a test that
// was set up wrongly.
std::string seal(const ScopeContext& scope, const std::string& id, std::int64_t version,
                 const std::string& plain, std::int64_t key_version = 0) {
  auto blob = aead_seal(scope.keys.at(key_version),
                        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                        item_label(scope.scope_binding, id, version));
  return base64_encode(blob);
}

// json sorts its keys, so this gives data, kind, modified_at, which is not the order plain_write
// uses. Items built here therefore also rely on the reader taking keys in another order.
std::string plain_of(const std::string& kind, const json& data, std::int64_t at = 100) {
  return json{{"kind", kind}, {"data", data}, {"modified_at", at}}.dump();
}

// Payloads of three kinds with different ranks (note 3, group 0, host 1), so a sort by kind has
// something to reorder.
const json kNote = {{"title", "t"}, {"body", "b"}};
const json kGroup = {{"name", "g"}, {"sort_order", 0}};
const json kHost = {{"name", "h"},     {"hostname", "h"}, {"port", 22},
                    {"username", "u"}, {"color", "c"},    {"auth_type", "password"}};

// A live item at version 1 with key version 0. The version in the struct and the one given to seal
// must agree, or the label differs and the item does not open.
RemoteItem remote(const ScopeContext& scope, const std::string& id, std::int64_t seq,
                  const std::string& plain) {
  return RemoteItem{id, 1, seq, false, 0, seal(scope, id, 1, plain)};
}

std::vector<std::string> ids(const std::vector<RemoteItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(Items, PageIsAppliedGroupsThenHostsThenTheRest) {
  const auto scope = scope_for("acc");
  // The sequence numbers 5, 7, 9 run against the wanted order, so sorting by them alone would
  // fail. A live item's kind is inside its sealed blob, which is why the sort needs the scope.
  std::vector<RemoteItem> page = {remote(scope, "note", 5, plain_of("note", kNote)),
                                  remote(scope, "host", 7, plain_of("host", kHost)),
                                  remote(scope, "group", 9, plain_of("group", kGroup))};
  sort_remote_items_by_kind(page, {}, scope);
  EXPECT_EQ(ids(page), (std::vector<std::string>{"group", "host", "note"}));
}

TEST(Items, DeletionsOfKnownItemsRunInReverseKindOrder) {
  const auto scope = scope_for("acc");
  // Deletions carry no blob, so their kind comes from the local map. The result fits a
  // turned-round rank of 3 minus the kind's: old-note gets 0 and leads, old-group gets 3 and waits
  // until the hosts are done. Within a rank the lower sequence number goes first: host-4 (4)
  // before new-host (12), old-group (1) before the ties (8). The stranger has no known kind and
  // ends last in spite of its 0.
  std::vector<RemoteItem> page = {RemoteItem{"old-group", 2, 1, true, 0, std::nullopt},
                                  remote(scope, "new-host", 12, plain_of("host", kHost)),
                                  remote(scope, "host-4", 4, plain_of("host", kHost)),
                                  RemoteItem{"old-note", 2, 30, true, 0, std::nullopt},
                                  RemoteItem{"stranger", 2, 0, true, 0, std::nullopt},
                                  remote(scope, "tie-a", 8, plain_of("note", kNote)),
                                  remote(scope, "tie-b", 8, plain_of("note", kNote))};
  const std::map<std::string, std::string> local = {{"old-group", "group"}, {"old-note", "note"}};
  sort_remote_items_by_kind(page, local, scope);
  EXPECT_EQ(ids(page), (std::vector<std::string>{"old-note", "host-4", "new-host", "old-group", "tie-a",
                                                 "tie-b", "stranger"}));
}

TEST(Items, OpensOnlyWithItsKeyVersionAndWhereItWasSealed) {
  const auto scope = scope_for("acc");
  const std::string blob = seal(scope, "id-1", 3, plain_of("note", kNote));
  auto opened = decrypt_remote_item(scope, {"id-1", 3, 1, false, 0, blob});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->modified_at, 100);
  EXPECT_EQ(std::get<NoteData>(opened->item.data), (NoteData{"t", "b"}));

  // The blob is good but names key version 2, which the scope does not hold. This is Unsupported
  // and not Damaged, so a key that is absent can be told from a blob that was altered.
  auto missing = decrypt_remote_item(scope, {"id-1", 3, 1, false, 2, blob});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CryptoErrorKind::Unsupported);
  EXPECT_EQ(missing.error().text, "немає ключа команди версії 2");

  struct Moved {
    const char* what;
    std::string account;
    std::string id;
    std::int64_t version;
  };
  // Each case changes one part of the label, the version, the id or the account, and keeps the
  // key, so it is the label that refuses the moved blob.
  for (const auto& m : {Moved{"other version", "acc", "id-1", 4}, Moved{"other id", "acc", "id-2", 3},
                        Moved{"other account", "acc2", "id-1", 3}}) {
    SCOPED_TRACE(m.what);
    auto r = decrypt_remote_item(scope_for(m.account), {m.id, m.version, 1, false, 0, blob});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CryptoErrorKind::Damaged);
  }
  auto team = team_scope("t1", key_of(2), key_of(3), {}, 0, false);
  // Gives the team the same bytes that scope_for passes as its first key. The refusal below then
  // rests on the scope binding and not on a different key.
  team.keys.emplace(0, key_of(1));
  EXPECT_FALSE(decrypt_remote_item(team, {"id-1", 3, 1, false, 0, blob}));
}

TEST(Items, PlaintextReadingRules) {
  const auto scope = scope_for("acc");
  struct Case {
    const char* what;
    std::string plain;
    bool opens;
  };
  // Unknown keys and any key order are accepted, repeated keys are not. The JSON library by itself
  // keeps the last of a repeated key without a word, so the reader has to notice repeats on its
  // own.
  const Case cases[] = {
      {"keys out of writer order", R"({"data":{"title":"t","body":"b"},"modified_at":5,"kind":"note"})",
       true},
      {"extra top-level key", R"({"kind":"note","x":[1],"data":{"title":"t","body":"b"},"modified_at":5})",
       true},
      {"white space around",
       " \n{\"kind\":\"note\",\"data\":{\"title\":\"t\",\"body\":\"b\"},\"modified_at\":5}\t", true},
      {"no modified_at", R"({"kind":"note","data":{"title":"t","body":"b"}})", false},
      {"modified_at twice",
       R"({"kind":"note","data":{"title":"t","body":"b"},"modified_at":5,"modified_at":6})", false},
      {"modified_at as text", R"({"kind":"note","data":{"title":"t","body":"b"},"modified_at":"5"})", false},
      {"kind outside the nine", R"({"kind":"notes","data":{"title":"t","body":"b"},"modified_at":5})", false},
      {"kind twice", R"({"kind":"note","kind":"note","data":{"title":"t","body":"b"},"modified_at":5})",
       false},
      {"repeat inside a payload",
       R"({"kind":"note","data":{"title":"t","title":"u","body":"b"},"modified_at":5})", false},
      {"text after the object", R"({"kind":"note","data":{"title":"t","body":"b"},"modified_at":5}x)", false},
      {"not an object", R"([1])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is sealed correctly, so what decides the outcome is the reading of the plaintext
    // and not the tag.
    auto r = decrypt_remote_item(scope, {"i", 1, 1, false, 0, seal(scope, "i", 1, c.plain)});
    EXPECT_EQ(r.has_value(), c.opens);
    if (!r) {
      EXPECT_EQ(r.error().kind, CryptoErrorKind::Damaged);
    }
  }

  // In settings the last of a repeated key wins, at any depth.
  auto s = decrypt_remote_item(
      scope,
      {"i", 1, 1, false, 0,
       seal(scope, "i", 1, R"({"kind":"settings","data":{"a":1,"b":{"c":1,"c":2},"a":3},"modified_at":5})")});
  ASSERT_TRUE(s);
  // Traced: a is 1 and then 3, so 3 stays; inside b, c is 1 and then 2, so 2 stays.
  EXPECT_EQ(std::get<SettingsData>(s->item.data).value, (json{{"a", 3}, {"b", {{"c", 2}}}}));
}

TEST(Items, BrokenBlobsFailBeforeAnyKeyLookup) {
  const auto scope = scope_for("acc");
  // The scope has no key version 7. Had the key been looked up first, the error would be
  // Unsupported, as with version 2 above; Damaged shows that the blob is checked before.
  for (const RemoteItem& item : {RemoteItem{"i", 1, 1, false, 7, std::nullopt},
                                 RemoteItem{"i", 1, 1, false, 7, std::string("not base64!")}}) {
    auto r = decrypt_remote_item(scope, item);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CryptoErrorKind::Damaged);
  }
}

TEST(Items, KindRanks) {
  // Names are matched exactly: "Host" and "hosts" are unknown and fall to the last rank, 3.
  // Tunnels rank after hosts because applying a tunnel needs its host's row to be there.
  const std::pair<const char*, unsigned> cases[] = {
      {"group", 0},    {"host", 1}, {"tunnel", 2},   {"known_host", 2}, {"host_ca", 2}, {"snippet", 3},
      {"settings", 3}, {"note", 3}, {"variable", 3}, {"", 3},           {"Host", 3},    {"hosts", 3}};
  for (const auto& [kind, rank] : cases) EXPECT_EQ(item_kind_rank(kind), rank) << kind;
}

TEST(Items, PlainJsonIsKindThenDataCompact) {
  auto note = item_payload_read(ItemKind::note, kNote);
  ASSERT_TRUE(note);
  const ItemData item{*note};
  // The exact text matters: kind before data, without spaces. A plain json object would sort data
  // to the front.
  EXPECT_EQ(item_plain_json(item), R"({"kind":"note","data":{"title":"t","body":"b"}})");
  EXPECT_EQ(plain_write(Plain{item, -7}),
            R"({"kind":"note","data":{"title":"t","body":"b"},"modified_at":-7})");
  auto back = plain_read(plain_write(Plain{item, -7}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Plain{item, -7}));
}

// The backup's all-zero keys can derive ids and hashes but are no key of any seal or open.
template <typename S>
concept Openable = requires(const S& s, const RemoteItem& i) {
  // Inside a requires expression the call is checked but not run. A type that does not fit makes
  // the concept false and is no compile error.
  decrypt_remote_item(s, i);
};
// Guards the next line: if the concept stopped matching altogether, the check on BlankScope would
// pass without proving anything.
static_assert(Openable<ScopeContext>);
static_assert(!Openable<BlankScope>);
static_assert(!std::is_convertible_v<const BlankScope&, const ScopeContext&>);
// An implicit conversion would let a derivation key be passed where a sealing key is expected.
static_assert(!std::is_convertible_v<const DerivationKey&, const Key32&>);

}  // namespace
}  // namespace zarn
