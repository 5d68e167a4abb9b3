// The service's copies of items applied to a real database, keys folder, known_hosts file and
// credential entries, with blobs sealed by the real seal: versions and the conflict rule,
// records that do not open or that claim another object, content this device refuses, local
// deletions that spare objects moved to another scope or fail when the owner cannot be read, and
// each answer to a pushed change settled on its row.
#include "vault/engine/remote_apply.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.hpp"
#include "util/base64.hpp"
#include "vault/engine/push_results.hpp"
#include "vault/engine/snapshot.hpp"
#include "vault/engine/team_local.hpp"

// Named apart: the test program's unity build puts item_test.cpp's helpers beside these.
namespace zarn::remote_apply_test {
namespace {

using nlohmann::json;

// The messages name an item by the first eight characters of its id, here 1234abcd. The second id
// sorts after the first, which matters where rows are listed in order.
constexpr const char* kId = "1234abcd-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kNextId = "5678ef01-2a3b-4c4d-9e5f-6a7b8c9d0e1f";
constexpr const char* kTeam = "7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a";
// The time handed to each apply and settle. A row that ends up dirty at 5000 was marked by the
// code under test, as the tests' own edits use other times.
constexpr std::int64_t kNow = 5000;

// Keys filled with one byte differ whenever their fill differs, so a mix-up of two keys shows.
Key32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

// Personal records are sealed under key version 0.
ScopeContext personal() { return personal_scope("acc", key_of(1), key_of(2), key_of(3)); }
// The team holds key versions 1 and 2, with 2 as the current one. A record sealed under 1 still
// opens but counts as sealed with an old key.
ScopeContext team(bool connect_only = false) {
  std::map<std::int64_t, Key32> keys;
  keys.emplace(1, key_of(7));
  keys.emplace(2, key_of(8));
  return team_scope(kTeam, key_of(2), key_of(3), std::move(keys), 2, connect_only);
}

// The text that gets sealed: the kind, the data and the edit time that the conflict rule compares
// with the local one.
std::string plain_of(const std::string& kind, const json& data, std::int64_t modified_at) {
  return json{{"kind", kind}, {"data", data}, {"modified_at", modified_at}}.dump();
}

// Sealed as a device of the scope seals it, for `label_id` at `label_version`.
std::string seal(const ScopeContext& scope, const std::string& label_id, std::int64_t label_version,
                 const std::string& plain, std::int64_t key_version) {
  // The label ties the blob to a scope, an id and a version, and opening with any other label
  // fails. Tests pass a label that differs from the record's to make a blob that does not open. A
  // key version that the scope lacks throws at the lookup.
  auto blob = aead_seal(scope.keys.at(key_version),
                        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                        item_label(scope.scope_binding, label_id, label_version));
  return base64_encode(blob);
}

// The blob's label matches the record's own id and version, so it opens. The default key version
// suits the personal scope; team records have to pass 1 or 2.
RemoteItem record(const ScopeContext& scope, const std::string& id, std::int64_t version,
                  const std::string& plain, std::int64_t key_version = 0) {
  return {id, version, version, false, key_version, seal(scope, id, version, plain, key_version)};
}

// A deletion has no blob, hence no edit time that could be weighed against a local change.
RemoteItem deletion(const std::string& id, std::int64_t version) {
  return {id, version, version, true, 0, {}};
}

// The local reference defaults to the id, which fits items kept in database tables. Known hosts
// need another one set afterwards. No dirty time means no unpushed change, and a dirty time with
// the deleted flag means a local deletion still to be pushed.
SyncItemRow row_of(const std::string& id, std::string kind, std::int64_t version,
                   std::optional<std::int64_t> dirty = std::nullopt, bool deleted = false) {
  return {id, std::move(kind), id, version, std::string(64, 'a'), dirty, deleted};
}

class RemoteApply : public ::testing::Test {
 protected:
  // The code under test gets the map but also changes the table, so both must start out equal.
  void store(const ScopeContext& scope, const SyncItemRow& row) {
    // A failed ASSERT leaves only this helper, not the test that called it; the map then stays
    // without the row.
    ASSERT_TRUE(dev.db.with([&](Database& db) { return sync_items_upsert(db, scope.scope, row); }));
    rows[row.item_id] = row;
  }
  std::expected<void, std::string> apply(const ScopeContext& scope, const RemoteItem& item) {
    return remote_item_apply(dev.ctx, scope, item, rows, result, kNow);
  }
  std::vector<SyncItemRow> stored_rows(const ScopeContext& scope) {
    return dev.db.with([&](Database& db) {
      return sync_items_by_scope(db, scope.scope).value_or(std::vector<SyncItemRow>{});
    });
  }
  // The map and the table hold the same rows.
  void expect_rows(const ScopeContext& scope, const std::vector<SyncItemRow>& want) {
    EXPECT_EQ(stored_rows(scope), want);
    // The map is walked in id order, so tests with several rows must list the wanted ones in that
    // order too.
    std::vector<SyncItemRow> in_map;
    for (const auto& [id, r] : rows) in_map.push_back(r);
    EXPECT_EQ(in_map, want);
  }
  // The hash the next scan takes of the local object, none when the scope no longer has it.
  std::optional<std::string> scanned_hash(const ScopeContext& scope, const std::string& ref) {
    // Takes a full snapshot of the scope and hashes the object in it that has the given reference,
    // using the scope's own hash key. A row that stores this hash agrees with the object as it now
    // stands, so the object does not look edited.
    std::vector<std::string> warnings;
    auto snap = vault_snapshot(dev.ctx, scope, std::nullopt, warnings);
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and the
    // next line leaves by hand.
    EXPECT_TRUE(snap);
    if (!snap) return std::nullopt;
    for (const auto& item : snap->items)
      if (item.local_ref == ref) return item_hash(ItemHasher(scope.hash_key), item_plain_json(item.data));
    return std::nullopt;
  }

  // GoogleTest builds the fixture anew for each test, but not for each row of a table. Tests that
  // loop over cases must clear the map, the result and the tables they use themselves.
  test::Device dev;
  ScopeRows rows;
  ScopeResult result;
};

const json kNote = {{"title", "from the service"}, {"body", "theirs"}};

// One note against its row: which record wins, what the row becomes, what the user is told.
TEST_F(RemoteApply, VersionsAndTheConflictRule) {
  // How the incoming blob is made. Besides the plain sealed one there is a missing blob, three
  // sealed under a foreign label, one whose content is of another kind and one under the team's
  // old key.
  enum class Blob { sealed, none, other_scope, other_id, other_version, swapped_kind, team_key_1 };
  struct Case {
    const char* what;
    // Most rows write false or true here, which convert to 0 and 1.
    int team_scope;  // 0 personal, 1 a team, 2 a team this user may only connect with
    std::optional<SyncItemRow> before;
    std::int64_t version;
    std::int64_t modified_at;
    Blob blob;
    std::vector<std::string> messages;
    std::uint64_t pulled, conflicts;
    // After: the row (its hash checked apart: "scan" means the next scan's hash of the note)
    // and the note's body.
    std::optional<SyncItemRow> after;
    // When true, the hash in the wanted row is filled in after the apply, since it depends on the
    // note as stored by then.
    bool hash_of_scan;
    std::string body;
  };
  // Only a version below the row's gets this message. An equal version is passed over silently.
  const std::string stale = "сервер повернув застарілу версію запису 1234abcd — проігноровано";
  const std::string damaged =
      "запис 1234abcd: Дані пошкоджено або підмінено — пропущено, локальні дані не змінено";
  // A copy must have a higher version than the row to count. Against a local edit made at 1000, a
  // copy from 999 loses and one from 1000 wins, so a tie goes to the service. When the local edit
  // wins, the row still moves to version 3 but keeps its dirty time, so the edit is still pushed.
  // A copy beats a local deletion even when it is older, 100 against 4000. Blobs that fail to
  // open, or that hold another kind, change nothing and are reported.
  const Case cases[] = {
      {"older than the row",
       false,
       row_of(kId, "note", 5),
       3,
       100,
       Blob::sealed,
       {stale},
       0,
       0,
       row_of(kId, "note", 5),
       false,
       "mine"},
      {"as old as the row",
       false,
       row_of(kId, "note", 5),
       5,
       100,
       Blob::sealed,
       {},
       0,
       0,
       row_of(kId, "note", 5),
       false,
       "mine"},
      {"newer, clean row",
       false,
       row_of(kId, "note", 5),
       6,
       100,
       Blob::sealed,
       {},
       1,
       0,
       SyncItemRow{kId, "note", kId, 6, {}, {}, false},
       true,
       "theirs"},
      {"no row yet",
       false,
       std::nullopt,
       1,
       100,
       Blob::sealed,
       {},
       1,
       0,
       SyncItemRow{kId, "note", kId, 1, {}, {}, false},
       true,
       "theirs"},
      {"local edit later than the copy",
       false,
       row_of(kId, "note", 2, 1000),
       3,
       999,
       Blob::sealed,
       {},
       0,
       1,
       row_of(kId, "note", 3, 1000),
       false,
       "mine"},
      {"copy as late as the local edit",
       false,
       row_of(kId, "note", 2, 1000),
       3,
       1000,
       Blob::sealed,
       {},
       1,
       1,
       SyncItemRow{kId, "note", kId, 3, {}, {}, false},
       true,
       "theirs"},
      {"copy against a local deletion",
       false,
       row_of(kId, "note", 2, 4000, true),
       3,
       100,
       Blob::sealed,
       {},
       1,
       1,
       SyncItemRow{kId, "note", kId, 3, {}, {}, false},
       true,
       "theirs"},
      {"key v1 copy wins in a v2 team",
       true,
       row_of(kId, "note", 2, 1000),
       3,
       1500,
       Blob::team_key_1,
       {},
       1,
       1,
       SyncItemRow{kId, "note", kId, 3, std::nullopt, kNow, false},
       false,
       "theirs"},
      {"key v1 copy wins in a connect-only team",
       2,
       row_of(kId, "note", 2, 1000),
       3,
       1500,
       Blob::team_key_1,
       {},
       1,
       1,
       SyncItemRow{kId, "note", kId, 3, {}, {}, false},
       true,
       "theirs"},
      {"key v1 copy, no local edit",
       true,
       row_of(kId, "note", 2),
       3,
       1500,
       Blob::team_key_1,
       {},
       1,
       0,
       SyncItemRow{kId, "note", kId, 3, {}, {}, false},
       true,
       "theirs"},
      {"no blob",
       false,
       row_of(kId, "note", 1),
       2,
       100,
       Blob::none,
       {damaged},
       0,
       0,
       row_of(kId, "note", 1),
       false,
       "mine"},
      {"sealed for another scope",
       false,
       row_of(kId, "note", 1),
       2,
       100,
       Blob::other_scope,
       {damaged},
       0,
       0,
       row_of(kId, "note", 1),
       false,
       "mine"},
      {"sealed for another item",
       false,
       row_of(kId, "note", 1),
       2,
       100,
       Blob::other_id,
       {damaged},
       0,
       0,
       row_of(kId, "note", 1),
       false,
       "mine"},
      {"sealed for another version",
       false,
       row_of(kId, "note", 1),
       2,
       100,
       Blob::other_version,
       {damaged},
       0,
       0,
       row_of(kId, "note", 1),
       false,
       "mine"},
      {"a variable under the note's id",
       false,
       row_of(kId, "note", 1),
       2,
       100,
       Blob::swapped_kind,
       {damaged},
       0,
       0,
       row_of(kId, "note", 1),
       false,
       "mine"},
  };
  // One device serves all the cases, so each starts by emptying the tables and putting the local
  // note back with the body "mine".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.sql("DELETE FROM notes; DELETE FROM variables; DELETE FROM sync_items; DELETE FROM sync_audit;");
    rows.clear();
    result = {};
    // The value 2 makes the team connect-only. There a winning copy under the old key leaves a
    // clean row, whereas in a full team the row is marked dirty at kNow with no hash, so that
    // dirty_rows_next hands it to the push again.
    const ScopeContext scope = c.team_scope ? team(c.team_scope == 2) : personal();
    dev.sql(std::string("INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('") + kId +
            "', 'mine', 'mine', 1, " + (c.team_scope ? std::string("'") + kTeam + "'" : "NULL") + ")");
    if (c.before) store(scope, *c.before);

    const std::string plain = plain_of("note", kNote, c.modified_at);
    // The old team key is version 1; otherwise the scope's current one is used, 0 for personal and
    // 2 for a team.
    RemoteItem item =
        record(scope, kId, c.version, plain, c.blob == Blob::team_key_1 ? 1 : scope.key_version);
    if (c.blob == Blob::none) item.blob.reset();
    // Sealed with the team's key and label while the record arrives in the personal scope, so both
    // are wrong. The next two blobs use the right key and differ only in the label.
    if (c.blob == Blob::other_scope) item.blob = seal(team(), kId, c.version, plain, 2);
    if (c.blob == Blob::other_id) item.blob = seal(scope, kNextId, c.version, plain, 0);
    if (c.blob == Blob::other_version) item.blob = seal(scope, kId, c.version + 1, plain, 0);
    // This blob opens, as its key and label are right. It is refused because the content says
    // variable while the row for that id says note.
    if (c.blob == Blob::swapped_kind)
      item.blob = seal(scope, kId, c.version, plain_of("variable", {{"name", "v"}, {"value", "x"}}, 100), 0);

    ASSERT_TRUE(apply(scope, item));
    EXPECT_EQ(result.out.messages, c.messages);
    EXPECT_EQ(result.pulled, c.pulled);
    EXPECT_EQ(result.conflicts, c.conflicts);
    // Each case has a row afterwards, so the optional can be read without a check.
    SyncItemRow want = *c.after;
    // Must come after the apply: the scan has to hash the note as the apply left it.
    if (c.hash_of_scan) want.synced_hash = scanned_hash(scope, kId);
    expect_rows(scope, {want});
    EXPECT_EQ(dev.column("notes", kId, "body"), c.body);
    // Looked up in every case, but it matters for the swapped kind: the foreign content must not
    // reach the variables table either.
    EXPECT_EQ(dev.column("variables", kId, "name"), "<no row>");
    // Overwriting a note must leave it with the owner it had, the team or nobody.
    EXPECT_EQ(dev.column("notes", kId, "team_id"), scope.team_id);
  }
}

// A record this device refuses is told and left out; the page goes on with the next one.
TEST_F(RemoteApply, ContentRefusedHereIsSkippedAndThePageGoesOn) {
  const ScopeContext scope = personal();
  // The body is empty, so it is the title of 121 characters alone that gets the note refused, with
  // the same message as a note that is too large.
  const std::string long_title(121, 'n');
  // The apply reports success even though the note is left out. An error here would end the pull
  // and keep the next record from arriving.
  ASSERT_TRUE(
      apply(scope, record(scope, kId, 1, plain_of("note", {{"title", long_title}, {"body", ""}}, 100))));
  ASSERT_TRUE(apply(scope, record(scope, kNextId, 1, plain_of("note", kNote, 100))));
  EXPECT_EQ(result.out.messages,
            std::vector<std::string>{"запис 1234abcd: Нотатка завелика (до 32 КБ) — пропущено, "
                                     "локальні дані не змінено"});
  EXPECT_EQ(dev.column("notes", kId, "title"), "<no row>");
  EXPECT_EQ(dev.column("notes", kNextId, "title"), "from the service");
  EXPECT_EQ(result.pulled, 1u);
  // The refused id has no row at all, neither in the map nor in the table.
  expect_rows(scope, {SyncItemRow{kNextId, "note", kNextId, 1, scanned_hash(scope, kNextId), {}, false}});

  // A kind a team may not hold is marked for deletion on the service.
  const ScopeContext shared = team();
  // The map holds the rows of one scope at a time. The personal row stays in the table, but
  // expect_rows reads only the team's rows from there.
  rows.clear();
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIC3bDMmf5UgzBOY8Rt4ZuXluI4lzDTIEen/wjzw72KHR";
  ASSERT_TRUE(apply(
      shared,
      record(shared, kId, 4, plain_of("known_host", {{"host", "h"}, {"port", 22}, {"key", key}}, 1), 2)));
  // The row has no local object behind it, so its reference is empty. Being dirty and deleted, it
  // goes out with the next push as a deletion based on version 4.
  expect_rows(shared, {SyncItemRow{kId, "rejected", "", 4, std::nullopt, kNow, true}});
  // The refused key must not reach the known_hosts file, which is not even created.
  EXPECT_FALSE(std::filesystem::exists(dev.ctx.known_hosts));
}

// A record that leaves the scope's item in a team writes its audit record beside the row.
TEST_F(RemoteApply, ATeamItemKeepsItsAuditRecord) {
  const ScopeContext scope = team();
  ASSERT_TRUE(apply(scope, record(scope, kId, 1, plain_of("note", kNote, 100), 2)));
  auto audit = dev.db.with([&](Database& db) { return sync_audit_by_scope(db, kTeam); });
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  // Audit records are keyed by item id, and for a note the name is its title.
  EXPECT_EQ(audit->at(kId).name, "from the service");
  EXPECT_EQ(audit->at(kId).fields.size(), 2u);  // title and body
  EXPECT_TRUE(dev.db.with([&](Database& db) { return sync_audit_by_scope(db, "")->empty(); }));
}

// Two real keys of different types, so that one host and port can have two lines in known_hosts
// that differ only in the key.
const std::string kEd = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIC3bDMmf5UgzBOY8Rt4ZuXluI4lzDTIEen/wjzw72KHR";
const std::string kEc =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBALrIzdrbXA1dAeeaG+"
    "G1A38nZ0VwnMF1oIeD7fViHhhPAwereIzygFPOyLKtZKxE8DrJGi/"
    "boGdZZLNx4m8yRE=";

// Each local object as a pulled deletion finds it: its own goes with its row; one that has
// moved to another scope meanwhile stays, and only the row goes.
TEST_F(RemoteApply, PulledDeletionsRemoveOnlyTheScopesOwnObject) {
  struct Case {
    const char* kind;
    const char* table;
    // {id} stands inside quotes already, while {team} takes either a quoted id or NULL, so the
    // caller supplies the quotes for it.
    const char* insert;  // {id} and {team} filled in
  };
  const Case cases[] = {
      {"host", "hosts",
       "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id, has_secret) "
       "VALUES ('{id}', 'h', '127.0.0.1', 'u', 'password', 1, {team}, 1)"},
      {"note", "notes",
       "INSERT INTO notes (id, title, body, updated_at, team_id) VALUES ('{id}', 't', 'b', 1, {team})"},
      {"variable", "variables",
       "INSERT INTO variables (id, name, value, team_id) VALUES ('{id}', 'v', 'x', {team})"},
      {"group", "groups", "INSERT INTO groups (id, name, team_id) VALUES ('{id}', 'g', {team})"},
      {"snippet", "snippets",
       "INSERT INTO snippets (id, name, command, created_at, team_id) VALUES ('{id}', 's', 'ls', 1, {team})"},
  };
  // Replaces the first occurrence of each placeholder. Every statement must contain both, because
  // a placeholder that is not found makes replace throw.
  auto fill = [](std::string text, const std::string& team) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"{id}", kId}, {"{team}", team}})
      text.replace(text.find(from), from.size(), to);
    return text;
  };
  const ScopeContext scope = personal();
  // A host's key file is named after its id, in the keys folder.
  const std::string key_file = (dev.ctx.keys_dir / (std::string(kId) + ".key")).string();
  for (const Case& c : cases) {
    // Each kind is tried twice: with the object still in the personal scope, and with the object
    // owned by a team while the personal row remains.
    for (bool moved : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (moved ? ", moved to a team" : ", personal"));
      rows.clear();
      result = {};
      dev.sql(std::string("DELETE FROM ") + c.table);
      dev.sql(fill(c.insert, moved ? std::string("'") + kTeam + "'" : "NULL"));
      // A host has parts outside the database: a password, a proxy password and a key file. They
      // must go with the host, or stay if it has moved.
      if (std::string_view(c.kind) == "host") {
        ASSERT_TRUE(dev.secrets.set(kId, "pw"));
        ASSERT_TRUE(dev.secrets.set(std::string(kId) + "#proxy", "proxy-pw"));
        // Opening a file for writing does not create its folder, so the folder has to be there
        // first.
        std::filesystem::create_directories(dev.ctx.keys_dir);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the deletion is applied.
        std::ofstream(key_file) << "key";
      }
      store(scope, row_of(kId, c.kind, 3));
      // Put there so that its removal can be seen. It goes in both runs, as it belongs to the
      // scope's row and not to the object.
      ASSERT_TRUE(dev.db.with([&](Database& db) { return sync_audit_upsert(db, "", kId, {"x", {}}); }));

      ASSERT_TRUE(apply(scope, deletion(kId, 4)));
      // The deletion counts as pulled even when only the row was removed.
      EXPECT_EQ(result.pulled, 1u);
      expect_rows(scope, {});
      EXPECT_TRUE(dev.db.with([&](Database& db) { return sync_audit_by_scope(db, "")->empty(); }));
      // Compares two truths: the object is gone exactly when it had not moved.
      EXPECT_EQ(dev.column(c.table, kId, "id") == "<no row>", !moved);
      if (std::string_view(c.kind) == "host") {
        // The entries were set under the bare id and are read back here with the "host:" prefix.
        EXPECT_EQ(dev.secret(std::string("host:") + kId).has_value(), moved);
        EXPECT_EQ(dev.secret(std::string("host:") + kId + "#proxy").has_value(), moved);
        EXPECT_EQ(std::filesystem::exists(key_file), moved);
      }
    }
  }

  // A deletion of an id with no row does nothing; one against an unpushed edit keeps it.
  rows.clear();
  // The last case above left a count of 1, which would spoil the zero expected below.
  result = {};
  dev.sql("DELETE FROM notes; " + fill(cases[1].insert, "NULL"));
  // No row is made for the unknown id either; the final check lists only the other note's row.
  ASSERT_TRUE(apply(scope, deletion(kNextId, 9)));
  // The edit from 1000 wins over the deletion with no comparison of times. The row takes version 4
  // and stays dirty, so the note will be pushed on top of the deletion.
  store(scope, row_of(kId, "note", 3, 1000));
  ASSERT_TRUE(apply(scope, deletion(kId, 4)));
  EXPECT_EQ(result.pulled, 0u);
  EXPECT_EQ(result.conflicts, 1u);
  expect_rows(scope, {row_of(kId, "note", 4, 1000)});
  EXPECT_EQ(dev.column("notes", kId, "title"), "t");
}

// A trusted key's or CA's reference names one line of the program's known_hosts; the rest stay,
// and a reference that does not read removes nothing.
TEST_F(RemoteApply, AKnownHostReferenceRemovesOnlyItsLine) {
  // The lines are near misses of one another. The first two differ only in the key, the third has
  // another port, the address in the fourth begins with the whole address of the first, and the
  // last is a CA line with the same key. Matching on a part of the line would remove too much.
  const std::vector<std::string> lines = {
      "[10.0.0.1]:2222 " + kEd,  "[10.0.0.1]:2222 " + kEc,       "[10.0.0.1]:22 " + kEd,
      "[10.0.0.10]:2222 " + kEd, "@cert-authority *.lan " + kEd,
  };
  // Opening the file empties it, so each case starts with all five lines whatever the one before
  // removed.
  auto write = [&] {
    std::ofstream out(dev.ctx.known_hosts);
    for (const auto& l : lines) out << l << "\n";
  };
  auto file_lines = [&] {
    std::ifstream in(dev.ctx.known_hosts);
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);) got.push_back(l);
    return got;
  };
  struct Case {
    const char* kind;
    std::string ref;
    int removed;  // index into lines, or -1 for none
  };
  const Case cases[] = {
      {"known_host", "kh|[10.0.0.1]:2222|" + kEd, 0},
      {"known_host", "kh|[10.0.0.1]:+2222|" + kEc, 1},
      {"host_ca", "ca|*.lan|" + kEd, 4},
      {"known_host", "kh|[10.0.0.1]:70000|" + kEd, -1},
      {"known_host", "kh|[10.0.0.1]:2222|ssh-ed25519 broken", -1},
      {"known_host", "kh|10.0.0.1:2222|" + kEd, -1},
      {"known_host", "kh|[10.0.0.1]:|" + kEd, -1},
      {"host_ca", "ca|*.lan", -1},
      {"host_ca", "*.lan|" + kEd, -1},
  };
  const ScopeContext scope = personal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    write();
    rows.clear();
    SyncItemRow r = row_of(kId, c.kind, 1);
    // Replaces the default reference, which is the item id and would name no line of the file.
    r.local_ref = c.ref;
    store(scope, r);
    ASSERT_TRUE(apply(scope, deletion(kId, 2)));
    std::vector<std::string> want = lines;
    if (c.removed >= 0) want.erase(want.begin() + c.removed);
    EXPECT_EQ(file_lines(), want);
    // The row goes in every case, also when the reference could not be read and the file stayed as
    // it was.
    expect_rows(scope, {});
  }
}

// When the owner of the object cannot be read, nothing is deleted unchecked: the failure ends
// the pull, and the row, the object and a host's secrets stay for the next run.
TEST(RemoteApplyOwner, AFailedOwnershipCheckIsReturnedAndDeletesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"host", "hosts"},   {"note", "notes"},       {"variable", "variables"},
      {"group", "groups"}, {"snippet", "snippets"},
  };
  for (const auto& [kind, table] : cases) {
    SCOPED_TRACE(kind);
    // Each case drops a table, so each needs a device of its own.
    test::Device dev;
    ASSERT_TRUE(dev.secrets.set(kId, "pw"));
    // Foreign keys are switched off first because SQLite otherwise deletes the table's rows before
    // dropping it, which can touch or be stopped by the tables that refer to it.
    dev.sql("PRAGMA foreign_keys = OFF; DROP TABLE " + std::string(table));
    const ScopeContext scope = personal();
    // This test does not use the fixture, so it fills the map and the table itself with the same
    // row.
    ScopeRows rows{{kId, row_of(kId, kind, 1)}};
    ASSERT_TRUE(dev.db.with([&](Database& db) { return sync_items_upsert(db, "", rows.at(kId)); }));
    ScopeResult result;
    auto r = remote_item_apply(dev.ctx, scope, deletion(kId, 2), rows, result, kNow);
    ASSERT_FALSE(r);
    // The error must carry the database's own text, which shows that the failure came from the
    // missing table and not from some earlier step.
    EXPECT_NE(r.error().find("no such table: " + std::string(table)), std::string::npos) << r.error();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(dev.db.with([&](Database& db) { return sync_items_by_scope(db, "")->size(); }), 1u);
    // A host's secrets may go only once its owner is known. The entry is set for every kind,
    // although only a host would own it.
    EXPECT_EQ(dev.secret(std::string("host:") + kId), "pw");
    EXPECT_EQ(result.pulled, 0u);
  }
}

TEST(PushRows, DirtyRowsComeOutInMapOrder) {
  // Two rows are dirty, and one of those is a deletion at version 0, so neither the deleted flag
  // nor a zero version keeps a row out of the push.
  ScopeRows rows{{"a", row_of("a", "note", 1, 10)},
                 {"b", row_of("b", "note", 1)},
                 {"c", row_of("c", "host", 0, 20, true)},
                 {"d", row_of("d", "note", 2)}};
  std::vector<SyncItemRow> seen;
  // The cursor lives outside the call and has to move past each row handed out, or the loop would
  // not end.
  auto at = rows.cbegin();
  while (auto next = dirty_rows_next(rows, at)) seen.push_back(*next);
  EXPECT_EQ(seen, (std::vector{rows.at("a"), rows.at("c")}));
  // Asking again at the end gives nothing, so a caller may call once too often.
  EXPECT_EQ(dirty_rows_next(rows, at), std::nullopt);
}

// Every answer to a pushed change against the rows the push sent: what each row becomes, what
// the report gets.
TEST_F(RemoteApply, EachPushAnswerIsSettledOnItsRow) {
  using Ok = ChangeResult::Ok;
  using No = ChangeResult::Rejected;
  const std::string hash(64, 'b');
  // What the push recorded for the sent change. It differs from the audit record stored before
  // each case, so the test can tell which of the two is there afterwards.
  const AuditRecord audit{"from here", {{"body", "0123456789abcdef"}}};
  const std::string read_only = "команда: ваша роль — «Лише підключення», зміни не збережено на сервері";
  struct Case {
    const char* what;
    std::vector<SyncItemRow> before;
    PendingChanges pending;
    std::vector<ChangeResult> answers;
    std::vector<SyncItemRow> after;
    // When false and a row remains, the audit record from before must still be there unchanged.
    bool audit_kept;  // the team's audit row of kId afterwards holds `audit`
    std::vector<std::string> messages;
    std::uint64_t pushed;
    bool stale_key;
  };
  // An accepted change takes the new version, here 3, and the hash recorded when it was sent; with
  // nothing recorded the hash is left empty. An accepted deletion removes the row and its audit
  // record. A stale key leaves the row dirty and sets the flag, so the change is not lost. Any
  // other refusal clears the dirty time, which keeps the same change from being sent again, and a
  // refused deletion stays marked as deleted.
  const Case cases[] = {
      {"accepted change",
       {row_of(kId, "note", 2, 1000)},
       {{kId, {hash, audit}}},
       {{Ok{kId, 3, 7}}},
       {SyncItemRow{kId, "note", kId, 3, hash, {}, false}},
       true,
       {},
       1,
       false},
      {"accepted with nothing recorded",
       {row_of(kId, "note", 2, 1000)},
       {},
       {{Ok{kId, 3, 7}}},
       {SyncItemRow{kId, "note", kId, 3, {}, {}, false}},
       false,
       {},
       1,
       false},
      {"accepted deletion",
       {row_of(kId, "note", 2, 1000, true)},
       {{kId, {}}},
       {{Ok{kId, 3, 7}}},
       {},
       false,
       {},
       1,
       false},
      {"accepted, no such row",
       {row_of(kId, "note", 2, 1000)},
       {},
       {{Ok{kNextId, 1, 1}}},
       {row_of(kId, "note", 2, 1000)},
       false,
       {},
       0,
       false},
      {"stale key",
       {row_of(kId, "note", 2, 1000)},
       {},
       {{No{kId, "stale_key"}}},
       {row_of(kId, "note", 2, 1000)},
       false,
       {},
       0,
       true},
      {"read only, noted once",
       {row_of(kId, "note", 2, 1000), row_of(kNextId, "note", 0, 1000)},
       {},
       {{No{kId, "read_only"}}, {No{kNextId, "read_only"}}},
       {row_of(kId, "note", 2), SyncItemRow{kNextId, "note", kNextId, 0, std::string(64, 'a'), {}, false}},
       false,
       {read_only},
       0,
       false},
      {"refused with a reason",
       {row_of(kId, "note", 2, 1000)},
       {},
       {{No{kId, "quota"}}},
       {row_of(kId, "note", 2)},
       false,
       {"сервер відхилив запис 1234abcd: quota"},
       0,
       false},
      {"refused deletion",
       {row_of(kId, "note", 2, 1000, true)},
       {},
       {{No{kId, "not_found"}}},
       {row_of(kId, "note", 2, std::nullopt, true)},
       false,
       {"сервер відхилив запис 1234abcd: not_found"},
       0,
       false},
  };
  const ScopeContext scope = team();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.sql("DELETE FROM sync_items; DELETE FROM sync_audit;");
    rows.clear();
    result = {};
    for (const auto& r : c.before) store(scope, r);
    // Stored for the first id in every case, so that each one starts with an older audit record to
    // replace, keep or remove.
    ASSERT_TRUE(dev.db.with([&](Database& db) {
      return sync_audit_upsert(db, kTeam, kId, {"as last synced", {}});
    }));
    // The answers of a case share one result, which is how two read_only refusals can end in a
    // single message while both rows are settled.
    for (const auto& answer : c.answers)
      ASSERT_TRUE(push_result_settle(dev.ctx, scope, answer, c.pending, rows, result, kNow));
    expect_rows(scope, c.after);
    auto stored = dev.db.with([&](Database& db) { return sync_audit_by_scope(db, kTeam); });
    ASSERT_TRUE(stored);
    if (c.after.empty())
      EXPECT_TRUE(stored->empty());
    else
      EXPECT_EQ(stored->at(kId), c.audit_kept ? audit : (AuditRecord{"as last synced", {}}));
    EXPECT_EQ(result.out.messages, c.messages);
    EXPECT_EQ(result.pushed, c.pushed);
    EXPECT_EQ(result.stale_key, c.stale_key);
  }
}

// A conflict brings back the service's copy, which meets the local change like a pulled record.
TEST_F(RemoteApply, APushConflictIsMergedLikeAPulledRecord) {
  const ScopeContext scope = personal();
  // Inserted once for both rounds, so 999 has to come first: that round leaves the local text in
  // place, while the round with 1000 overwrites it.
  dev.sql(std::string("INSERT INTO notes (id, title, body, updated_at) VALUES ('") + kId +
          "', 'mine', 'mine', 1)");
  for (std::int64_t modified_at : {999, 1000}) {
    SCOPED_TRACE(modified_at);
    rows.clear();
    result = {};
    store(scope, row_of(kId, "note", 2, 1000));
    // The answer carries a whole record sealed for version 4, so it can be opened and weighed like
    // one from a pull.
    const ChangeResult answer{
        ChangeResult::Conflict{record(scope, kId, 4, plain_of("note", kNote, modified_at))}};
    ASSERT_TRUE(push_result_settle(dev.ctx, scope, answer, {}, rows, result, kNow));
    // Counted as one conflict whichever side wins.
    EXPECT_EQ(result.conflicts, 1u);
    if (modified_at == 999) {
      // The local text wins against 999. The row moves up to version 4 and stays dirty, so the
      // next push starts from the version that the service now has.
      expect_rows(scope, {row_of(kId, "note", 4, 1000)});
      EXPECT_EQ(dev.column("notes", kId, "body"), "mine");
    } else {
      // The tie at 1000 goes to the service: the row is clean, and its hash is that of the text
      // just written.
      expect_rows(scope, {SyncItemRow{kId, "note", kId, 4, scanned_hash(scope, kId), {}, false}});
      EXPECT_EQ(dev.column("notes", kId, "body"), "theirs");
    }
  }
}

}  // namespace
}  // namespace zarn::remote_apply_test
