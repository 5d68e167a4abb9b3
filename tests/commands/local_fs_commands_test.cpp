// The local side of the file manager through the dispatcher: this computer's home and roots,
// and folder listings in the order and form every listing has.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/command_test.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Builds real files, folders and links under the fixture's home and compares the listings that the
// dispatcher returns for them. The tests cover the order of entries, the fields of each entry, the
// raw text of the answer and the refusals. Nothing is created in advance, so each test makes the
// folder it lists.
class LocalFsCommands : public test::CommandTest {
 protected:
  // Keeps the order of the answer, which is what the sorting checks are about.
  std::vector<std::string> names(const test::RecordingPort::Answer& a) {
    std::vector<std::string> out;
    for (const auto& e : a.value) out.push_back(e["name"]);
    return out;
  }
  fs::path dir() { return home.home() / "listed"; }
};

// The answer is a pair: the home folder, then the list of roots.
TEST_F(LocalFsCommands, HomeIsTheUsersFolderAndTheRootComesFirst) {
  auto a = call("local_fs_home");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[0], home.home().string());
  ASSERT_FALSE(a.value[1].empty());
  EXPECT_EQ(a.value[1][0], "/");
  APP_LOCKED = true;
  EXPECT_EQ(call("local_fs_home").value.value("message", ""), "Zarn заблоковано");
}

TEST_F(LocalFsCommands, FoldersFirstThenNamesIgnoringCase) {
  fs::create_directories(dir());
  for (const char* f : {"B", "a", "C", "Readme", "readme.txt"}) std::ofstream(dir() / f) << "x";
  for (const char* d : {"z", "Y"}) fs::create_directory(dir() / d);
  auto a = call("local_fs_list", {{"path", dir().string()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Plain byte order would put B, C and Readme before a. "Readme" comes before "readme.txt"
  // because, case aside, it is the shorter of two names with the same start.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Y", "z", "a", "B", "C", "Readme", "readme.txt"}));
}

TEST_F(LocalFsCommands, LinksTimesAndTheExactForm) {
  fs::create_directories(dir() / "target");
  std::ofstream(dir() / "file.txt") << "hello";
  fs::create_directory_symlink(dir() / "target", dir() / "to-dir");
  fs::create_symlink(dir() / "file.txt", dir() / "to-file");
  fs::create_symlink(dir() / "gone", dir() / "broken");
  std::ofstream(dir() / "old") << "1969";
  // One day before the Unix epoch, for both access and modification time; the listing gives such a
  // time as null.
  const timespec before_1970[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "old").c_str(), before_1970, 0), 0);
  const timespec at[2] = {{1700000000, 0}, {1700000000, 0}};
  // Set after the content is written, since writing would move the time again. The fixed second
  // lets the raw text below be compared exactly.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "file.txt").c_str(), at, 0), 0);

  auto a = call("local_fs_list", {{"path", dir().string() + "/"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::map<std::string, nlohmann::ordered_json> by_name;
  for (const auto& e : a.value) by_name[e["name"]] = e;
  // A link to a folder is listed as a folder, while a link to a file and a broken one stay links.
  EXPECT_EQ(by_name["to-dir"]["kind"], "dir");
  EXPECT_EQ(by_name["to-file"]["kind"], "symlink");
  EXPECT_EQ(by_name["broken"]["kind"], "symlink");
  // A link's own size: the length of the path it holds.
  EXPECT_EQ(by_name["broken"]["size"], (dir() / "gone").string().size());
  EXPECT_TRUE(by_name["old"]["mtime"].is_null());
  // A folder's size is given as 0, not as the size the file system reports for it.
  EXPECT_EQ(by_name["target"]["size"], 0);
  // Keys in this order, compact; a folder ending in "/" gets no second one.
  EXPECT_NE(a.text.find(R"({"name":"file.txt","path":")" + (dir() / "file.txt").string() +
                        R"(","kind":"file","size":5,"mtime":1700000000,"permissions":""})"),
            std::string::npos)
      << a.text;
  // Both folders come before the files, and "target" sorts before "to-dir".
  EXPECT_EQ(names(a).front(), "target");
}

TEST_F(LocalFsCommands, EmptyFoldersAndFailures) {
  fs::create_directories(dir() / "empty");
  auto empty = call("local_fs_list", {{"path", (dir() / "empty").string()}});
  ASSERT_TRUE(empty.ok);
  // An empty folder must give an empty array, not null.
  EXPECT_EQ(empty.value.dump(), "[]");
  std::ofstream(dir() / "plain") << "x";
  // A plain file and a path that doesn't exist fail alike, and the message names the path asked
  // for.
  for (const auto& p : {dir() / "plain", dir() / "missing"}) {
    auto a = call("local_fs_list", {{"path", p.string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "invalid");
    EXPECT_NE(a.value.value("message", "").find(p.string()), std::string::npos) << a.value.dump();
  }
  APP_LOCKED = true;
  EXPECT_EQ(call("local_fs_list", {{"path", dir().string()}}).value.value("message", ""), "Zarn заблоковано");
}

}  // namespace
}  // namespace zarn
