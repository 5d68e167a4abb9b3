// The session log commands through the real dispatcher and program registry, over log files
// written by hand into the profile's logs folder: settings, listing, reading, export, the
// folder opener, search and the lock.
#include <gtest/gtest.h>

#include "log_fixtures.hpp"
#include "logs/log_search.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::header_line;

// The helpers reach both sides of a command: its answer through the dispatcher, and the database
// and files behind it. Setup does not create the logs folder.
class LogCommands : public test::CommandTest {
 protected:
  AppState& app() { return *states.get<AppState>(); }
  fs::path dir() { return states.get<LogState>()->logs_dir; }
  // The message a refused call carries; "" when it succeeded.
  std::string refused(std::string_view name, json args = json::object()) {
    // EXPECT does not stop the test, so a call that wrongly succeeds yields "" and the caller's
    // comparison with the expected message fails as well.
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name;
    return a.ok ? "" : a.value.value("message", "");
  }
  // Reads the stored text itself, not what a command makes of it; nullopt means that nothing is
  // stored, which tests use to show a refused command wrote nothing.
  std::optional<std::string> setting(const char* key) {
    return app().db.with([&](Database& db) { return *device_setting_get(db, key); });
  }
  // Goes around logs_set and its clamping, so a test can plant values the command would not store.
  // The ASSERT leaves only the lambda when it fails, not the test.
  void store(const char* key, std::optional<std::string> value) {
    app().db.with([&](Database& db) { ASSERT_TRUE(set_device_setting(db, key, value)); });
  }
  // The id is the file name without ".log"; the path comes back for checks on the file itself.
  fs::path log(std::string_view id, const std::string& text) { return test::write_log(dir(), id, text); }
};

TEST_F(LogCommands, SetClampsThePeriodAndStatusReportsIt) {
  const struct {
    std::uint64_t days;
    const char* stored;
  } cases[] = {{0, "1"}, {5000, "3650"}, {30, "30"}, {3650, "3650"}, {1, "1"}};
  // Values outside 1 to 3650 move to the nearer end, so 0 is stored as 1 and 5000 as 3650, while
  // both ends pass unchanged. The switch follows the parity of the days: only the last case, 1,
  // turns it off, after the others have turned it on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(ok("logs_set", {{"enabled", c.days % 2 == 0}, {"days", c.days}}), nullptr);
    EXPECT_EQ(setting("logs_days"), c.stored);
    EXPECT_EQ(setting("logs_enabled"), c.days % 2 == 0 ? "1" : "0");
    const json status = ok("logs_status");
    EXPECT_EQ(status["days"], std::stoi(c.stored));
    EXPECT_EQ(status["enabled"], c.days % 2 == 0);
  }
}

TEST_F(LogCommands, StatusReadsAPeriodOutsideTheRangeAsThirtyDays) {
  const std::optional<std::string> values[] = {"0", "abc", "4000", " 7", std::nullopt};
  // Reading does not clamp as setting does: a stored 4000 gives 30, not 3650. Text that is not a
  // plain number, the leading space in " 7" included, and a missing value give 30 too.
  for (const auto& stored : values) {
    SCOPED_TRACE(stored.value_or("<none>"));
    store("logs_days", stored);
    EXPECT_EQ(ok("logs_status")["days"], 30);
  }
  // A plus sign is accepted, unlike a leading space.
  store("logs_days", "+7");
  EXPECT_EQ(ok("logs_status")["days"], 7);
}

TEST_F(LogCommands, StatusCountsTheListedLogs) {
  // With no logs folder yet the counts are zero, not an error; off and 30 days are the defaults.
  EXPECT_EQ(ok("logs_status"), (json{{"enabled", false}, {"days", 30}, {"count", 0}, {"bytes", 0}}));
  const std::string a = header_line("a", "h1", 100) + "body\n";
  const std::string b = header_line("b", "h1", 200);
  log("100-a", a);
  log("200-b", b);
  // A file whose first line is not a header is not a listed log, so neither the count of 2 nor the
  // bytes include it. The bytes of the other two are whole file sizes, headers included.
  log("300-c", "no header\n");
  store("logs_enabled", "1");
  EXPECT_EQ(ok("logs_status"),
            (json{{"enabled", true}, {"days", 30}, {"count", 2}, {"bytes", a.size() + b.size()}}));
}

TEST_F(LogCommands, SetRunsTheRetentionPassBeforeItAnswers) {
  // Ages are set against the application's own clock, the one these commands run by.
  const auto now = clock_of(states)->unix_seconds();
  // All three headers give the same start, so what separates fresh from idle is the file's
  // modification time, and what separates open from idle is the set of open ids.
  const auto idle = log("100-a", header_line("a", "h1", 100));
  const auto open = log("100-b", header_line("b", "h1", 100));
  const auto fresh = log("100-c", header_line("c", "h1", 100));
  test::set_mtime(idle, now - 2 * 86400);
  test::set_mtime(open, now - 2 * 86400);
  states.get<LogState>()->open->with([](auto& ids) { ids.insert("100-b"); });
  // With a period of one day, files two days old are due. The files are checked right after the
  // answer without waiting, so the pass must have finished by then.
  EXPECT_EQ(ok("logs_set", {{"enabled", true}, {"days", 1}}), nullptr);
  EXPECT_FALSE(fs::exists(idle));
  EXPECT_TRUE(fs::exists(open));  // a session is still writing it
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(LogCommands, ListAnswersEveryFieldInOrder) {
  // The raw text is compared, since parsed objects are equal whatever the order of their keys.
  EXPECT_EQ(call("logs_list").text, "[]");
  // The extra text is put into the header's JSON as it stands, hence the comma it begins with.
  const auto a = log("200-a", header_line("db", "h1", 200,
                                          R"(,"who":{"email":"a@b.c","os_user":"anna","pc":"pc1"},)"
                                          R"("cloud":{"team_id":"t1"})"));
  const auto b = log("100-b", header_line("local", "local:bash", 100));
  // An empty file with the log's id and the ending .up is what turns "cloud" into "uploaded".
  test::write_file(dir() / "200-a.up", "");
  // Recent: the setup step's retention pass may still be looking at the folder.
  const std::int64_t now = clock_of(states)->unix_seconds();
  test::set_mtime(a, now - 100);
  test::set_mtime(b, now - 50);
  // "ended" is the file's modification time. The log that started later comes first although the
  // other was written to more recently, and fields the header lacks are answered as null, not left
  // out.
  EXPECT_EQ(call("logs_list").text,
            R"([{"id":"200-a","host":"db","host_id":"h1","kind":"ssh","started":200,"ended":)" +
                std::to_string(now - 100) + "," + R"("bytes":)" + std::to_string(fs::file_size(a)) +
                R"(,"who":{"email":"a@b.c","os_user":"anna","pc":"pc1"},"cloud":"uploaded","team_id":"t1"},)"
                R"({"id":"100-b","host":"local","host_id":"local:bash","kind":"ssh","started":100,)"
                R"("ended":)" +
                std::to_string(now - 50) + R"(,"bytes":)" + std::to_string(fs::file_size(b)) +
                R"(,"who":null,"cloud":null,"team_id":null}])");
}

// A body of CRLF lines filling the file to exactly `size` bytes, and the text that reading
// the whole file shows of it.
struct Fixture {
  std::string file;
  // Differs from the file in three ways: the header is gone, CRLF has become LF, and the last line
  // has no break.
  std::string shown;
};
Fixture log_of_size(std::size_t size) {
  Fixture f{header_line("db", "h1", 100), ""};
  // Each line takes 25 bytes: 11 for the stamp, 5 for "line ", 7 digits and CRLF. Counting from
  // 1000000 keeps the digits at seven. A line is added only while more than 40 bytes remain, so 16
  // to 40 are left at the end, always enough for the closing line.
  for (int i = 0; f.file.size() + 40 < size; ++i) {
    const std::string line = "[10:00:00] line " + std::to_string(1000000 + i);
    f.file += line + "\r\n";
    f.shown += line + "\n";
  }
  // The 13 are the 11 bytes of the stamp and the 2 of CRLF; the x's, 3 to 27 of them, bring the
  // file to the exact size.
  const std::string last = "[10:00:01] " + std::string(size - f.file.size() - 13, 'x');
  f.file += last + "\r\n";
  f.shown += last;
  return f;
}

TEST_F(LogCommands, ReadShowsAtMostTheLastFourMebibytes) {
  {
    // A file of exactly the limit is still read whole and not marked as truncated.
    const Fixture f = log_of_size(kLogReadTail);
    ASSERT_EQ(f.file.size(), 4'194'304u);
    log("100-a", f.file);
    EXPECT_EQ(ok("logs_read", {{"id", "100-a"}}), (json{{"text", f.shown}, {"truncated", false}}));
  }
  {
    // The cut falls in the header line, so what follows its line break is shown as stored.
    const Fixture f = log_of_size(kLogReadTail + 1);
    log("100-b", f.file);
    // The expected text is taken from the raw file: a cut read keeps CRLF and the final line
    // break, both of which a whole read drops.
    EXPECT_EQ(ok("logs_read", {{"id", "100-b"}}),
              (json{{"text", f.file.substr(f.file.find('\n') + 1)}, {"truncated", true}}));
  }
  {
    const Fixture f = log_of_size(5'000'000);
    log("100-c", f.file);
    // 5000000 - 4194304 = 805696 bytes are left out. The cut may land inside a line, so the text
    // begins after the next line break, with a complete line.
    const std::size_t cut = f.file.size() - kLogReadTail;
    const json read = ok("logs_read", {{"id", "100-c"}});
    EXPECT_EQ(read["truncated"], true);
    EXPECT_EQ(read["text"], f.file.substr(f.file.find('\n', cut) + 1));
    // Every counter starts with 1, so this holds for whichever line comes first and shows that it
    // begins at its time stamp.
    EXPECT_TRUE(read["text"].get<std::string>().starts_with("[10:00:00] line 1"));
  }
}

TEST_F(LogCommands, ReadDropsTheHeaderLine) {
  const struct {
    const char* name;
    std::string file;
    std::string text;
  } cases[] = {
      {"the header alone", header_line("db", "h1", 1), ""},
      {"a header without its line break", header_line("db", "h1", 1).substr(5, 20), ""},
      {"an unreadable header is still the first line", "junk\none\n\ntwo", "one\n\ntwo"},
      {"broken bytes", header_line("db", "h1", 1) + "a\xff" + "b\n",
       "a\xEF\xBF\xBD"
       "b"},
  };
  // The first line goes whether or not it can be parsed, and a file without any line break is all
  // header. Inner blank lines stay. A byte that is not valid UTF-8 becomes U+FFFD; the literals
  // with it are split before "b", because a hex escape would otherwise take the b as one more
  // digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log("100-a", c.file);
    EXPECT_EQ(ok("logs_read", {{"id", "100-a"}}), (json{{"text", c.text}, {"truncated", false}}));
  }
}

TEST_F(LogCommands, ReadAndExportRefuseBadIdsAndMissingLogs) {
  // A log that exists outside the logs folder, for the id "../x": the refusal has to come from the
  // form of the id and not from a file that happens to be missing.
  test::write_file(app().data_dir / "x.log", header_line("x", "h1", 1) + "secret\n");
  const fs::path target = app().data_dir / "out.log";
  const std::string ids[] = {"../x", "a.b", "a/b", "", "zz", std::string(64, 'a')};
  // The message differs from the one for a well-formed id without a file, checked after the loop,
  // so the two refusals stay distinct.
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(refused("logs_read", {{"id", id}}), "Некоректний журнал");
    EXPECT_EQ(refused("logs_export", {{"id", id}, {"path", target}}), "Некоректний журнал");
  }
  EXPECT_EQ(refused("logs_read", {{"id", "100-a"}}), "Журнал не знайдено (видалено?)");
  EXPECT_EQ(refused("logs_export", {{"id", "100-a"}, {"path", target}}), "Журнал не знайдено (видалено?)");
  // None of the refused exports may leave even an empty file at the target.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(LogCommands, ExportWritesTheBodyAsStored) {
  const struct {
    const char* name;
    std::string file;
    std::string exported;
  } cases[] = {
      {"body with CRLF", header_line("db", "h1", 1) + "one\r\n\ntwo\n", "one\r\n\ntwo\n"},
      {"no line break at all", "just a header", ""},
      {"broken bytes", header_line("db", "h1", 1) + "a\xff\n", "a\xEF\xBF\xBD\n"},
  };
  const fs::path target = app().data_dir / "out.log";
  // Unlike reading, export keeps CRLF and the final line break; only the header goes and broken
  // bytes are replaced. The target is the same throughout, so the empty second result also shows
  // that an existing file is replaced, not written over in part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log("100-a", c.file);
    EXPECT_EQ(ok("logs_export", {{"id", "100-a"}, {"path", target}}), nullptr);
    EXPECT_EQ(test::read_file(target), c.exported);
  }
  // The exported copy is readable and writable by its owner alone.
  EXPECT_EQ(test::mode_of(target), 0600u);
  // Export does not create missing folders; the system's own error text ends the message.
  EXPECT_EQ(refused("logs_export", {{"id", "100-a"}, {"path", app().data_dir / "no-such" / "out.log"}}),
            "Не вдалося зберегти: No such file or directory");
}

TEST_F(LogCommands, OpenFolderMakesThePrivateFolderAndHandsItOver) {
  // The command must be what creates the folder, otherwise the mode checked below would be someone
  // else's.
  ASSERT_FALSE(fs::exists(dir()));
  EXPECT_EQ(ok("logs_open_folder"), nullptr);
  EXPECT_EQ(test::mode_of(dir()), 0700u);
  EXPECT_EQ(opener->opened, (std::vector<std::string>{dir().string()}));
  // Makes the test's opener refuse, to show that its reason is passed on in the message.
  opener->fail = true;
  EXPECT_EQ(refused("logs_open_folder"), "Не вдалося відкрити теку: no handler for the address");
}

TEST_F(LogCommands, WhileLockedOnlyStatusAnswers) {
  // Written before locking, so that reading, exporting, searching and deleting would have
  // something to work on if the lock let them through.
  log("100-a", header_line("db", "h1", 1) + "x\n");
  APP_LOCKED = true;
  EXPECT_TRUE(call("logs_status").ok);
  EXPECT_EQ(ok("logs_cloud_status"),
            (json{{"enabled", false}, {"available", false}, {"pending", 0}, {"error", ""}}));
  // The ids and values are ones the commands could otherwise act on; logs_cloud_set with false,
  // for instance, would store "0". The checks after the loop look for such traces: settings, a
  // deleted log, an exported file, an opened folder.
  const std::pair<const char*, json> closed[] = {
      {"logs_set", {{"enabled", true}, {"days", 7}}},
      {"logs_list", json::object()},
      {"logs_read", {{"id", "100-a"}}},
      {"logs_export", {{"id", "100-a"}, {"path", (app().data_dir / "out.log").string()}}},
      {"logs_open_folder", json::object()},
      {"logs_search", {{"query", "x"}, {"regex", false}, {"caseSensitive", false}}},
      {"logs_cloud_set", {{"enabled", false}}},
      {"logs_cloud_list", json::object()},
      {"logs_cloud_fetch", {{"id", "100-a"}}},
      {"logs_delete", {{"id", "100-a"}}},
      {"logs_delete_all", json::object()},
      {"team_logs_visibility", {{"teamId", "6c1d4b2f-8e3a-4d9f-ab72-3a5c9e1f7d24"}, {"all", true}}},
  };
  for (const auto& [name, args] : closed) EXPECT_EQ(refused(name, args), "Zarn заблоковано") << name;
  EXPECT_EQ(setting("logs_days"), std::nullopt);
  EXPECT_EQ(setting("logs_cloud"), std::nullopt);
  EXPECT_TRUE(fs::exists(dir() / "100-a.log"));
  EXPECT_FALSE(fs::exists(app().data_dir / "out.log"));
  EXPECT_TRUE(opener->opened.empty());
}

// ---- search ----

class LogSearch : public LogCommands {
 protected:
  void SetUp() override {
    LogCommands::SetUp();
    // The host's name would match "error" if the header line were searched.
    log("300-a", header_line("error-box", "hw", 300) +
                     "[10:00:00] disk error\n"
                     "[10:00:01] a.b\n"
                     "[10:00:02] axb\n"
                     "[10:00:03] Помилка входу\r\n"
                     "\n"
                     "[10:00:04] call f(x\n");
    log("200-a", header_line("db", "hd", 200) + "[11:00:00] ERROR: disk full\n[11:00:01] ok");
  }
  // Without a host id the key is left out altogether and the logs of all hosts are searched.
  json search(std::string query, bool regex, bool case_sensitive, json host_id = nullptr) {
    json args{{"query", query}, {"regex", regex}, {"caseSensitive", case_sensitive}};
    if (!host_id.is_null()) args["hostId"] = host_id;
    return ok("logs_search", args);
  }
};

TEST_F(LogSearch, FindsLinesByTextOrPattern) {
  using Hits = std::vector<std::pair<std::string, int>>;
  const struct {
    std::string query;
    bool regex, case_sensitive;
    json host_id;
    Hits hits;
  } cases[] = {
      {"a.b", false, true, nullptr, {{"300-a", 2}}},
      {"a.b", true, true, nullptr, {{"300-a", 2}, {"300-a", 3}}},
      {"(", false, true, nullptr, {{"300-a", 6}}},
      {"ERROR", false, false, nullptr, {{"300-a", 1}, {"200-a", 1}}},
      {"ERROR", false, true, nullptr, {{"200-a", 1}}},
      {"помилка", false, false, nullptr, {{"300-a", 4}}},
      {"помилка", false, true, nullptr, {}},
      {"входу\r$", true, true, nullptr, {{"300-a", 4}}},
      {"^$", true, true, nullptr, {{"300-a", 5}}},
      // A pattern sees the text after the time stamp; plain text still finds the stamp.
      {"^disk error$", true, true, nullptr, {{"300-a", 1}}},
      {"^a.b$", true, true, nullptr, {{"300-a", 2}, {"300-a", 3}}},
      {"\\d|^\\[", true, true, nullptr, {}},
      {"10:00:0",
       false,
       true,
       nullptr,
       {{"300-a", 1}, {"300-a", 2}, {"300-a", 3}, {"300-a", 4}, {"300-a", 6}}},
      {"error", false, false, "hd", {{"200-a", 1}}},
      {"error", false, false, "nobody", {}},
      {"box", false, false, nullptr, {}},
      {"", true, false, nullptr, {}},
      {" ",
       false,
       false,
       nullptr,
       {{"300-a", 1}, {"300-a", 2}, {"300-a", 3}, {"300-a", 4}, {"300-a", 6}, {"200-a", 1}, {"200-a", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (c.regex ? " (regex)" : "") + (c.case_sensitive ? " (case)" : ""));
    const json hits = search(c.query, c.regex, c.case_sensitive, c.host_id);
    Hits got;
    for (const auto& h : hits) {
      got.emplace_back(h["id"].get<std::string>(), h["line"].get<int>());
      // Hit line N is line N of what reading the log shows (which drops the CR).
      std::string shown = ok("logs_read", {{"id", h["id"]}})["text"];
      std::vector<std::string> lines;
      // Splits at line feeds and keeps the piece after the last one, so a blank line counts as a
      // line. On that last piece lf is npos and the length comes out huge, which substr cuts to
      // the end of the string.
      for (std::size_t at = 0;;) {
        const auto lf = shown.find('\n', at);
        lines.push_back(shown.substr(at, lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
      }
      std::string text = h["text"];
      // A hit's text keeps the carriage return that logs_read drops, so it is removed before the
      // two are compared.
      if (text.ends_with('\r')) text.pop_back();
      // Hit lines count from 1 and the vector from 0; at() throws if a hit points beyond the text
      // shown.
      EXPECT_EQ(lines.at(h["line"].get<std::size_t>() - 1), text);
    }
    EXPECT_EQ(got, c.hits);
  }
}

TEST_F(LogSearch, AHitCarriesTheLogAndTheLineAsStored) {
  // Marks run from the first unit to the one past the last and count from the start of the stored
  // line, stamp included. The stamp and its space take 0 to 10, so the seven letters of the first
  // word are 11 to 18. The pattern's ^ matches there too, and "у" with the carriage return stands
  // at 23 to 25.
  const struct {
    std::string query;
    bool regex;
    std::string marks;
  } cases[] = {{"ПОМИЛКА", false, "[[11,18]]"}, {"^помилка|у\r$", true, "[[11,18],[23,25]]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = call("logs_search", {{"query", c.query}, {"regex", c.regex}, {"caseSensitive", false}});
    EXPECT_EQ(
        a.text,
        R"([{"id":"300-a","host":"error-box","started":300,"line":4,"text":"[10:00:03] Помилка входу\r","marks":)" +
            c.marks + "}]");
  }
}

// The page marks what the search found: where each match stands in the hit's text, counted
// as the page counts (UTF-16 units), cut to the shown text, however the pattern backtracks.
TEST_F(LogSearch, AHitMarksWhereItsMatchesStand) {
  std::string wide;
  // 398 units before "errr", so the match at 398 to 401 crosses the 400 at which the text is cut,
  // and its mark ends at 400. The second "err" on that line lies wholly beyond the cut and gets no
  // mark.
  for (int i = 0; i < 398; ++i) wide += "ж";
  log("500-a", header_line("marks", "hm", 500) +
                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                   "😀 err 😀 ERR\n" +
                   wide + "errr tail err\n" + std::string(300, 'x') + "\n");
  using Marks = std::vector<std::vector<int>>;
  // An emoji is two UTF-16 units, so the first "err" of the second line starts at 2 + 1 = 3 and
  // "ERR" at 10. "x*" matches the empty string on every line: that makes each line a hit, but an
  // empty match leaves no mark.
  const struct {
    std::string query;
    bool regex;
    std::vector<Marks> marks;  // per hit, in line order
  } cases[] = {
      {"(a+)+$", true, {{{0, 60}}}},
      {"err", false, {{{3, 6}, {10, 13}}, {{398, 400}}}},
      {"x*", true, {{}, {}, {}, {{0, 300}}}},
      {"x", false, {{{0, 1}, {1, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<Marks> got;
    // The host id keeps the two logs from SetUp out of the result.
    for (const auto& h : search(c.query, c.regex, false, "hm")) got.push_back(h["marks"].get<Marks>());
    // The line of 300 x's has more matches than a hit may carry, so the number of marks is checked
    // against the limit and only the first two are compared by position.
    if (c.query == "x") {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].size(), kSearchHitMarks);
      got[0].resize(2);
    }
    EXPECT_EQ(got, c.marks);
  }
}

TEST_F(LogSearch, APatternThatDoesNotBuildIsAnError) {
  // An open bracket and a range that runs backwards are bad syntax. The last two are written
  // correctly and are refused all the same, with the same message.
  for (const char* query : {"(", "a{2,1}", "\\pL{1000}", "(\\pL{100}){10}"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(refused("logs_search", {{"query", query}, {"regex", true}, {"caseSensitive", true}}),
              "Помилка у виразі");
  }
}

TEST_F(LogSearch, ALongLineIsFoundAndItsTextCutToFourHundredCharacters) {
  std::string line;
  // The match starts at character 899, far past the 400 that are shown, so the line is searched
  // whole and only its text is cut. Each letter is two bytes in UTF-8, which shows that the 400
  // counts characters.
  for (int i = 0; i < 899; ++i) line += "ж";
  line += "ціль";
  for (int i = 0; i < 97; ++i) line += "ж";
  log("400-a", header_line("long", "hl", 400) + line + "\n");
  const json hits = search("ціль", false, true);
  ASSERT_EQ(hits.size(), 1u);
  std::string first;
  for (int i = 0; i < 400; ++i) first += "ж";
  EXPECT_EQ(hits[0]["text"], first);
}

TEST_F(LogSearch, StopsAtFiveHundredHitsNewestLogFirst) {
  for (const char* id : {"900-a", "800-a", "700-a"}) {
    std::string body;
    for (int i = 0; i < 300; ++i) body += "[10:00:00] hit " + std::to_string(i) + "\n[10:00:00] other\n";
    // stoll stops at the dash, so "900-a" gives a start of 900 that agrees with the id.
    log(id, header_line(id, "many", std::stoll(id)) + body);
  }
  const json hits = search("hit", false, true, "many");
  ASSERT_EQ(hits.size(), 500u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t in_log = i < 300 ? i : i - 300;
    EXPECT_EQ(hits[i]["id"], i < 300 ? "900-a" : "800-a");
    EXPECT_EQ(hits[i]["line"], 2 * in_log + 1);
    EXPECT_EQ(hits[i]["text"], "[10:00:00] hit " + std::to_string(in_log));
  }
}

// A log that never went to the service is deleted here; one that the service holds waits for
// sign-in, and a team's log for a role nobody can check yet: those stay on disk.
TEST_F(LogCommands, DeleteRemovesLocalLogsAndKeepsWhatTheServiceHolds) {
  // Id and extra header text, in order: not meant for the cloud, meant for it but not sent, sent
  // once its .up file is written below, and a team's log. The second and third differ only by that
  // file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1700000001-aaaaaaaa", ""},
      {"1700000002-bbbbbbbb", R"(,"cloud":{})"},
      {"1700000003-cccccccc", R"(,"cloud":{})"},
      {"1700000004-dddddddd", R"(,"cloud":{"team_id":"t1"})"},
  };
  for (const auto& [id, more] : cases) log(id, header_line("web", "h1", 1700000000, more) + "body\n");
  test::write_file(dir() / "1700000003-cccccccc.up", "");

  EXPECT_EQ(ok("logs_delete", {{"id", "1700000001-aaaaaaaa"}}), nullptr);
  EXPECT_EQ(ok("logs_delete", {{"id", "1700000002-bbbbbbbb"}}), nullptr);
  EXPECT_EQ(refused("logs_delete", {{"id", "1700000003-cccccccc"}}), "Спершу увійдіть через Google");
  // This log has no .up file: belonging to a team is enough to refuse, before anything has been
  // sent.
  EXPECT_EQ(refused("logs_delete", {{"id", "1700000004-dddddddd"}}),
            "Журнал команди може видалити лише власник або адмін команди");
  // A malformed id gets the sign-in message here, not the bad-id message that reading and
  // exporting give.
  EXPECT_EQ(refused("logs_delete", {{"id", "../x"}}), "Спершу увійдіть через Google");
  EXPECT_FALSE(fs::exists(dir() / "1700000001-aaaaaaaa.log"));
  EXPECT_FALSE(fs::exists(dir() / "1700000002-bbbbbbbb.log"));
  EXPECT_TRUE(fs::exists(dir() / "1700000003-cccccccc.log"));
  EXPECT_TRUE(fs::exists(dir() / "1700000004-dddddddd.log"));

  log("1700000005-eeeeeeee", header_line("db", "h2", 1700000005) + "x\n");
  log("1700000006-ffffffff", header_line("db", "h2", 1700000006) + "y\n");
  // The answer is the number of logs removed. The two that logs_delete refused are skipped without
  // making the whole call fail.
  EXPECT_EQ(ok("logs_delete_all"), 2);
  EXPECT_EQ(ok("logs_list").size(), 2u) << "the service's logs stay";
}

// The cloud status counts the finished cloud logs not yet sent, as the upload counts them.
TEST_F(LogCommands, CloudStatusCountsWhatWaitsForTheUpload) {
  EXPECT_EQ(ok("logs_cloud_status"),
            (json{{"enabled", false}, {"available", false}, {"pending", 0}, {"error", ""}}));
  // Two of the five are pending, 100-a and the team's 200-b. 300-c has its .up file, 400-d is
  // still open, and 500-e has no cloud entry in its header.
  log("100-a", header_line("a", "h1", 100, R"(,"cloud":{})"));
  log("200-b", header_line("b", "h1", 200, R"(,"cloud":{"team_id":"t1"})"));
  log("300-c", header_line("c", "h1", 300, R"(,"cloud":{})"));
  log("400-d", header_line("d", "h1", 400, R"(,"cloud":{})"));
  log("500-e", header_line("e", "h1", 500));
  test::write_file(dir() / "300-c.up", "");
  states.get<LogState>()->open->with([](auto& ids) { ids.insert("400-d"); });  // still being written
  // Both the device setting and the sync state are turned on here, where the first answer had
  // neither; the stored complaint is passed on word for word.
  store("logs_cloud", "1");
  app().db.with([](Database& db) {
    ASSERT_TRUE(sync_state_set(db, "enabled", "1"));
    ASSERT_TRUE(sync_state_set(db, "logs_cloud_error", "сервер ще не підтримує хмарні журнали"));
  });
  EXPECT_EQ(ok("logs_cloud_status"), (json{{"enabled", true},
                                           {"available", true},
                                           {"pending", 2},
                                           {"error", "сервер ще не підтримує хмарні журнали"}}));
}

// The cloud switch turns on only with sync on; turning it off always works and forgets the last
// upload's complaint.
TEST_F(LogCommands, CloudSwitchNeedsSync) {
  // nullopt deletes the row, so a key that was never stored is tested apart from one that holds
  // some other value.
  auto sync_state = [&](const char* key, std::optional<std::string> value) {
    app().db.with([&](Database& db) {
      if (value) {
        ASSERT_TRUE(sync_state_set(db, key, *value));
      } else {
        ASSERT_TRUE(db.exec_batch(std::string("DELETE FROM sync_state WHERE key = '") + key + "';"));
      }
    });
  };
  // Only the exact text "1" counts as sync being on; a trailing space or "true" does not.
  const std::optional<std::string> off[] = {std::nullopt, "0", "1 ", "true"};
  for (const auto& enabled : off) {
    SCOPED_TRACE(enabled.value_or("<none>"));
    sync_state("enabled", enabled);
    const auto a = call("logs_cloud_set", {{"enabled", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "auth");
    EXPECT_EQ(a.value.value("message", ""), "Хмарні журнали потребують входу через Google і синхронізації");
    // The refusal comes before anything is stored: the setting stays absent and is not written as
    // "0".
    EXPECT_EQ(setting("logs_cloud"), std::nullopt);
  }
  sync_state("enabled", "1");
  EXPECT_EQ(ok("logs_cloud_set", {{"enabled", true}}), nullptr);
  EXPECT_EQ(setting("logs_cloud"), "1");

  sync_state("logs_cloud_error", "хмарні журнали: boom");
  // Sync is off again, so the next call shows that turning the switch off does not depend on it.
  sync_state("enabled", "0");
  EXPECT_EQ(ok("logs_cloud_set", {{"enabled", false}}), nullptr);
  EXPECT_EQ(setting("logs_cloud"), "0");
  // The complaint is emptied, and the entry itself stays readable.
  EXPECT_EQ(app().db.with([](Database& db) { return *sync_state_get(db, "logs_cloud_error"); }), "");
}

}  // namespace
}  // namespace zarn
