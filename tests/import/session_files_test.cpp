// The readers of other Windows clients' session files: MobaXterm sessions, WinSCP.ini and one
// SecureCRT session file, each over a table of small texts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

#include "import/mobaxterm.hpp"
#include "import/securecrt.hpp"
#include "import/winscp.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

// One candidate in a line: name=user@host:port, then the group, jump, key and kind when set.
std::string session_summary(const Candidate& c) {
  std::string out = c.name + "=" + c.username + "@" + c.hostname + ":" + std::to_string(c.port);
  // Each optional part is added only when it is set, so a field that should have stayed empty
  // changes the line and fails the comparison. The source and key_exists are not shown; tests that
  // care about them compare candidates directly.
  if (c.group) out += " [" + *c.group + "]";
  if (c.jump) out += " jump " + *c.jump;
  if (c.key_path) out += " key " + *c.key_path;
  if (c.kind) out += " " + *c.kind;
  return out;
}

// Keeps the order of the list, so the expected strings also fix the order in which sessions come
// out. An empty list gives "".
std::string session_summary(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) out += (out.empty() ? "" : "; ") + session_summary(c);
  return out;
}

std::string session_summary(const std::optional<Candidate>& c) { return c ? session_summary(*c) : "none"; }

// A MobaXterm session value: the record's fields by number ("%" between them, the unset ones
// empty) between the "#" pieces MobaXterm writes around it.
std::string moba(std::initializer_list<std::pair<int, std::string>> fields) {
  std::map<int, std::string> by_number(fields.begin(), fields.end());
  std::string record;
  // Writes fields 0 to 20 whether set or not, because the reader finds a field by counting "%".
  // Leaving out an unset one would shift those behind it.
  for (int i = 0; i <= 20; ++i) {
    if (i > 0) record += '%';
    if (auto it = by_number.find(i); it != by_number.end()) record += it->second;
  }
  // The record is the third piece when the value is split at "#": the blank before the first "#",
  // then 109, then the record.
  return " #109#" + record + "#MobaFont%10%0%0%-1%15#0# #-1";
}

// Field 0 is the session type, where "0" means ssh; host, port and user follow in fields 1 to 3.
// An empty port tests the fallback.
std::string ssh(const std::string& host, const std::string& port = "22", const std::string& user = "") {
  return moba({{0, "0"}, {1, host}, {2, port}, {3, user}});
}

struct TextCase {
  const char* what;
  std::string text;
  std::string expected;
};

// Type 0 is ssh and type 1 telnet; other types are skipped. Fields 8, 9 and 10 hold the gateways'
// hosts, ports and users, each a list split at __PIPE__ of which the first entry counts, and field
// 14 is the key file. Unlike a PuTTY session, one without a user keeps it empty instead of
// becoming root.
TEST(MobaXtermSessions, SectionsRecordsAndEscapes) {
  // Escapes have to be undone after the record is split: "h__PERCENT__1" is the host "h%1", and
  // decoding it earlier would add a "%" that cuts the host in two. SubRep holds for the lines
  // after it until the next SubRep or the next section, so "d" in [Bookmarks_1] has no group
  // although "c" before it does. A gateway port that is 22 or unreadable is left out of the jump.
  const TextCase cases[] = {
      {"ssh session", "[Bookmarks]\nweb01=" + ssh("10.0.0.5", "2222", "ann") + "\n",
       "web01=ann@10.0.0.5:2222"},
      {"types 4 and 8 are other kinds",
       "[Bookmarks]\na=" + moba({{0, "4"}, {1, "h"}}) + "\nb=" + moba({{0, "8"}, {1, "h"}}) + "\n", ""},
      {"type must be exact", "[Bookmarks]\na=" + moba({{0, " 0"}, {1, "h"}}) + "\n", ""},
      {"empty host", "[Bookmarks]\na=" + ssh("  ") + "\n", ""},
      {"fewer than three pieces", "[Bookmarks]\na= #109\nb=0%h%22\nc=#109#\n", ""},
      {"text before the first # is ignored", "[Bookmarks]\na=x#y#0%h%22%%\n", "a=@h:22"},
      {"a short record", "[Bookmarks]\na=#109#0%h\nb=#109#1%t\n", "a=@h:22; b=@t:23 telnet"},
      {"escapes in name, host and user",
       "[Bookmarks]\n Web__DIEZE__1 =" + ssh("h__PERCENT__1", "22", "a__PTVIRG__b") + "\n",
       "Web#1=a;b@h%1:22"},
      {"ports fall back per type",
       "[Bookmarks]\na=" + ssh("h", "0") + "\nb=" + ssh("h", "70000") + "\nc=" + ssh("h", "") +
           "\nd=" + moba({{0, "1"}, {1, "t"}, {2, "0"}}) + "\ne=" + moba({{0, "1"}, {1, "t"}, {2, "70000"}}) +
           "\nf=" + moba({{0, "1"}, {1, "t"}, {2, "+2323"}}) + "\n",
       "a=@h:22; b=@h:22; c=@h:22; d=@t:23 telnet; e=@t:23 telnet; f=@t:2323 telnet"},
      {"first gateway of a chain",
       "[Bookmarks]\na=" +
           moba({{0, "0"},
                 {1, "h"},
                 {8, "jump1__PIPE__jump2"},
                 {9, "2222__PIPE__22"},
                 {10, "admin__PIPE__root"}}) +
           "\n",
       "a=@h:22 jump admin@jump1:2222"},
      {"gateway on port 22 without a user",
       "[Bookmarks]\na=" + moba({{0, "0"}, {1, "h"}, {8, " jump1 "}, {9, "22"}}) +
           "\nb=" + moba({{0, "0"}, {1, "h"}, {8, "jump1"}, {9, "x__PIPE__2200"}}) + "\n",
       "a=@h:22 jump jump1; b=@h:22 jump jump1"},
      {"telnet takes no key and no gateway",
       "[Bookmarks]\nsw=" +
           moba({{0, "1"}, {1, "sw1"}, {3, "ops"}, {8, "jump1"}, {10, "admin"}, {14, "C:\\k"}}) + "\n",
       "sw=ops@sw1:23 telnet"},
      {"ssh key file", "[Bookmarks]\na=" + moba({{0, "0"}, {1, "h"}, {14, " C:\\keys\\id "}}) + "\n",
       "a=@h:22 key C:\\keys\\id"},
      {"folders",
       "[Bookmarks]\nSubRep=Prod\\Web\nImgNum=42\na=" + ssh("h") + "\nSubRep=\nb=" + ssh("h") +
           "\nSubRep= x / /y\nc=" + ssh("h") + "\n[Bookmarks_1]\nd=" + ssh("h") + "\n",
       "a=@h:22 [Prod / Web]; b=@h:22; c=@h:22 [x / y]; d=@h:22"},
      {"session sections only",
       "a=" + ssh("h0") + "\n[Bookmarks2]\nb=" + ssh("h2") + "\n[Misc]\nc=" + ssh("h3") +
           "\n  [Bookmarks_7]  \nd=" + ssh("h7") + "\n[bookmarks]\ne=" + ssh("h8") + "\n",
       "d=@h7:22"},
      {"lines that are no sessions", "[Bookmarks]\nno equals sign\n=" + ssh("h") + "\n  =" + ssh("h") + "\n",
       ""},
      {"CRLF", "[Bookmarks]\r\nSubRep=A\r\na=" + ssh("h", "2022", "u") + "\r\r\n", "a=u@h:2022 [A]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The profile folder is empty because none of these rows uses a word that needs it.
    EXPECT_EQ(session_summary(parse_mobaxterm_sessions(c.text, "")), c.expected);
  }
}

// The second argument replaces _ProfileDir_, and _CurrentDrive_ becomes "C". The first half checks
// the resulting paths as text, the second half that the key is then looked up on disk.
TEST(MobaXtermSessions, ProfileAndDriveWordsInKeyPaths) {
  const std::string text =
      "[Bookmarks]\na=" + moba({{0, "0"}, {1, "h"}, {14, "_ProfileDir_\\.ssh\\id_ed25519"}}) +
      "\nb=" + moba({{0, "0"}, {1, "h"}, {14, "_CurrentDrive_:\\keys\\id"}}) + "\n";
  const auto list = parse_mobaxterm_sessions(text, "C:\\Users\\anna");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key_path, "C:\\Users\\anna\\.ssh\\id_ed25519");
  EXPECT_EQ(list[1].key_path, "C:\\keys\\id");
  EXPECT_FALSE(list[0].key_exists);

  test::TempDir profile;
  test::write_file(profile.path() / "id", "key");
  // A forward slash, so that the expanded path leads to the file just written. Finding it shows
  // that the word is replaced before the file is looked for.
  const std::string here = "[Bookmarks]\na=" + moba({{0, "0"}, {1, "h"}, {14, "_ProfileDir_/id"}}) + "\n";
  const auto found = parse_mobaxterm_sessions(here, profile.path().string());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].key_exists);
}

// Compares whole candidates and so covers the fields the summary leaves out. "web" sets neither
// port nor kind: 22 is the default of a Candidate, and an ssh session has no kind, while "sw" gets
// port 23 and the kind "telnet".
TEST(MobaXtermSessions, EveryCandidateField) {
  const std::string text = "[Bookmarks_3]\nSubRep=Net\nweb=" + ssh("web.lan", "22", "") +
                           "\nsw=" + moba({{0, "1"}, {1, "sw1"}}) + "\n";
  Candidate web{.source = "mobaxterm", .name = "web", .hostname = "web.lan", .group = "Net"};
  Candidate sw{
      .source = "mobaxterm", .name = "sw", .hostname = "sw1", .port = 23, .group = "Net", .kind = "telnet"};
  EXPECT_EQ(parse_mobaxterm_sessions(text, "/home/ann"), (std::vector<Candidate>{web, sw}));
}

// The section name carries both folder and session name: the last piece after "/" is the name, the
// pieces before it form the group. Names and values are percent-decoded, so "ann%40corp" is the
// user "ann@corp".
TEST(WinScpIni, SectionsAndKeys) {
  // Protocols 3 and 5 are dropped, while a missing or unreadable one keeps the session. The last
  // line for a key wins even when it cannot be read: PortNumber 2200 followed by "zz" gives 22,
  // not 2200. Blanks around key and value do not matter, but letter case does, so "hostname=y"
  // changes nothing. "[Sessions]" without a backslash and "[SessionsX\b]" are other sections, and
  // their HostName lines must not reach the session before them.
  const TextCase cases[] = {
      {"folder and name decoded", "[Sessions\\My%20Servers/web%2Dprod]\nHostName=10.0.0.5\n",
       "web-prod=@10.0.0.5:22 [My Servers]"},
      {"deeper folders", "[Sessions\\A/B/srv]\nHostName=h\nUserName=ann%40corp\n",
       "srv=ann@corp@h:22 [A / B]"},
      {"default settings",
       "[Sessions\\Default%20Settings]\nHostName=h\n[Sessions\\Default Settings]\nHostName=h\n", ""},
      {"file protocols",
       "[Sessions\\five]\nHostName=h\nFSProtocol=5\n[Sessions\\three]\nHostName=h\nFSProtocol=3\n"
       "[Sessions\\two]\nHostName=h\nFSProtocol=2\n[Sessions\\none]\nHostName=h\n"
       "[Sessions\\unreadable]\nHostName=h\nFSProtocol=abc\n[Sessions\\last]\nHostName=h\nFSProtocol="
       "5\nFSProtocol=0\n",
       "two=@h:22; none=@h:22; unreadable=@h:22; last=@h:22"},
      {"ports",
       "[Sessions\\a]\nHostName=h\nPortNumber=0\n[Sessions\\b]\nHostName=h\nPortNumber=70000\n"
       "[Sessions\\c]\nHostName=h\nPortNumber=abc\n[Sessions\\d]\nHostName=h\nPortNumber= +2222 \n"
       "[Sessions\\e]\nHostName=h\nPortNumber=99999999999\n",
       "a=@h:22; b=@h:22; c=@h:22; d=@h:2222; e=@h:22"},
      {"key file decoded", "[Sessions\\k]\nHostName=h\nPublicKeyFile=C%3A%5Ckeys%5Cid.ppk\n",
       "k=@h:22 key C:\\keys\\id.ppk"},
      {"empty stored name", "[Sessions\\]\nHostName=h\n", "=@h:22"},
      {"no host", "[Sessions\\a]\nHostName=  \nUserName=u\n", ""},
      {"last value wins, keys as written",
       "[Sessions\\a]\nHostName=x\nHostName = h \nhostname=y\nPortNumber=2200\nPortNumber=zz\n", "a=@h:22"},
      {"other sections end a session",
       "HostName=top\n[Sessions\\a]\nHostName=h\n[Configuration]\nHostName=c\n[Sessions]\nHostName=s\n"
       "[SessionsX\\b]\nHostName=x\n",
       "a=@h:22"},
      {"byte order marks, CRLF and blanks",
       "\xEF\xBB\xBF[Sessions\\a]\r\n  HostName=h\r\n\xEF\xBB\xBF UserName=u\r\n\r\n", "a=u@h:22"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_summary(parse_winscp_ini(c.text)), c.expected);
  }
}

// Builds the record by hand, without any ini text. The session name is still in its stored form,
// so folder and "%20" are handled here, and host and user are trimmed.
TEST(WinScpSessionCandidate, FromARecord) {
  WinScpSession s{.host_name = " 10.0.0.5 ", .user_name = " ann ", .public_key_file = "/nonexistent/k.ppk"};
  Candidate want{.source = "winscp",
                 .name = "web one",
                 .hostname = "10.0.0.5",
                 .username = "ann",
                 .key_path = "/nonexistent/k.ppk",
                 .group = "Prod"};
  EXPECT_EQ(winscp_session_candidate("Prod/web%20one", s), want);

  // Pairs of stored port and expected port. The stored number has 32 bits and the result 16, so
  // 65536 would be cut to 0 if it were not replaced by 22.
  const std::pair<std::uint32_t, std::uint16_t> ports[] = {{0, 22}, {1, 1}, {65535, 65535}, {65536, 22}};
  for (const auto& [stored, port] : ports) {
    s.port_number = stored;
    EXPECT_EQ(winscp_session_candidate("a", s)->port, port) << stored;
  }
  // A record nobody has filled in already holds 22, which covers sessions without a port entry.
  EXPECT_EQ(WinScpSession{}.port_number, 22u);

  // The record above names a key file that is not there and expects key_exists to stay false; this
  // one exists.
  test::TempDir dir;
  test::write_file(dir.path() / "id.ppk", "key");
  s.public_key_file = (dir.path() / "id.ppk").string();
  EXPECT_TRUE(winscp_session_candidate("a", s)->key_exists);
}

// A line is a type letter, a quoted key and a value: S for text, D for a number in hex. The letter
// must be the first character of the line and must fit the key, or the line is ignored. A session
// without a usable host, or with a protocol other than SSH2 and Telnet, gives no candidate.
TEST(SecureCrtSession, SettingsLines) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Put in front of most rows, since without a host they would all end in "none".
  const std::string host = "S:\"Hostname\"=10.0.0.5\n";
  // 000008AE is 8 * 256 + 10 * 16 + 14 = 2222. Cutting 1000008AE to 32 bits would also give 2222,
  // so that row expects the fallback of 22; leading zeros are harmless because the value counts,
  // not the number of digits. Telnet reads "Port" and ignores "[SSH2] Port", and as an S line its
  // port is decimal. An Identity Filename V2 that is present but empty still hides the older
  // entry. The key name ends at the first quote followed by "=", so a later pair belongs to the
  // value.
  const Case cases[] = {
      {"ssh2 port in hex", host + "S:\"Username\"= ann \nD:\"[SSH2] Port\"=000008AE\n",
       "s=ann@10.0.0.5:2222"},
      {"hex 16 is 22", host + "D:\"[SSH2] Port\"=00000016\n", "s=@10.0.0.5:22"},
      {"lower-case hex with +", host + "D:\"[SSH2] Port\"= +8ae \n", "s=@10.0.0.5:2222"},
      {"bad hex", host + "D:\"[SSH2] Port\"=zz\n", "s=@10.0.0.5:22"},
      {"beyond 32 bits", host + "D:\"[SSH2] Port\"=1000008AE\n", "s=@10.0.0.5:22"},
      {"wrapping past 64 bits", host + "D:\"[SSH2] Port\"=100000000000008AE\n", "s=@10.0.0.5:22"},
      {"leading zeros past 32 bits", host + "D:\"[SSH2] Port\"=0000000000000008AE\n", "s=@10.0.0.5:2222"},
      {"telnet port", host + "S:\"Protocol Name\"=TELNET\nD:\"Port\"=00000017\nD:\"[SSH2] Port\"=000008AE\n",
       "s=@10.0.0.5:23 telnet"},
      {"telnet default and its own port", host + "S:\"Protocol Name\"=telnet\nS:\"Port\"=2323\n",
       "s=@10.0.0.5:2323 telnet"},
      {"ssh2 in any case", host + "S:\"Protocol Name\"=sSh2\n", "s=@10.0.0.5:22"},
      {"ssh1", host + "S:\"Protocol Name\"=SSH1\n", "none"},
      {"key file before ::", host + "S:\"Identity Filename V2\"=C:\\keys\\id_rsa::rawkey\n",
       "s=@10.0.0.5:22 key C:\\keys\\id_rsa"},
      {"path variable", host + "S:\"Identity Filename V2\"=${VDS_CONFIG_PATH}\\keys\\id\n", "s=@10.0.0.5:22"},
      {"empty V2 wins", host + "S:\"Identity Filename V2\"=\nS:\"Identity Filename\"=C:\\k\n",
       "s=@10.0.0.5:22"},
      {"old key entry", host + "S:\"Identity Filename\"= C:\\k \n", "s=@10.0.0.5:22 key C:\\k"},
      {"telnet takes no key", host + "S:\"Protocol Name\"=Telnet\nS:\"Identity Filename V2\"=C:\\k\n",
       "s=@10.0.0.5:23 telnet"},
      {"no host", "S:\"Username\"=ann\n", "none"},
      {"empty host", "S:\"Hostname\"=  \n", "none"},
      {"space before the type letter", " S:\"Hostname\"=10.0.0.5\n", "none"},
      {"other type letter", "B:\"Hostname\"=10.0.0.5\n", "none"},
      {"last value wins", "S:\"Hostname\"=x\n" + host, "s=@10.0.0.5:22"},
      {"key ends at the first quote and equals sign", host + "S:\"Username\"=a\"=b\n", "s=a\"=b@10.0.0.5:22"},
      {"byte order mark and CRLF", "\xEF\xBB\xBFS:\"Hostname\"=h\r\nS:\"Username\"=u\r\r\n", "s=u@h:22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "s" is the session name handed in, with no group, so the expected lines show neither
    // brackets nor another name.
    EXPECT_EQ(session_summary(parse_securecrt_session(c.text, "s", std::nullopt)), c.expected);
  }
}

// The session text contains neither its name nor its folder, so the caller supplies both. The
// group arrives already joined and is passed on unchanged.
TEST(SecureCrtSession, NameAndGroupFromTheCaller) {
  const auto c = parse_securecrt_session("S:\"Hostname\"=db.lan\n", "db", "Prod / EU");
  Candidate want{.source = "securecrt", .name = "db", .hostname = "db.lan", .group = "Prod / EU"};
  EXPECT_EQ(c, want);
}

}  // namespace
}  // namespace zarn
