// Reading a team's audit trail back: the detail and page readers, the opening of each event with
// the keys the user holds (and the local name when they do not open), and the CSV export's
// escaping, vocabulary, local times (in Kyiv's zone) and lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "util/base64.hpp"
#include "vault/teams/audit_detail.hpp"
#include "vault/teams/audit_export.hpp"
#include "vault/teams/team_audit.hpp"
#include "vault/teams/team_keys.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Part of what each detail is sealed with, so opening has to pass the same team id.
constexpr std::string_view kTrailTeam = "0b7f3c8e-9a41-4d2b-8c5e-3f1a2b4c6d7e";
// The one item that the lookup in the opening test knows by a local name.
constexpr std::string_view kTrailHost = "0a000000-0000-4000-8000-000000000001";

// Kyiv's zone for the whole case, the process's own put back after it.
class AuditExportInKyiv : public ::testing::Test {
 protected:
  // `tzset` makes the C library take up the new TZ value for the local times formatted in the
  // tests.
  void SetUp() override {
    // Copied into a string because `setenv` may invalidate the pointer that `getenv` returned.
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    ::setenv("TZ", "Europe/Kyiv", 1);
    ::tzset();
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all, which differs from TZ set to an empty string,
    // so the variable is removed instead of written back.
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> before_;
};

// A detail comes either as an object with short keys or as an array by position: kind, name,
// address, fields, via, target. Only the kind is required. A shorter array leaves the rest unset,
// so ["tunnel"] reads as a kind with an empty name, and an unknown key such as "x" is passed over.
TEST(AuditDetailRead, ObjectsAndArraysReadAndFaultsAreRefused) {
  struct Case {
    std::string text;
    std::optional<std::string> fault;  // a part of the reader's description
    AuditDetail want;
  };
  const std::vector<Case> cases = {
      {R"({"k":"host","n":"web","a":"10.0.0.5","v":"terminal"})",
       {},
       {"host", "web", "10.0.0.5", {}, "terminal", {}}},
      {R"({"k":"host","x":1,"f":["hostname","secret"]})",
       {},
       {"host", "", {}, std::vector<std::string>{"hostname", "secret"}, {}, {}}},
      {R"(["host","db",null,null,null,"web"])", {}, {"host", "db", {}, {}, {}, "web"}},
      {R"(["tunnel"])", {}, {"tunnel", "", {}, {}, {}, {}}},
      {R"({"k":"host","n":"a","n":"b"})", "duplicate field", {}},
      {R"({"n":"web"})", "missing field", {}},
      {R"({"k":"host"} x)", "", {}},
      {R"({"k":"host","f":"name"})", "invalid type", {}},
      {R"({"k":7})", "invalid type", {}},
  };
  for (const Case& c : cases) {
    auto got = audit_detail_read(c.text);
    // A fault of "" still fills the optional, so the trailing-text case demands a refusal but
    // accepts any description, since every string contains the empty one.
    if (c.fault) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().find(*c.fault), std::string::npos) << c.text << " → " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.text << " → " << got.error();
    // Compared in written form, which gives one text for a detail whether it was read from an
    // object or from an array.
    EXPECT_EQ(audit_detail_write(*got), audit_detail_write(c.want)) << c.text;
  }
}

// A page is an object or an array by position, and `keep_days` reads as 0 when it is absent.
// Strictness means no conversions, so "7" is no id and 1 is no boolean, and a repeated key is
// refused in the page, in an event and even inside `info`.
TEST(AuditPageRead, PagesReadStrictly) {
  struct Case {
    std::string text;
    std::optional<std::string> fault;
    std::size_t events = 0;
    bool more = false;
    std::int64_t keep_days = 0;
  };
  // The key "extra" shows that an unknown field in an event does not spoil the page.
  const std::string event = R"({"id":7,"at":100,"actor":"a@x.test","action":"host.connect","extra":1})";
  const std::vector<Case> cases = {
      {R"({"events":[)" + event + R"(],"more":true,"keep_days":90})", {}, 1, true, 90},
      {R"({"events":[],"more":false})", {}, 0, false, 0},
      {R"([[)" + event + "," + event + R"(],true])", {}, 2, true, 0},
      {R"({"events":[]})", "missing field", 0},
      {R"({"events":[],"more":false,"more":true})", "duplicate field", 0},
      {R"({"events":[{"id":7,"id":8,"at":1,"actor":"","action":"x"}],"more":false})", "duplicate field", 0},
      {R"({"events":[{"id":7,"at":1,"actor":"","action":"x","info":{"a":1,"a":2}}],"more":false})",
       "duplicate field", 0},
      {R"({"events":[{"id":"7","at":1,"actor":"","action":"x"}],"more":false})", "events[0].id", 0},
      {R"({"events":[{"id":7,"at":1,"action":"x"}],"more":false})", "actor", 0},
      {R"({"events":[],"more":1})", "more", 0},
      {R"({"events":[],)", "line 1, column", 0},
  };
  for (const Case& c : cases) {
    auto got = audit_page_read(c.text);
    if (c.fault) {
      ASSERT_FALSE(got) << c.text;
      // The expected parts include where the fault lies, such as events[0].id for a bad value or
      // the line and column for text that is cut off.
      EXPECT_NE(got.error().find(*c.fault), std::string::npos) << c.text << " → " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.text << " → " << got.error();
    EXPECT_EQ(got->events.size(), c.events) << c.text;
    EXPECT_EQ(got->more, c.more) << c.text;
    EXPECT_EQ(got->keep_days, c.keep_days) << c.text;
  }
}

TEST(AuditEventOpen, HeldKeysOpenAndTheRestFallsBackToTheLocalName) {
  const Key32 v1 = key_random();
  const Key32 v2 = key_random();
  TeamKeys held;
  // Only version 2 is held, so whatever is sealed with `v1` stays closed. The key goes in as a
  // copy because `v2` still has to seal the details below.
  team_keys_insert(held, 2, v2.copy());
  const std::string host(kTrailHost);
  const std::string gone = "0a000000-0000-4000-8000-0000000000ff";
  std::vector<std::string> asked;
  const AuditNameLookup lookup = [&](std::string_view scope,
                                     std::string_view item) -> std::optional<AuditItemName> {
    // Records each question for the count at the end. Five cases get here: the two sealed with
    // `v1`, the one without a detail, the one sealed for another item and the one that is not
    // Base64. The team renames and the event with `info` have no item to ask about.
    asked.push_back(std::string(scope) + "/" + std::string(item));
    if (item == host) return AuditItemName{"web-now", "host"};
    return std::nullopt;
  };
  // The seal covers the team, the item and the version along with the key, so a detail moved to
  // another item does not open even though its key is held.
  auto sealed = [&](const Key32& key, std::int64_t version, const std::string& item, const AuditDetail& d) {
    return base64_encode(audit_detail_seal(key, kTrailTeam, item, version, d));
  };
  const AuditDetail update{"host", "web", "10.0.0.5", std::vector<std::string>{"hostname"}, {}, {}};
  struct Case {
    const char* what;
    AuditEvent event;
    json want;  // the view's keys after "action"
  };
  auto ev = [](std::string action, std::optional<std::string> item, std::optional<std::int64_t> version,
               std::optional<std::string> detail) {
    AuditEvent e{5, 100, "a@x.test", std::move(action), std::move(item), version, std::move(detail), {}, {}};
    return e;
  };
  AuditEvent with_info = ev("host.connect", {}, {}, {});
  with_info.info = json{{"client_at", 90}};
  with_info.ip = "127.0.0.1";
  // `unreadable` is true only when a sealed detail decoded, did not open and no local name was
  // found. With a local name the event shows "web-now" and sets `current_name`, but the address
  // and fields stay out. A missing detail, one that is not Base64 and a team name under a key not
  // held leave it false. The opened case keeps "web", the name at the time of the event, over
  // today's "web-now".
  const std::vector<Case> cases = {
      {"opened",
       ev("item.update", host, 2, sealed(v2, 2, host, update)),
       {{"item_id", host},
        {"kind", "host"},
        {"name", "web"},
        {"addr", "10.0.0.5"},
        {"fields", {"hostname"}},
        {"current_name", false},
        {"unreadable", false}}},
      {"sealed with v1, only v2 held",
       ev("item.update", host, 1, sealed(v1, 1, host, update)),
       {{"item_id", host},
        {"kind", "host"},
        {"name", "web-now"},
        {"current_name", true},
        {"unreadable", false}}},
      {"the same, the host gone",
       ev("item.update", gone, 1, sealed(v1, 1, gone, update)),
       {{"item_id", gone}, {"current_name", false}, {"unreadable", true}}},
      {"no detail, the host gone",
       ev("item.delete", gone, 2, {}),
       {{"item_id", gone}, {"current_name", false}, {"unreadable", false}}},
      {"sealed for another item",
       ev("item.update", gone, 2, sealed(v2, 2, host, update)),
       {{"item_id", gone}, {"current_name", false}, {"unreadable", true}}},
      {"not Base64",
       ev("item.update", gone, 2, "%%%"),
       {{"item_id", gone}, {"current_name", false}, {"unreadable", false}}},
      {"renamed team",
       ev("team.rename", {}, 2, base64_encode(team_meta_seal(v2, kTrailTeam, 2, "Ops"))),
       {{"name", "Ops"}, {"current_name", false}, {"unreadable", false}}},
      {"team meta of a key not held",
       ev("team.rename", {}, 1, base64_encode(team_meta_seal(v1, kTrailTeam, 1, "Ops"))),
       {{"current_name", false}, {"unreadable", false}}},
      {"info and ip kept",
       with_info,
       {{"current_name", false}, {"unreadable", false}, {"info", {{"client_at", 90}}}, {"ip", "127.0.0.1"}}},
  };
  for (const Case& c : cases) {
    // Parsing the dumped text back into plain `json` drops the key order, so these cases compare
    // content alone; the order is checked separately below.
    const json got =
        json::parse(audit_event_view_json(audit_event_open(kTrailTeam, held, c.event, lookup)).dump());
    // The values common to all cases, matching what `ev` fills in. The comparison is of whole
    // objects, so a key left out of a case's `want` must be absent from the reply too.
    json want = {{"id", 5}, {"at", 100}, {"actor", "a@x.test"}, {"action", c.event.action}};
    want.update(c.want);
    EXPECT_EQ(got, want) << c.what;
  }
  // The reply's keys in their own order.
  AuditEvent all =
      ev("secret.paste", host, 2,
         sealed(v2, 2, host, {"host", "web", "10.0.0.5", std::vector<std::string>{"x"}, "terminal", "db"}));
  // With `info` and `ip` set as well, each optional key appears and its place in the reply can be
  // checked.
  all.info = json{{"client_at", 90}};
  all.ip = "127.0.0.1";
  EXPECT_EQ(
      audit_event_view_json(audit_event_open(kTrailTeam, held, all, lookup)).dump(),
      R"({"id":5,"at":100,"actor":"a@x.test","action":"secret.paste","item_id":")" + host +
          R"(","kind":"host","name":"web","addr":"10.0.0.5","fields":["x"],"via":"terminal","target":"db",)"
          R"("current_name":false,"unreadable":false,"info":{"client_at":90},"ip":"127.0.0.1"})");
  // Only events whose detail did not open ask for the local name.
  EXPECT_EQ(asked.size(), 5u);
}

// Spreadsheet programs may run a cell that starts with =, +, -, @, a tab or a carriage return as a
// formula, so such a value gets an apostrophe in front. Quoting comes second and encloses the
// apostrophe: =a,b becomes '=a,b and then "'=a,b". The same signs further inside, as in a-b=c,
// change nothing.
TEST(AuditCsv, ValuesAreDefusedThenQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"web", "web"},        {"", ""},
      {"=1+2", "'=1+2"},     {"-", "'-"},
      {"+7", "'+7"},         {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},       {"\rx", "\"'\rx\""},
      {"a,b", "\"a,b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=a,b", "\"'=a,b\""}, {"two\nlines", "\"two\nlines\""},
      {"a-b=c", "a-b=c"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(audit_csv_escape(value), want) << value;
}

TEST(AuditLabels, HoldsTheExportVocabulary) {
  // Pins the size of the table, so adding or dropping a label means changing this number as well.
  EXPECT_EQ(audit_label_count(), 73u);
  const std::vector<std::tuple<std::string, std::string, std::string>> some = {
      {"team.create", "Створено команду", "Created the team"},
      {"sftp", "файли (SFTP)", "files (SFTP)"},
      {"secret", "пароль", "password"},
      {"connect", "лише підключення", "connect only"},
      {"value", "значення", "value"},
  };
  // The flag picks the language: false for Ukrainian, true for English.
  for (const auto& [key, uk, en] : some) {
    EXPECT_EQ(audit_label(key, false), uk);
    EXPECT_EQ(audit_label(key, true), en);
  }
  // Keys match by exact case, and an unknown one gives no label. The export then writes the raw
  // value, as the cases with "mosh" and "boss" show.
  EXPECT_FALSE(audit_label("Host", false));
}

TEST_F(AuditExportInKyiv, TimesAreLocalWithTheColonInTheOffset) {
  // 12:05:09 UTC in winter, two hours behind Kyiv; the next value is 06:00:00 UTC in summer, three
  // hours behind. Together they show that the offset follows the date and not the present day.
  EXPECT_EQ(audit_time_format(1740830709), "2025-03-01 14:05:09 +02:00");
  EXPECT_EQ(audit_time_format(1751349600), "2025-07-01 09:00:00 +03:00");
  // The year of this value does not fit the `int` that `tm` keeps it in, so the bare number is
  // written instead of a time.
  EXPECT_EQ(audit_time_format(INT64_MAX), std::to_string(INT64_MAX));
}

TEST_F(AuditExportInKyiv, EventsRenderAsCsvLines) {
  // The UTF-8 byte order mark comes before the header, so that spreadsheet programs read the
  // Cyrillic text in the right encoding.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string uk_header = "Час,Хто,Дія,Що,Назва,Подробиці,IP\n";
  EXPECT_EQ(audit_export_render("uk", "Ops", {}), bom + uk_header);
  EXPECT_EQ(audit_export_render("en", "Ops", {}), bom + "Time,Who,Action,Item,Name,Details,IP\n");
  // Only the exact "en" selects English; other case, a trailing space or an empty language falls
  // back to Ukrainian.
  for (const char* lang : {"EN", "", "uk", "en "})
    EXPECT_EQ(audit_export_render(lang, "Ops", {}), bom + uk_header);

  auto view = [](std::string actor, std::string action) {
    AuditEventView v;
    v.id = 1;
    // The same moment as the `time` text in the loop below, so the two have to change together.
    v.at = 1740830709;
    v.actor = std::move(actor);
    v.action = std::move(action);
    return v;
  };
  struct Case {
    const char* what;
    AuditEventView event;
    std::string uk, en;  // the line after its time
  };
  AuditEventView terminal = view("a@x.test", "host.connect");
  terminal.kind = "host";
  terminal.name = "web";
  terminal.addr = "10.0.0.5";
  terminal.via = "terminal";
  // Deliberately months away from the event's own time: the time column keeps `at`, and the
  // device's clock goes into the details.
  terminal.info = json{{"client_at", 1751349600}};
  terminal.ip = "127.0.0.1";
  AuditEventView sftp = view("a@x.test", "host.connect");
  sftp.kind = "host";
  sftp.name = "=a,b";
  // An empty address adds no brackets, so the name cell holds just the defused and quoted =a,b.
  sftp.addr = "";
  sftp.via = "sftp";
  AuditEventView odd_via = sftp;
  odd_via.name = "web";
  odd_via.via = "mosh";
  AuditEventView update = view("a@x.test", "item.update");
  update.kind = "host";
  update.name = "web";
  // Each field name is translated by its label and the results are joined with a comma and a
  // space, which is why the expected cell is quoted.
  update.fields = std::vector<std::string>{"hostname", "secret"};
  AuditEventView expiry = view("o@x.test", "member.expiry");
  // A null end means access without a limit and is written as "permanent", while the start is
  // shown as a local time.
  expiry.info = json{{"email", "b@x.test"}, {"from", 1740830709}, {"to", nullptr}};
  AuditEventView invite = view("o@x.test", "member.invite");
  invite.info = json{{"email", "b@x.test"}, {"role", "connect"}, {"expires_at", 1751349600}};
  // An empty actor stands for the program itself, and the line names it as automatic.
  AuditEventView removed = view("", "member.remove");
  removed.info = json{{"email", "b@x.test"}, {"role", "admin"}, {"reason", "account_deleted"}};
  AuditEventView role = view("o@x.test", "member.role");
  // One known and one unknown role in the same event: "member" is translated, "boss" is written as
  // it came.
  role.info = json{{"email", "b@x.test"}, {"from", "member"}, {"to", "boss"}};
  AuditEventView keyed = view("o@x.test", "member.key");
  // The number among the addresses is skipped, and the two strings around it are still joined.
  keyed.info = json{{"emails", {"b@x.test", 5, "c@x.test"}}};
  AuditEventView rotate = view("o@x.test", "team.rotate");
  // A string where a number belongs counts as 0, hence "v0" instead of a failed export. This event
  // also takes its name cell from the team name passed in, "Ops", while the member events leave
  // that cell empty.
  rotate.info = json{{"key_version", "3"}};
  AuditEventView logs = view("o@x.test", "logs.visibility");
  // The Ukrainian label for this action contains a comma, so that cell is quoted in one language
  // and not in the other.
  logs.info = json{{"all", true}};
  AuditEventView paste = view("a@x.test", "secret.paste");
  paste.kind = "host";
  paste.name = "db";
  // The name is the host whose password was pasted, and the target is the tab that received it;
  // the target goes into the details.
  paste.target = "web";
  const std::vector<Case> cases = {
      {"terminal with a device time", terminal,
       "a@x.test,Підключення,хост,web (10.0.0.5),термінал; за годинником ПК: 2025-07-01 09:00:00 "
       "+03:00,127.0.0.1",
       "a@x.test,Connected,host,web (10.0.0.5),terminal; by the PC clock: 2025-07-01 09:00:00 "
       "+03:00,127.0.0.1"},
      {"sftp, a formula name with a comma", sftp, "a@x.test,Підключення,хост,\"'=a,b\",файли (SFTP),",
       "a@x.test,Connected,host,\"'=a,b\",files (SFTP),"},
      {"a method not in the table", odd_via, "a@x.test,Підключення,хост,web,mosh,",
       "a@x.test,Connected,host,web,mosh,"},
      {"changed fields", update, "a@x.test,Змінено,хост,web,\"адреса, пароль\",",
       "a@x.test,Changed,host,web,\"address, password\","},
      {"access made permanent", expiry,
       "o@x.test,Змінено строк доступу,,,b@x.test: 2025-03-01 14:05:09 +02:00 → постійний,",
       "o@x.test,Changed the access period,,,b@x.test: 2025-03-01 14:05:09 +02:00 → permanent,"},
      {"an invitation with an end", invite,
       "o@x.test,Запрошено,,,b@x.test · лише підключення · до 2025-07-01 09:00:00 +03:00,",
       "o@x.test,Invited,,,b@x.test · connect only · until 2025-07-01 09:00:00 +03:00,"},
      {"an automatic removal", removed, "Zarn (автоматично),Вилучено,,,b@x.test · адмін · акаунт видалено,",
       "Zarn (automatically),Removed,,,b@x.test · admin · account deleted,"},
      {"a role not in the table", role, "o@x.test,Змінено роль,,,b@x.test: учасник → boss,",
       "o@x.test,Changed the role,,,b@x.test: member → boss,"},
      {"keys given", keyed, "o@x.test,Видано доступ,,,\"b@x.test, c@x.test\",",
       "o@x.test,Granted access,,,\"b@x.test, c@x.test\","},
      {"a version of the wrong type; the team's name", rotate, "o@x.test,Змінено ключ команди,,Ops,v0,",
       "o@x.test,Changed the team key,,Ops,v0,"},
      {"logs for all", logs, "o@x.test,\"Змінено, хто бачить журнали сесій\",,,усі учасники,",
       "o@x.test,Changed who sees session logs,,,all members,"},
      {"a pasted password", paste, "a@x.test,Вставлено пароль у термінал,хост,db,у вкладку web,",
       "a@x.test,Pasted the password into a terminal,host,db,into the tab of web,"},
  };
  for (const Case& c : cases) {
    const std::string time = "2025-03-01 14:05:09 +02:00,";
    // The line is the time, the actor, the action, the item, the name, the details and the IP. A
    // case ending in a comma therefore has an empty IP cell.
    EXPECT_EQ(audit_export_render("uk", "Ops", {c.event}), bom + uk_header + time + c.uk + "\n") << c.what;
    EXPECT_EQ(audit_export_render("en", "Ops", {c.event}),
              bom + "Time,Who,Action,Item,Name,Details,IP\n" + time + c.en + "\n")
        << c.what;
  }
}

}  // namespace
}  // namespace zarn
