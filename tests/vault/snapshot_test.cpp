// The vault snapshot over real databases and files: item order, derived ids (the same on two
// devices of one vault, different under the backup's blank scope), scopes, and hosts whose
// key file cannot be read.
#include "vault/engine/snapshot.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "vault/engine/items_apply.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Holds only the key type and the base64 blob, with no trailing comment. Expectations can
// therefore append " ca@lan" exactly where a comment has to survive.
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

// Fills the key with a fixed pattern, 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so no byte wraps.
// Each call gives the same key, which the comparison of two devices depends on.
Key32 vault_key() {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

// The id key and the hash key both derive from the one vault key, so separate calls build matching
// scopes and derived ids can be compared across them.
ScopeContext personal() {
  const Key32 vk = vault_key();
  return personal_scope("acc", vk, ids_key_derive(vk), hash_key_derive(vk));
}

// Puts personal rows and rows of team t1 side by side, so a scope that leaks shows up as an extra
// item. The tunnels name no team: tu2 belongs to t1 only through its host h2. Rows that others
// refer to are inserted first, the group before its host and the hosts before their tunnels.
void seed(test::Device& dev) {
  dev.sql(
      "INSERT INTO groups (id, name, sort_order) VALUES ('g1', 'prod', 1);"
      "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, group_id) "
      "VALUES ('h1', 'web', 'web', 'u', 'password', 1, 'g1');"
      "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) "
      "VALUES ('h2', 'team-web', 'tw', 'u', 'password', 1, 't1');"
      "INSERT INTO tunnels (id, host_id, name, local_port, remote_host, remote_port, auto_start, kind, "
      "local_host) "
      "VALUES ('tu1', 'h1', 'db', 5432, 'db', 5432, 0, 'local', 'localhost');"
      "INSERT INTO tunnels (id, host_id, name, local_port, remote_host, remote_port, auto_start, kind, "
      "local_host) "
      "VALUES ('tu2', 'h2', 'team-db', 5433, 'db', 5432, 0, 'local', 'localhost');"
      "INSERT INTO snippets (id, name, command, created_at) VALUES ('s1', 'up', 'uptime', 1);"
      "INSERT INTO notes (id, title, body, updated_at) VALUES ('n1', 'n', 'b', 1);"
      "INSERT INTO variables (id, name, value) VALUES ('v1', 'x', '1');"
      "INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('n2', 'team', 'b', 1, 't1');");
  // One ordinary entry and one certificate authority, which the snapshot turns into a known_host
  // and a host_ca item. Only the second line carries a comment.
  test::write_file(dev.ctx.known_hosts,
                   "[srv.lan]:22 " + kKey + "\n@cert-authority *.lan " + kKey + " ca@lan\n");
}

std::vector<std::string> kinds(const VaultSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& i : s.items) out.emplace_back(to_text(i.data.kind()));
  return out;
}

TEST(Snapshot, PersonalItemsComeInKindOrder) {
  test::Device dev;
  seed(dev);
  std::vector<std::string> messages;
  auto snap = vault_snapshot(dev.ctx, personal(), json{{"fontId", "mono"}}, messages);
  ASSERT_TRUE(snap) << snap.error();
  // The order comes from the kind and not from insertion: seed() adds the group first, yet the
  // note leads. The index checks below and in the derived id test rely on these positions.
  EXPECT_EQ(kinds(*snap), (std::vector<std::string>{"note", "variable", "tunnel", "snippet", "group", "host",
                                                    "known_host", "host_ca", "settings"}));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(snap->items[2].id, "tu1");
  EXPECT_EQ(snap->items[5].id, "h1");
  // These items have no database row, so local_ref is built from their content. The host keeps its
  // bracketed form with the port here, while the JSON below splits it into "srv.lan" and 22.
  EXPECT_EQ(snap->items[6].local_ref, "kh|[srv.lan]:22|" + kKey);
  // Unlike the known host entry, the authority's reference includes the comment after the key.
  EXPECT_EQ(snap->items[7].local_ref, "ca|*.lan|" + kKey + " ca@lan");
  EXPECT_EQ(snap->items[8].local_ref, "settings");
  EXPECT_EQ(item_plain_json(snap->items[6].data),
            R"({"kind":"known_host","data":{"host":"srv.lan","port":22,"key":")" + kKey + R"("}})");
}

// Settings are passed in and known_hosts is filled, yet neither yields an item under a team scope.
// The tunnel tu2 is picked up through its host's team.
TEST(Snapshot, TeamScopeHoldsOnlyItsOwnRows) {
  test::Device dev;
  seed(dev);
  std::vector<std::string> messages;
  const Key32 vk = vault_key();
  auto team = team_scope("t1", ids_key_derive(vk), hash_key_derive(vk), {}, 0, false);
  auto snap = vault_snapshot(dev.ctx, team, json{{"fontId", "mono"}}, messages);
  ASSERT_TRUE(snap) << snap.error();
  std::vector<std::string> ids;
  for (const auto& i : snap->items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n2", "tu2", "h2"}));
}

TEST(Snapshot, DerivedIdsAreUuidV4AndTheSameOnTwoDevicesOfOneVault) {
  for (const char* ref : {"settings", "kh|[a]:22|ssh-ed25519 AAAA", "", "ca|*|k"}) {
    const std::string id = derive_item_id(personal(), ref);
    SCOPED_TRACE(ref);
    // Must stop the test on a wrong length, since the checks below index up to position 23.
    // Position 14 holds the UUID version and position 19 the variant, which is one of 8, 9, a or
    // b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  }

  test::Device one, two;
  seed(one);
  seed(two);
  std::vector<std::string> messages;
  // An empty settings object still produces a settings item, unlike std::nullopt, and that is what
  // fills index 8 below.
  auto a = vault_snapshot(one.ctx, personal(), json::object(), messages);
  auto b = vault_snapshot(two.ctx, personal(), json::object(), messages);
  auto blank = vault_snapshot(two.ctx, BlankScope{}, json::object(), messages);
  ASSERT_TRUE(a && b && blank);
  const Key32 vk = vault_key();
  const auto team = team_scope("t1", ids_key_derive(vk), hash_key_derive(vk), {}, 0, false);
  // Positions 6 to 8 are the known host, the authority and the settings, whose ids are derived and
  // not read from a row.
  for (std::size_t i : {6u, 7u, 8u}) {
    SCOPED_TRACE(a->items[i].local_ref);
    EXPECT_EQ(a->items[i].id, b->items[i].id);
    EXPECT_NE(a->items[i].id, blank->items[i].id);
    // The team scope here uses the same vault key and the same reference, so the ids differ
    // because of the scope itself.
    EXPECT_NE(a->items[i].id, derive_item_id(team, a->items[i].local_ref));
  }
}

// Two hosts point at missing key files. h3 logs in by key, so it is left out and listed in
// skipped, while the snapshot as a whole still succeeds. h4 logs in by password, so its path does
// not matter and it comes through without key or certificate.
TEST(Snapshot, HostWithAnUnreadableKeyFileIsReportedSkippedNotMissing) {
  test::Device dev;
  seed(dev);
  dev.sql(
      "INSERT INTO hosts (id, name, hostname, username, auth_type, key_path, created_at) "
      "VALUES ('h3', 'gone-key', 'g', 'u', 'key', '" +
      (dev.dir.path() / "no-such.key").string() +
      "', 1);"
      "INSERT INTO hosts (id, name, hostname, username, auth_type, key_path, created_at) "
      "VALUES ('h4', 'pw-with-path', 'p', 'u', 'password', '/nowhere/key', 1);");
  std::vector<std::string> messages;
  auto snap = vault_snapshot(dev.ctx, personal(), std::nullopt, messages);
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->skipped, std::vector<std::string>{"h3"});
  EXPECT_EQ(messages, std::vector<std::string>{"«gone-key»: файл ключа недоступний, хост не синхронізовано"});
  // Without this flag the loop would pass silently if h4 were absent from the items.
  bool password_host = false;
  for (const auto& i : snap->items) {
    EXPECT_NE(i.id, "h3");
    if (i.id == "h4") {
      password_host = true;
      const auto& h = std::get<HostData>(i.data.data);
      EXPECT_FALSE(h.key);
      EXPECT_FALSE(h.cert);
    }
  }
  EXPECT_TRUE(password_host);
  // With std::nullopt for the settings there is no settings item, so the authority comes last.
  EXPECT_EQ(kinds(*snap).back(), "host_ca");
}

TEST(Snapshot, AppliedHostComesBackWithItsSecretsKeyAndCertificate) {
  test::Device from, to;
  const std::string key_text = test::read_file(test::kFixtures + "ed25519");
  const std::string cert_text = test::read_file(test::kFixtures + "ed25519-cert.pub");
  json h = {{"name", "k"},          {"hostname", "k"},
            {"port", 22},           {"username", "u"},
            {"color", "c"},         {"auth_type", "key"},
            {"secret", "phrase"},   {"key", key_text},
            {"cert", cert_text},    {"proxy", {{"type", "http"}, {"host", "p"}, {"port", 3128}}},
            {"proxy_secret", "pp"}, {"tags", {"a"}}};
  auto payload = item_payload_read(ItemKind::host, h);
  ASSERT_TRUE(payload);
  ApplyOutput out;
  const std::string id = "8f7e6d5c-4b3a-4c2d-9e1f-0a9b8c7d6e5f";
  ASSERT_TRUE(items_apply(to.ctx, BlankScope{}, id, ItemData{*payload}, out));
  std::vector<std::string> messages;
  auto snap = vault_snapshot(to.ctx, BlankScope{}, std::nullopt, messages);
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_EQ(snap->items.size(), 1u);
  const auto& back = std::get<HostData>(snap->items[0].data.data);
  EXPECT_EQ(back.secret, "phrase");
  EXPECT_EQ(back.proxy_secret, "pp");
  EXPECT_EQ(back.key, key_text);
  // The certificate comes back as the parsed key's OpenSSH line and not as the file's text, so the
  // expected value is normalized the same way before the whole structs are compared. That
  // comparison also covers the port, color, tags and proxy.
  const auto cert_key = PublicKey::parse(cert_text);
  ASSERT_TRUE(cert_key);
  HostData expected = std::get<HostData>(*payload);
  expected.cert = cert_key->openssh_line();
  EXPECT_EQ(back, expected);
}

// The secrets come from one listing where the store can list and from one get each where it
// cannot, alike either way, a failing entry included; a snapshot whose hosts keep no secret
// asks the store nothing.
TEST(Snapshot, HostSecretsComeFromOneListingWhereTheStoreCanList) {
  const std::string id = "3c2b1a09-8f7e-4d6c-9b5a-493827160504";
  // The two ways of reading must differ in ops but agree in outcome, so they are kept apart.
  struct Seen {
    std::vector<std::string> ops;
    std::string outcome;  // the secrets, or the failure
  };
  // Runs one snapshot on a fresh device, so no store state carries over between cases. It uses
  // EXPECT because a fatal ASSERT returns void and cannot appear in a lambda that returns a value.
  auto snapshot_with = [&](bool listable, bool failing) {
    test::Device dev;
    json h = {{"name", "web"},
              {"hostname", "web"},
              {"port", 22},
              {"username", "u"},
              {"color", "c"},
              {"auth_type", "password"},
              {"secret", "pw"},
              {"proxy_secret", "pp"},
              {"proxy", {{"type", "http"}, {"host", "p"}, {"port", 3128}}}};
    auto payload = item_payload_read(ItemKind::host, h);
    EXPECT_TRUE(payload);
    ApplyOutput out;
    EXPECT_TRUE(items_apply(dev.ctx, BlankScope{}, id, ItemData{*payload}, out));
    dev.store->listable(listable);
    // Set only after the host has been applied, so the failure hits the snapshot's read and not
    // the write. Only the proxy secret's entry fails.
    if (failing) dev.store->fail_user("host:" + id + "#proxy", "the keyring broke");
    // Applying the host may use the store too, so only calls past this count belong to the
    // snapshot.
    const std::size_t before = dev.store->calls().size();
    std::vector<std::string> messages;
    auto snap = vault_snapshot(dev.ctx, BlankScope{}, std::nullopt, messages);
    Seen seen;
    const auto calls = dev.store->calls();
    for (std::size_t i = before; i < calls.size(); ++i) seen.ops.push_back(calls[i].op);
    if (!snap) {
      seen.outcome = snap.error();
    } else {
      const auto& d = std::get<HostData>(snap->items.at(0).data.data);
      // A dash marks an absent secret, so with both present the outcome reads "pw/pp".
      seen.outcome = d.secret.value_or("-") + "/" + d.proxy_secret.value_or("-");
    }
    return seen;
  };
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing entry" : "all readable");
    const Seen one_by_one = snapshot_with(false, failing);
    const Seen listed = snapshot_with(true, failing);
    // The expected calls are the same with a failing entry: a failed get is still recorded, and a
    // listing with a failing entry does not fall back to single gets.
    EXPECT_EQ(one_by_one.ops, (std::vector<std::string>{"get", "get"}));
    EXPECT_EQ(listed.ops, std::vector<std::string>{"list"});
    EXPECT_EQ(listed.outcome, one_by_one.outcome);
    EXPECT_EQ(listed.outcome, failing ? "Системне сховище секретів недоступне: the keyring broke" : "pw/pp");
  }

  // seed() writes its hosts by SQL without any secrets, so even a store that can list must see no
  // call at all.
  test::Device plain;
  seed(plain);
  plain.store->listable(true);
  std::vector<std::string> messages;
  ASSERT_TRUE(vault_snapshot(plain.ctx, personal(), std::nullopt, messages));
  EXPECT_TRUE(plain.store->calls().empty());
}

}  // namespace
}  // namespace zarn
