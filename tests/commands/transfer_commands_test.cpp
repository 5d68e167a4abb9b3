// Transfers through the dispatcher against real OpenSSH servers: downloads with their progress
// and part files, uploads of files and trees, copies between sessions, cancels at every stage,
// and the faults a careless transfer makes (a cancel that costs an existing file, a copy onto
// itself, two downloads into one file, names that collide). Slow links come from a relay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <tuple>

#include "support/eventually.hpp"
#include "support/moved_clock.hpp"
#include "support/program.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"
#include "transfer_fixture.hpp"

namespace zarn {
namespace {

using namespace transfer_testing;

// The hidden part files of downloads to `name` in `dir`: ".NAME.xxxxxxxx.zarn-part".
std::vector<std::string> hidden_parts(const fs::path& dir, const std::string& name) {
  const std::regex part("\\." + std::regex_replace(name, std::regex("[.]"), "\\.") +
                        "\\.[0-9a-f]{8}\\.zarn-part");
  std::vector<std::string> out;
  for (const auto& n : names_in(dir))
    if (std::regex_match(n, part)) out.push_back(n);
  return out;
}

// With a clock that stands still, only the reports the rule never holds back go out.
TEST_F(TransferCommands, DownloadReportsFirstAndLastAndRoundTripsAnUpload) {
  if (!peer_) return;
  auto clock = std::make_shared<test::MovedClock>();
  program_.states.place<Clock>(clock);

  const std::string small = random_bytes(614400, 1);
  write_file(remote_ / "600k.bin", small);
  auto got = start("sftp_download", {{"remotePath", (remote_ / "600k.bin").string()},
                                     {"localPath", (local_ / "600k.bin").string()}});
  ASSERT_TRUE(got->wait().ok);
  EXPECT_EQ(got->reports(),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 614400}, {614400, 614400}}));
  EXPECT_EQ(read_file(local_ / "600k.bin"), small);
  EXPECT_EQ(names_in(local_), std::vector<std::string>{"600k.bin"});

  // 5 MiB up and back down again, byte for byte.
  const std::string big = random_bytes(5 << 20, 2);
  write_file(local_ / "five.bin", big);
  auto up =
      start("sftp_upload", {{"localPath", (local_ / "five.bin").string()}, {"remoteDir", remote_.string()}});
  ASSERT_TRUE(up->wait().ok);
  EXPECT_EQ(up->reports().front(), report(0, 5 << 20));
  EXPECT_EQ(up->reports().back(), report(5 << 20, 5 << 20));
  ASSERT_TRUE(run("sftp_download", {{"remotePath", (remote_ / "five.bin").string()},
                                    {"localPath", (local_ / "back.bin").string()}})
                  .ok);
  EXPECT_EQ(read_file(local_ / "back.bin"), big);

  // An empty file: the one report, and an empty file.
  write_file(remote_ / "empty", "");
  auto empty = start("sftp_download", {{"remotePath", (remote_ / "empty").string()},
                                       {"localPath", (local_ / "empty").string()}});
  ASSERT_TRUE(empty->wait().ok);
  EXPECT_EQ(empty->reports(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_TRUE(fs::exists(local_ / "empty"));
  EXPECT_EQ(fs::file_size(local_ / "empty"), 0u);

  // Folders and links to them are refused; a missing file is the server's answer.
  fs::create_directory(remote_ / "dir");
  fs::create_directory_symlink(remote_ / "dir", remote_ / "dirlink");
  for (const char* p : {"dir", "dirlink"}) {
    auto refused =
        run("sftp_download", {{"remotePath", (remote_ / p).string()}, {"localPath", (local_ / p).string()}});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_EQ(message(refused), "Завантаження директорій поки не підтримується");
  }
  auto missing = run("sftp_download", {{"remotePath", (remote_ / "nope").string()},
                                       {"localPath", (local_ / "nope").string()}});
  EXPECT_EQ(message(missing), "«" + (remote_ / "nope").string() + "» немає на сервері");
  EXPECT_TRUE(no_transfers());

  // A folder the server may not write into (immutable, which root cannot pass either).
  fs::create_directory(remote_ / "ro");
  if (test::run_process({"chattr", "+i", (remote_ / "ro").string()}).exit_code == 0) {
    auto refused = run("sftp_upload", {{"localPath", (local_ / "five.bin").string()},
                                       {"remoteDir", (remote_ / "ro").string()}});
    test::run_process({"chattr", "-i", (remote_ / "ro").string()});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_EQ(message(refused), "Немає прав на «" + (remote_ / "ro" / "five.bin").string() + "»");
    EXPECT_TRUE(fs::is_empty(remote_ / "ro"));
  }

  APP_LOCKED = true;
  auto locked =
      run("sftp_upload", {{"localPath", (local_ / "five.bin").string()}, {"remoteDir", remote_.string()}});
  APP_LOCKED = false;
  EXPECT_EQ(kind(locked), "invalid");
  EXPECT_EQ(message(locked), "Zarn заблоковано");
}

// On the real clock over a slow link: at most one report a tenth of a second, and a file that
// grows while it is read arrives whole.
TEST_F(TransferCommands, ProgressIsPacedAndAGrowingFileArrivesWhole) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string session = slow_session(relay, 8 << 20);
  const std::string head = random_bytes(4 << 20, 3), tail = random_bytes(1 << 20, 4);
  write_file(remote_ / "grows", head);
  const auto started = std::chrono::steady_clock::now();
  auto t = start("sftp_download",
                 {{"remotePath", (remote_ / "grows").string()}, {"localPath", (local_ / "grows").string()}},
                 session);
  ASSERT_TRUE(test::eventually([&] { return !t->reports().empty(); }, 30s));
  std::ofstream(remote_ / "grows", std::ios::binary | std::ios::app) << tail;
  ASSERT_TRUE(t->wait().ok);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto reports = t->reports();
  EXPECT_EQ(reports.front(), report(0, 4 << 20));
  EXPECT_LE(reports.size(), static_cast<std::size_t>(took / 100ms) + 2) << reports.size();
  EXPECT_GT(reports.back().first, std::uint64_t{4} << 20);
  EXPECT_EQ(read_file(local_ / "grows"), head + tail);
}

TEST_F(TransferCommands, CancelledTransfersLeaveTheOldFilesAsTheyWere) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string session = slow_session(relay, 4 << 20);
  const std::string data = random_bytes(4 << 20, 5);

  // Download over a local file.
  write_file(remote_ / "data.bin", data);
  write_file(local_ / "data.bin", "old local");
  auto down =
      start("sftp_download",
            {{"remotePath", (remote_ / "data.bin").string()}, {"localPath", (local_ / "data.bin").string()}},
            session);
  ASSERT_TRUE(test::eventually([&] { return !down->reports().empty(); }, 30s));
  EXPECT_EQ(hidden_parts(local_, "data.bin").size(), 1u);
  EXPECT_EQ(read_file(local_ / "data.bin"), "old local");
  cancel_last();
  auto a = down->wait();
  EXPECT_EQ(kind(a), "cancelled") << a.value.dump();
  EXPECT_EQ(read_file(local_ / "data.bin"), "old local");
  EXPECT_EQ(names_in(local_), std::vector<std::string>{"data.bin"});

  // Upload over a remote file: it keeps its content, and nothing else stays in its folder.
  fs::create_directory(remote_ / "up");
  write_file(remote_ / "up" / "data.bin", "old remote");
  auto up = start("sftp_upload",
                  {{"localPath", (remote_ / "data.bin").string()}, {"remoteDir", (remote_ / "up").string()}},
                  session);
  ASSERT_TRUE(test::eventually([&] { return up->done() > 0; }, 30s));
  cancel_last();
  EXPECT_EQ(kind(up->wait()), "cancelled");
  EXPECT_EQ(read_file(remote_ / "up" / "data.bin"), "old remote");
  EXPECT_EQ(names_in(remote_ / "up"), std::vector<std::string>{"data.bin"});
  EXPECT_TRUE(no_transfers());

  // Done in full, the upload replaces the old file and keeps its mode.
  fs::permissions(remote_ / "up" / "data.bin", fs::perms(0750));
  ASSERT_TRUE(run("sftp_upload",
                  {{"localPath", (remote_ / "data.bin").string()}, {"remoteDir", (remote_ / "up").string()}})
                  .ok);
  EXPECT_EQ(read_file(remote_ / "up" / "data.bin"), data);
  EXPECT_EQ(fs::status(remote_ / "up" / "data.bin").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(names_in(remote_ / "up"), std::vector<std::string>{"data.bin"});
}

// Two downloads into one local file: the second is refused, the first is not disturbed.
TEST_F(TransferCommands, OneLocalFileTakesOneDownloadAtATime) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string session = slow_session(relay, 4 << 20);
  const std::string data = random_bytes(2 << 20, 6);
  write_file(remote_ / "one.bin", data);
  const nlohmann::json args = {{"remotePath", (remote_ / "one.bin").string()},
                               {"localPath", (local_ / "one.bin").string()}};
  auto first = start("sftp_download", args, session);
  ASSERT_TRUE(test::eventually([&] { return !first->reports().empty(); }, 30s));
  auto second = run("sftp_download", args);
  EXPECT_EQ(kind(second), "sftp");
  EXPECT_EQ(message(second), "Файл «" + (local_ / "one.bin").string() + "» уже завантажується");
  EXPECT_TRUE(first->wait().ok);
  EXPECT_EQ(read_file(local_ / "one.bin"), data);
}

TEST_F(TransferCommands, FolderDownloadsMakeSafeNamesThatNeverCollide) {
  if (!peer_) return;
  const fs::path tree = remote_ / "tree";
  fs::create_directories(tree / "sub");
  write_file(tree / "a\tb", "tab");
  write_file(tree / "a\nb", "newline");
  write_file(tree / "a_b", "plain");
  write_file(tree / "sub" / "ї.txt", "ukr");
  fs::create_symlink(tree / "a_b", tree / "link");
  auto t = start("sftp_download_to",
                 {{"remotePath", tree.string() + "/"}, {"localDir", (local_ / "deep" / "in").string()}});
  ASSERT_TRUE(t->wait().ok);
  const fs::path got = local_ / "deep" / "in" / "tree";
  EXPECT_EQ(names_in(got), (std::vector<std::string>{"a_b", "a_b-2", "a_b-3", "sub"}));
  std::vector<std::string> contents;
  for (const char* n : {"a_b", "a_b-2", "a_b-3"}) contents.push_back(read_file(got / n));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"newline", "plain", "tab"}));
  EXPECT_EQ(read_file(got / "sub" / "ї.txt"), "ukr");
  EXPECT_EQ(t->reports().front(), report(0, 3 + 7 + 5 + 3));

  // One file into a folder that is not there fails; a folder in the final name's way keeps
  // the finished part file.
  auto lost = run("sftp_download_to",
                  {{"remotePath", (tree / "a_b").string()}, {"localDir", (local_ / "none").string()}});
  EXPECT_EQ(kind(lost), "sftp");
  EXPECT_NE(message(lost).find("No such file or directory"), std::string::npos) << message(lost);
  fs::create_directories(local_ / "blocked" / "a_b" / "x");
  auto blocked = run("sftp_download_to",
                     {{"remotePath", (tree / "a_b").string()}, {"localDir", (local_ / "blocked").string()}});
  EXPECT_EQ(kind(blocked), "sftp");
  const auto kept = hidden_parts(local_ / "blocked", "a_b");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(local_ / "blocked" / kept[0]), "plain");

  // A link alone: nothing to copy, the one report (0, 0).
  auto link =
      start("sftp_download_to", {{"remotePath", (tree / "link").string()}, {"localDir", local_.string()}});
  ASSERT_TRUE(link->wait().ok);
  EXPECT_EQ(link->reports(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_FALSE(fs::exists(local_ / "link"));
}

TEST_F(TransferCommands, TreeUploadsSkipLinksAndACancelKeepsTheFinishedFiles) {
  if (!peer_) return;
  const fs::path site = local_ / "site";
  fs::create_directories(site / "a" / "b");
  write_file(site / "a" / "b" / "deep.txt", "deep");
  write_file(site / "top.txt", "top");
  fs::create_symlink(site / "top.txt", site / "link");
  fs::create_directory_symlink(site / "a", site / "dirlink");
  ASSERT_TRUE(run("sftp_upload", {{"localPath", site.string()}, {"remoteDir", remote_.string()}}).ok);
  EXPECT_EQ(names_in(remote_ / "site"), (std::vector<std::string>{"a", "top.txt"}));
  EXPECT_EQ(read_file(remote_ / "site" / "a" / "b" / "deep.txt"), "deep");

  for (const char* root : {"/", "/tmp/.."}) {
    auto refused = run("sftp_upload", {{"localPath", root}, {"remoteDir", remote_.string()}});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_EQ(message(refused), "Некоректна назва файлу");
  }
  EXPECT_TRUE(no_transfers());

  // Three files over a slow link, cancelled inside the third.
  const fs::path three = local_ / "three";
  fs::create_directory(three);
  // Files well beyond what the client keeps in flight, so the third is still being sent when
  // the count shows it has begun (each file ends only once the server has all of it).
  for (const char* n : {"f1", "f2", "f3"}) write_file(three / n, random_bytes(4 << 20, n[1]));
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string session = slow_session(relay, 4 << 20);
  auto t = start("sftp_upload", {{"localPath", three.string()}, {"remoteDir", remote_.string()}}, session);
  ASSERT_TRUE(test::eventually([&] { return t->done() > (8u << 20); }, 60s));
  cancel_last();
  EXPECT_EQ(kind(t->wait()), "cancelled");
  const auto left = names_in(remote_ / "three");
  ASSERT_EQ(left.size(), 2u);
  for (const auto& n : left) EXPECT_EQ(read_file(remote_ / "three" / n), read_file(three / n)) << n;
}

TEST_F(TransferCommands, CopiesBetweenSessionsMergeAndNeverOntoThemselves) {
  if (!peer_) return;
  // A second tab to this host, opened before the other server's key takes known_hosts over.
  TerminalTab again(program_, host_id_);
  ASSERT_EQ(again.wait_open(60s), "");
  open_.push_back(again.id);
  SshdPeer other;
  TerminalTab there(program_, program_.save_peer_host(other, "other"));
  ASSERT_EQ(there.wait_open(60s), "");
  open_.push_back(there.id);

  const fs::path src = remote_ / "t";
  fs::create_directories(src / "sub");
  write_file(src / "x.txt", "new x");
  write_file(src / "sub" / "y.txt", "y");
  const fs::path dst = other.dir() / "dst";
  fs::create_directories(dst / "t");
  write_file(dst / "t" / "x.txt", "old x");
  write_file(dst / "t" / "keep.txt", "keep");
  const nlohmann::json base = {{"srcSession", tab_->id}, {"dstSession", there.id}};
  auto copy = [&](nlohmann::json more) {
    nlohmann::json args = base;
    args.update(more);
    return run("sftp_copy", args);
  };
  ASSERT_TRUE(copy({{"srcPath", src.string()}, {"dstDir", dst.string()}}).ok);
  EXPECT_EQ(names_in(dst / "t"), (std::vector<std::string>{"keep.txt", "sub", "x.txt"}));
  EXPECT_EQ(read_file(dst / "t" / "x.txt"), "new x");
  EXPECT_EQ(read_file(dst / "t" / "sub" / "y.txt"), "y");

  // A file where the folder would go: the destination server's own refusal.
  fs::create_directories(src.parent_path() / "f" / "in");
  write_file(src.parent_path() / "f" / "in" / "z", "z");
  write_file(dst / "f", "a file");
  auto blocked = copy({{"srcPath", (src.parent_path() / "f").string()}, {"dstDir", dst.string()}});
  EXPECT_EQ(kind(blocked), "sftp");
  EXPECT_FALSE(message(blocked).empty());
  EXPECT_EQ(read_file(dst / "f"), "a file");

  // Onto itself, on one session or through another session to the same host: refused, untouched.
  for (const auto& dst_session : {tab_->id, again.id}) {
    auto self = run("sftp_copy", {{"srcSession", tab_->id},
                                  {"dstSession", dst_session},
                                  {"srcPath", src.string()},
                                  {"dstDir", remote_.string() + "//"}});
    EXPECT_EQ(kind(self), "sftp");
    EXPECT_EQ(message(self), "Не можна скопіювати «t» саму на себе");
  }
  EXPECT_EQ(read_file(src / "x.txt"), "new x");
  // Into its own subfolder it copies the tree as it was at the start.
  ASSERT_TRUE(run("sftp_copy", {{"srcSession", tab_->id},
                                {"dstSession", tab_->id},
                                {"srcPath", src.string()},
                                {"dstDir", (src / "sub").string()}})
                  .ok);
  EXPECT_EQ(read_file(src / "sub" / "t" / "sub" / "y.txt"), "y");
  EXPECT_FALSE(fs::exists(src / "sub" / "t" / "sub" / "t"));

  // A link alone is nothing to copy; "/" names nothing.
  fs::create_symlink(src / "x.txt", remote_ / "xlink");
  auto link = start("sftp_copy", {{"srcSession", tab_->id},
                                  {"dstSession", there.id},
                                  {"srcPath", (remote_ / "xlink").string()},
                                  {"dstDir", dst.string()}});
  ASSERT_TRUE(link->wait().ok);
  EXPECT_EQ(link->reports(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_FALSE(fs::exists(dst / "xlink"));
  auto root = copy({{"srcPath", "/"}, {"dstDir", dst.string()}});
  EXPECT_EQ(message(root), "Некоректний шлях");
  EXPECT_TRUE(no_transfers());
}

// A download writes a hidden file of its own and renames it: a file of the user's that is
// named like a part file, or a server's file of that name in the same folder, stays whole.
TEST_F(TransferCommands, DownloadsNeverTouchAUsersPartFile) {
  if (!peer_) return;
  write_file(remote_ / "report.pdf", "the server's report");
  write_file(local_ / "report.pdf.part", "the user's own notes");
  ASSERT_TRUE(run("sftp_download", {{"remotePath", (remote_ / "report.pdf").string()},
                                    {"localPath", (local_ / "report.pdf").string()}})
                  .ok);
  EXPECT_EQ(read_file(local_ / "report.pdf.part"), "the user's own notes");
  EXPECT_EQ(read_file(local_ / "report.pdf"), "the server's report");

  fs::create_directory(remote_ / "pair");
  write_file(remote_ / "pair" / "y", "why");
  write_file(remote_ / "pair" / "y.part", "part of why");
  auto pair =
      run("sftp_download_to", {{"remotePath", (remote_ / "pair").string()}, {"localDir", local_.string()}});
  ASSERT_TRUE(pair.ok) << pair.value.dump();
  EXPECT_EQ(names_in(local_ / "pair"), (std::vector<std::string>{"y", "y.part"}));
  EXPECT_EQ(read_file(local_ / "pair" / "y"), "why");
  EXPECT_EQ(read_file(local_ / "pair" / "y.part"), "part of why");
  EXPECT_EQ(names_in(local_), (std::vector<std::string>{"pair", "report.pdf", "report.pdf.part"}));
}

// OpenSSH's sftp-server behind a filter that lies the way a hostile server may
// (tests/peers/sftp_hostile.cpp names the lies by the names of the files).
class TransferCommandsHostile : public TransferCommands {
 protected:
  SshdPeer::Options peer_options() override {
    SshdPeer::Options o;
    o.sftp_subsystem = std::string(ZARN_BINARY_DIR) + "/tests/zarn-test-sftp-hostile hostile";
    return o;
  }
  Answer list(const fs::path& folder) {
    return program_.call("sftp_list", {{"sessionId", tab_->id}, {"path", folder.string()}});
  }
  // sftp_list_pages as the page calls it, its pages on channel 4.
  std::shared_ptr<test::RecordingPort> list_pages(const fs::path& folder, const std::string& listing,
                                                  const std::string& session = {}) {
    auto port = std::make_shared<test::RecordingPort>();
    program_.dispatcher.dispatch("sftp_list_pages",
                                 {{"sessionId", session.empty() ? tab_->id : session},
                                  {"path", folder.string()},
                                  {"listingId", listing},
                                  {"onPage", "__CHANNEL__:4"}},
                                 port);
    return port;
  }
  static std::size_t pages_of(test::RecordingPort& port) {
    auto ch = port.made_channel(4);
    return ch ? ch->events().size() : 0;
  }
};

// A listed "../.bashrc" or "a<NUL>b" would name another file than the one a copy writes, and
// the page asks before replacing only the names it was shown: such names are not listed, so
// copying everything listed into a folder with the user's own ".bashrc" leaves it alone.
TEST_F(TransferCommandsHostile, ListedNamesAreTheNamesACopyWrites) {
  if (!peer_) return;
  const fs::path logs = remote_ / "logs";
  fs::create_directory(logs);
  for (const char* lie : {"..%2F.bashrc", "a%00b", "old%2F.bashrc"})
    write_file(logs / lie, "the server's text");
  write_file(remote_ / ".bashrc", "the server's text");  // what logs/../.bashrc names
  write_file(logs / "a.log", "a");
  write_file(logs / "b\tc.log", "b");
  auto listed = list(logs);
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  std::vector<std::string> names;
  for (const auto& e : listed.value) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "b\tc.log"}));

  write_file(local_ / ".bashrc", "the user's own");
  for (const auto& e : listed.value) {
    auto copied = run("sftp_download_to", {{"remotePath", e["path"]}, {"localDir", local_.string()}});
    EXPECT_TRUE(copied.ok) << e.dump() << " " << copied.value.dump();
  }
  EXPECT_EQ(read_file(local_ / ".bashrc"), "the user's own");
  EXPECT_EQ(names_in(local_), (std::vector<std::string>{".bashrc", "a.log", "b_c.log"}));
}

// A folder that lists without end, and one that holds itself without end: each stops at its
// bound with a text that says which, before anything is written.
TEST_F(TransferCommandsHostile, ListingsAndPlansStopAtTheirBounds) {
  if (!peer_) return;
  fs::create_directories(remote_ / "forever");
  fs::create_directories(remote_ / "forever-wide");
  fs::create_directories(remote_ / "endless" / "endless");
  const struct {
    const char* path;
    const char* command;
    const char* message;
  } cases[] = {
      {"forever", "sftp_list", "Тека завелика: понад 200000 записів"},
      {"forever-wide", "sftp_list", "Тека завелика: її список понад 64 МіБ"},
      {"endless", "sftp_download_to", "Забагато рівнів тек: понад 256"},
      {"endless", "sftp_copy", "Забагато рівнів тек: понад 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    const std::string path = (remote_ / c.path).string();
    Answer a;
    if (std::string(c.command) == "sftp_list")
      a = list(remote_ / c.path);

    else if (std::string(c.command) == "sftp_copy")
      a = run("sftp_copy", {{"srcSession", tab_->id},
                            {"dstSession", tab_->id},
                            {"srcPath", path},
                            {"dstDir", local_.string()}});
    else
      a = run(c.command, {{"remotePath", path}, {"localDir", local_.string()}});
    EXPECT_EQ(kind(a), "sftp") << a.value.dump();
    EXPECT_EQ(message(a), c.message);
    EXPECT_TRUE(names_in(local_).empty());
  }
  EXPECT_TRUE(no_transfers());
}

// Over a slow link the endless listing would take minutes to reach its bound; a cancel stops
// the plan while it is still listing.
TEST_F(TransferCommandsHostile, ACancelStopsAPlanThatIsStillListing) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string session = slow_session(relay, 64 << 10);
  fs::create_directories(remote_ / "tree" / "forever");
  auto t = start("sftp_download_to",
                 {{"remotePath", (remote_ / "tree").string()}, {"localDir", local_.string()}}, session);
  ASSERT_TRUE(test::eventually([&] { return !no_transfers(); }, 30s));
  cancel_last();
  auto a = t->port->wait(30s);
  ASSERT_TRUE(a.has_value()) << "the cancel did not stop the plan";
  EXPECT_EQ(kind(*a), "cancelled") << a->value.dump();
  EXPECT_TRUE(names_in(local_).empty());
}

// A listing that stops after its first pages over a slow link: the user left it (its cancel
// ends the endless read), or the connection broke (the failure reads as sftp_list's would).
// No page goes after either.
TEST_F(TransferCommandsHostile, AListingStoppedMidwaySendsNoMorePages) {
  if (!peer_) return;
  fs::create_directories(remote_ / "forever");
  const struct {
    bool cut;
    const char* kind;
    const char* starts;
  } cases[] = {{false, "cancelled", ""}, {true, "sftp", "I/O: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
    const std::string session = slow_session(relay, 64 << 10);
    auto port = list_pages(remote_ / "forever", c.kind, session);
    ASSERT_TRUE(test::eventually([&] { return pages_of(*port) > 0; }, 30s));
    if (c.cut)
      relay.cut();
    else
      program_.call("sftp_cancel", {{"transferId", c.kind}});
    const std::size_t pages = pages_of(*port);
    auto a = port->wait(30s);
    ASSERT_TRUE(a.has_value()) << "the listing did not stop";
    EXPECT_EQ(kind(*a), c.kind) << a->value.dump();
    EXPECT_TRUE(message(*a).starts_with(c.starts)) << a->value.dump();
    EXPECT_EQ(pages_of(*port), pages);
  }
  EXPECT_TRUE(no_transfers());
}

// A file that ends short of, or past, the size the server told says so in the answer; an
// honest one answers null as ever.
TEST_F(TransferCommandsHostile, AFileOfAnotherSizeThanListedSaysSo) {
  if (!peer_) return;
  const fs::path sizes = remote_ / "sizes";
  fs::create_directory(sizes);
  const std::string five = random_bytes(5000, 8);
  write_file(sizes / "short.bin", five);  // told 6000
  write_file(sizes / "long.bin", five);   // told 4000
  write_file(sizes / "true.bin", five);
  auto one = run("sftp_download", {{"remotePath", (sizes / "short.bin").string()},
                                   {"localPath", (local_ / "short.bin").string()}});
  ASSERT_TRUE(one.ok) << one.value.dump();
  EXPECT_EQ(one.value, nlohmann::json::parse(R"({"sizes":[{"path":")" + (sizes / "short.bin").string() +
                                             R"(","listed":6000,"written":5000}],"more":0})"));
  EXPECT_EQ(read_file(local_ / "short.bin"), five);

  auto honest = run("sftp_download", {{"remotePath", (sizes / "true.bin").string()},
                                      {"localPath", (local_ / "true.bin").string()}});
  ASSERT_TRUE(honest.ok);
  EXPECT_TRUE(honest.value.is_null()) << honest.value.dump();

  auto tree =
      run("sftp_download_to", {{"remotePath", sizes.string()}, {"localDir", (local_ / "in").string()}});
  ASSERT_TRUE(tree.ok) << tree.value.dump();
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> notes;
  for (const auto& n : tree.value.value("sizes", nlohmann::json::array()))
    notes.emplace(n["path"], n["listed"], n["written"]);
  EXPECT_EQ(notes,
            (std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>>{
                {(sizes / "long.bin").string(), 4000, 5000}, {(sizes / "short.bin").string(), 6000, 5000}}));
  for (const char* n : {"short.bin", "long.bin", "true.bin"})
    EXPECT_EQ(read_file(local_ / "in" / "sizes" / n), five);
}

// OpenSSH's own sftp-server (not the built-in one) behind a tap that logs each request.
class TransferCommandsTapped : public TransferCommands {
 protected:
  SshdPeer::Options peer_options() override { return SshdPeer::logged_sftp_server(); }
  std::string tap_log() { return read_file(peer_->sftp_log_path()); }
};

// Whole 256 KiB blocks both ways through sftp-server, which drops a session over an oversized
// packet; each folder is made before anything inside it.
TEST_F(TransferCommandsTapped, BlocksFitTheServerAndFoldersComeFirst) {
  if (!peer_) return;
  test::RecordingPort::Answer home{false, {}};
  ASSERT_TRUE(test::eventually(
      [&] {
        home = program_.call("sftp_home", {{"sessionId", tab_->id}});
        return home.ok;
      },
      120s))
      << home.value.dump();
  const fs::path site = local_ / "site";
  fs::create_directories(site / "a" / "b");
  const std::string big = random_bytes((3 << 20) + 12345, 7);
  write_file(site / "a" / "b" / "big.bin", big);
  auto up = run("sftp_upload", {{"localPath", site.string()}, {"remoteDir", remote_.string()}});
  ASSERT_TRUE(up.ok) << up.value.dump();
  ASSERT_TRUE(run("sftp_download", {{"remotePath", (remote_ / "site" / "a" / "b" / "big.bin").string()},
                                    {"localPath", (local_ / "back.bin").string()}})
                  .ok);
  EXPECT_EQ(read_file(local_ / "back.bin"), big);
  auto probed = program_.call("ssh_probe", {{"sessionId", tab_->id}});
  EXPECT_TRUE(probed.ok && probed.value == true) << probed.value.dump();

  const std::string log = tap_log();
  const auto at = [&](const std::string& what) { return log.find(what); };
  const std::string s = (remote_ / "site").string();
  ASSERT_NE(at("mkdir name \"" + s + "/a/b\""), std::string::npos) << log;
  EXPECT_LT(at("mkdir name \"" + s + "\""), at("mkdir name \"" + s + "/a\""));
  EXPECT_LT(at("mkdir name \"" + s + "/a\""), at("mkdir name \"" + s + "/a/b\""));
  EXPECT_LT(at("mkdir name \"" + s + "/a/b\""), at("open \"" + s + "/a/b/big.bin\""));
}

}  // namespace
}  // namespace zarn
