// The synced plaintext, hash and field fingerprints of one item of each kind against the golden
// file that make_sync_golden.py writes apart from this code; the display names; the changed
// fields of two records; and the same bytes from two devices of one vault.
#include "vault/engine/sync_plain.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_fixture.hpp"
#include "vault/engine/snapshot.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr std::string_view kTeam = "0f1e2d3c-4b5a-4697-8877-665544332211";

Key32 counting_key() {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

DerivationKey personal_hash_key() { return DerivationKey(counting_key().span()); }

DerivationKey team_hash_key() {
  const Key32 k = counting_key();
  return std::move(team_scope(std::string(kTeam), k, k, {}, 0, false).hash_key);
}

HostData full_host() {
  HostData h;
  h.name = "db \"main\"";
  h.hostname = "10.0.0.5";
  h.port = 2222;
  h.username = "root";
  h.group_id = "g1";
  h.color = "#ff0000";
  h.auth_type = AuthType::key;
  h.secret = "pa\"ss\\\n\t\x01\x1f\b\f\r";
  h.key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  h.jump_host_id = "h0";
  h.agent_forward = true;
  h.prod = true;
  h.sort_order = 7;
  h.os = "linux";
  h.tags = {"a", "b"};
  h.startup = "cd /srv";
  h.env = {{"LANG", "uk_UA.UTF-8"}};
  h.proxy = HostProxy{"socks5", "", "127.0.0.1", 1080, "p"};
  h.proxy_secret = "ps";
  // Broken UTF-8: a stray byte, a cut sequence, a surrogate, and a cut sequence at the end.
  h.notes = std::string("ok \xff \xe2\x82 end \xed\xa0\x80 \x7f \xf0\x9f\x98\x80 \xf0\x9f");
  h.theme_id = "dark";
  h.compress = true;
  h.attach = "main";
  h.sftp_only = true;
  h.cert = "ssh-ed25519-cert-v01@openssh.com AAAA";
  h.ai = HostAi{"claude", "/srv", true, false, "", true, "up"};
  return h;
}

HostData bare_host() {
  HostData h;
  h.name = "web";
  h.hostname = "web.invalid";
  h.port = 22;
  h.username = "u";
  return h;
}

// The items of the golden file, by case.
std::map<std::string, ItemData> golden_items() {
  HostData telnet;
  telnet.name = "switch";
  telnet.hostname = "192.0.2.1.invalid";
  telnet.port = 23;
  telnet.username = "admin";
  telnet.auth_type = AuthType::agent;
  telnet.kind = HostKind::telnet;
  telnet.proxy = HostProxy{"command", "nc %h %p", "", 0, ""};
  telnet.ai = HostAi{};
  return {
      {"snippet", {SnippetData{"uptime", "uptime"}}},
      {"tunnel-localhost", {TunnelData{"h1", "db", 5432, "db.invalid", 5432, false}}},
      {"tunnel-loopback",
       {TunnelData{"h1", "db2", 5433, "db.invalid", 5432, true, TunnelKind::local, "127.0.0.1"}}},
      {"tunnel-dynamic", {TunnelData{"h1", "socks", 1080, "", 0, false, TunnelKind::dynamic}}},
      {"group", {GroupData{"prod", -3}}},
      {"host-bare", {bare_host()}},
      {"host-full", {full_host()}},
      {"host-telnet", {telnet}},
      {"known-host", {KnownHostData{"h", 2222, "ssh-ed25519 AAAAC3Nz"}}},
      {"settings",
       {SettingsData{json::parse(
           R"({"b": {"z": 1, "a": [{"y": true, "x": null}, 0.5, 1.0]}, "a": "é\u0001", "Z": -9223372036854775808})")}}},
      {"note", {NoteData{"Нотатка", "рядок\nрядок"}}},
      {"variable", {VariableData{"env", "prod"}}},
      {"host-ca", {HostCaData{"*.lan,!x.lan", "ssh-ed25519 AAAAC3Nz ca@lan"}}},
  };
}

struct GoldenLine {
  std::string name, plain, hash, team_hash, fields;
};

std::map<std::string, GoldenLine> golden_lines() {
  std::ifstream in(std::string(ZARN_TEST_SOURCE_DIR) + "/vault/golden/sync_plain.txt", std::ios::binary);
  std::map<std::string, GoldenLine> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) cols.push_back(cell);
    if (line.ends_with('\t')) cols.emplace_back();
    if (cols.size() == 6) out[cols[0]] = {cols[1], cols[2], cols[3], cols[4], cols[5]};
  }
  return out;
}

std::string fields_text(const AuditRecord& r) {
  json o = json::object();
  for (const auto& [k, v] : r.fields) o[k] = v;
  return o.dump();
}

TEST(SyncPlain, EveryKindMatchesItsGoldenBytesHashesAndFingerprints) {
  const auto lines = golden_lines();
  const auto items = golden_items();
  ASSERT_EQ(lines.size(), items.size());
  const ItemHasher personal(personal_hash_key());
  const ItemHasher team(team_hash_key());
  for (const auto& [name, item] : items) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lines.contains(name));
    const GoldenLine& want = lines.at(name);
    const std::string plain = item_plain_json(item);
    EXPECT_EQ(plain, want.plain);
    EXPECT_EQ(item_hash(personal, plain), want.hash);
    EXPECT_EQ(item_hash(personal_hash_key(), plain), want.hash);
    EXPECT_EQ(item_hash(team, plain), want.team_hash);
    EXPECT_NE(want.hash, want.team_hash);
    const AuditRecord record = item_audit_record(personal, item);
    EXPECT_EQ(record.name, want.name);
    EXPECT_EQ(fields_text(record), want.fields);
    // The value tree the backup writes gives the same bytes.
    std::string from_tree;
    canonical_json_append(from_tree, item_data_write(item));
    EXPECT_EQ(from_tree, want.plain);
  }
}

// The rows a reader checks by eye, beside the golden file.
TEST(SyncPlain, PlaintextKeepsKeyOrderAndLeavesDefaultsOut) {
  const auto items = golden_items();
  EXPECT_EQ(item_plain_json(items.at("snippet")),
            R"({"kind":"snippet","data":{"name":"uptime","command":"uptime"}})");
  EXPECT_TRUE(item_plain_json(items.at("tunnel-loopback")).ends_with(R"(,"local_host":"127.0.0.1"}})"));
  const std::string local = item_plain_json(items.at("tunnel-localhost"));
  EXPECT_EQ(local.find("local_host"), std::string::npos);
  EXPECT_EQ(local.find(R"("kind":"local")"), std::string::npos);
  EXPECT_TRUE(
      item_plain_json(items.at("host-bare"))
          .ends_with(R"("group_id":null,"color":"","auth_type":"password","secret":null,"key":null}})"));
  const std::string full = item_plain_json(items.at("host-full"));
  EXPECT_NE(full.find("\"notes\":\"ok \xEF\xBF\xBD \xEF\xBF\xBD end \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                      "\x7f \xf0\x9f\x98\x80 \xEF\xBF\xBD\""),
            std::string::npos)
      << full;
  // A plaintext written from a tree that was read back is the same, broken bytes mended once.
  auto again = plain_read(plain_write(Plain{items.at("host-full"), 5}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(item_plain_json(again->item), full);
}

TEST(SyncPlain, DisplayNamesAndFingerprintMaps) {
  EXPECT_EQ(item_display_name({KnownHostData{"h", 2222, "k"}}), "[h]:2222");
  EXPECT_EQ(item_display_name({KnownHostData{"h", 22, "k"}}), "[h]:22");
  EXPECT_EQ(item_display_name({SettingsData{json::object()}}), "");

  const ItemHasher hasher(personal_hash_key());
  // Exactly the keys of the payload object; a tag added is the field "tags" added.
  HostData host = bare_host();
  const AuditRecord bare = item_audit_record(hasher, {host});
  std::vector<std::string> keys;
  for (const auto& [k, v] : bare.fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"auth_type", "color", "group_id", "hostname", "key", "name",
                                            "port", "secret", "username"}));
  host.tags = {"prod"};
  const AuditRecord tagged = item_audit_record(hasher, {host});
  EXPECT_EQ(audit_changed_fields(bare, tagged), (std::vector<std::string>{"tags"}));
  host.port = 2200;
  EXPECT_EQ(audit_changed_fields(tagged, item_audit_record(hasher, {host})),
            (std::vector<std::string>{"port"}));
  EXPECT_EQ(
      item_audit_record(hasher, {SettingsData{json::parse(R"({"a": {"x": 1}, "b": [1]})")}}).fields.size(),
      2u);
  EXPECT_TRUE(item_audit_record(hasher, {SettingsData{json::array({1, 2})}}).fields.empty());

  const struct {
    std::map<std::string, std::string> stored, current;
    std::vector<std::string> changed;
  } rows[] = {
      {{{"a", "x"}, {"b", "y"}}, {{"a", "x"}, {"c", "z"}}, {"b", "c"}},
      {{{"a", "x"}, {"b", "y"}}, {{"a", "x"}, {"b", "y"}}, {}},
      {{}, {{"b", "1"}, {"a", "2"}}, {"a", "b"}},
      {{{"a", "x"}}, {{"a", "y"}}, {"a"}},
  };
  for (const auto& r : rows) EXPECT_EQ(audit_changed_fields({"n", r.stored}, {"n", r.current}), r.changed);
}

// Two data folders of one vault hold the same catalogue: every item gives the same bytes and,
// in one scope, the same hash; the team scope hashes them otherwise.
TEST(SyncPlain, TwoDevicesOfOneVaultAgree) {
  const std::string seed =
      "INSERT INTO groups (id, name, sort_order) VALUES ('g1', 'prod', 1);"
      "INSERT INTO hosts (id, name, hostname, port, username, auth_type, created_at, group_id, tags, env) "
      "VALUES ('h1', 'web', 'web.invalid', 2222, 'u', 'password', 1, 'g1', '[\"a\"]', "
      "'[{\"name\":\"X\",\"value\":\"1\"}]');"
      "INSERT INTO snippets (id, name, command, created_at) VALUES ('s1', 'uptime', 'uptime', 1);"
      "INSERT INTO notes (id, title, body, updated_at) VALUES ('n1', 'n', 'b', 1);";
  const Key32 vk = counting_key();
  std::vector<std::vector<std::pair<std::string, std::string>>> seen;
  for (int device = 0; device < 2; ++device) {
    test::Device dev;
    dev.sql(seed);
    // Written at another time on each device: no stamp reaches the plaintext.
    dev.sql("UPDATE notes SET updated_at = " + std::to_string(100 + device) + ";");
    const auto scope = personal_scope("acc", vk, ids_key_derive(vk), hash_key_derive(vk));
    std::vector<std::string> messages;
    auto snap = vault_snapshot(dev.ctx, scope, json{{"fontId", "mono"}}, messages);
    ASSERT_TRUE(snap) << snap.error();
    const ItemHasher hasher(scope.hash_key);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : snap->items) {
      const std::string plain = item_plain_json(item.data);
      items.emplace_back(plain, item_hash(hasher, plain));
    }
    seen.push_back(std::move(items));
  }
  ASSERT_EQ(seen[0].size(), 5u);
  EXPECT_EQ(seen[0], seen[1]);
  const auto team = team_scope(std::string(kTeam), ids_key_derive(vk), hash_key_derive(vk), {}, 0, false);
  const ItemHasher team_hasher(team.hash_key);
  for (const auto& [plain, hash] : seen[0]) EXPECT_NE(item_hash(team_hasher, plain), hash) << plain;
}

}  // namespace
}  // namespace zarn
