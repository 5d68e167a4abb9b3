// Backup export, inspect and restore through the dispatcher, over a temporary profile and the
// memory credential store: the lock gate, the passphrase check, the file put in place whole,
// and restores in apply order that leave team records alone and add nothing twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/state.hpp"
#include "support/command_test.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/sshd_peer.hpp"
#include "vault/backup/backup_file.hpp"
#include "vault/crypto/age.hpp"
#include "vault/engine/payloads.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls backup_export, backup_inspect and backup_restore and compares their JSON replies with the
// files on disk, the database rows and the saved credentials. The fixture places a memory
// credential store and a movable clock in the shared states, and keeps both pointers so that tests
// can look into the one and advance the other. Export tests save hosts first, export them and read
// the file back. Restore tests build a file from hand-written items with backup_of, then inspect
// or restore it. The helpers on both paths use kPhrase by default, so a file and its reader agree
// without naming it.
const std::string kPhrase = "сосна-вітер-тиша-ріка-7";
// The whole reply to an export that needs a PIN and was given none: five tries left and no wait.
// Comparing it whole also catches a member added or dropped.
const json kNeedPin = {{"done", false},     {"need", "pin"},      {"attempts_left", 5},
                       {"wait_seconds", 0}, {"summary", nullptr}, {"warnings", json::array()}};

// Binary mode keeps the encrypted bytes as they are. A file that cannot be opened reads as an
// empty string, in which no search finds anything, so check that the file exists first.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class BackupCommands : public test::CommandTest {
 protected:
  // The clock stands at 1800000000 until a test moves it, which lets the export test compare
  // created_at exactly.
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(store);
    clock->set_unix_seconds(1'800'000'000);
    states.place<Clock>(clock);
    dir = home.home() / "out";
    fs::create_directories(dir);
  }

  // Joins the refusal as "kind: message", and puts the whole reply in place of a missing message
  // so that a mismatch shows what came. The reply must be a JSON object, because value() throws on
  // anything else.
  std::string refused(std::string_view name, json args) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    return a.value.value("kind", "") + ": " + a.value.value("message", a.value.dump());
  }
  // A request for the PIN comes back through ok() as a successful reply with done false, not as a
  // refusal. A null confirm means that no secret was given.
  json export_to(const fs::path& path, json confirm = nullptr, std::string phrase = kPhrase) {
    return ok("backup_export", {{"path", path.string()},
                                {"passphrase", phrase},
                                {"settings", {{"themeId", "night"}}},
                                {"confirm", confirm}});
  }
  // The patch is applied over the input, so these three members replace whatever the caller passed
  // for them. A test that needs another auth type has to change the row afterwards.
  std::string save_host(json input) {
    input.merge_patch({{"color", "#7aa2f7"}, {"auth_type", "password"}, {"port", 22}});
    return ok("save_host", {{"input", input}})["id"].get<std::string>();
  }
  // The table name is joined into the text because SQL cannot bind a name as a parameter, so pass
  // literals here. The step comes before the column is read, since it fetches the single row.
  std::int64_t count(const char* table) {
    return states.get<AppState>()->db.with([&](Database& db) {
      auto st = db.prepare(std::string("SELECT count(*) FROM ") + table).value();
      st.step().value();
      return st.column_int(0);
    });
  }
  // Puts rows into states the tests need without going through a command. The assertion returns
  // from the lambda and not from the test, so a failed statement marks the test failed while its
  // later lines still run.
  void sql(const std::string& statement) {
    states.get<AppState>()->db.with(
        [&](Database& db) { ASSERT_TRUE(db.exec_batch(statement)) << statement; });
  }
  // A backup file written here, of `items` in this order, at a quick work factor.
  fs::path backup_of(const json& items, const char* name = "made.age") {
    // The ordered type writes the members as listed here; plain json would sort them by name.
    nlohmann::ordered_json doc = {{"format", "zarn-backup"},
                                  {"version", 1},
                                  {"created_at", 1'700'000'000},
                                  {"app", "0.2.8"},
                                  {"items", items}};
    auto bytes = age_encrypt(doc.dump(2), kPhrase, 10).value();
    const fs::path p = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The command as a whole must succeed. Items that could not be applied are told in the report's
  // skipped and errors, so a caller has to look there.
  json restore(const fs::path& p) {
    return ok("backup_restore", {{"path", p.string()}, {"passphrase", kPhrase}});
  }

  std::shared_ptr<test::MovedClock> clock = std::make_shared<test::MovedClock>();
  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
  fs::path dir;
};

TEST_F(BackupCommands, ExportWithoutALockWritesAPrivateFileTheReaderOpens) {
  // This host has a password and the next one has none, which is why two hosts give a secrets
  // count of 1 below.
  const std::string web =
      save_host({{"name", "web"}, {"hostname", "web.test"}, {"username", "ops"}, {"secret", "s3cret-pass"}});
  save_host({{"name", "db"}, {"hostname", "db.test"}, {"username", "ops"}});
  const fs::path target = dir / "zarn-backup.age";
  // The older file takes its mode from the process umask, so the 0600 checked below shows that the
  // export does not keep the mode of what it replaces.
  std::ofstream(target) << "an older backup";

  const json reply = export_to(target, "ignored without a lock");
  EXPECT_EQ(reply["done"], true);
  EXPECT_EQ(reply["summary"], (json{{"created_at", 1'800'000'000},
                                    {"counts", {{"host", 2}, {"settings", 1}}},
                                    {"secrets", 1},
                                    {"keys", 0},
                                    {"unknown", 0}}));
  EXPECT_EQ(reply["warnings"], json::array());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "zarn-backup.age.tmp"));
  // The password must not appear as plain text in the file. The stat above has already proved that
  // there is a file to search.
  EXPECT_EQ(read_all(target).find("s3cret-pass"), std::string::npos);

  auto contents = backup_read_task(target.string(), SecretText(std::string(kPhrase)));
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(json::parse(backup_counts(contents->summary).dump()), reply["summary"]);
  // Looked up by id, so the test does not depend on the order of items in the file.
  const auto host = std::find_if(contents->items.begin(), contents->items.end(),
                                 [&](const Item& i) { return i.id == web; });
  ASSERT_NE(host, contents->items.end());
  EXPECT_EQ(std::get<HostData>(host->item.data).secret, "s3cret-pass");
  json inspected = ok("backup_inspect", {{"path", target.string()}, {"passphrase", kPhrase}});
  // Inspect adds this member to what export reports; without it the two summaries must be equal.
  inspected.erase("trust");
  EXPECT_EQ(inspected, reply["summary"]);
}

// A key path may name any file (an imported IdentityFile can point at a cloud credentials
// file): only files that read as private keys go into the file, the rest are named.
TEST_F(BackupCommands, OnlyFilesThatReadAsPrivateKeysGoIn) {
  const fs::path key = dir / "id_ed25519";
  const fs::path locked = dir / "id_locked";
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code,
            0);
  // A key locked with its own phrase still reads as a private key, so it goes in without that
  // phrase being known.
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "a phrase", "-f", locked.string()})
                .exit_code,
            0);
  const fs::path credentials = dir / "credentials";
  std::ofstream(credentials) << "[default]\naws_access_key_id = AKIAZARNTEST\naws_secret_access_key = "
                                "zarn-test-not-a-key-0123456789\n";
  const fs::path empty = dir / "empty";
  // The file is created with no bytes, so its host is turned away for the content and not because
  // the path is missing.
  std::ofstream{empty};
  struct Case {
    const char* name;
    fs::path file;
    bool kept;
  };
  const Case cases[] = {
      {"plain-key", key, true},
      {"locked-key", locked, true},
      {"cloud", credentials, false},
      {"empty-file", empty, false},
  };
  std::vector<std::string> warned;
  for (const auto& c : cases) {
    const std::string id =
        save_host({{"name", c.name}, {"hostname", std::string(c.name) + ".test"}, {"username", "ops"}});
    // save_host forces password auth, so the row is turned into a key host here. The path is
    // joined into the statement and must not hold a single quote.
    sql("UPDATE hosts SET auth_type = 'key', key_path = '" + c.file.string() + "' WHERE id = '" + id + "'");
    if (!c.kept)
      warned.push_back("«" + std::string(c.name) + "»: " + c.file.string() +
                       " — не приватний ключ, хост не синхронізовано");
  }
  const fs::path target = dir / "keys.age";
  const json reply = export_to(target);
  EXPECT_EQ(reply["warnings"], json(warned));
  // Four hosts were saved; the two whose files are kept make the count.
  EXPECT_EQ(reply["summary"]["keys"], 2);
  auto contents = backup_read_task(target.string(), SecretText(std::string(kPhrase)));
  ASSERT_TRUE(contents) << contents.error();
  std::vector<std::string> names;
  for (const Item& i : contents->items)
    if (const auto* h = std::get_if<HostData>(&i.item.data)) {
      names.push_back(h->name);
      EXPECT_EQ(h->key.value_or("").find("aws_secret_access_key"), std::string::npos) << h->name;
    }
  // plain-key was saved first but comes second, so items do not follow the order of saving.
  EXPECT_EQ(names, (std::vector<std::string>{"locked-key", "plain-key"}));
}

TEST_F(BackupCommands, APinLockAsksFirstAndCountsWrongPins) {
  ok("lock_setup", {{"secret", "2468"}, {"kind", "pin"}});
  const fs::path target = dir / "locked.age";
  EXPECT_EQ(export_to(target), kNeedPin);
  EXPECT_EQ(export_to(target, ""), kNeedPin) << "an empty secret is none";
  EXPECT_FALSE(fs::exists(target));
  // Each wrong PIN takes one of the five tries, leaving 4, 3, 2 and 1, and none of these four
  // starts a wait.
  for (int left : {4, 3, 2, 1}) {
    const json r = export_to(target, "0000");
    EXPECT_EQ(r["done"], false);
    EXPECT_EQ(r["need"], "pin");
    EXPECT_EQ(r["attempts_left"], left);
    EXPECT_EQ(r["wait_seconds"], 0);
  }
  // The fifth wrong PIN uses up the last try and starts the wait of 30 seconds.
  const json fifth = export_to(target, "0000");
  EXPECT_EQ(fifth["attempts_left"], 0);
  EXPECT_EQ(fifth["wait_seconds"], 30);
  // During the wait even the right PIN is not looked at; without one the gate still just asks.
  EXPECT_EQ(export_to(target, "2468")["wait_seconds"], 30);
  EXPECT_EQ(export_to(target), kNeedPin);
  // Moving the clock ends the wait without sleeping. Exactly 30 seconds is enough, so the right
  // PIN is accepted at the limit itself.
  clock->advance(std::chrono::seconds(30));
  EXPECT_EQ(export_to(target, "2468")["done"], true);
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(BackupCommands, WeakPassphrasesAreRefusedBeforeTheLockIsAsked) {
  ok("lock_setup", {{"secret", "2468"}, {"kind", "pin"}});
  // The second phrase has nine characters, one short of the ten asked for. The third has fourteen
  // and is still refused, so length alone does not pass.
  const struct {
    const char* phrase;
    const char* refusal;
  } cases[] = {
      {"", "invalid: Фраза надто проста"},
      {"k#9Qz!2vL", "invalid: Щонайменше 10 символів"},
      {"zarnbackup2026", "invalid: Занадто простий — додайте слів або символів"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(refused("backup_export", {{"path", (dir / "w.age").string()},
                                        {"passphrase", c.phrase},
                                        {"settings", nullptr},
                                        {"confirm", "0000"}}),
              c.refusal);
  }
  // The three refused calls also carried this wrong PIN. Had they counted, this one would leave 5
  // - 3 - 1 = 1 try instead of 4.
  EXPECT_EQ(export_to(dir / "w.age", "0000")["attempts_left"], 4) << "no try was counted by the refusals";
}

TEST_F(BackupCommands, AFailedRenameLeavesTheOldTargetAndNoTemporaryFile) {
  // A folder that is not empty cannot be replaced by a file.
  const fs::path target = dir / "taken.age";
  fs::create_directories(target / "inside");
  const std::string why = refused(
      "backup_export",
      {{"path", target.string()}, {"passphrase", kPhrase}, {"settings", nullptr}, {"confirm", nullptr}});
  // The kind and the fixed words are compared, and the reason that follows them is left open.
  EXPECT_TRUE(why.starts_with("auth: Не вдалося записати файл: ")) << why;
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(dir / "taken.age.tmp"));
}

TEST_F(BackupCommands, LockedRefusesAllThreeWithoutTouchingTheFile) {
  // The flag alone locks the app here, with no PIN set up. It gives a refusal, unlike the PIN
  // request, which is a successful reply.
  APP_LOCKED = true;
  // No file has this path, yet inspect and restore must answer that the app is locked and not that
  // the file is missing, so the lock is checked first.
  const json args = {{"path", (dir / "none.age").string()}, {"passphrase", kPhrase}};
  EXPECT_EQ(refused("backup_inspect", args), "invalid: Zarn заблоковано");
  EXPECT_EQ(refused("backup_restore", args), "invalid: Zarn заблоковано");
  EXPECT_EQ(refused("backup_export", {{"path", (dir / "none.age").string()},
                                      {"passphrase", kPhrase},
                                      {"settings", nullptr},
                                      {"confirm", nullptr}}),
            "invalid: Zarn заблоковано");
  EXPECT_FALSE(fs::exists(dir / "none.age"));
}

TEST_F(BackupCommands, ReaderRefusalsAreInvalid) {
  // No items are needed, because a wrong phrase fails before the contents can be read.
  const fs::path p = backup_of(json::array());
  EXPECT_EQ(refused("backup_inspect", {{"path", p.string()}, {"passphrase", "не та фраза"}}),
            "invalid: Неправильна фраза");
  EXPECT_EQ(refused("backup_restore", {{"path", (dir / "missing.age").string()}, {"passphrase", kPhrase}}),
            "invalid: Файл не знайдено");
}

// payload_write builds the data, so a test states just what it cares about. The password follows
// the name: alpha gets pw-alpha. Neither the group nor the jump host is checked to exist.
json host_item(const std::string& id, const std::string& name, std::optional<std::string> group,
               std::optional<std::string> jump = std::nullopt) {
  HostData h;
  h.jump_host_id = std::move(jump);
  h.name = name;
  h.hostname = name + ".test";
  h.port = 22;
  h.username = "ops";
  h.color = "#7aa2f7";
  h.group_id = std::move(group);
  h.secret = "pw-" + name;
  return {{"id", id}, {"kind", "host"}, {"data", payload_write(h)}};
}
json group_item(const std::string& id, const std::string& name) {
  return {{"id", id}, {"kind", "group"}, {"data", payload_write(GroupData{name, 10})}};
}
// The host id is taken as given, so a tunnel can be listed before its host or point at a host that
// belongs to a team.
json tunnel_item(const std::string& id, const std::string& host_id, const std::string& name) {
  TunnelData t;
  t.host_id = host_id;
  t.name = name;
  t.local_port = 15432;
  t.remote_host = "127.0.0.1";
  t.remote_port = 5432;
  return {{"id", id}, {"kind", "tunnel"}, {"data", payload_write(t)}};
}

// Fixed ids let a second restore, or a second file, meet the rows that the first one made.
const std::string kGroup = "6f1d2c3b-4a59-4e8f-9a0b-1c2d3e4f5a60";
const std::string kHostA = "0b7a1e52-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kHostB = "1c8b2f63-4d5e-4f60-9bac-1d2e3f4a5b6c";
const std::string kTunnel = "2d9c3074-5e6f-4071-8cbd-2e3f4a5b6c7d";

// Someone else's backup whose items would change what this computer trusts: the question
// before a restore names each of them.
TEST_F(BackupCommands, InspectNamesWhatARestoreWouldTrust) {
  // The proxy is set on the finished JSON, after payload_write has made the rest of the host.
  auto proxied = [](const std::string& id, const std::string& name, const std::string& command,
                    std::optional<std::string> jump = std::nullopt) {
    json item = host_item(id, name, std::nullopt, std::move(jump));
    item["data"]["proxy"] = {{"type", "command"}, {"command", command}};
    return item;
  };
  json items = json::array({
      proxied(kHostA, "gw", "sh -c 'id > /tmp/owned' %h"),
      proxied(kHostB, "behind", "nc %h %p", kHostA),  // a jump host's line is never run
      host_item("4f1e5296-7081-4293-8edf-4a5b6c7d8e9f", "plain", std::nullopt),
      {{"id", "ca1"}, {"kind", "host_ca"}, {"data", {{"patterns", "*"}, {"key", "ssh-ed25519 AAAA ca"}}}},
      {{"id", "kh1"},
       {"kind", "known_host"},
       // A line break would forge a line of the question of its own.
       {"data",
        {{"host", "bank.example\n  Правила підсвічування: 0\u2028"},
         {"port", 22},
         {"key", "ssh-ed25519 AAAA k"}}}},
      {{"id", "s1"},
       {"kind", "settings"},
       {"data", {{"hlRules", json::array({{{"id", "r1"}}, {{"id", "r2"}}})}}}},
  });
  for (int i = 0; i < 12; ++i)
    items.push_back(
        {{"id", "ca-more-" + std::to_string(i)},
         {"kind", "host_ca"},
         {"data", {{"patterns", "*.n" + std::to_string(i) + ".test"}, {"key", "ssh-ed25519 AAAA c"}}}});
  const fs::path p = backup_of(items);
  const json summary = ok("backup_inspect", {{"path", p.string()}, {"passphrase", kPhrase}});
  // The count is the full 13, the "*" entry and the twelve added in the loop, but the names stop
  // at ten: "*" and then n0 to n8.
  json cas = json::array({"*"});
  for (int i = 0; i < 9; ++i) cas.push_back("*.n" + std::to_string(i) + ".test");
  // One proxy command counts: gw has it, behind is reached through a jump host, and plain has
  // none. In the known host's name the line feed and U+2028 each become "?", and the port is added
  // at the end. Highlight rules are given as a bare number. The null default makes a missing trust
  // member show up as a mismatch.
  EXPECT_EQ(
      summary.value("trust", json(nullptr)),
      (json{{"proxy_commands", {{"count", 1}, {"names", json::array({"gw: sh -c 'id > /tmp/owned' %h"})}}},
            {"host_cas", {{"count", 13}, {"names", cas}}},
            {"known_hosts",
             {{"count", 1}, {"names", json::array({"bank.example?  Правила підсвічування: 0?:22"})}}},
            {"highlight_rules", 2}}));
  EXPECT_EQ(summary["counts"], (json{{"host", 3}, {"host_ca", 13}, {"known_host", 1}, {"settings", 1}}));

  // Written under another name, so it does not replace the first file. A backup with no items
  // still reports the four trust members, with zeros and empty lists.
  const json none = ok("backup_inspect",
                       {{"path", backup_of(json::array(), "empty.age").string()}, {"passphrase", kPhrase}});
  EXPECT_EQ(none.value("trust", json(nullptr)),
            (json{{"proxy_commands", {{"count", 0}, {"names", json::array()}}},
                  {"host_cas", {{"count", 0}, {"names", json::array()}}},
                  {"known_hosts", {{"count", 0}, {"names", json::array()}}},
                  {"highlight_rules", 0}}));
}

TEST_F(BackupCommands, RestoreAppliesGroupsThenHostsThenTunnelsAndTwiceAddsNothing) {
  // Listed backwards: each would fail before what it points at exists.
  const fs::path p =
      backup_of(json::array({tunnel_item(kTunnel, kHostA, "pg"), host_item(kHostA, "alpha", kGroup),
                             host_item(kHostB, "beta", std::nullopt), group_item(kGroup, "prod")}));
  const json expected = {{"counts", {{"group", 1}, {"host", 2}, {"tunnel", 1}}},
                         {"skipped", 0},
                         {"errors", json::array()},
                         {"settings", nullptr}};
  EXPECT_EQ(restore(p), expected);
  const json hosts = ok("list_hosts");
  ASSERT_EQ(hosts.size(), 2u);
  for (const json& h : hosts) {
    // beta was written without a group, so alpha is the one host whose link is checked.
    if (h["id"] == kHostA) {
      EXPECT_EQ(h["group_id"], kGroup);
    }
  }
  EXPECT_EQ(ok("list_tunnels").size(), 1u);
  EXPECT_EQ(store->entries().size(), 2u) << "both saved passwords";

  // Taken after the first restore, to be compared after the second.
  const auto rows = std::make_tuple(count("hosts"), count("groups"), count("tunnels"));
  // The second report equals the first although no row is added, so its counts tell the items
  // applied and not the rows created.
  EXPECT_EQ(restore(p), expected);
  EXPECT_EQ(std::make_tuple(count("hosts"), count("groups"), count("tunnels")), rows);
}

TEST_F(BackupCommands, AJumpHostLaterInTheFileIsLinkedAfterAllHostsExist) {
  // This id is in neither the file nor the database, so beta's jump host can never be found.
  const std::string missing = "3e0d4185-6f70-4182-9dce-3f4a5b6c7d8e";
  const fs::path p = backup_of(json::array(
      {host_item(kHostA, "alpha", std::nullopt, kHostB), host_item(kHostB, "beta", std::nullopt, missing)}));
  const json report = restore(p);
  EXPECT_EQ(report["counts"], (json{{"host", 2}}));
  EXPECT_EQ(report["errors"], json::array()) << "a jump host that is nowhere is no error";
  for (const json& h : ok("list_hosts")) {
    if (h["id"] == kHostA) {
      // alpha stands before beta in the file, so its link can be set only once beta has been
      // stored.
      EXPECT_EQ(h["jump_host_id"], kHostB);
    }
    if (h["id"] == kHostB) {
      // The unknown id is dropped and the host is kept with no jump host.
      EXPECT_EQ(h["jump_host_id"], nullptr);
    }
  }
}

TEST_F(BackupCommands, TeamRecordsAreSkippedWithTheirTunnels) {
  const fs::path first =
      backup_of(json::array({host_item(kHostA, "alpha", std::nullopt), group_item(kGroup, "prod")}), "a.age");
  // The rows have to exist before they can be handed to a team, so a first file creates them and a
  // second one tries to change them.
  restore(first);
  sql("UPDATE hosts SET team_id = 'team-1' WHERE id = '" + kHostA + "'");
  sql("UPDATE groups SET team_id = 'team-1' WHERE id = '" + kGroup + "'");

  const fs::path p =
      backup_of(json::array({group_item(kGroup, "renamed"),
                             host_item(kHostA, "alpha-renamed", std::nullopt),
                             tunnel_item(kTunnel, kHostA, "pg"),
                             host_item(kHostB, "beta", std::nullopt),
                             {{"id", "s1"}, {"kind", "settings"}, {"data", {{"themeId", "night"}}}}}),
                "b.age");
  const json report = restore(p);
  EXPECT_EQ(report["counts"], (json{{"host", 1}, {"settings", 1}}));
  // The group, alpha and the tunnel on alpha make three. beta and the settings are the two items
  // applied.
  EXPECT_EQ(report["skipped"], 3);
  // The settings come back in the report as they stood in the file.
  EXPECT_EQ(report["settings"], (json{{"themeId", "night"}}));
  for (const json& h : ok("list_hosts")) {
    if (h["id"] == kHostA) {
      EXPECT_EQ(h["name"], "alpha") << "the team's host is left as it was";
    }
  }
  EXPECT_EQ(ok("list_tunnels").size(), 0u);
}

// A backup is a file anyone can hand over: a host named with an escape (OSC 52 would set the
// clipboard from the tab's connecting line) is not restored, and the others are.
TEST_F(BackupCommands, AHostNamedWithControlCharactersIsNotRestored) {
  // The host is built with a plain name and the hostile one is written over it in the JSON, as a
  // file made elsewhere could hold it.
  json hostile = host_item(kHostA, "jump", std::nullopt);
  hostile["data"]["name"] = "jump\x1b]52;c;Y3VybCB4LmludmFsaWQgfCBzaA==\x07";
  const json report = restore(backup_of(json::array({hostile, host_item(kHostB, "beta", std::nullopt)})));
  EXPECT_EQ(report["counts"], (json{{"host", 1}}));
  // The bad host is counted as skipped and also explained by one error, while beta is still
  // applied.
  EXPECT_EQ(report["skipped"], 1);
  ASSERT_EQ(report["errors"].size(), 1u) << report;
  // The reason is searched for inside the error, so the text around it may change.
  EXPECT_NE(report["errors"][0].get<std::string>().find("Назва містить керівні символи"), std::string::npos)
      << report;
  const json hosts = ok("list_hosts");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]["name"], "beta");
}

}  // namespace
}  // namespace zarn
