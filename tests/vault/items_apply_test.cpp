// Applying items to a real database, keys folder and known_hosts file: team-scope refusals,
// jump hosts fixed after the run, key files and secrets, trusted keys that could break their
// line, and that no database lock is held while the credential store is asked.
#include "vault/engine/items_apply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine_fixture.hpp"
#include "hosts/host_row.hpp"
#include "tunnels/tunnel_record.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Host ids serve both as row keys and as the names of key files, so they keep to characters that
// host_key_file_path accepts.
const std::string kHostA = "0b9f3c1e-5a7d-4c2b-9e8f-1a2b3c4d5e6f";
const std::string kHostB = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

// Builds the item through the real payload reader, so test data obeys the same rules as synced
// data. If the reader refuses it, the test is marked failed but goes on with a default Payload,
// since there is no value to take.
ItemData item(ItemKind kind, const json& data) {
  auto p = item_payload_read(kind, data);
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return ItemData{p ? std::move(*p) : Payload{}};
}

// A password host that applies as it stands; tests add or replace fields to reach the case they
// want. The hostname comes from the name: "a" gives "a.example".
json host_json(const std::string& name) {
  return {{"name", name},       {"hostname", name + ".example"}, {"port", 22}, {"username", "ann"},
          {"color", "#7aa2f7"}, {"auth_type", "password"}};
}

// Puts the id in both fields. Rows applied under this scope are expected to carry it in their
// team_id column.
ScopeIdentity team(const std::string& id) {
  ScopeIdentity s;
  s.scope = id;
  s.team_id = id;
  return s;
}

// GoogleTest builds a new fixture object for each test, so folder, database and credential store
// start out empty and tests cannot affect one another.
class Apply : public ::testing::Test {
 protected:
  // The value names what was applied; the error is either a marker such as "__skip" or a readable
  // text. Messages collect in out from call to call, so a test that compares them exactly resets
  // out first.
  std::expected<std::string, std::string> apply(const ScopeIdentity& scope, const std::string& id,
                                                const ItemData& data) {
    return items_apply(dev.ctx, scope, id, data, out);
  }
  test::Device dev;
  // Applying works on items already opened, so a scope without sealing keys is enough.
  BlankScope personal;
  ApplyOutput out;
};

TEST_F(Apply, TeamScopeRefusesPersonalOnlyKinds) {
  const std::pair<ItemKind, json> cases[] = {
      {ItemKind::known_host, {{"host", "h"}, {"port", 22}, {"key", "ssh-ed25519 AAAA"}}},
      {ItemKind::settings, {{"fontId", "mono"}}},
      {ItemKind::host_ca, {{"patterns", "*.lan"}, {"key", "ssh-ed25519 AAAA"}}},
  };
  for (const auto& [kind, data] : cases) {
    SCOPED_TRACE(std::string(to_text(kind)));
    out = {};
    auto r = apply(team("t1"), "6a1f0e2d-3c4b-4a59-8e7f-0d1c2b3a4f5e", item(kind, data));
    ASSERT_FALSE(r);
    // Two markers tell refusals apart: "__reject" comes with a message saying the record is also
    // removed from the team, while "__skip" passes the item over.
    EXPECT_EQ(r.error(), "__reject");
    EXPECT_EQ(out.messages,
              std::vector<std::string>{"запис команди недозволеного типу — пропущено й видалено з команди"});
    EXPECT_FALSE(out.settings);
  }
  // The refusal has to come before the write: a known host from a team must not even create the
  // file.
  EXPECT_FALSE(std::filesystem::exists(dev.ctx.known_hosts));
}

TEST_F(Apply, JumpHostThatArrivesLaterIsSetAfterTheRun) {
  json a = host_json("a");
  // The jump host is named before its own row exists. The link is put aside in jump_fixups and
  // written by fix_jump_hosts_after_import once the run is over.
  a["jump_host_id"] = kHostB;
  a["proxy"] = {{"type", "http"}, {"host", "proxy"}, {"port", 3128}};
  json lonely = host_json("lonely");
  lonely["jump_host_id"] = "never-arrives";
  lonely["proxy"] = {{"type", "http"}, {"host", "proxy"}, {"port", 3128}};
  const std::string kLonely = "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";
  ASSERT_TRUE(apply(personal, kHostA, item(ItemKind::host, a)));
  ASSERT_TRUE(apply(personal, kLonely, item(ItemKind::host, lonely)));
  // Until the fix-up no saved host points anywhere.
  EXPECT_EQ(dev.column("hosts", kHostA, "jump_host_id"), std::nullopt);
  ASSERT_TRUE(apply(personal, kHostB, item(ItemKind::host, host_json("b"))));
  // An empty result means success, even though the jump host of "lonely" was not found: a missing
  // jump host is not an error of the run.
  EXPECT_EQ(fix_jump_hosts_after_import(dev.ctx), std::nullopt);

  EXPECT_EQ(dev.column("hosts", kHostA, "jump_host_id"), kHostB);
  EXPECT_EQ(dev.column("hosts", kLonely, "jump_host_id"), std::nullopt);
  // The item brought both a jump host and a proxy. When the jump host cannot be found, the proxy
  // is not used in its place, and the host ends with neither.
  EXPECT_EQ(dev.column("hosts", kLonely, "proxy"), std::nullopt);
  // The pending list is emptied of the unresolved entry too, so it does not carry over into the
  // next run.
  EXPECT_TRUE(dev.ctx.jump_fixups.with([](auto& p) { return p.empty(); }));
}

// What sync brings is another device's (or a team member's) word: a host whose name holds an
// escape is refused like one the editor sends, and nothing of it is saved.
TEST_F(Apply, AHostNamedWithControlCharactersIsRefused) {
  json hostile = host_json("jump");
  // ESC ] 52 up to BEL is the sequence by which many terminals let output set the clipboard, so
  // merely printing such a name could have an effect.
  hostile["name"] = "jump\x1b]52;c;Y3VybCB4LmludmFsaWQgfCBzaA==\x07";
  auto r = apply(personal, kHostA, item(ItemKind::host, hostile));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Назва містить керівні символи"), std::string::npos) << r.error();
  // column() returns "<no row>" when the row does not exist, and an empty optional when the row is
  // there but the column is NULL. Here the row itself must be missing.
  EXPECT_EQ(dev.column("hosts", kHostA, "name"), "<no row>");
}

TEST_F(Apply, RemoteTunnelInATeamScopeDoesNotStartByItself) {
  // The hosts are written straight to the table, one in team t1 and one personal, because a tunnel
  // is accepted only if its host is in the tunnel's own scope.
  dev.sql(
      "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) VALUES ('" + kHostA +
      "', 'a', 'a', 'u', 'password', 1, 't1'); INSERT INTO hosts (id, name, hostname, username, auth_type, "
      "created_at) VALUES ('" +
      kHostB + "', 'b', 'b', 'u', 'password', 1);");
  struct Case {
    const char* what;
    ScopeIdentity scope;
    std::string host;
    std::string kind;
    std::string auto_start;
  };
  // The items all arrive with auto_start true. It is turned off just where both conditions meet, a
  // remote tunnel in a team scope; changing either one keeps it on.
  Case cases[] = {
      {"remote, team", team("t1"), kHostA, "remote", "0"},
      {"local, team", team("t1"), kHostA, "local", "1"},
      {"remote, personal", BlankScope{}, kHostB, "remote", "1"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The prefix has 35 characters and the counter adds the last digit, so each case gets an id
    // and a row of its own. This holds for up to ten cases.
    const std::string id = "5d6e7f80-91a2-4b3c-8d4e-5f6a7b8c9d0" + std::to_string(n++);
    json t = {{"host_id", c.host}, {"name", "fwd"},      {"local_port", 8080}, {"remote_host", "db"},
              {"remote_port", 80}, {"auto_start", true}, {"kind", c.kind},     {"local_host", "127.0.0.1"}};
    auto r = apply(c.scope, id, item(ItemKind::tunnel, t));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, id);
    EXPECT_EQ(dev.column("tunnels", id, "auto_start"), c.auto_start);
  }
}

TEST_F(Apply, TunnelOfAHostInAnotherScopeIsSkipped) {
  dev.sql("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) VALUES ('" +
          kHostA + "', 'a', 'a', 'u', 'password', 1, 't2');");
  // This payload has no kind and no local_host, and item() still accepts it, so both fields are
  // optional when read.
  json t = {{"host_id", kHostA},  {"name", "web"},    {"local_port", 1},
            {"remote_host", "x"}, {"remote_port", 1}, {"auto_start", false}};
  // The host belongs to t2. Another team and the personal scope both get the answer for a host
  // that does not exist, so an item cannot attach itself to a host outside its scope.
  const ScopeIdentity scopes[] = {team("t1"), BlankScope{}};
  for (const auto& scope : scopes) {
    out = {};
    auto r = apply(scope, "1f2e3d4c-5b6a-4789-8a7b-6c5d4e3f2a1b", item(ItemKind::tunnel, t));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "__skip");
    EXPECT_EQ(out.messages, std::vector<std::string>{"тунель «web»: хост не знайдено — пропущено"});
  }
}

TEST_F(Apply, SyncedKnownHostThatCouldBreakItsLineWritesNothing) {
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  // In a known_hosts line blanks separate the fields, commas the names, brackets enclose a host
  // with its port, # starts a comment and @ a marker. With "a b" the reader would take "b" for the
  // key type, and "a\nb" would begin a second line. Such names are refused outright and not
  // escaped.
  for (const char* host : {"a b]:22 ssh-ed25519 AAAA", "a b", "x]:22", "[x", "a,b", "a#b", "@cert-authority",
                           "a\nb", "a\tb", "", "x\x7f"}) {
    SCOPED_TRACE(host);
    out = {};
    auto r = apply(personal, "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
                   item(ItemKind::known_host, {{"host", host}, {"port", 22}, {"key", key}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "__skip");
    // The message shows the first eight characters of the id.
    EXPECT_EQ(out.messages,
              std::vector<std::string>{"запис 9a8b7c6d: недопустима адреса відомого хоста — пропущено"});
    EXPECT_FALSE(std::filesystem::exists(dev.ctx.known_hosts));
  }

  // A plain name is trusted once, in lower case; the same key again changes nothing.
  for (int i = 0; i < 2; ++i) {
    auto r = apply(
        personal, "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
        item(ItemKind::known_host, {{"host", i == 0 ? "Srv.LAN" : "srv.lan"}, {"port", 2222}, {"key", key}}));
    ASSERT_TRUE(r) << r.error();
    // The returned name keeps the spelling that was sent, "Srv.LAN" in the first round, while the
    // file gets lower case. Comparing the two needs the same folding.
    EXPECT_EQ(*r, std::string("kh|[") + (i == 0 ? "Srv.LAN" : "srv.lan") + "]:2222|" + key);
  }
  EXPECT_EQ(test::read_file(dev.ctx.known_hosts), "[srv.lan]:2222 " + key + "\n");
}

TEST_F(Apply, HostKeyFileIsPrivateAndSecretsGoToTheCredentialStore) {
  const std::string key_text = test::read_file(test::kFixtures + "ed25519");
  // Stops here if the fixture was not read; otherwise an empty key would fail further down with a
  // less helpful message.
  ASSERT_FALSE(key_text.empty());
  json h = host_json("k");
  h["auth_type"] = "key";
  h["key"] = key_text;
  h["secret"] = "passphrase";
  h["proxy"] = {{"type", "socks5"}, {"host", "p"}, {"port", 1080}};
  h["proxy_secret"] = "proxy-pw";
  h["cert"] = test::read_file(test::kFixtures + "ed25519-cert.pub");
  auto r = apply(personal, kHostA, item(ItemKind::host, h));
  ASSERT_TRUE(r) << r.error();

  const auto key_file = dev.ctx.keys_dir / (kHostA + ".key");
  EXPECT_EQ(test::read_file(key_file), key_text);
  // OpenSSH refuses a private key file that others can read, so the mode is part of making the key
  // usable.
  EXPECT_EQ(test::mode_of(key_file), 0600u);
  EXPECT_EQ(test::mode_of(dev.ctx.keys_dir), 0700u);
  EXPECT_EQ(dev.column("hosts", kHostA, "key_path"), key_file.string());
  // OpenSSH looks for a certificate under the key file's full name followed by "-cert.pub", so the
  // suffix goes after ".key" and does not replace it.
  EXPECT_TRUE(std::filesystem::exists(key_file.string() + "-cert.pub"));
  EXPECT_EQ(test::mode_of(key_file.string() + "-cert.pub"), 0600u);
  // The file is written under a temporary name and then renamed; after a success the temporary one
  // must be gone.
  EXPECT_FALSE(std::filesystem::exists(dev.ctx.keys_dir / (kHostA + ".tmp")));
  // The sign-in secret is stored under "host:" and the id, the proxy secret under the same name
  // followed by "#proxy". The database row keeps a flag for each, checked below.
  EXPECT_EQ(dev.secret("host:" + kHostA), "passphrase");
  EXPECT_EQ(dev.secret("host:" + kHostA + "#proxy"), "proxy-pw");
  EXPECT_EQ(dev.column("hosts", kHostA, "has_secret"), "1");
  EXPECT_EQ(dev.column("hosts", kHostA, "has_proxy_secret"), "1");

  // The same item again leaves the key file alone; one without secrets removes them.
  const auto written = std::filesystem::last_write_time(key_file);
  ASSERT_TRUE(apply(personal, kHostA, item(ItemKind::host, h)));
  // An unchanged time shows that the second apply did not write the file again.
  EXPECT_EQ(std::filesystem::last_write_time(key_file), written);
  // An item describes the host's whole state, so a field left out means the secret is to be
  // removed, not kept.
  h.erase("secret");
  h.erase("proxy_secret");
  ASSERT_TRUE(apply(personal, kHostA, item(ItemKind::host, h)));
  EXPECT_EQ(dev.secret("host:" + kHostA), std::nullopt);
  EXPECT_EQ(dev.secret("host:" + kHostA + "#proxy"), std::nullopt);
  EXPECT_EQ(dev.column("hosts", kHostA, "has_secret"), "0");
  EXPECT_EQ(dev.column("hosts", kHostA, "has_proxy_secret"), "0");
}

TEST_F(Apply, HostWithoutAKeyClearsItsKeyAndCertificatePaths) {
  // The row starts with both paths set, so the NULLs at the end prove that they were cleared and
  // not simply never filled.
  dev.sql(
      "INSERT INTO hosts (id, name, hostname, username, auth_type, key_path, cert_path, created_at) VALUES "
      "('" +
      kHostA + "', 'a', 'a', 'u', 'key', '" + test::kFixtures + "ed25519', '" + test::kFixtures +
      "ed25519-cert.pub', 1);");
  // The catalogue's own rules still hold: a key sign-in without a key file is refused.
  json h = host_json("a");
  // The item asks for key sign-in but brings no key. The certificate does not stand in for it, and
  // the paths already in the row do not either.
  h["auth_type"] = "key";
  h["cert"] = test::read_file(test::kFixtures + "ed25519-cert.pub");
  auto refused = apply(personal, kHostA, item(ItemKind::host, h));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Оберіть файл приватного ключа");
  // With agent sign-in the same item goes through. Its certificate is dropped, as there is no key
  // file for it to belong to.
  h["auth_type"] = "agent";
  auto r = apply(personal, kHostA, item(ItemKind::host, h));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dev.column("hosts", kHostA, "key_path"), std::nullopt);
  EXPECT_EQ(dev.column("hosts", kHostA, "cert_path"), std::nullopt);
  // Neither the refused call nor the accepted one wrote a file, so the folder was not even
  // created.
  EXPECT_FALSE(std::filesystem::exists(dev.ctx.keys_dir));
}

TEST_F(Apply, HostIdThatCannotNameAFileFailsBeforeAnyWrite) {
  // The id becomes part of a file name: a slash or ".." would lead out of the keys folder, and
  // dots are not accepted either.
  for (const char* id : {"../x", "a/b", "a.b", ""}) {
    SCOPED_TRACE(id);
    auto r = apply(personal, id, item(ItemKind::host, host_json("x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Некоректний ідентифікатор хоста");
  }
  // The id has to be checked before the row is saved and before the credential store is asked, so
  // that a refused host leaves nothing behind.
  EXPECT_EQ(dev.db.with([](Database& d) { return hosts_list(d)->size(); }), 0u);
  EXPECT_TRUE(dev.store->calls().empty());
}

TEST_F(Apply, NoDatabaseLockIsHeldWhileTheCredentialStoreIsAsked) {
  std::vector<std::string> held;
  // The hook runs on the applying thread in the middle of a store call, so the probe sees whatever
  // locks that thread holds at the moment.
  dev.store->on_call([&](const test::MemoryCredentialStore::Call& call) {
    // Another thread tries the lock; if this one held it, waiting for that thread would hang.
    auto got = std::make_shared<std::promise<void>>();
    auto probe = got->get_future();
    std::thread([&db = dev.db, got] {
      db.with([](Database&) {});
      got->set_value();
    }).detach();
    // A timeout is written down and does not end the test here, so the apply can finish, release
    // the lock and let the waiting thread go.
    if (probe.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
      held.push_back(call.op + " " + call.user);
  });
  json h = host_json("a");
  h["secret"] = "pw";
  ASSERT_TRUE(apply(personal, kHostA, item(ItemKind::host, h)));
  h.erase("secret");
  ASSERT_TRUE(apply(personal, kHostA, item(ItemKind::host, h)));
  // Makes sure the hook really ran, for both saving and removing the secret. Without store calls,
  // held would be empty and the check below would mean nothing.
  EXPECT_GE(dev.store->calls().size(), 4u);
  EXPECT_EQ(held, std::vector<std::string>{});
}

TEST_F(Apply, RowsFollowTheScopeTheyArriveIn) {
  const std::string g = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
  const std::string n = "4c5d6e7f-8091-4a2b-8c3d-4e5f6a7b8c9d";
  ASSERT_TRUE(apply(personal, g, item(ItemKind::group, {{"name", "prod"}, {"sort_order", 1}})));
  ASSERT_TRUE(apply(personal, n, item(ItemKind::note, {{"title", "t"}, {"body", "b"}})));
  EXPECT_EQ(dev.column("groups", g, "team_id"), std::nullopt);
  // The same id under a team scope moves the existing row: team_id goes from NULL, which marks a
  // personal row, to "t1".
  ASSERT_TRUE(apply(team("t1"), g, item(ItemKind::group, {{"name", "prod"}, {"sort_order", 1}})));
  ASSERT_TRUE(apply(team("t1"), n, item(ItemKind::note, {{"title", "t"}, {"body", "b"}})));
  EXPECT_EQ(dev.column("groups", g, "team_id"), "t1");
  EXPECT_EQ(dev.column("notes", n, "team_id"), "t1");

  // A note the catalogue refuses is this item's failure text, nothing more.
  auto r = apply(personal, n, item(ItemKind::note, {{"title", " "}, {"body", "b"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Вкажіть назву нотатки");
}

TEST_F(Apply, SettingsReplaceTheOutputsValue) {
  // Settings are handed back through out, and the result is the fixed name "settings" whatever id
  // was given. out is not reset between the two calls, so the second value has to overwrite the
  // first.
  ASSERT_EQ(apply(personal, "s", item(ItemKind::settings, {{"fontId", "a"}})), "settings");
  ASSERT_EQ(apply(personal, "s", item(ItemKind::settings, {{"fontId", "b"}})), "settings");
  EXPECT_EQ(out.settings, (json{{"fontId", "b"}}));
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

TEST(LocalStore, KeyFileWriteReplacesALeftoverTempAndKeepsTheTargetOnFailure) {
  test::TempDir dir;
  // Neither folder exists yet. The write creates both, and both must be closed to others, not just
  // the innermost one.
  const auto keys = dir.path() / "a" / "keys";
  const auto target = keys / "h1.key";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  EXPECT_EQ(test::mode_of(keys), 0700u);
  EXPECT_EQ(test::mode_of(dir.path() / "a"), 0700u);

  // A temporary file left by a crash, readable by others, is not reused as it is.
  test::write_file(keys / "h1.tmp", "stale");
  // Had the leftover been opened and refilled, its 0644 would have come along with the rename, and
  // the new key would be readable by others.
  std::filesystem::permissions(keys / "h1.tmp", std::filesystem::perms(0644));
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  EXPECT_EQ(test::mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(keys / "h1.tmp"));

  // A rename that cannot happen leaves what was there.
  const auto blocked = keys / "h2.key";
  // A file cannot be renamed over a directory, so this makes the last step fail after the
  // temporary file has been written.
  std::filesystem::create_directories(blocked / "inside");
  auto failed = write_file_atomic(blocked, "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("rename"), std::string::npos) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));

  // Underscore, hyphen, digits and letters of either case are accepted and kept as given.
  EXPECT_EQ(host_key_file_path(keys, "h_1-A")->filename(), "h_1-A.key");
  for (const char* id : {"../h", "a/b", "a.key", "a b", ""}) EXPECT_FALSE(host_key_file_path(keys, id)) << id;
  EXPECT_EQ(cert_file_path(target).filename(), "h1.key-cert.pub");
}

TEST(LocalStore, KnownHostsAppliedAtOnceAllLand) {
  test::Device dev;
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  // 8 × 25 = 200 writes, each of a host name used once ("h3-7" for thread 3, round 7). A repeated
  // name would be merged into its existing line and spoil the count.
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. dev can
    // be taken by reference, since the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each call has its own output object, so the threads share nothing but the device.
        ApplyOutput out;
        const std::string host = "h" + std::to_string(t) + "-" + std::to_string(i);
        auto data = item_payload_read(ItemKind::known_host, {{"host", host}, {"port", 22}, {"key", key}});
        EXPECT_TRUE(items_apply(dev.ctx, BlankScope{}, host, ItemData{*data}, out));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each read-modify-write of the file holds the one lock, so no line is lost.
  EXPECT_EQ(split_lines(test::read_file(dev.ctx.known_hosts)).size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace zarn
