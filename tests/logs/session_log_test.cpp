// The session log file as the writer makes it: header and markers, what raw terminal output
// becomes, the line and size limits, redaction on the way to the disk, the same file however
// the output is cut into chunks, the open-logs set and the files' modes.
#include "logs/session_log.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include "core/build_settings.hpp"
#include "core/database.hpp"
#include "logs/detail/log_body.hpp"
#include "logs/log_store.hpp"
#include "logs/log_who.hpp"
#include "platform/pty.hpp"
#include "session_log_fixture.hpp"

namespace zarn {
namespace {

using test::kLogStart;

constexpr std::string_view kStamp = "[14:03:27] ";
constexpr std::string_view kEnd = "\n— кінець сесії 2024-06-10 14:04:32 —\n";

std::string line(std::string_view text) { return std::string(kStamp) + std::string(text) + "\n"; }

class SessionLog : public test::SessionLogFixture {
 protected:
  bool is_open(const std::string& id) {
    return logs.open->with([&](std::set<std::string>& ids) { return ids.contains(id); });
  }
  // The transcript of `chunks` fed in order, up to the end marker.
  std::string transcript(const std::vector<std::string>& chunks) {
    auto log = open();
    EXPECT_TRUE(log);
    if (!log) return {};
    for (const auto& c : chunks) feed(*log, c);
    clock->advance(std::chrono::seconds(65));
    finish(*log);
    std::string text = only_log();
    remove_logs();
    clock->set_unix_seconds(kLogStart);
    EXPECT_TRUE(text.ends_with(kEnd)) << text;
    return body_of(text.substr(0, text.size() - std::min(text.size(), kEnd.size())));
  }
};

TEST_F(SessionLog, HeaderStartWhoAndEndMarkers) {
  Who who;
  who.email = "anna@example.com";
  who.name = "Анна";
  who.os_user = "anna";
  who.pc = "desk";
  who.login = "root";
  who.local_ip = "10.0.0.5";
  who.seen_ip = "203.0.113.9";
  struct Case {
    const char* name;
    std::optional<Who> who;
    std::optional<std::string> cloud_setting, sync_enabled, team;
    std::string header;
  };
  const std::string base = R"({"host":"web","host_id":"h1","kind":"ssh","started":1718028207)";
  const Case cases[] = {
      {"plain", std::nullopt, std::nullopt, std::nullopt, std::nullopt, base + "}"},
      {"with who", who, std::nullopt, std::nullopt, std::nullopt,
       base + R"(,"who":{"email":"anna@example.com","name":"Анна","os_user":"anna","pc":"desk",)" +
           R"("login":"root","local_ip":"10.0.0.5","seen_ip":"203.0.113.9"}})"},
      {"a bare who", Who{}, std::nullopt, std::nullopt, std::nullopt,
       base + R"(,"who":{"os_user":"","pc":""}})"},
      {"cloud on, personal", std::nullopt, "1", "1", std::nullopt, base + R"(,"cloud":{}})"},
      {"cloud on, team", who, "1", "1", "team-7",
       base + R"(,"who":{"email":"anna@example.com","name":"Анна","os_user":"anna","pc":"desk",)" +
           R"("login":"root","local_ip":"10.0.0.5","seen_ip":"203.0.113.9"},"cloud":{"team_id":"team-7"}})"},
      {"cloud set but sync off", std::nullopt, "1", "0", "team-7", base + "}"},
      {"sync on but cloud off", std::nullopt, "1 ", "1", std::nullopt, base + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setting("logs_cloud", c.cloud_setting);
    ASSERT_TRUE(app->db.with(
        [&](Database& db) { return sync_state_set(db, "enabled", c.sync_enabled.value_or("")); }));

    auto log = open(c.who, c.team);
    ASSERT_TRUE(log);
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string id = files[0].stem().string();
    EXPECT_TRUE(files[0].extension() == ".log");
    ASSERT_EQ(id.size(), 19u);
    EXPECT_EQ(id.substr(0, 11), "1718028207-");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 11), std::string::npos);
    EXPECT_TRUE(is_open(id));

    std::string expected =
        "# Zarn session log v1 " + c.header + "\n— web · ssh · початок 2024-06-10 14:03:27 —\n";
    if (c.who) expected += "— хто: " + log_who_text(*c.who) + " —\n";
    expected += "\n";
    // The header is on disk before any output.
    EXPECT_EQ(test::read_file(files[0]), expected);
    // The store reads back what was written.
    auto header = log_header_read(files[0]);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->who, c.who);
    EXPECT_EQ(header->cloud.has_value(), c.cloud_setting == "1" && c.sync_enabled == "1");

    clock->advance(std::chrono::seconds(65));
    finish(*log);
    EXPECT_FALSE(is_open(id));
    EXPECT_EQ(test::read_file(files[0]), expected + std::string(kEnd));
    remove_logs();
    clock->set_unix_seconds(kLogStart);
  }
}

TEST_F(SessionLog, LogsOffOpensNothing) {
  for (const std::optional<std::string_view> value :
       {std::optional<std::string_view>("0"), std::optional<std::string_view>(),
        std::optional<std::string_view>("1 ")}) {
    SCOPED_TRACE(value ? std::string(*value) : "missing");
    setting("logs_enabled", value);
    EXPECT_FALSE(open());
    EXPECT_FALSE(std::filesystem::exists(logs_dir()));
  }
}

// A log that could not be made leaves nothing marked open (it is marked before its file
// exists, so that no reader of the folder takes a half-written header).
TEST_F(SessionLog, AFailedOpenLeavesNothingOpen) {
  // The system refuses the header's bytes (EFBIG, the signal ignored).
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool opened = open() != nullptr;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(logs.open->with([](std::set<std::string>& ids) { return ids.empty(); }));
}

TEST_F(SessionLog, TerminalOutputBecomesLines) {
  const std::string notice(kFullScreenNotice);
  struct Case {
    const char* name;
    std::string in, body;
  };
  const Case cases[] = {
      {"a line ends at LF, the rest at the end", "ab\r\ncd", line("ab") + line("cd")},
      {"CR returns to the start of the line", "progress 10%\rprogress 20%\r\n", line("progress 20%")},
      {"CR CR LF still ends the line shown", "one\r\r\ntwo\r\r\n", line("one") + line("two")},
      {"backspaces", "abc\b\bd\n\bx\na\xd0\xb6\b\n", line("ad") + line("x") + line("a")},
      {"colours dropped", "\x1b[31mred\x1b[0m\n", line("red")},
      {"OSC ended by BEL", "\x1b]0;title\atext\n", line("text")},
      {"OSC ended by ST", "\x1b]0;title\x1b\\text\n", line("text")},
      {"charset selection", "\x1b(Bx\n", line("x")},
      {"a run of blank lines is one empty line", "one\n\n \n\t\ntwo\n", line("one") + "\n" + line("two")},
      {"controls and DEL dropped, TAB kept", "a\x01\x7f\a\tb\n", line("a\tb")},
      {"broken UTF-8",
       "a\xff\xd0"
       "b\n",
       line("a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b")},
      {"full-screen program", "before\n\x1b[?1049hvim screen\n~\n~\n\x1b[?1049lafter\n",
       line("before") + line(notice) + "\n" + line("after")},
      {"one notice per stay, the mode list counts",
       "x\x1b[?1;1049hy\x1b[?1049hz\x1b[?1049l\x1b[?47hw\x1b[?47lok\n",
       line("x") + line(notice) + line(notice) + line("ok")},
      {"other private modes are not the alternate screen", "\x1b[?25lvisible\x1b[?2004h\n", line("visible")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript({c.in}), c.body);
  }
}

TEST_F(SessionLog, CompleteLinesAreOnDiskAtOnce) {
  auto log = open();
  ASSERT_TRUE(log);
  feed(*log, "ab\r\ncd");
  EXPECT_EQ(body_of(only_log()), line("ab"));
  finish(*log);
  EXPECT_EQ(body_of(only_log()), line("ab") + line("cd") + "\n— кінець сесії 2024-06-10 14:03:27 —\n");
}

TEST_F(SessionLog, LinesAreCutAt4096BytesAndStampedWhenTheyBegin) {
  const std::string run(10'000, 'x');
  EXPECT_EQ(transcript({run + "\n"}),
            line(run.substr(0, 4096)) + line(run.substr(0, 4096)) + line(run.substr(0, 1808)));

  auto log = open();
  ASSERT_TRUE(log);
  feed(*log, "ab");
  clock->advance(std::chrono::seconds(5));
  feed(*log, "c\nd\ne");
  clock->advance(std::chrono::seconds(5));
  finish(*log);
  EXPECT_EQ(body_of(only_log()),
            "[14:03:27] abc\n[14:03:32] d\n[14:03:32] e\n\n— кінець сесії 2024-06-10 14:03:37 —\n");
}

TEST_F(SessionLog, SecretsAreRedactedOnTheWayToTheDisk) {
  app->db.with([](Database& db) {
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret, "
        "has_proxy_secret) "
        "VALUES ('h1', 'web', 'example.test', 'u', 'password', 1, 1, 1)");
    ASSERT_TRUE(st && st->run());
  });
  store->put(build::app_id, "host:h1", "Tr0ub4dor&3");
  store->put(build::app_id, "host:h1#proxy", "proxy-pass-9");
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string body;
  };
  const std::string mark = "‹секрет›";
  const Case cases[] = {
      {"a mysql password", {"$ mysql -psecret123\r\n"}, line("$ mysql -p" + mark)},
      {"saved passwords",
       {"echo Tr0ub4dor&3; curl -x http://p:proxy-pass-9@proxy\n"},
       line("echo " + mark + "; curl -x http://p:" + mark + "@proxy")},
      {"a saved password split over chunks", {"Tr0u", "b4d", "or&3\n"}, line(mark)},
      {"a saved password behind colours and backspaces", {"Tr0u\x1b[1mb4dXX\b\bor&3\x1b[0m\n"}, line(mark)},
      {"a public key block stays",
       {"-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n"},
       line("-----BEGIN PUBLIC KEY-----") + line("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE") +
           line("-----END PUBLIC KEY-----")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript(c.chunks), c.body);
  }
}

TEST_F(SessionLog, AKeyPrintedOverSeveralChunksLeavesItsBoundaries) {
  const auto key_path = dir.path() / "id_test";
  const std::string cmd =
      "ssh-keygen -q -t ed25519 -N '' -C test -f '" + key_path.string() + "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string key = test::read_file(key_path);
  ASSERT_TRUE(key.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  // As a terminal shows it: CRLF, cut in three uneven pieces that split lines.
  std::string shown = "$ cat id_test\r\n";
  for (char ch : key) shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  shown += "$ ";
  const std::size_t a = shown.size() / 3, b = shown.size() * 2 / 3 + 7;
  const std::string body = transcript({shown.substr(0, a), shown.substr(a, b - a), shown.substr(b)});
  EXPECT_EQ(body, line("$ cat id_test") + line("-----BEGIN OPENSSH PRIVATE KEY----- ‹секрет›") +
                      line("-----END OPENSSH PRIVATE KEY-----") + line("$ "));
  // Not one line of the key's body is left.
  for (std::size_t from = 0, lf = key.find('\n'); lf != std::string::npos;
       from = lf + 1, lf = key.find('\n', from)) {
    const std::string key_line = key.substr(from, lf - from);
    if (!key_line.starts_with("-----")) {
      EXPECT_EQ(body.find(key_line), std::string::npos) << key_line;
    }
  }
}

TEST_F(SessionLog, AProgramOnARealTerminalCannotSlipASavedPasswordPast) {
  app->db.with([](Database& db) {
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret) "
        "VALUES ('h1', 'web', 'example.test', 'u', 'password', 1, 1)");
    ASSERT_TRUE(st && st->run());
  });
  store->put(build::app_id, "host:h1", "Tr0ub4dor&3");
  // The terminal turns every LF into CRLF, so a CRLF file arrives as CR CR LF.
  const std::string script =
      "printf 'Tr0u'; printf '\\033[1mb4dXX\\b\\bor&3\\033[0m\\n'; "
      "printf 'x%.0s' $(seq 5000); printf 'y\\n'; "
      "printf 'crlf one\\r\\ncrlf two\\r\\n'; printf 'echo Tr0ub4dor\\0463 | sudo -S id\\n'";
  auto pty = platform::Pty::spawn({"/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin"}, {}}, {80, 24});
  ASSERT_TRUE(pty) << pty.error().text;
  auto log = open();
  ASSERT_TRUE(log);
  for (;;) {
    pollfd p{(*pty)->master(), POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) break;
    char buf[4096];
    const auto n = ::read((*pty)->master(), buf, sizeof buf);
    if (n > 0)
      feed(*log, std::string_view(buf, static_cast<std::size_t>(n)));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;  // EIO: the program and every holder of its terminal are gone
  }
  EXPECT_EQ((*pty)->wait(), 0u);
  finish(*log);
  const std::string body = body_of(only_log());
  EXPECT_EQ(body.find("Tr0ub4dor&3"), std::string::npos) << body;
  EXPECT_EQ(body, line("‹секрет›") + line(std::string(4096, 'x')) + line(std::string(904, 'x') + "y") +
                      line("crlf one") + line("crlf two") + line("echo ‹секрет› | sudo -S id") +
                      "\n— кінець сесії 2024-06-10 14:03:27 —\n");
}

TEST_F(SessionLog, TheSameFileHoweverTheOutputIsCut) {
  store->put(build::app_id, "host:h1", "hunter22!");
  app->db.with([](Database& db) {
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret) "
        "VALUES ('h1', 'web', 'example.test', 'u', 'password', 1, 1)");
    ASSERT_TRUE(st && st->run());
  });
  const std::string inputs[] = {
      "ab\r\ncd\r\nprogress 1%\rprogress 2%\r\r\n\x1b[1;31mred\x1b[0m "
      "\x1b]0;t\a\x1b]2;u\x1b\\x\x1b(B\b\by\n\n\n"
      "\xd0\xb6\xd0\xb6\b|\xe2\x82\n",
      "pw hunter22! mysql -ppass1234\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAAAA\n-----END RSA PRIVATE "
      "KEY-----\n"
      "\x1b[?1049hhidden\n\x1b[?1049lshown\ttab\x01end",
  };
  for (const auto& input : inputs) {
    const std::string whole = transcript({input});
    std::vector<std::string> bytes;
    for (char c : input) bytes.emplace_back(1, c);
    EXPECT_EQ(transcript(bytes), whole) << "byte by byte";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(transcript({input.substr(0, cut), input.substr(cut)}), whole);
    }
    EXPECT_EQ(whole.find("hunter22!"), std::string::npos);
    EXPECT_EQ(whole.find("hidden"), std::string::npos);
  }
}

TEST_F(SessionLog, BodyOverTheCapEndsWithTheNoticeAndNoEndMarker) {
  auto log = open();
  ASSERT_TRUE(log);
  const std::string id = log_files().at(0).stem().string();
  const std::string row = std::string(1012, 'x') + "\n";  // 1024 bytes in the file with its stamp
  std::string chunk;
  for (int i = 0; i < 1024; ++i) chunk += row;  // 1 MiB of body
  for (int i = 0; i < 50; ++i) feed(*log, chunk);
  const std::string full = only_log();
  EXPECT_EQ(body_of(full).size(), kLogBodyCap);
  feed(*log, "one more\n");  // past the cap: the notice instead
  feed(*log, "and later\n");
  finish(*log);
  EXPECT_FALSE(is_open(id));
  const std::string text = only_log();
  EXPECT_EQ(text, full + "\n— журнал досяг 50 МБ, запис зупинено —\n");
}

TEST_F(SessionLog, AWriteTheSystemRefusesClosesTheLogSilently) {
  auto log = open();
  ASSERT_TRUE(log);
  const auto path = log_files().at(0);
  const std::string id = path.stem().string();
  const auto header_size = std::filesystem::file_size(path);
  // The system refuses to grow the file past 100 more bytes (EFBIG, the signal ignored).
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = header_size + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 10; ++i) feed(*log, "a line of twenty b\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  const std::string at_failure = only_log();
  EXPECT_EQ(at_failure.size(), header_size + 100);
  feed(*log, "later\n");
  finish(*log);
  EXPECT_EQ(only_log(), at_failure);  // nothing more, no end marker
  EXPECT_FALSE(is_open(id));
}

TEST_F(SessionLog, AFinishedLogTakesNothingMore) {
  auto log = open();
  ASSERT_TRUE(log);
  const std::string id = log_files().at(0).stem().string();
  feed(*log, "kept\n");
  finish(*log);
  const std::string text = only_log();
  feed(*log, "late\n");
  finish(*log);
  EXPECT_EQ(only_log(), text);
  EXPECT_FALSE(is_open(id));
}

TEST_F(SessionLog, OnlyTheUserCanReachTheLogs) {
  const mode_t before = ::umask(0);
  auto log = open();
  ::umask(before);
  ASSERT_TRUE(log);
  EXPECT_EQ(test::mode_of(logs_dir()), 0700u);
  EXPECT_EQ(test::mode_of(log_files().at(0)), 0600u);
}

}  // namespace
}  // namespace zarn
