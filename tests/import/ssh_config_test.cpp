// The OpenSSH client config reader: the line rules, the precedence of blocks, the Include
// splicing with its cap, and the glob.
#include "import/ssh_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Name, host name, port and user of each candidate, in order.
std::string config_summary(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) {
    // The separator goes only between entries, so an empty list gives "". The "only comments" row
    // relies on that.
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.username + "@" + c.hostname + ":" + std::to_string(c.port);
    // Jump and command appear only when set, so an expected text without these words also checks
    // that neither was produced.
    if (c.jump) out += " jump " + *c.jump;
    if (c.proxy_command) out += " command " + *c.proxy_command;
  }
  return out;
}

// googletest builds a new fixture for each test, so every test starts with an empty home folder
// and files written by one are not seen by another.
class SshConfig : public ::testing::Test {
 protected:
  void write(const std::string& rel, const std::string& text) {
    // Makes .ssh itself on the first write and any subfolder in the name, such as conf.d, so tests
    // need no setup of their own.
    fs::create_directories((ssh() / rel).parent_path());
    test::write_file(ssh() / rel, text);
  }
  fs::path ssh() const { return home.path() / ".ssh"; }
  // Parses the text as if it were the main config without saving it. Only the files it includes
  // have to be on disk. "me" is the fallback user, which is why rows that set no User expect
  // "me@".
  std::vector<Candidate> read(const std::string& text) {
    return ssh_config_candidates(text, home.path(), "me");
  }

  test::TempDir home;
};

// A value is looked for in the host's own block, then in wildcard blocks, then in the lines before
// the first Host, and last in the defaults. Position in the file does not decide between these
// levels: with "User ops" at the top and "User admin" under a later "Host *", web gets admin,
// where ssh itself would keep the first value, ops. HostName is the exception, since web does not
// inherit it from "Host *".
TEST_F(SshConfig, LinesBlocksAndPrecedence) {
  struct Case {
    const char* what;
    std::string config;
    std::string expected;
  };
  // Within one block the first usable value wins, and unusable ones are passed over: "Port abc"
  // then "Port 2222" gives 2222, while 0 or 65536 alone leaves 22. A jump, even one from a
  // wildcard block, removes the host's own ProxyCommand. Two blocks for the same alias stay two
  // candidates, each with its own user.
  const Case cases[] = {
      {"two aliases, %h", "Host web db\n  HostName %h-01\n", "web=me@web-01:22; db=me@db-01:22"},
      {"wildcard after", "Host web\nHost *\n  User admin\n", "web=admin@web:22"},
      {"wildcard before", "Host *\n  User admin\nHost web\n", "web=admin@web:22"},
      {"wildcard beats global", "User ops\nHost web\nHost *\n User admin\n", "web=admin@web:22"},
      {"global fills", "User ops\nPort 2200\nHost web\n", "web=ops@web:2200"},
      {"own block wins", "Host *\n User admin\nHost web\n User deploy\n", "web=deploy@web:22"},
      {"host name only from the own block", "Host *\n HostName x\nHostName y\nHost web\n", "web=me@web:22"},
      {"comment in value", "Host web\n Port 22 # ssh\n", "web=me@web:22"},
      {"bad port then good", "Host web\n Port abc\n Port 2222\n", "web=me@web:2222"},
      {"first port wins", "Host web\n Port 2222\n Port 2200\n", "web=me@web:2222"},
      {"port 0 is no port", "Host web\n Port 0\n", "web=me@web:22"},
      {"port 0 then a real one", "Host web\n Port 0\n Port 2022\n", "web=me@web:2022"},
      {"port too big", "Host web\n Port 65536\n", "web=me@web:22"},
      {"plus sign", "Host web\n Port +2022\n", "web=me@web:2022"},
      {"jump none then bastion", "Host web\n ProxyJump none\n ProxyJump bastion\n",
       "web=me@web:22 jump bastion"},
      {"jump from wildcard drops command", "Host *\n ProxyJump gw\nHost web\n ProxyCommand nc %h %p\n",
       "web=me@web:22 jump gw"},
      {"command alone", "Host web\n ProxyCommand socat - TCP:%h:%p\n",
       "web=me@web:22 command socat - TCP:%h:%p"},
      {"command none", "Host web\n ProxyCommand none\n", "web=me@web:22"},
      {"patterns give nothing", "Host * !bastion\n User x\nHost db?\nHost web\n", "web=me@web:22"},
      {"keyword alone skipped", "Host\nHost web\n", "web=me@web:22"},
      {"Host = is a wildcard block", "Host =\n User z\nHost web\n", "web=z@web:22"},
      {"quoted names split", "Host \"my server\"\n", "my=me@my:22; server=me@server:22"},
      {"equals and case", "HOST=web\n  user = \"ann\"\n  HoStNaMe=10.0.0.5\n", "web=ann@10.0.0.5:22"},
      {"hash inside a value", "Host web\n HostName a#b\n", "web=me@a#b:22"},
      {"comment lines", "# Host no\n   # User no\nHost web\n", "web=me@web:22"},
      {"match skipped to next host", "Host web\nMatch host web\n User nope\nHost db\n User db\n",
       "web=me@web:22; db=db@db:22"},
      {"alias twice", "Host web\n User a\nHost web\n User b\n", "web=a@web:22; web=b@web:22"},
      {"crlf and unicode space", "Host\u00a0web\r\n\u3000User ann\r\n", "web=ann@web:22"},
      {"only comments", "# nothing\n\n", ""},
  };
  // EXPECT keeps going after a mismatch, so one run reports each failing row by its label.
  for (const auto& c : cases) EXPECT_EQ(config_summary(read(c.config)), c.expected) << c.what;
}

TEST_F(SshConfig, CandidateFieldsAndPathExpansion) {
  // The key has to exist on disk for key_exists to be true below. The second host names a path
  // that is never created.
  write("id_web", "key");
  auto list = read(
      "Host web\n IdentityFile ~/.ssh/id_%h\n CertificateFile %d/certs/%h-cert.pub\n"
      "Host db\n IdentityFile /nowhere/key\n");
  // ASSERT stops the test here, because the lines below index both entries and would read past the
  // end of a shorter list.
  ASSERT_EQ(list.size(), 2u);
  const Candidate& web = list[0];
  EXPECT_EQ(web.source, "ssh_config");
  EXPECT_EQ(web.key_path, (home.path() / ".ssh/id_web").string());
  EXPECT_TRUE(web.key_exists);
  // No certificate file was written, so the path is expanded and kept without the file being
  // there.
  EXPECT_EQ(web.cert_path, home.path().string() + "/certs/web-cert.pub");
  EXPECT_EQ(web.jump, std::nullopt);
  EXPECT_TRUE(web.tags.empty());
  // For the optional fields this tests whether a value is present, so an online field holding
  // false would fail here too.
  EXPECT_FALSE(web.duplicate || web.tailscale_ssh || web.os || web.group || web.kind || web.online);
  EXPECT_EQ(list[1].key_path, "/nowhere/key");
  EXPECT_FALSE(list[1].key_exists);
}

TEST_F(SshConfig, IncludesSpliceInNameOrderAndStopAfterFifteen) {
  // b.conf is written before a.conf, so the expected a, b order has to come from sorting by name
  // and not from creation order.
  write("conf.d/b.conf", "Host b\n");
  write("conf.d/a.conf", "Host a\n");
  // Unlike in a shell, "*" also matches a leading dot. The hidden file comes first because "."
  // sorts before the letters.
  write("conf.d/.hidden.conf", "Host hidden\n");
  write("conf.d/c.txt", "Host not-conf\n");
  write("conf.d/d.conf/inner", "");  // a folder that matches is skipped
  EXPECT_EQ(config_summary(read("Host first\nInclude conf.d/*.conf\nHost last\n")),
            "first=me@first:22; hidden=me@hidden:22; a=me@a:22; b=me@b:22; last=me@last:22");
  // An open block carries into the included file; a missing file adds nothing.
  write("users", "User inc\n");
  // The same file is reached by a relative name, resolved against .ssh, and by "~". Its User line
  // lands in the open web block both times, which changes nothing the second time.
  EXPECT_EQ(config_summary(read("Host web\nInclude users missing ~/.ssh/users\n")), "web=inc@web:22");
  // Inside Match the included lines are skipped until their own Host line.
  write("m", "User skipped\nHost m\n User m\n");
  EXPECT_EQ(config_summary(read("Match all\nInclude m\n")), "m=m@m:22");
  // Absolute paths and "~".
  write("abs", "Host abs\n");
  // Naming one file twice splices it twice and gives two equal candidates. Repeats are allowed;
  // what is refused below is a file included while it is still being read.
  EXPECT_EQ(config_summary(read("Include " + (ssh() / "abs").string() + " ~/.ssh/abs\n")),
            "abs=me@abs:22; abs=me@abs:22");

  // A file that includes itself, or another that includes it, is not spliced into itself.
  write("config", "Host loop\nInclude config\n");
  // The loop tests go through the real file, since the reader must know the main file's own path
  // to recognise it in an Include.
  auto looped = read_ssh_config(home.path(), "me");
  EXPECT_EQ(looped.path, (ssh() / "config").string());
  EXPECT_EQ(config_summary(looped.candidates), "loop=me@loop:22");
  write("config", "Host a\nInclude b\nHost c\n");
  write("b", "Host b\nInclude config b\n");
  // Inside b, both config and b are still open, so its Include adds nothing. Reading then returns
  // to config, and c still follows b.
  EXPECT_EQ(config_summary(read_ssh_config(home.path(), "me").candidates), "a=me@a:22; b=me@b:22; c=me@c:22");
  // The count covers the main file too: its 16th Include line is ignored.
  write("one", "Host one\n");
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "Include one\n";
  // Each splice adds exactly one host, so the list size counts the splices.
  EXPECT_EQ(read(sixteen).size(), 15u);
}

TEST_F(SshConfig, TheFileItself) {
  // This has to come before the first write, while there is no config at all. An unset path means
  // no readable config, and a set path with no candidates means a config without hosts.
  EXPECT_EQ(read_ssh_config(home.path(), "me").path, std::nullopt);
  // The byte 0xFF cannot occur in UTF-8. It sits after a valid Host line, and still the whole file
  // is refused and web is not returned.
  write("config", "Host web\n\xff\n");
  auto broken = read_ssh_config(home.path(), "me");
  EXPECT_EQ(broken.path, std::nullopt) << "not UTF-8";
  EXPECT_TRUE(broken.candidates.empty());
  write("config", "# only a comment\n");
  auto empty = read_ssh_config(home.path(), "me");
  EXPECT_EQ(empty.path, (ssh() / "config").string());
  EXPECT_TRUE(empty.candidates.empty());
}

TEST(SshConfigDefaultUser, UsernameThenUserThenRoot) {
  const char* had_username = std::getenv("USERNAME");
  const char* had_user = std::getenv("USER");
  // The values are copied before setenv and unsetenv, which may invalidate the pointers from
  // getenv. After this the pointers serve only to tell whether a variable was set.
  const std::string username = had_username ? had_username : "", user = had_user ? had_user : "";
  setenv("USERNAME", "Win.Name", 1);
  setenv("USER", "ann", 1);
  EXPECT_EQ(ssh_config_default_user(), "Win.Name");
  unsetenv("USERNAME");
  EXPECT_EQ(ssh_config_default_user(), "ann");
  unsetenv("USER");
  EXPECT_EQ(ssh_config_default_user(), "root");
  // The environment is shared by the whole test process, so the old values go back. A variable
  // that was not set before stays unset.
  if (had_username) setenv("USERNAME", username.c_str(), 1);
  if (had_user) setenv("USER", user.c_str(), 1);
}

TEST(GlobMatch, ShellPatterns) {
  // A pattern must cover the whole name, so "*.conf" does not match "a.confx". A "]" right after
  // "[" is a member of the set, and a "[" that is never closed matches nothing, not even the same
  // text.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*.conf", "a.conf", true},
      {"*.conf", ".h.conf", true},
      {"*.conf", "a.confx", false},
      {"?.c", "a.c", true},
      {"?.c", "ab.c", false},
      {"[ab]*", "b1", true},
      {"[!ab]*", "b1", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[abc", "a", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*", "", true},
      {"", "", true},
      {"**a", "bba", true},
      {"x[", "x[", false},
  };
  for (const auto& [p, n, m] : cases) EXPECT_EQ(glob_match(p, n), m) << p << " " << n;
  // A long run of stars over a long name finishes at once.
  EXPECT_FALSE(glob_match(std::string(200, '*') + "b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace zarn
