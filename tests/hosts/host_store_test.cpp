// The hosts and groups tables through their store operations: reading rows leniently and
// strictly, list order, the upsert's column rules and group positions.
#include <gtest/gtest.h>

#include "core/schema.hpp"
#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/host_upsert.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Every test gets its own migrated in-memory database, and rows reach it in two ways. The insert
// and raw helpers write SQL directly, which allows values the store itself would not write, while
// save goes through the JSON reader and the upsert. Results are read back either as a whole
// HostRow, which applies the lenient reading rules, or as the bare text of one column, which shows
// what was really stored. Later saves in a test often build on the row left by earlier ones, so
// the order of steps matters.
class HostStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened && migrate_schema(*opened));
    db.emplace(std::move(*opened));
  }
  // ASSERT returns only from this helper; the test goes on after a failed statement, with the
  // failure recorded.
  void raw(const std::string& sql) { ASSERT_TRUE(db->exec_batch(sql)) << sql; }
  // The values are pasted into the SQL, so an id or name must not contain a single quote. Columns
  // not listed take whatever the schema gives them.
  void insert(const std::string& id, const std::string& name, std::int64_t sort_order) {
    raw("INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, sort_order) "
        "VALUES ('" +
        id + "', '" + name + "', 'h', 'u', 'password', 1, " + std::to_string(sort_order) + ");");
  }
  HostRow get(const std::string& id) {
    auto h = host_get(*db, id);
    EXPECT_TRUE(h) << (h ? "" : h.error().message);
    return h ? *h : HostRow{};
  }
  // Saves without calling host_input_validate, so tests can show what the upsert does with input
  // the checks would refuse, such as opencode with yolo.
  std::string save(json input) {
    auto in = host_input_from_arg(input);
    EXPECT_TRUE(in) << (in ? "" : in.error());
    auto id = host_upsert(*db, *in);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id ? *id : "";
  }
  std::optional<std::string> column(const std::string& id, const std::string& col) {
    // A column name cannot be a bound parameter, so it is joined into the text; the id is bound. A
    // NULL column comes back as no value, which is how tests tell cleared from empty.
    auto st = db->prepare("SELECT " + col + " FROM hosts WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->column_text(0);
  }
  std::optional<Database> db;
};

// The same id in two calls means the second save updates the row of the first.
json base(const char* id = nullptr) {
  json j = {{"name", "web"},     {"hostname", "web.example"}, {"port", 22},
            {"username", "ann"}, {"color", "#7aa2f7"},        {"auth_type", "password"}};
  if (id) j["id"] = id;
  return j;
}

TEST_F(HostStore, EmptyAndUnknown) {
  EXPECT_TRUE(hosts_list(*db)->empty());
  auto missing = host_get(*db, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found_error("хост"));
  // Setting the flag on an unknown id succeeds: an update that matches no row is not an error
  // here, unlike reading one.
  EXPECT_TRUE(host_set_has_secret(*db, "nope", true));
}

// Position 0 means no manual place. Nonzero positions come first in ascending order, -1, 1, 2,
// then the zeros by name.
TEST_F(HostStore, ListOrderPutsManualPositionsFirstThenNamesIgnoringCase) {
  insert("a", "two", 2);
  insert("b", "zero", 0);
  insert("c", "one", 1);
  insert("d", "minus", -1);
  insert("e", "gamma", 0);
  // The capital tests the name order: by bytes, Beta would come before alpha.
  insert("f", "Beta", 0);
  insert("g", "alpha", 0);
  std::vector<std::string> names;
  const auto list = hosts_list(*db);
  ASSERT_TRUE(list);
  for (const auto& h : *list) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"minus", "one", "two", "alpha", "Beta", "gamma", "zero"}));
}

TEST_F(HostStore, RowsReadLenientlyWhereAllowedAndFailWhereNot) {
  insert("s", "serial", 0);
  // Each value is odd but readable: an empty kind reads as SSH, the capitalised 'Key' as password,
  // and {} as default serial settings. 65558 is 65536 + 22, so its low 16 bits are 22, the port
  // read back.
  raw("UPDATE hosts SET serial = '{}', kind = '', auth_type = 'Key', port = 65558 WHERE id = 's';");
  HostRow h = get("s");
  EXPECT_EQ(h.serial, SerialConfig{});
  EXPECT_EQ(h.kind, HostKind::ssh);
  EXPECT_EQ(h.auth_type, AuthType::password);
  EXPECT_EQ(h.port, 22);
  // Text that is not JSON leaves the host without serial settings, and tags that are numbers give
  // an empty list; neither fails the row.
  raw("UPDATE hosts SET serial = 'not json', tags = '[1,2]' WHERE id = 's';");
  h = get("s");
  EXPECT_FALSE(h.serial);
  EXPECT_TRUE(h.tags.empty());

  const json j = json(host_row_serialize(h));
  // Unset fields are written as null and not left out, and unset lists as []. at() throws if a key
  // is missing altogether.
  for (const char* key : {"group_id", "key_path", "jump_host_id", "team_id", "serial", "proxy"})
    EXPECT_TRUE(j.at(key).is_null()) << key;
  EXPECT_EQ(j.at("tags"), json::array());
  EXPECT_EQ(j.at("env"), json::array());
  // Checked on the serializer's own result, because plain json sorts its keys and would put
  // auth_type before id.
  EXPECT_EQ(host_row_serialize(h).begin().key(), "id");
  EXPECT_EQ(host_row_serialize(h).size(), 32u);

  // A TEXT column turns numbers into text on the way in, so a wrongly typed value is a blob.
  raw("UPDATE hosts SET tags = X'07' WHERE id = 's';");
  // One unreadable row fails the whole list instead of being skipped.
  auto list = hosts_list(*db);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, AppError::Kind::storage);
}

TEST_F(HostStore, UpsertKeepsWhatTheInputOmitsAndClearsWhatItBlanks) {
  json first = base("h1");
  // Only the trailing blanks go, as the stored "  note" shows, while the proxy's host and user are
  // trimmed on both sides.
  first["notes"] = "  note  ";
  first["proxy"] = {{"type", "socks5"}, {"host", " p "}, {"port", 1080}, {"username", " u "}};
  save(first);
  EXPECT_EQ(column("h1", "sort_order"), "0");
  EXPECT_EQ(column("h1", "compress"), "0");
  EXPECT_EQ(column("h1", "notes"), "  note");
  EXPECT_EQ(column("h1", "proxy"), R"({"type":"socks5","host":"p","port":1080,"username":"u"})");

  save(base("h1"));  // notes and proxy omitted: kept
  EXPECT_EQ(column("h1", "notes"), "  note");
  EXPECT_TRUE(column("h1", "proxy"));

  json blank = base("h1");
  // Blank notes are stored as NULL, in contrast to the save above, where the omitted key kept the
  // old text.
  blank["notes"] = "   ";
  save(blank);
  EXPECT_FALSE(column("h1", "notes"));

  save(base("jump"));
  json via = base("h1");
  via["jump_host_id"] = "jump";
  save(via);  // a jump host without a proxy in the input clears the proxy
  EXPECT_FALSE(column("h1", "proxy"));
}

TEST_F(HostStore, UpsertAppliesTheKindsColumnRules) {
  json key = base("k");
  key["auth_type"] = "key";
  key["key_path"] = " /k/id ";
  key["cert_path"] = "/k/id-cert.pub";
  save(key);
  EXPECT_EQ(column("k", "key_path"), "/k/id");
  EXPECT_EQ(column("k", "cert_path"), "/k/id-cert.pub");
  // The input names neither a key file nor a certificate, yet the two are treated differently.
  json password = base("k");
  save(password);  // key to password: no key file, certificate kept as stored
  EXPECT_FALSE(column("k", "key_path"));
  EXPECT_EQ(column("k", "cert_path"), "/k/id-cert.pub");

  // Settings that do not apply to telnet are sent switched on, and the upsert must drop them
  // silently.
  json telnet = base("t");
  telnet["kind"] = "telnet";
  telnet["agent_forward"] = true;
  telnet["compress"] = true;
  telnet["sftp_only"] = true;
  telnet["startup"] = "ls";
  telnet["attach"] = "tmux";
  telnet["ai"] = {{"agent", "codex"}};
  save(telnet);
  HostRow t = get("t");
  EXPECT_FALSE(t.agent_forward || t.compress || t.sftp_only);
  EXPECT_FALSE(t.startup || t.attach || t.ai);

  // The base host brings port 22, a user and here key login. All three are replaced for a serial
  // host, and default line settings are filled in though none were sent.
  json serial = base("s");
  serial["kind"] = "serial";
  serial["hostname"] = "/dev/ttyUSB0";
  serial["auth_type"] = "key";
  save(serial);
  HostRow s = get("s");
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.auth_type, AuthType::password);
  EXPECT_EQ(s.serial, SerialConfig{});
}

TEST_F(HostStore, AiSettingsAreNormalisedOnSave) {
  struct Case {
    json ai;
    std::optional<std::string> stored;
  };
  // Trailing slashes go from a folder, but "/" itself stays. `resume` is not written for codex
  // with false nor for custom with true, and opencode loses both `yolo` and a command that belongs
  // to custom.
  const Case cases[] = {
      {{{"agent", "codex"}, {"dir", "~/proj///"}, {"resume", false}}, R"({"agent":"codex","dir":"~/proj"})"},
      {{{"agent", "codex"}, {"dir", "/"}}, R"({"agent":"codex","dir":"/"})"},
      {{{"uploads", "project"}}, std::nullopt},
      {{{"agent", "custom"}, {"custom", "run me  "}, {"resume", true}},
       R"({"agent":"custom","custom":"run me"})"},
      {{{"agent", "opencode"}, {"yolo", true}, {"custom", "x"}}, R"({"agent":"opencode"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ai.dump());
    // All cases save to the same row, so the one expecting no value also proves that the settings
    // stored by the case before it are cleared.
    json in = base("a");
    in["ai"] = c.ai;
    save(in);
    EXPECT_EQ(column("a", "ai"), c.stored);
  }
}

TEST_F(HostStore, OsKeyIsSetAndCleared) {
  insert("h1", "one", 0);
  ASSERT_TRUE(host_set_os(*db, "h1", "mikrotik"));
  EXPECT_EQ(get("h1").os, "mikrotik");
  ASSERT_TRUE(host_set_os(*db, "h1", std::nullopt));
  EXPECT_EQ(column("h1", "os"), std::nullopt);
  EXPECT_TRUE(host_set_os(*db, "nope", "debian"));
}

TEST(NormalizeTags, CleansDropsRepeatsAndCaps) {
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("t" + std::to_string(i));
  // Repeats are found after cleaning: " #Prod " becomes "prod", so the later "prod" is dropped.
  // Lowering the case also works beyond ASCII, blanks inside become hyphens, and commas and #
  // vanish.
  EXPECT_EQ(normalize_tags({" #Prod ", "web server", "a,b#c", "prod", "", "Київ"}),
            (std::vector<std::string>{"prod", "web-server", "abc", "київ"}));
  EXPECT_EQ(normalize_tags(many).size(), 16u);
  EXPECT_EQ(normalize_tags({std::string(40, 'x')})[0].size(), 32u);
}

TEST_F(HostStore, GroupsGetPositionsAndKeepThemWhenRenamed) {
  auto a = ensure_group(*db, std::nullopt, "  Prod  ");
  auto b = ensure_group(*db, std::string("b"), "Dev");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "Prod");
  EXPECT_EQ(a->sort_order, 1);
  EXPECT_EQ(b->sort_order, 2);
  EXPECT_EQ(ensure_group(*db, std::string("b"), "Staging")->sort_order, 2);
  ASSERT_TRUE(group_delete(*db, "b"));
  // With b deleted the highest position left is 1, so its 2 is handed out again.
  EXPECT_EQ(ensure_group(*db, std::nullopt, "Next")->sort_order, 2);
  EXPECT_EQ(ensure_group(*db, std::nullopt, "   ").error(), AppError::invalid_error("Вкажіть назву групи"));
  // Two levels of optional: an empty outer one means no such group, while the next line finds the
  // group and an empty team inside.
  EXPECT_FALSE(*group_team_id(*db, "nope"));
  EXPECT_EQ(**group_team_id(*db, a->id), std::nullopt);

  json in = base("h");
  in["group_id"] = a->id;
  ASSERT_TRUE(host_upsert(*db, *host_input_from_arg(in)));
  ASSERT_TRUE(group_delete(*db, a->id));
  // Deleting a group keeps its hosts and only clears their link to it.
  EXPECT_FALSE(host_get(*db, "h")->group_id);
}

TEST_F(HostStore, ReorderGivesTensAndLeavesOthers) {
  for (const char* id : {"a", "b", "c", "d"}) insert(id, id, 0);
  raw("UPDATE hosts SET sort_order = 5 WHERE id = 'd';");
  // The position is ten times the place in the list, counted from 1. The unknown id uses up 30, so
  // b gets 40, and d, which is not listed, keeps its 5.
  ASSERT_TRUE(hosts_reorder(*db, {"c", "a", "missing", "b"}));
  EXPECT_EQ(host_get(*db, "c")->sort_order, 10);
  EXPECT_EQ(host_get(*db, "a")->sort_order, 20);
  EXPECT_EQ(host_get(*db, "b")->sort_order, 40);
  EXPECT_EQ(host_get(*db, "d")->sort_order, 5);
}

}  // namespace
}  // namespace zarn
