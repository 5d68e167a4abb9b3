// The stores of MobaXterm, SecureCRT and WinSCP: which file or registry key each store is read
// from, and in which order, on folders and a registry made here.
#include "import/client_stores.hpp"

#include <gtest/gtest.h>

#include "support/mem_reg_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string stores_summary(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) {
    if (!out.empty()) out += "; ";
    out += c.source + ":" + (c.group ? *c.group + " / " : "") + c.name + "=" + c.hostname + ":" +
           std::to_string(c.port);
  }
  return out;
}

// One bookmark line of MobaXterm.ini, with the host in the second field and port 22 in the third.
std::string moba_line(const std::string& name, const std::string& host) {
  return name + "=#109#0%" + host + "%22%%\n";
}

// googletest builds a new fixture for each test, so every test starts with its own temporary home
// and an empty registry, and files written by one are not seen by another.
class ClientStores : public ::testing::Test {
 protected:
  // Creates the parent folders first, so that a test can name a deep path directly.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::write_file(p, text);
  }
  fs::path roaming() const { return home.path() / "roaming"; }
  fs::path documents() const { return home.path() / "Documents"; }
  fs::path crt() const { return home.path() / ".vandyke" / "SecureCRT" / "Config" / "Sessions"; }
  // Only these three folders are set. wine_prefix keeps its default, and tests that need a prefix
  // set it on a copy.
  platform::UserDirs dirs() const {
    return {.home = home.path(), .roaming = roaming(), .documents = documents()};
  }
  // The parameter hides the member of the same name: scan() runs with no registry at all, even
  // when the test has filled the member. To have it read, pass &registry.
  std::vector<Candidate> scan(const RegStore* registry = nullptr) {
    return scan_client_stores(dirs(), registry);
  }

  test::TempDir home;
  test::MemRegStore registry;
};

TEST_F(ClientStores, MobaXtermTakesTheFirstFileWithSessionsThenTheRegistry) {
  // Filled before the files are tried, so that the first check can show it being ignored while a
  // file has sessions.
  registry.key("Software\\Mobatek\\MobaXterm\\Bookmarks").set_text("reg", "#109#0%10.9.0.1%22%%");
  // This file comes first but holds no bookmarks, so the search goes on to the one under
  // Documents.
  write(roaming() / "MobaXterm" / "MobaXterm.ini", "[Misc]\nx=1\n");
  write(documents() / "MobaXterm" / "MobaXterm.ini", "[Bookmarks]\n" + moba_line("docs", "10.0.0.2"));
  EXPECT_EQ(stores_summary(scan(&registry)), "mobaxterm:docs=10.0.0.2:22") << "the registry is not read";

  // Now no file has sessions left and the registry is read.
  fs::remove_all(documents());
  auto& moba = registry.key("Software\\Mobatek\\MobaXterm");
  // SubRep names the folder of its key: it becomes the group "Prod" and is not listed as a session
  // itself.
  moba.key("Bookmarks_1").set_text("SubRep", "Prod").set_text("one", "#109#0%10.9.0.2%2222%%");
  // A value with the form of a session, but under a key that is not a Bookmarks one, so it must
  // not show up.
  moba.key("Settings").set_text("stray", "#109#0%10.9.0.3%22%%");
  EXPECT_EQ(stores_summary(scan(&registry)), "mobaxterm:reg=10.9.0.1:22; mobaxterm:Prod / one=10.9.0.2:2222");
  EXPECT_EQ(stores_summary(scan()), "");
}

TEST_F(ClientStores, SecureCrtWalksOneSessionFolder) {
  const std::string session = "S:\"Hostname\"=10.1.0.1\n";
  write(crt() / "Prod" / "EU" / "db.ini", session);
  write(crt() / "B.ini", session);
  write(crt() / "a.ini", session);
  // None of these may appear in the result. The last one shows that the .ini ending is matched in
  // exact letter case.
  for (const char* skipped : {"Default.ini", "__FolderData__.ini", "notes.txt", "web.INI"})
    write(crt() / skipped, session);
  fs::path deep = crt();
  // Nine nested folders, each with one session. The expected list below asks for a file at each
  // level up to kMaxSecureCrtDepth, so this 9 must stay above that limit for the cut-off to be
  // tested at all.
  for (int level = 1; level <= 9; ++level) {
    deep /= "d" + std::to_string(level);
    write(deep / ("at" + std::to_string(level) + ".ini"), session);
  }
  // A folder linked into itself stops at the depth limit.
  fs::create_directory_symlink(crt() / "Prod", crt() / "Prod" / "loop");
  std::vector<std::string> names;
  for (const Candidate& c : scan()) names.push_back((c.group ? *c.group + " / " : "") + c.name);
  // Files and folders are walked in one common order with capitals before small letters: B.ini,
  // then the folder Prod, then a.ini, then d1.
  std::vector<std::string> expected{"B"};
  std::string prod = "Prod";
  // Counting starts at 2 because Prod / EU is already two folders deep. Each pass through the link
  // adds one, so the next is Prod / loop / EU at depth 3. EU sorts before loop, which puts the
  // shallower path first.
  for (int depth = 2; depth <= kMaxSecureCrtDepth; ++depth, prod += " / loop")
    expected.push_back(prod + " / EU / db");
  expected.push_back("a");
  std::string path = "d1";
  // Within each folder the file at1.ini sorts before the subfolder d2, so a level's own session
  // comes before the deeper ones.
  for (int level = 1; level <= kMaxSecureCrtDepth; ++level) {
    expected.push_back(path + " / at" + std::to_string(level));
    path += " / d" + std::to_string(level + 1);
  }
  EXPECT_EQ(names, expected);
}

TEST_F(ClientStores, SecureCrtFolderOrder) {
  const std::string session = "S:\"Hostname\"=10.1.0.1\n";
  // Three places are filled one after another, from the weakest to the strongest, and earlier
  // files stay where they are. Each new result therefore shows which place wins: .vandyke in the
  // home, then the registry's Config Path, then the roaming folder.
  const fs::path prefix = home.path() / ".wine";
  write(roaming() / "VanDyke" / "Config" / "Sessions" / "roaming.ini", session);
  auto& crt_key = registry.key("Software\\VanDyke\\SecureCRT");
  // A configuration folder without "Sessions" below it is passed over.
  crt_key.set_text("Config Path", "C:\\users\\ann\\crt");
  fs::create_directories(prefix / "drive_c" / "users" / "ann" / "crt");
  platform::UserDirs d = dirs();
  d.wine_prefix = prefix;
  EXPECT_EQ(stores_summary(scan_client_stores(d, &registry)), "securecrt:roaming=10.1.0.1:22");
  // The same configuration folder now has Sessions below it, so it is used and the roaming one no
  // longer is.
  write(prefix / "drive_c" / "users" / "ann" / "crt" / "Sessions" / "wine.ini", session);
  EXPECT_EQ(stores_summary(scan_client_stores(d, &registry)), "securecrt:wine=10.1.0.1:22");
  write(crt() / "native.ini", session);
  EXPECT_EQ(stores_summary(scan_client_stores(d, &registry)), "securecrt:native=10.1.0.1:22");

  // The drive letter is lowered to give drive_d, and both kinds of slash are accepted. An absolute
  // Unix path needs no prefix; a drive path without a prefix, or a relative path, gives no result.
  EXPECT_EQ(wine_unix_path("D:/x\\y", prefix), prefix / "drive_d" / "x/y");
  EXPECT_EQ(wine_unix_path("/opt/crt", std::nullopt), fs::path("/opt/crt"));
  EXPECT_EQ(wine_unix_path("C:\\x", std::nullopt), std::nullopt);
  EXPECT_EQ(wine_unix_path("crt", prefix), std::nullopt);
}

TEST_F(ClientStores, WinScpRegistrySessionsWinOverTheIni) {
  write(roaming() / "WinSCP.ini", "[Sessions\\ini]\nHostName=10.2.0.9\n");
  // A registry is passed but has no sessions yet, so the file is still used.
  EXPECT_EQ(stores_summary(scan(&registry)), "winscp:ini=10.2.0.9:22");

  auto& sessions = registry.key("Software\\Martin Prikryl\\WinSCP 2\\Sessions");
  // The key name is percent-decoded and split at the slash into group "Prod" and name "web one".
  // The blanks around the host are trimmed, and a port of 0 becomes 22.
  sessions.key("Prod/web%20one").set_text("HostName", " 10.2.0.1 ").set_dword("PortNumber", 0);
  sessions.key("sftp")
      .set_text("HostName", "10.2.0.2")
      .set_dword("FSProtocol", 2)
      .set_dword("PortNumber", 2200);
  // This session is left out because of its FSProtocol value of 5; the one above with 2 and those
  // with no such value are kept.
  sessions.key("webdav").set_text("HostName", "10.2.0.3").set_dword("FSProtocol", 5);
  // Skipped by its decoded name, although it has a host.
  sessions.key("Default%20Settings").set_text("HostName", "10.2.0.4");
  // A port stored as text is not taken as a number, so the expected port is 22 and not 2222.
  sessions.key("text-port").set_text("HostName", "10.2.0.5").set_text("PortNumber", "2222");
  EXPECT_EQ(stores_summary(scan(&registry)),
            "winscp:Prod / web one=10.2.0.1:22; winscp:sftp=10.2.0.2:2200; winscp:text-port=10.2.0.5:22");
}

TEST_F(ClientStores, StoresComeInTheirOrderFromAWinePrefix) {
  // Found as a user with Wine has them: the folders from the environment, the registry file.
  const fs::path prefix = home.path() / ".wine";
  const fs::path appdata = prefix / "drive_c" / "users" / "ann" / "AppData" / "Roaming";
  write(appdata / "MobaXterm" / "MobaXterm.ini", "[Bookmarks]\n" + moba_line("moba", "10.3.0.1"));
  // The registry file below also has a WinSCP session, so this one must be missing from the
  // result.
  write(appdata / "WinSCP.ini", "[Sessions\\scp]\nHostName=10.3.0.3\n");
  write(crt() / "crt.ini", "S:\"Hostname\"=10.3.0.2\n");
  // Wine's text form doubles the backslashes in key names, and the C++ literal doubles them again.
  // The dword is hexadecimal: 00000016 is 22.
  write(prefix / "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Martin Prikryl\\\\WinSCP 2\\\\Sessions\\\\reg] 1700000000\n"
        "\"HostName\"=\"10.3.0.4\"\n\"PortNumber\"=dword:00000016\n");
  const platform::UserDirs d =
      platform::user_dirs_from({{"HOME", home.path().string()}, {"USER", "ann"}}, "");
  // The folder derived from HOME and USER must be the one the files were written to; stopping here
  // makes a wrong folder easier to tell from a wrong scan.
  ASSERT_EQ(d.roaming, appdata);
  const WineRegStore wine = WineRegStore::load(*d.wine_prefix / "user.reg");
  EXPECT_EQ(stores_summary(scan_client_stores(d, &wine)),
            "mobaxterm:moba=10.3.0.1:22; securecrt:crt=10.3.0.2:22; winscp:reg=10.3.0.4:22");
}

}  // namespace
}  // namespace zarn
