// PuTTY's sessions: which are taken and how each becomes a candidate, read from a Unix
// session folder written here; where that folder is; and the user folders the readers get.
#include "import/putty.hpp"

#include <gtest/gtest.h>

#include "support/mem_reg_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Puts the sessions on one line as name=user@host:port, so a test can compare the whole list,
// order included, with one string. The source is checked on the way, which means a wrong source
// fails a test even when the summary matches.
std::string putty_summary(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.username + "@" + c.hostname + ":" + std::to_string(c.port);
    if (c.key_path) out += " key " + *c.key_path + (c.key_exists ? " (there)" : " (missing)");
    EXPECT_EQ(c.source, "putty");
  }
  return out;
}

// Each test gets its own temporary folder as the home, and read() takes the environment as an
// argument that is empty by default. A test that wants PUTTYDIR or XDG_CONFIG_HOME has to pass it.
class PuttySessions : public ::testing::Test {
 protected:
  fs::path sessions() const { return home.path() / ".putty" / "sessions"; }
  void write(const fs::path& folder, const std::string& file, const std::string& text) {
    fs::create_directories(folder);
    test::write_file(folder / file, text);
  }
  std::vector<Candidate> read(const platform::Environment& env = {}) {
    return read_local_putty_sessions(platform::UserDirs{.home = home.path()}, env);
  }

  test::TempDir home;
};

// The user is UserName when it is set, then the part before "@" in HostName, then root; "@host"
// gives an empty user, not root. HostName is trimmed but UserName is not. Protocol must be exactly
// "ssh" or absent. A port outside 1 to 65535 falls back to 22, and of two PortNumber lines the
// first counts.
TEST_F(PuttySessions, WhichSessionsAndTheirFields) {
  // This file exists on disk so that one row can expect "(there)"; the other key rows name files
  // that do not.
  const std::string key = (home.path() / "id_ed25519").string();
  test::write_file(key, "key");
  struct Case {
    const char* file;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Default%20Settings", "HostName=web\n", ""},
      {"Default%20Settings%20copy", "HostName=web\n", "Default Settings copy=root@web:22"},
      {"my%20box", "HostName=admin@10.0.0.5\nUserName=\n", "my box=admin@10.0.0.5:22"},
      {"my%20box", "HostName=admin@10.0.0.5\nUserName=ops\n", "my box=ops@10.0.0.5:22"},
      {"s", "HostName=a@b@c\n", "s=a@b@c:22"},
      {"s", "HostName=@host\n", "s=@host:22"},
      {"s", "HostName=  web \t\nUserName= ann \n", "s= ann @web:22"},
      {"s", "HostName=web\nProtocol=telnet\n", ""},
      {"s", "HostName=web\nProtocol=SSH\n", ""},
      {"s", "HostName=web\nProtocol=ssh\n", "s=root@web:22"},
      {"s", "HostName=   \n", ""},
      {"s", "HostName=\n", ""},
      {"s", "UserName=ann\n", ""},
      {"s", "HostName=web\nPortNumber=2222\n", "s=root@web:2222"},
      {"s", "HostName=web\nPortNumber=65535\n", "s=root@web:65535"},
      {"s", "HostName=web\nPortNumber=0\n", "s=root@web:22"},
      {"s", "HostName=web\nPortNumber=70000\n", "s=root@web:22"},
      {"s", "HostName=web\nPortNumber=abc\n", "s=root@web:22"},
      {"s", "HostName=web\nPortNumber=-1\n", "s=root@web:22"},
      {"s", "HostName=web\nPortNumber=4294967318\n", "s=root@web:22"},
      {"s", "HostName=web\nPortNumber=2222\nPortNumber=2200\n", "s=root@web:2222"},
      {"s", "HostName=web\r\nPortNumber=2222\r\n", "s=root@web:2222"},
      {"s", "HostName=web\nPublicKeyFile=   \n", "s=root@web:22"},
      {"s", "HostName=web\nPublicKeyFile= /nowhere/key.ppk \n",
       "s=root@web:22 key /nowhere/key.ppk (missing)"},
      {"s", "HostName=web\nPublicKeyFile=" + key + "\n", "s=root@web:22 key " + key + " (there)"},
      {"s", "HostName=web\nPublicKeyFile=~/key.ppk\n", "s=root@web:22 key ~/key.ppk (missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    // A session left from the row before, under another file name, would show up in this row's
    // summary.
    fs::remove_all(sessions());
    write(sessions(), c.file, c.text);
    EXPECT_EQ(putty_summary(read()), c.expected);
  }
}

TEST_F(PuttySessions, FilesInByteOrderWithoutDotFilesAndFolders) {
  // Created out of order, so the sorted result has to come from the reader.
  for (const char* name : {"b", "a", "B", ".hidden", "%C3%A9t%C3%A9"})
    write(sessions(), name, "HostName=h\n");
  fs::create_directories(sessions() / "folder");
  // By the stored names: "%" sorts before the letters.
  EXPECT_EQ(putty_summary(read()), "été=root@h:22; B=root@h:22; a=root@h:22; b=root@h:22");
}

// The steps build on each other: folders written early stay in place, so each later check also
// shows which of several existing places wins.
TEST_F(PuttySessions, SessionFolderLocation) {
  const fs::path elsewhere = home.path() / "elsewhere";
  write(sessions(), "home", "HostName=home\n");
  write(elsewhere / "sessions", "env", "HostName=env\n");
  // PUTTYDIR names the configuration folder, and the sessions are read from "sessions" below it,
  // ahead of ~/.putty.
  EXPECT_EQ(putty_summary(read({{"PUTTYDIR", elsewhere.string()}})), "env=root@env:22");
  EXPECT_EQ(putty_summary(read()), "home=root@home:22");

  // Only a configuration folder in the XDG place: that one is read.
  fs::remove_all(home.path() / ".putty");
  write(home.path() / ".config" / "putty" / "sessions", "xdg", "HostName=xdg\n");
  EXPECT_EQ(putty_summary(read()), "xdg=root@xdg:22");
  // The folder under ~/.config still exists here, so reading "own" shows that XDG_CONFIG_HOME
  // replaces that place instead of adding to it.
  write(home.path() / "cfg" / "putty" / "sessions", "own", "HostName=own\n");
  EXPECT_EQ(putty_summary(read({{"XDG_CONFIG_HOME", (home.path() / "cfg").string()}})), "own=root@own:22");
  // An existing ~/.putty is chosen even though it holds no sessions folder. There is no fallback
  // to the XDG place, hence the empty result.
  fs::create_directories(home.path() / ".putty");
  EXPECT_EQ(putty_summary(read()), "");
}

TEST_F(PuttySessions, NoFolderGivesNothing) { EXPECT_TRUE(read().empty()); }

// The registry form: the port is a dword, so a text port is unreadable.
TEST(PuttyRegistry, ValueTypes) {
  test::MemRegStore reg;
  auto& sessions = reg.key("Software\\SimonTatham\\PuTTY\\Sessions");
  // Key names are percent-encoded like the file names. The text "2222" is not taken as a port, so
  // this session gets 22.
  sessions.key("text%20port").set_text("HostName", "a").set_text("PortNumber", "2222");
  sessions.key("dword").set_text("HostName", "b").set_dword("PortNumber", 2222);
  // 0x08AE is 2222, here with the high byte first. The length is given because the bytes contain
  // zeros, at which a plain string literal would end.
  sessions.key("big")
      .set_text("HostName", "c")
      .set("PortNumber", RegValue{reg_type::dword_big_endian, {"\0\0\x08\xae", 4}});
  // Three bytes are not a whole dword, so the port falls back to 22.
  sessions.key("short")
      .set_text("HostName", "d")
      .set("PortNumber", RegValue{reg_type::dword, {"\xae\x08\0", 3}});
  // The variable is kept as written; no expansion takes place.
  sessions.key("expand").set_text("HostName", "%HOST%", reg_type::expand_sz);
  // A binary value gives no text, so this session has no host and is missing from the expected
  // list.
  sessions.key("binary").set("HostName", RegValue{reg_type::binary, "w\0e\0b\0"});
  const auto key = reg.open("software\\simontatham\\putty\\sessions");
  ASSERT_TRUE(key);
  EXPECT_EQ(
      putty_summary(read_putty_sessions(*key)),
      "text port=root@a:22; dword=root@b:2222; big=root@c:2222; short=root@d:22; expand=root@%HOST%:22");
}

// The second argument is the home to use when HOME is unset or relative; with that empty too, the
// home is ".". The folders are created step by step, so later checks depend on the earlier ones.
TEST(UserDirs, FromTheEnvironment) {
  test::TempDir t;
  const fs::path home = t.path() / "home";
  fs::create_directories(home);
  using platform::user_dirs_from;
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}}, "/acct").home, home);
  EXPECT_EQ(user_dirs_from({{"HOME", "relative"}}, "/acct").home, "/acct");
  EXPECT_EQ(user_dirs_from({}, "").home, ".");

  // Nothing there: no optional folder.
  auto bare = user_dirs_from({{"HOME", home.string()}}, "");
  EXPECT_FALSE(bare.roaming || bare.documents || bare.wine_prefix);

  // A Wine prefix with the user's roaming folder, and APPDATA that wins over it.
  const fs::path roaming = home / ".wine" / "drive_c" / "users" / "ann" / "AppData" / "Roaming";
  fs::create_directories(roaming);
  auto wine = user_dirs_from({{"HOME", home.string()}, {"USER", "ann"}}, "");
  EXPECT_EQ(wine.wine_prefix, home / ".wine");
  EXPECT_EQ(wine.roaming, roaming);
  // As a path piece ".." would mean the parent of the users folder, so it is not a usable user
  // name.
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}, {"USER", ".."}}, "").roaming, std::nullopt);
  // An absolute APPDATA is taken ahead of the Wine folder; a relative one, as in the next check,
  // is ignored and the Wine folder is used.
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}, {"USER", "ann"}, {"APPDATA", "/data/roam"}}, "").roaming,
            "/data/roam");
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}, {"USER", "ann"}, {"APPDATA", "roam"}}, "").roaming,
            roaming);
  // ~/.wine exists at this point, so a WINEPREFIX that leads nowhere gives no prefix at all
  // instead of falling back to it.
  EXPECT_EQ(
      user_dirs_from({{"HOME", home.string()}, {"WINEPREFIX", (t.path() / "none").string()}}, "").wine_prefix,
      std::nullopt);

  // Documents: ~/Documents when it is there, the XDG setting first.
  fs::create_directories(home / "Documents");
  fs::create_directories(home / ".config");
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}}, "").documents, home / "Documents");
  // "$HOME" is replaced by the home folder. The folder named here is never created, yet it is
  // returned ahead of the existing ~/Documents.
  test::write_file(home / ".config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n");
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}}, "").documents, home / "Документи");
  const fs::path config = t.path() / "cfg";
  fs::create_directories(config);
  // In the file the inner quotes are written as \" and must come out as plain quotes. The settings
  // file under XDG_CONFIG_HOME is read in place of the one in ~/.config.
  test::write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/my \\\"docs\\\"\"\n");
  EXPECT_EQ(user_dirs_from({{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}}, "").documents,
            "/srv/my \"docs\"");
}

}  // namespace
}  // namespace zarn
