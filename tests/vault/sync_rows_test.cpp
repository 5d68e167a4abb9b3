// The bookkeeping rows of synced items and the team rows over a real database made by the
// program's schema: writes and reads of both tables, the rules a scan and a push result follow,
// which teams have data here, a team's purge, and SQLite's own text on a failure.
#include "vault/engine/sync_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.hpp"
#include "hosts/items.hpp"
#include "vault/engine/team_local.hpp"

namespace zarn {
namespace {

constexpr const char* kT = "5d0c4b3a-2f1e-4d9c-8b7a-6f5e4d3c2b1a";
constexpr const char* kOther = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
const std::string kH1(64, '1');
const std::string kH2(64, '2');

SyncItemRow row(std::string id, std::int64_t version, std::optional<std::string> hash,
                std::optional<std::int64_t> dirty, bool deleted = false, std::string kind = "host") {
  return {id, std::move(kind), id, version, std::move(hash), dirty, deleted};
}

class SyncRows : public ::testing::Test {
 protected:
  void sql(const std::string& text) { ASSERT_TRUE(db.exec_batch(text)) << text; }
  // Every row of the table, one line each, columns split by "|", NULL as "-", sorted.
  std::string dump(const std::string& table) {
    auto st = db.prepare("SELECT * FROM " + table);
    EXPECT_TRUE(st) << table;
    if (!st) return {};
    std::vector<std::string> lines;
    while (st->step().value_or(false)) {
      std::string line;
      for (int i = 0; i < st->column_count(); ++i) line += (i ? "|" : "") + st->column_text(i).value_or("-");
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  std::string dump_all() {
    std::string out;
    for (const char* t : {"hosts", "groups", "snippets", "notes", "variables", "tunnels", "sync_items",
                          "sync_audit", "audit_outbox", "sync_state"})
      out += std::string(t) + ":\n" + dump(t);
    return out;
  }

  test::TempDir dir;
  Database db = test::open_device_db(dir.path() / "zarn.db");
};

TEST_F(SyncRows, ItemRowsAreKeyedByScopeAndItem) {
  ASSERT_TRUE(sync_items_upsert(db, "", row("i1", 1, kH1, std::nullopt)));
  ASSERT_TRUE(sync_items_upsert(db, "", row("i1", 2, std::nullopt, 1700, true, "note")));
  ASSERT_TRUE(sync_items_upsert(db, kT, row("i1", 5, kH2, std::nullopt)));
  EXPECT_EQ(dump("sync_items"), std::string(kT) + "|i1|host|i1|5|" + kH2 + "|-|0\n|i1|note|i1|2|-|1700|1\n");
  EXPECT_EQ(sync_items_by_scope(db, ""), (std::vector{row("i1", 2, std::nullopt, 1700, true, "note")}));
  EXPECT_EQ(sync_items_by_scope(db, kT), (std::vector{row("i1", 5, kH2, std::nullopt)}));
  EXPECT_EQ(sync_items_by_scope(db, kOther), std::vector<SyncItemRow>{});

  // A deletion takes the audit row of its own key only; a key with no row is no error.
  ASSERT_TRUE(sync_audit_upsert(db, kT, "i1", {"web", {{"port", "00"}}}));
  ASSERT_TRUE(sync_audit_upsert(db, kT, "i2", {"db", {}}));
  ASSERT_TRUE(sync_items_delete(db, kT, "nothing-here"));
  ASSERT_TRUE(sync_items_delete(db, kT, "i1"));
  EXPECT_EQ(dump("sync_items"), "|i1|note|i1|2|-|1700|1\n");
  EXPECT_EQ(dump("sync_audit"), std::string(kT) + "|i2|db|{}\n");
}

TEST_F(SyncRows, StoredColumnsReadAsTheyMean) {
  struct Case {
    const char* values;  // scope, item_id, kind, local_ref, version, synced_hash, dirty_since, local_deleted
    Result<std::vector<SyncItemRow>> read;
  };
  const auto malformed =
      std::unexpected(AppError::storage_error("a row of sync_items has a malformed column"));
  const Case cases[] = {
      {"'', 'a', 'host', 'a', 3, NULL, NULL, 0", std::vector{row("a", 3, std::nullopt, std::nullopt)}},
      {"'', 'a', 'host', 'a', 3, 'h', 9, 2", std::vector{row("a", 3, "h", 9, true)}},
      {"'', 'a', 'host', 'a', 'three', NULL, NULL, 0", malformed},
      {"'', 'a', 'host', 'a', 3, NULL, 'soon', 0", malformed},
      {"'', 'a', 'host', 'a', 3, X'07', NULL, 0", malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    sql(std::string("DELETE FROM sync_items; INSERT INTO sync_items VALUES (") + c.values + ")");
    EXPECT_EQ(sync_items_by_scope(db, ""), c.read);
  }
}

TEST_F(SyncRows, AuditFieldsAreWrittenSortedAndReadLeniently) {
  ASSERT_TRUE(
      sync_audit_upsert(db, kT, "i1", {"web", {{"b", "0123456789abcdef"}, {"a", "fedcba9876543210"}}}));
  ASSERT_TRUE(sync_audit_upsert(db, kT, "i2", {"\"q\"", {}}));
  EXPECT_EQ(dump("sync_audit"), std::string(kT) +
                                    "|i1|web|{\"a\":\"fedcba9876543210\",\"b\":\"0123456789abcdef\"}\n" + kT +
                                    "|i2|\"q\"|{}\n");
  auto back = sync_audit_by_scope(db, kT);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["i1"], (AuditRecord{"web", {{"a", "fedcba9876543210"}, {"b", "0123456789abcdef"}}}));

  struct Case {
    const char* stored;
    std::map<std::string, std::string> fields;
  };
  const Case cases[] = {
      {"", {}},
      {"[]", {}},
      {"{\"port\":1}", {}},
      {"{\"a\":\"x\",\"b\":null}", {}},
      {"{\"a\":\"x\"} x", {}},
      {"{\"a\":\"x\",\"a\":\"y\"}", {}},
      {"{\"a\":", {}},
      {"\"a\"", {}},
      {" \n{ \"a\" : \"x\" }\t", {{"a", "x"}}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    sql("DELETE FROM sync_audit");
    auto st = db.prepare("INSERT INTO sync_audit VALUES (?1, 'i1', 'web', ?2)");
    ASSERT_TRUE(st);
    st->bind(1, kT).bind(2, c.stored);
    ASSERT_TRUE(st->run());
    EXPECT_EQ(sync_audit_by_scope(db, kT), (std::map<std::string, AuditRecord>{{"i1", {"web", c.fields}}}));
    EXPECT_EQ(sync_audit_by_scope(db, ""), (std::map<std::string, AuditRecord>{}));
  }
}

TEST_F(SyncRows, ScanAndPushFollowTheRowRules) {
  using Op = RowChange::Op;
  constexpr std::int64_t now = 2000;
  struct Case {
    const char* rule;
    std::optional<SyncItemRow> stored;
    std::optional<std::string> hash;  // none: the scan found no local item
    bool settings_given;
    RowChange change;
  };
  const Case cases[] = {
      {"a new item gets a dirty row at version 0",
       std::nullopt,
       kH1,
       true,
       {Op::write, row("n", 0, std::nullopt, now)}},
      {"an unchanged item stays as it is",
       row("n", 4, kH1, std::nullopt),
       kH1,
       true,
       {Op::keep, row("n", 4, kH1, std::nullopt)}},
      {"an edit undone before the sync leaves nothing to push",
       row("n", 4, kH1, 1500),
       kH1,
       true,
       {Op::write, row("n", 4, kH1, std::nullopt)}},
      {"a changed item is dirty from now",
       row("n", 4, kH1, std::nullopt),
       kH2,
       true,
       {Op::write, row("n", 4, kH1, now)}},
      {"a changed item keeps its older mark",
       row("n", 4, kH1, 1500),
       kH2,
       true,
       {Op::keep, row("n", 4, kH1, 1500)}},
      {"a row without a synced hash is dirty",
       row("n", 4, std::nullopt, std::nullopt),
       kH1,
       true,
       {Op::write, row("n", 4, std::nullopt, now)}},
      {"an item found again is no longer deleted",
       row("n", 4, kH1, 1500, true),
       kH2,
       true,
       {Op::write, row("n", 4, kH1, 1500)}},
      {"a gone item the service has is marked deleted",
       row("n", 4, kH1, std::nullopt),
       std::nullopt,
       true,
       {Op::write, row("n", 4, kH1, now, true)}},
      {"a gone dirty item keeps its mark",
       row("n", 4, kH1, 1500),
       std::nullopt,
       true,
       {Op::write, row("n", 4, kH1, 1500, true)}},
      {"a row already deleted is left alone",
       row("n", 4, kH1, 1500, true),
       std::nullopt,
       true,
       {Op::keep, row("n", 4, kH1, 1500, true)}},
      {"a gone item the service never had leaves no row",
       row("n", 0, std::nullopt, 1500),
       std::nullopt,
       true,
       {Op::remove, row("n", 0, std::nullopt, 1500)}},
      {"settings not given to the run are left alone",
       row("n", 4, kH1, std::nullopt, false, "settings"),
       std::nullopt,
       false,
       {Op::keep, row("n", 4, kH1, std::nullopt, false, "settings")}},
      {"settings gone from a run that had them are deleted",
       row("n", 4, kH1, std::nullopt, false, "settings"),
       std::nullopt,
       true,
       {Op::write, row("n", 4, kH1, now, true, "settings")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const RowChange change = c.hash ? scan_item_present(c.stored, "n", "host", "n", *c.hash, now)
                                    : scan_item_absent(*c.stored, c.settings_given, now);
    EXPECT_EQ(change, c.change);
    // What the change stores is the row it names, or no row; keep runs no statement at all.
    sql("DELETE FROM sync_items");
    if (c.stored) {
      ASSERT_TRUE(sync_items_upsert(db, kT, *c.stored));
    }
    ASSERT_TRUE(row_change_store(db, kT, change));
    const auto stored = sync_items_by_scope(db, kT);
    if (c.change.op == Op::remove)
      EXPECT_EQ(stored, std::vector<SyncItemRow>{});
    else
      EXPECT_EQ(stored, std::vector{c.change.row});
  }
  sql("DROP TABLE sync_items");
  EXPECT_TRUE(row_change_store(db, kT, {Op::keep, row("n", 4, kH1, std::nullopt)}));

  struct Pushed {
    const char* rule;
    SyncItemRow row;
    RowChange change;
  };
  const Pushed pushed[] = {
      {"an accepted change is in sync at the service's version",
       row("n", 4, kH1, 1500),
       {Op::write, row("n", 7, kH2, std::nullopt)}},
      {"a first push is in sync too",
       row("n", 0, std::nullopt, 1500),
       {Op::write, row("n", 7, kH2, std::nullopt)}},
      {"an accepted deletion removes the row",
       row("n", 4, kH1, 1500, true),
       {Op::remove, row("n", 4, kH1, 1500, true)}},
  };
  for (const Pushed& p : pushed) {
    SCOPED_TRACE(p.rule);
    EXPECT_EQ(push_accepted(p.row, 7, kH2), p.change);
  }

  struct Backfill {
    SyncItemRow row;
    bool has_audit;
    bool needed;
  };
  const Backfill backfills[] = {
      {row("n", 1, kH1, std::nullopt), false, true},  {row("n", 1, kH1, std::nullopt), true, false},
      {row("n", 0, kH1, std::nullopt), false, false}, {row("n", 3, kH2, std::nullopt), false, false},
      {row("n", 3, std::nullopt, 5), false, false},
  };
  for (const Backfill& b : backfills) {
    SCOPED_TRACE(b.row.version);
    EXPECT_EQ(audit_backfill_needed(b.row, kH1, b.has_audit), b.needed);
  }
}

TEST_F(SyncRows, ARotatedKeyMarksWhatTheServiceHoldsForResealing) {
  for (const auto& [scope, r] : {std::pair<std::string, SyncItemRow>{kT, row("clean", 3, kH1, std::nullopt)},
                                 {kT, row("dirty", 3, kH1, 1500)},
                                 {kT, row("new", 0, std::nullopt, 1500)},
                                 {kT, row("gone", 3, kH1, 1500, true)},
                                 {kOther, row("other", 3, kH1, std::nullopt)},
                                 {"", row("mine", 3, kH1, std::nullopt)}})
    ASSERT_TRUE(sync_items_upsert(db, scope, r));
  ASSERT_TRUE(sync_items_mark_resealed(db, kT, 2000));
  auto rows = sync_items_by_scope(db, kT);
  ASSERT_TRUE(rows);
  std::sort(rows->begin(), rows->end(), [](auto& a, auto& b) { return a.item_id < b.item_id; });
  EXPECT_EQ(*rows, (std::vector{row("clean", 3, std::nullopt, 2000), row("dirty", 3, std::nullopt, 1500),
                                row("gone", 3, kH1, 1500, true), row("new", 0, std::nullopt, 1500)}));
  EXPECT_EQ(sync_items_by_scope(db, kOther), (std::vector{row("other", 3, kH1, std::nullopt)}));
  EXPECT_EQ(sync_items_by_scope(db, ""), (std::vector{row("mine", 3, kH1, std::nullopt)}));
}

// One team's notes with their bookkeeping, queued audit record and cursor; with `full` also its
// groups, hosts (one with a tunnel), snippets and variables.
std::string team_rows_sql(const std::string& team, const std::string& tag, bool full) {
  const std::string t = "'" + team + "'";
  std::string s = "INSERT INTO notes (id, title, body, team_id, updated_at) VALUES ('n" + tag +
                  "', 'N', 'b', " + t +
                  ", 1);"
                  "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES (" +
                  t + ", 'i" + tag + "', 'note', 'n" + tag +
                  "');"
                  "INSERT INTO sync_audit VALUES (" +
                  t + ", 'i" + tag +
                  "', 'N', '{}');"
                  "INSERT INTO audit_outbox (team_id, item_id, action, name, at) VALUES (" +
                  t + ", 'i" + tag +
                  "', 'host_connect', 'N', 1);"
                  "INSERT INTO sync_state VALUES ('team_cursor:" +
                  team + "', '5');";
  if (full)
    s += "INSERT INTO groups (id, name, team_id) VALUES ('g" + tag + "', 'G', " + t +
         ");"
         "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, group_id, team_id) VALUES "
         "('h" +
         tag + "', 'H', '127.0.0.1', 'ann', 'password', 1, 'g" + tag + "', " + t + "), ('k" + tag +
         "', 'K', '127.0.0.2', 'ann', 'password', 1, NULL, " + t +
         ");"
         "INSERT INTO tunnels (id, host_id, name, local_port, remote_port) VALUES ('t" +
         tag + "', 'h" + tag +
         "', 'T', 8080, 80);"
         "INSERT INTO snippets (id, name, command, created_at, team_id) VALUES ('s" +
         tag + "', 'S', 'uptime', 1, " + t +
         ");"
         "INSERT INTO variables (id, name, value, team_id) VALUES ('v" +
         tag + "', 'V', 'x', " + t + ");";
  return s;
}

// Personal rows of every kind, and the personal cursor.
constexpr const char* kPersonalRows =
    "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at) VALUES "
    "('hp', 'P', '127.0.0.3', 'ann', 'password', 1);"
    "INSERT INTO groups (id, name) VALUES ('gp', 'P');"
    "INSERT INTO snippets (id, name, command, created_at) VALUES ('sp', 'P', 'ls', 1);"
    "INSERT INTO notes (id, title, body, updated_at) VALUES ('np', 'P', 'b', 1);"
    "INSERT INTO variables (id, name, value) VALUES ('vp', 'P', 'x');"
    "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('', 'ip', 'host', 'hp');"
    "INSERT INTO sync_state VALUES ('cursor', '9');";

TEST_F(SyncRows, TeamIdsInUseComeFromEveryTableOnce) {
  struct Case {
    const char* holds;
    std::string sql;
    std::vector<std::string> teams;
  };
  const std::string t(kT);
  const Case cases[] = {
      {"nothing of a team", kPersonalRows, {}},
      {"a host",
       "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, team_id) VALUES "
       "('h', 'H', '127.0.0.1', 'ann', 'password', 1, '" +
           t + "')",
       {t}},
      {"a group", "INSERT INTO groups (id, name, team_id) VALUES ('g', 'G', '" + t + "')", {t}},
      {"a snippet",
       "INSERT INTO snippets (id, name, command, created_at, team_id) VALUES ('s', 'S', 'x', 1, '" + t + "')",
       {t}},
      {"a note",
       "INSERT INTO notes (id, title, body, team_id, updated_at) VALUES ('n', 'N', 'b', '" + t + "', 1)",
       {t}},
      {"a variable",
       "INSERT INTO variables (id, name, value, team_id) VALUES ('v', 'V', 'x', '" + t + "')",
       {t}},
      {"bookkeeping alone",
       "INSERT INTO sync_items (scope, item_id, kind, local_ref) VALUES ('" + t + "', 'i', 'note', 'n')",
       {t}},
      {"everything of two teams",
       team_rows_sql(t, "1", true) + team_rows_sql(kOther, "2", true),
       {t, kOther}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holds);
    sql("DELETE FROM tunnels; DELETE FROM hosts; DELETE FROM groups; DELETE FROM snippets; DELETE FROM "
        "notes; "
        "DELETE FROM variables; DELETE FROM sync_items; DELETE FROM sync_audit; DELETE FROM audit_outbox; "
        "DELETE FROM sync_state;" +
        c.sql);
    auto ids = team_ids_in_use(db);
    ASSERT_TRUE(ids);
    std::sort(ids->begin(), ids->end());
    auto want = c.teams;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*ids, want);
  }
}

TEST_F(SyncRows, ATeamsPurgeTakesItsRowsAlone) {
  struct Case {
    const char* team;
    bool hosts;
    std::vector<std::string> deleted_hosts;
  };
  const Case cases[] = {
      {"with notes only", false, {}},
      {"with hosts", true, {"h1", "k1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.team);
    sql("DELETE FROM tunnels; DELETE FROM hosts; DELETE FROM groups; DELETE FROM snippets; DELETE FROM "
        "notes; "
        "DELETE FROM variables; DELETE FROM sync_items; DELETE FROM sync_audit; DELETE FROM audit_outbox; "
        "DELETE FROM sync_state;" +
        team_rows_sql(kOther, "2", true) + kPersonalRows);
    const std::string kept = dump_all();
    sql(team_rows_sql(kT, "1", c.hosts));
    const std::string with_team = dump_all();

    auto unknown = team_rows_delete(db, "0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, std::vector<std::string>{});
    EXPECT_EQ(dump_all(), with_team);

    auto hosts = team_rows_delete(db, kT);
    ASSERT_TRUE(hosts);
    std::sort(hosts->begin(), hosts->end());
    EXPECT_EQ(*hosts, c.deleted_hosts);
    EXPECT_EQ(dump_all(), kept);
    auto again = team_rows_delete(db, kT);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::vector<std::string>{});
  }
}

TEST_F(SyncRows, MissingRowsAreNoError) {
  sql(kPersonalRows);
  const std::string before = dump_all();
  EXPECT_TRUE(host_delete_row(db, "no-such-host"));
  EXPECT_EQ(sync_state_delete(db, "team_cursor:nobody"), std::int64_t{0});
  EXPECT_EQ(dump_all(), before);
  EXPECT_TRUE(host_delete_row(db, "hp"));
  EXPECT_EQ(sync_state_delete(db, "cursor"), std::int64_t{1});
  EXPECT_EQ(dump("hosts") + dump("sync_state"), "");
}

TEST_F(SyncRows, SnippetsAreListedByNameWhateverTheCase) {
  sql("INSERT INTO snippets (id, name, command, created_at, team_id) VALUES ('1', 'Beta', 'b', 1, NULL), "
      "('2', 'alpha', 'a', 2, '" +
      std::string(kT) + "'), ('3', 'Gamma', 'g', 3, NULL), ('4', 'delta', 'd', 4, NULL)");
  auto all = snippets_list(db);
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const SnippetRow& s : *all) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "delta", "Gamma"}));
  EXPECT_EQ((*all)[0].team_id, std::optional<std::string>(kT));
  EXPECT_EQ((*all)[1].team_id, std::nullopt);
  // One row that cannot be read fails the whole list.
  sql("INSERT INTO snippets (id, name, command, created_at) VALUES ('5', 'zeta', 'z', 'noon')");
  EXPECT_EQ(snippets_list(db).error().kind, AppError::Kind::storage);
}

TEST_F(SyncRows, AStorageFailureIsSQLitesOwnText) {
  using Call = std::function<Result<void>(Database&)>;
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  struct Case {
    const char* dropped;
    Call call;
    std::string text;
  };
  const Case cases[] = {
      {"sync_items",
       [](Database& d) { return sync_items_upsert(d, "", row("i", 1, std::nullopt, std::nullopt)); },
       "no such table: sync_items"},
      {"sync_items", [](Database& d) { return sync_items_delete(d, "", "i"); }, "no such table: sync_items"},
      {"sync_audit", [](Database& d) { return sync_items_delete(d, "", "i"); }, "no such table: sync_audit"},
      {"sync_audit",
       [](Database& d) {
         return sync_audit_upsert(d, kT, "i", {"n", {}});
       },
       "no such table: sync_audit"},
      {"sync_audit", [&](Database& d) { return drop(sync_audit_by_scope(d, kT)); },
       "no such table: sync_audit"},
      {"sync_items", [&](Database& d) { return drop(sync_items_by_scope(d, kT)); },
       "no such table: sync_items"},
      {"sync_items", [](Database& d) { return sync_items_mark_resealed(d, kT, 1); },
       "no such table: sync_items"},
      {"variables", [&](Database& d) { return drop(team_ids_in_use(d)); }, "no such table: variables"},
      {"hosts", [](Database& d) { return host_delete_row(d, "h"); }, "no such table: hosts"},
      {"sync_state", [&](Database& d) { return drop(sync_state_delete(d, "cursor")); },
       "no such table: sync_state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempDir scratch;
    Database d = test::open_device_db(scratch.path() / "zarn.db");
    ASSERT_TRUE(d.exec_batch(std::string("PRAGMA foreign_keys = OFF; DROP TABLE ") + c.dropped));
    const auto r = c.call(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::storage_error(c.text));
    EXPECT_EQ(storage_error_text(r), std::unexpected(c.text));
  }
  EXPECT_EQ(storage_error_text(Result<int>(5)), 5);

  // A purge that fails part-way stops there: what went before stays gone, the rest stays.
  sql(team_rows_sql(kT, "1", true) + "DROP TABLE audit_outbox;");
  const auto purged = team_rows_delete(db, kT);
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error(), AppError::storage_error("no such table: audit_outbox"));
  EXPECT_EQ(dump("hosts") + dump("notes") + dump("sync_items") + dump("sync_audit"), "");
  EXPECT_EQ(dump("sync_state"), "team_cursor:" + std::string(kT) + "|5\n");
}

}  // namespace
}  // namespace zarn
