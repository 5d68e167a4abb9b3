// The file commands through the dispatcher against a real OpenSSH server: one SFTP channel per
// session however many first uses race, a server without SFTP, the listing as the page shows
// it, new folders, deletes that never reach the root, and a network that stops answering.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::SshdPeer;
using test::TerminalTab;

int count(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class SftpCommands : public test::PeerTabTest {
 protected:
  test::RecordingPort::Answer call(const std::string& name, nlohmann::json args) {
    args["sessionId"] = tab_->id;
    return program_.call(name, std::move(args));
  }
  // For calls that may take the whole request limit and more.
  test::RecordingPort::Answer slow_call(const std::string& name, nlohmann::json args) {
    auto port = std::make_shared<test::RecordingPort>();
    program_.dispatcher.dispatch(name, std::move(args), port);
    auto a = port->wait(60s);
    return a ? *a : test::RecordingPort::Answer{false, {{"message", "no answer"}}};
  }
  std::string failure(const test::RecordingPort::Answer& a) {
    return a.ok ? "" : a.value.value("message", "");
  }
  std::string kind(const test::RecordingPort::Answer& a) { return a.ok ? "" : a.value.value("kind", ""); }
};

TEST_F(SftpCommands, ConcurrentFirstUsesOpenOneSubsystem) {
  if (!peer_) return;
  std::vector<std::shared_ptr<test::RecordingPort>> ports;
  for (int i = 0; i < 8; ++i) {
    ports.push_back(std::make_shared<test::RecordingPort>());
    program_.dispatcher.dispatch(
        i % 2 ? "sftp_home" : "sftp_list",
        i % 2 ? nlohmann::json{{"sessionId", tab_->id}}
              : nlohmann::json{{"sessionId", tab_->id}, {"path", peer_->dir().string()}},
        ports.back());
  }
  for (auto& p : ports) {
    auto a = p->wait(30s);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok) << a->value.dump();
  }
  EXPECT_EQ(count(peer_->log_text(), "subsystem 'sftp'"), 1) << peer_->log_text();
}

TEST_F(SftpCommands, ListingOrderKindsAndFailures) {
  if (!peer_) return;
  const fs::path d = peer_->dir() / "tree";
  fs::create_directories(d / "Src");
  fs::create_directories(d / "docs");
  for (const char* f : {"b.txt", "C.md", ".env"}) std::ofstream(d / f) << "x";
  fs::create_directory_symlink(d / "docs", d / "a");
  ::umask(022);
  ASSERT_EQ(::mkfifo((peer_->dir() / "fifo").c_str(), 0644), 0);

  auto listed = call("sftp_list", {{"path", d.string()}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  std::vector<std::string> names;
  for (const auto& e : listed.value) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "Src", ".env", "a", "b.txt", "C.md"}));
  EXPECT_EQ(listed.value[3]["kind"], "symlink");
  EXPECT_EQ(listed.value[0]["path"], (d / "docs").string());

  auto top = call("sftp_list", {{"path", peer_->dir().string() + "/"}});
  ASSERT_TRUE(top.ok);
  bool saw_fifo = false;
  for (const auto& e : top.value)
    if (e["name"] == "fifo") {
      saw_fifo = true;
      EXPECT_EQ(e["kind"], "other");
      EXPECT_EQ(e["permissions"], "-rw-r--r--");
      EXPECT_EQ(e["path"], peer_->dir().string() + "/fifo");
    }
  EXPECT_TRUE(saw_fifo);

  auto missing = call("sftp_list", {{"path", (d / "nope").string()}});
  EXPECT_EQ(kind(missing), "sftp");
  EXPECT_EQ(failure(missing), "«" + (d / "nope").string() + "» немає на сервері");
  auto file = call("sftp_list", {{"path", (d / "b.txt").string()}});
  EXPECT_EQ(kind(file), "sftp");

  APP_LOCKED = true;
  auto home = call("sftp_home", {});
  EXPECT_TRUE(home.ok) << home.value.dump();
  EXPECT_TRUE(home.value.get<std::string>().starts_with("/"));
  auto locked = call("sftp_list", {{"path", d.string()}});
  EXPECT_EQ(kind(locked), "invalid");
  EXPECT_EQ(failure(locked), "Zarn заблоковано");
  APP_LOCKED = false;
}

// A folder of many READDIRs, read with several of them in flight: the pages name every entry
// once, in the order the server reads the folder, and the whole listing sorts the same names.
TEST_F(SftpCommands, PagesNameEveryEntryOnceInTheServersOrder) {
  if (!peer_) return;
  const fs::path d = peer_->dir() / "many";
  fs::create_directories(d / "sub");
  for (int i = 0; i < 2500; ++i) std::ofstream(d / ("f" + std::to_string(i)));
  std::vector<std::string> read_order;
  for (const auto& e : fs::directory_iterator(d)) read_order.push_back(e.path().filename().string());

  auto port = std::make_shared<test::RecordingPort>();
  program_.dispatcher.dispatch(
      "sftp_list_pages",
      {{"sessionId", tab_->id}, {"path", d.string()}, {"listingId", "l1"}, {"onPage", "__CHANNEL__:1"}},
      port);
  auto a = port->wait();
  ASSERT_TRUE(a && a->ok) << (a ? a->value.dump() : "no answer");
  EXPECT_EQ(a->value, 2501);
  std::vector<std::string> paged;
  auto pages = port->made_channel(1)->events();
  for (const auto& page : pages)
    for (const auto& e : page) {
      paged.push_back(e["name"]);
      EXPECT_EQ(e["path"], (d / e["name"].get<std::string>()).string());
    }
  EXPECT_EQ(paged, read_order);
  // The first page is one READDIR's worth, the rest a thousand or so each.
  EXPECT_GE(pages.size(), 4u);
  EXPECT_LE(pages.front().size(), 200u);

  auto whole = call("sftp_list", {{"path", d.string()}});
  ASSERT_TRUE(whole.ok) << whole.value.dump();
  std::vector<std::string> sorted;
  for (const auto& e : whole.value) sorted.push_back(e["name"]);
  EXPECT_EQ(sorted.front(), "sub");
  std::vector<std::string> expected = read_order;
  std::stable_partition(expected.begin(), expected.end(), [](const std::string& n) { return n == "sub"; });
  std::stable_sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(sorted, expected);
}

// OpenSSH's sftp-server behind a tap that keeps the server's own record of each request.
class SftpCommandsTapped : public SftpCommands {
 protected:
  // Relative paths start in the peer's own home, not the account's: a delete of "." that got
  // past the refusal empties only that.
  SshdPeer::Options peer_options() override {
    auto o = SshdPeer::logged_sftp_server();
    o.prepare = [](const SshdPeer& p) {
      const auto tap = p.dir() / "sftp-tap";
      std::ofstream(tap) << "#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l VERBOSE -d "
                         << (p.dir() / "home").string() << " 2>>" << p.sftp_log_path().string() << "\n";
      fs::permissions(tap, fs::perms::owner_all);
      return std::vector<std::string>{"Subsystem sftp " + tap.string()};
    };
    return o;
  }
  // The tap starts through the user's login shell and its start files, which can take longer
  // than one request may on a busy machine: the first use is asked again until it answers.
  bool tap_up() {
    return test::eventually([&] { return slow_call("sftp_home", {{"sessionId", tab_->id}}).ok; }, 120s);
  }
  std::string tap_log() {
    std::ifstream in(peer_->sftp_log_path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(SftpCommandsTapped, MakeRenameAndDelete) {
  if (!peer_) return;
  ASSERT_TRUE(tap_up());
  const std::string srv = (peer_->dir() / "srv").string();
  fs::create_directory(srv);
  for (const auto& dir : {srv, srv + "/"}) {
    auto made = call("sftp_mkdir", {{"dir", dir}, {"name", "  logs  "}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    EXPECT_TRUE(fs::is_directory(srv + "/logs"));
    fs::remove(srv + "/logs");
  }
  struct Bad {
    const char* name;
    const char* message;
  } bad[] = {{"a/b", "Недопустима назва: \"a/b\""},
             {"   ", "Недопустима назва: \"\""},
             {"..", "Недопустима назва: \"..\""}};
  for (const auto& b : bad) {
    auto refused = call("sftp_mkdir", {{"dir", srv}, {"name", b.name}});
    EXPECT_EQ(kind(refused), "invalid");
    EXPECT_EQ(failure(refused), b.message);
  }

  std::ofstream(srv + "/a.txt") << "x";
  ASSERT_TRUE(call("sftp_rename", {{"path", srv + "/a.txt"}, {"newName", " b.txt "}}).ok);
  EXPECT_TRUE(fs::exists(srv + "/b.txt"));
  EXPECT_EQ(kind(call("sftp_rename", {{"path", srv + "/b.txt"}, {"newName", ".."}})), "invalid");

  // What the server refuses reads as its cause in one sentence, never "Failure: Failure".
  fs::create_directory(srv + "/Alpha");
  std::ofstream(srv + "/taken.txt") << "t";
  struct Refused {
    const char* command;
    nlohmann::json args;
    std::string message;
  } refusals[] = {
      {"sftp_mkdir", {{"dir", srv}, {"name", "Alpha"}}, "«Alpha» вже існує"},
      {"sftp_rename", {{"path", srv + "/b.txt"}, {"newName", "taken.txt"}}, "«taken.txt» вже існує"},
      {"sftp_mkdir", {{"dir", srv + "/nope"}, {"name", "x"}}, "«" + srv + "/nope/x» немає на сервері"},
      {"sftp_rename",
       {{"path", srv + "/gone.txt"}, {"newName", "x"}},
       "«" + srv + "/gone.txt» немає на сервері"},
  };
  for (const auto& r : refusals) {
    auto refused = call(r.command, r.args);
    EXPECT_EQ(kind(refused), "sftp") << r.args.dump();
    EXPECT_EQ(failure(refused), r.message) << r.args.dump();
  }
  EXPECT_TRUE(fs::exists(srv + "/b.txt"));
  EXPECT_EQ(fs::file_size(srv + "/taken.txt"), 1u);

  // The root and the folder the server starts in, however spelt: refused before any request.
  std::ofstream(peer_->dir() / "home" / "kept.txt") << "x";
  const auto refusedFrom = tap_log().size();
  for (const char* root : {"", "/", "//", "/./", "/x/..", "/tmp/../..", ".", "./", "./.", "x/.."}) {
    auto refused = call("sftp_delete", {{"path", root}});
    EXPECT_EQ(kind(refused), "sftp") << root;
    EXPECT_EQ(failure(refused), "Відмовляюсь видаляти корінь") << root;
  }
  EXPECT_EQ(count(tap_log().substr(refusedFrom), "lstat"), 0) << tap_log().substr(refusedFrom);
  EXPECT_TRUE(fs::exists(peer_->dir() / "home" / "kept.txt"));

  // An empty folder: LSTAT, one directory read and RMDIR, nothing more.
  fs::create_directory(srv + "/empty");
  const auto before = tap_log().size();
  ASSERT_TRUE(call("sftp_delete", {{"path", srv + "/empty"}}).ok);
  EXPECT_FALSE(fs::exists(srv + "/empty"));
  const std::string log = tap_log().substr(before);
  EXPECT_EQ(count(log, "lstat name"), 1) << log;
  EXPECT_EQ(count(log, "opendir"), 1) << log;
  EXPECT_EQ(count(log, "rmdir name"), 1) << log;
  EXPECT_EQ(count(log, "remove name|mkdir name|rename old|stat name"), count(log, "lstat name")) << log;

  // A folder whose files the server may not remove (immutable, which root cannot pass
  // either): the server's refusal, and the walk stops with everything in place.
  fs::create_directories(srv + "/locked/sub");
  std::ofstream(srv + "/locked/f") << "f";
  if (test::run_process({"chattr", "+i", srv + "/locked"}).exit_code == 0) {
    auto refused = call("sftp_delete", {{"path", srv + "/locked"}});
    test::run_process({"chattr", "-i", srv + "/locked"});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_TRUE(failure(refused).starts_with("Немає прав на «" + srv + "/locked/")) << failure(refused);
    EXPECT_TRUE(fs::exists(srv + "/locked/f"));
    EXPECT_TRUE(fs::exists(srv + "/locked/sub"));
  }

  // A tree with a link to a folder outside it: the link goes, its target stays whole.
  fs::create_directories(srv + "/t/a/b");
  fs::create_directory(srv + "/keep");
  std::ofstream(srv + "/keep/k") << "k";
  std::ofstream(srv + "/t/a/b/f") << "f";
  fs::create_directory_symlink(srv + "/keep", srv + "/t/link");
  ASSERT_TRUE(call("sftp_delete", {{"path", srv + "/t"}}).ok);
  EXPECT_FALSE(fs::exists(srv + "/t"));
  EXPECT_TRUE(fs::exists(srv + "/keep/k"));
}

// The server stops answering mid-session: the request fails at 10 s with "Timeout", and once
// the network is back the session and its SFTP channel work on.
TEST_F(SftpCommands, PausedNetworkTimesOutAndTheSessionSurvives) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  TerminalTab relayed(program_, program_.save_host_at(*peer_, relay.port()));
  ASSERT_EQ(relayed.wait_open(60s), "");
  auto first = program_.call("sftp_home", {{"sessionId", relayed.id}});
  ASSERT_TRUE(first.ok) << first.value.dump();

  relay.pause();
  const auto started = std::chrono::steady_clock::now();
  auto stalled = slow_call("sftp_list", {{"sessionId", relayed.id}, {"path", "/"}});
  const auto took = std::chrono::steady_clock::now() - started;
  relay.resume();
  EXPECT_EQ(kind(stalled), "sftp");
  EXPECT_EQ(failure(stalled), "Timeout");
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 20s);
  auto again = program_.call("sftp_home", {{"sessionId", relayed.id}});
  EXPECT_TRUE(again.ok) << again.value.dump();
  // The connection itself still answers (a shell's start files may be slow to finish here).
  auto probed = program_.call("ssh_probe", {{"sessionId", relayed.id}});
  EXPECT_TRUE(probed.ok && probed.value == true) << probed.value.dump();
  EXPECT_FALSE(relayed.closed());
  program_.call("ssh_close", {{"sessionId", relayed.id}});
}

class SftpCommandsNoSubsystem : public SftpCommands {
 protected:
  SshdPeer::Options peer_options() override {
    SshdPeer::Options o;
    o.sftp_subsystem.clear();
    return o;
  }
};

// The first use fails with the start's text and leaves the slot empty: the next one asks again.
TEST_F(SftpCommandsNoSubsystem, RefusedAndTriedAgain) {
  if (!peer_) return;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto refused = call("sftp_home", {});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_TRUE(failure(refused).starts_with("SFTP недоступний: ")) << failure(refused);
    EXPECT_TRUE(test::eventually([&] {
      return count(peer_->log_text(), "subsystem request for sftp") == attempt;
    })) << peer_->log_text();
  }
}

}  // namespace
}  // namespace zarn
