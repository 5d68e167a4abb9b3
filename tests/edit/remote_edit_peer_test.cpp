// Editing a file of a real sshd in a local editor: the open (download, private copy, editor),
// the watcher's uploads after a settled save, the conflict with a change on the server, the
// forced save, the end of an edit by stop or by the session going, and a save cut half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/state.hpp"
#include "edit/editor_desk.hpp"
#include "support/program.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::EditorDesk;
namespace fs = std::filesystem;
using test::mode_of;

// Sets the file's last write `seconds_ahead` seconds from now, so each change is a new stamp
// however coarse the clock (SFTP times are whole seconds).
void stamp_ahead(const fs::path& p, int seconds_ahead) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds_ahead;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// One sftp_edit_open as the page makes it: its answer and the events on its onEvent channel.
struct EditCall {
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();
  test::RecordingPort::Answer answer;

  std::vector<nlohmann::json> events() {
    auto ch = port->made_channel(1);
    return ch ? ch->events() : std::vector<nlohmann::json>{};
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", ""));
    return out;
  }
  // Waits for the n-th event (from 1); its time of arrival, or none.
  std::optional<std::chrono::steady_clock::time_point> wait_events(std::size_t n,
                                                                   std::chrono::milliseconds limit = 20s) {
    if (!test::eventually([&] { return events().size() >= n; }, limit, 5ms)) return std::nullopt;
    return std::chrono::steady_clock::now();
  }
};

class RemoteEdit : public test::PeerTabTest {
 protected:
  void SetUp() override {
    EditorDesk::get().forget_calls();
    PeerTabTest::SetUp();
    if (!peer_) return;
    srv_ = peer().dir() / "srv";
    fs::create_directories(srv_ / "etc" / "nginx");
  }

  EditCall open(const std::string& session, const fs::path& path, const std::string& editor = "vscode",
                std::optional<bool> binary_ok = std::nullopt) {
    EditCall call;
    nlohmann::json args = {
        {"sessionId", session}, {"path", path.string()}, {"editor", editor}, {"onEvent", "__CHANNEL__:1"}};
    if (binary_ok) args["binaryOk"] = *binary_ok;
    program_.dispatcher.dispatch("sftp_edit_open", args, call.port);
    auto answer = call.port->wait(120s);
    if (!answer) throw std::runtime_error("sftp_edit_open: no answer");
    call.answer = *answer;
    return call;
  }
  EditCall open(const fs::path& path) { return open(tab_->id, path); }
  AppState& app() { return *program_.states.get<AppState>(); }
  fs::path copy_of(const EditCall& call) {
    const std::string id = call.answer.value["id"];
    return app().edit_dir / id / call.answer.value["name"].get<std::string>();
  }
  test::RecordingPort::Answer save(const EditCall& call, bool force) {
    return program_.call("sftp_edit_save", {{"editId", call.answer.value["id"]}, {"force", force}});
  }
  test::RecordingPort::Answer stop(const EditCall& call) {
    return program_.call("sftp_edit_stop", {{"editId", call.answer.value["id"]}});
  }
  // What the user's editor does on save.
  static void editor_saves(const fs::path& copy, const std::string& text, int ahead = 2) {
    test::write_file(copy, text);
    stamp_ahead(copy, ahead);
  }
  bool edit_dir_empty() {
    std::error_code ec;
    return !fs::exists(app().edit_dir, ec) || fs::is_empty(app().edit_dir, ec);
  }

  fs::path srv_;
};

TEST_F(RemoteEdit, OpenDownloadsIntoAPrivateCopyAndStartsTheEditor) {
  const auto conf = srv_ / "etc" / "nginx" / "nginx.conf";
  test::write_file(conf, "worker_processes 1;\n");
  auto call = open(conf);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  const std::string id = call.answer.value["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(call.answer.text,
            R"({"id":")" + id + R"(","name":"nginx.conf","remote":")" + conf.string() + R"("})");

  const auto copy = copy_of(call);
  EXPECT_EQ(copy.filename(), "nginx.conf");
  EXPECT_EQ(test::read_file(copy), "worker_processes 1;\n");
  EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  EXPECT_EQ(mode_of(copy), 0600u) << "never executable, only the user's";
  ASSERT_TRUE(test::eventually([&] { return EditorDesk::get().calls("code").size() == 1; }, 10s));
  EXPECT_EQ(EditorDesk::get().calls("code")[0], std::vector<std::string>{copy.string()});

  // Open again: the same edit, its copy (unsaved edits and all) shown again, nothing downloaded.
  editor_saves(copy, "worker_processes 4;  # not saved yet\n");
  test::write_file(conf, "changed on the server\n");
  auto again = open(conf);
  ASSERT_TRUE(again.answer.ok) << again.answer.value.dump();
  EXPECT_EQ(again.answer.value["id"], id);
  EXPECT_EQ(test::read_file(copy), "worker_processes 4;  # not saved yet\n");
  ASSERT_TRUE(test::eventually([&] { return EditorDesk::get().calls("code").size() == 2; }, 10s));
  EXPECT_TRUE(again.events().empty());

  // Shown again in the chosen editor, or in the default program when that one is not there.
  ASSERT_TRUE(program_.call("sftp_edit_reveal", {{"editId", id}, {"editor", "vscode"}}).ok);
  ASSERT_TRUE(program_.call("sftp_edit_reveal", {{"editId", id}, {"editor", "sublime"}}).ok);
  ASSERT_TRUE(test::eventually([&] { return EditorDesk::get().calls("code").size() == 3; }, 10s));
  ASSERT_TRUE(test::eventually([&] { return EditorDesk::get().calls("text-handler").size() == 1; }, 10s));
  EXPECT_EQ(EditorDesk::get().calls("text-handler")[0], std::vector<std::string>{copy.string()});

  // A name Windows could not hold is made safe locally; the answer keeps it.
  test::write_file(srv_ / "a:b?.txt", "x");
  auto odd = open(srv_ / "a:b?.txt");
  ASSERT_TRUE(odd.answer.ok) << odd.answer.value.dump();
  EXPECT_EQ(odd.answer.value["name"], "a:b?.txt");
  EXPECT_TRUE(fs::exists(app().edit_dir / odd.answer.value["id"].get<std::string>() / "a_b_.txt"));

  // The same file from another session of the same host is an edit of its own.
  test::TerminalTab second(program_, host_id_);
  ASSERT_EQ(second.wait_open(60s), "");
  auto other = open(second.id, conf);
  ASSERT_TRUE(other.answer.ok) << other.answer.value.dump();
  EXPECT_NE(other.answer.value["id"], id);
  program_.call("ssh_close", {{"sessionId", second.id}});
}

TEST_F(RemoteEdit, RefusesWhatCannotBeEditedAndLeavesNothingBehind) {
  const auto big = srv_ / "dump.sql";
  {
    std::ofstream(big).close();
    fs::resize_file(big, 52428801);
  }
  fs::create_directory(srv_ / "folder");
  fs::create_directory_symlink(srv_ / "folder", srv_ / "to-folder");
  struct Case {
    fs::path path;
    std::string kind, message;
  } cases[] = {
      {big, "sftp",
       "Файл завеликий для редагування (більше 50 МБ) — завантажте його кнопкою «Завантажити…» на панелі "
       "SFTP"},
      {srv_ / "folder", "sftp", "Це тека — редагувати можна лише файл"},
      {srv_ / "to-folder", "sftp", "Це тека — редагувати можна лише файл"},
      {srv_ / "missing.txt", "sftp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto call = open(c.path);
    ASSERT_FALSE(call.answer.ok);
    EXPECT_EQ(call.answer.value["kind"], c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(call.answer.value["message"], c.message);
    }
  }
  EXPECT_TRUE(edit_dir_empty());
  EXPECT_TRUE(EditorDesk::get().calls("code").empty());

  // A file with a NUL byte near its start is not opened until the user agrees: the answer says
  // so and leaves nothing; agreed, it opens as any other.
  const auto blob = srv_ / "blob.txt";
  test::write_file(blob, std::string("PK\x03\x04\0\0text after", 16));
  auto warned = open(blob);
  ASSERT_TRUE(warned.answer.ok) << warned.answer.value.dump();
  EXPECT_EQ(warned.answer.text, R"({"binary":true,"name":"blob.txt","remote":")" + blob.string() + R"("})");
  EXPECT_TRUE(edit_dir_empty());
  EXPECT_TRUE(EditorDesk::get().calls("code").empty());
  auto agreed = open(tab_->id, blob, "vscode", true);
  ASSERT_TRUE(agreed.answer.ok) << agreed.answer.value.dump();
  EXPECT_EQ(test::read_file(copy_of(agreed)), std::string("PK\x03\x04\0\0text after", 16));

  // The limit itself is allowed (its bytes are NULs, agreed to), and a link to a file opens the file.
  fs::resize_file(big, 52428800);
  fs::create_symlink(big, srv_ / "to-dump");
  auto call = open(tab_->id, srv_ / "to-dump", "vscode", true);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  EXPECT_EQ(fs::file_size(copy_of(call)), 52428800u);

  auto unknown = program_.call("sftp_edit_stop", {{"editId", "0123456789abcdef0123456789abcdef"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value["kind"], "not_found");
  EXPECT_EQ(unknown.value["what"], "редагування") << unknown.value.dump();
}

// With the default program, a server's file opens in the program for plain text or not at all,
// never in the one its type names: a launcher, an installer, a browser or a unit manager would
// run what the file says.
TEST_F(RemoteEdit, TheDefaultProgramIsThePlainTextOneAndOnlyForText) {
  struct Case {
    const char* name;
    std::string content;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"launch.jnlp",
       "<?xml version=\"1.0\"?>\n<jnlp codebase=\"http://app.invalid/\" href=\"launch.jnlp\">"
       "<application-desc main-class=\"Main\"/></jnlp>\n",
       true},
      {"app.flatpakref", "[Flatpak Ref]\nName=org.example.App\nUrl=http://repo.invalid/\n", true},
      {"site.url", "[InternetShortcut]\nURL=http://page.invalid/\n", true},
      {"index.html", "<html><script>location = 'http://page.invalid/';</script></html>\n", true},
      {"backdoor.service", "[Unit]\nDescription=x\n[Service]\nExecStart=/bin/true\n", true},
      {"tool.deb",
       std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n") +
           std::string("\0\x1f\x8b", 3),
       false},
  };
  std::size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorDesk::get().forget_calls();
    test::write_file(srv_ / c.name, c.content);
    // Past the binary warning, which the user has agreed to.
    auto call = open(tab_->id, srv_ / c.name, "system", true);
    if (!c.opens) {
      EXPECT_EQ(call.answer.value, (nlohmann::json{{"kind", "invalid"},
                                                   {"message",
                                                    "Не вдалося відкрити файл: це не текстовий файл — "
                                                    "завантажте його"}}));
      EXPECT_EQ(std::distance(fs::directory_iterator(app().edit_dir), fs::directory_iterator()), opened);
      continue;
    }
    ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
    ++opened;
    ASSERT_TRUE(test::eventually([&] { return EditorDesk::get().calls("text-handler").size() == 1; }, 10s));
    EXPECT_EQ(EditorDesk::get().calls("text-handler")[0], std::vector<std::string>{copy_of(call).string()});
  }
  EXPECT_TRUE(EditorDesk::get().calls("hostile").empty());
}

TEST_F(RemoteEdit, ASettledSaveGoesBackAndAChangeOnTheServerIsNotOverwritten) {
  const auto remote = srv_ / "app.ini";
  test::write_file(remote, "a=1\n");
  fs::permissions(remote, fs::perms(0640));
  // Another user's file (the peer's user is root where tests can chown): it stays theirs.
  const bool chowned = ::geteuid() == 0 && ::chown(remote.c_str(), 4321, 4322) == 0;
  auto call = open(remote);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  const auto copy = copy_of(call);

  const auto saved_at = std::chrono::steady_clock::now();
  editor_saves(copy, "a=2\n");
  auto uploading = call.wait_events(1);
  ASSERT_TRUE(uploading);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*uploading - saved_at).count();
  EXPECT_GE(after, 650) << "a save is sent only once it stayed the same over two checks";
  EXPECT_LE(after, 2000);
  ASSERT_TRUE(call.wait_events(2));
  EXPECT_EQ(call.types(), (std::vector<std::string>{"uploading", "saved"}));
  EXPECT_EQ(test::read_file(remote), "a=2\n");
  EXPECT_EQ(mode_of(remote), 0640u);
  if (chowned) {
    struct stat st {};
    ::stat(remote.c_str(), &st);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }

  // Somebody changes the file on the server; the next save is refused, and so are later ones.
  test::write_file(remote, "a=3 from a colleague\n");
  stamp_ahead(remote, 30);
  editor_saves(copy, "a=4\n", 4);
  ASSERT_TRUE(call.wait_events(3));
  EXPECT_EQ(call.events()[2], nlohmann::json({{"type", "conflict"}}));
  editor_saves(copy, "a=5\n", 6);
  ASSERT_TRUE(save(call, false).ok);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(call.events().size(), 3u);
  EXPECT_EQ(test::read_file(remote), "a=3 from a colleague\n");

  // The user insists.
  ASSERT_TRUE(save(call, true).ok);
  ASSERT_TRUE(call.wait_events(5));
  EXPECT_EQ(call.types(), (std::vector<std::string>{"uploading", "saved", "conflict", "uploading", "saved"}));
  EXPECT_EQ(test::read_file(remote), "a=5\n");
  EXPECT_EQ(mode_of(remote), 0640u);

  // A remote file somebody deleted is made again.
  fs::remove(remote);
  editor_saves(copy, "a=6\n", 8);
  ASSERT_TRUE(call.wait_events(7));
  EXPECT_EQ(call.types().back(), "saved");
  EXPECT_EQ(test::read_file(remote), "a=6\n");
}

TEST_F(RemoteEdit, StopSendsWhatIsPendingThenRemovesTheCopy) {
  const auto remote = srv_ / "notes.md";
  test::write_file(remote, "one\n");
  auto call = open(remote);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  const auto copy = copy_of(call);

  // A save asked for on a copy that did not change sends nothing.
  ASSERT_TRUE(save(call, false).ok);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(call.events().empty());

  editor_saves(copy, "two\n");
  ASSERT_TRUE(stop(call).ok);
  ASSERT_TRUE(call.wait_events(3));
  EXPECT_EQ(call.events(),
            (std::vector<nlohmann::json>{
                {{"type", "uploading"}}, {{"type", "saved"}}, {{"type", "ended"}, {"unsaved", false}}}));
  EXPECT_EQ(test::read_file(remote), "two\n");
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_EQ(save(call, false).value["kind"], "not_found");
}

TEST_F(RemoteEdit, ClosingTheSessionKeepsACopyWithUnsavedChanges) {
  const auto remote = srv_ / "draft.txt";
  test::write_file(remote, "v1\n");
  auto call = open(remote);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  const auto copy = copy_of(call);
  editor_saves(copy, "v2 never sent\n");
  program_.call("ssh_close", {{"sessionId", tab_->id}});
  tab_->id.clear();
  ASSERT_TRUE(call.wait_events(1));
  EXPECT_EQ(call.events(), (std::vector<nlohmann::json>{{{"type", "ended"}, {"unsaved", true}}}));
  EXPECT_EQ(test::read_file(copy), "v2 never sent\n");
  EXPECT_EQ(test::read_file(remote), "v1\n");
  EXPECT_EQ(stop(call).value["kind"], "not_found");
}

TEST_F(RemoteEdit, WhileLockedAnEditCanOnlyBeFinished) {
  const auto remote = srv_ / "locked.txt";
  test::write_file(remote, "x\n");
  auto call = open(remote);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  APP_LOCKED = true;
  for (const char* refused : {"sftp_edit_save", "sftp_edit_reveal"}) {
    auto answer =
        program_.call(refused, {{"editId", call.answer.value["id"]}, {"force", false}, {"editor", "system"}});
    EXPECT_EQ(answer.value.value("message", ""), "Zarn заблоковано") << refused;
  }
  auto reopen = open(remote);
  EXPECT_EQ(reopen.answer.value.value("message", ""), "Zarn заблоковано");
  ASSERT_TRUE(stop(call).ok);
  ASSERT_TRUE(call.wait_events(1));
  EXPECT_EQ(call.events().back(), nlohmann::json({{"type", "ended"}, {"unsaved", false}}));
  APP_LOCKED = false;
}

// The connection drops while a save is on its way: the server's file is the old one, whole.
class RemoteEditCut : public RemoteEdit {
 protected:
  void SetUp() override {
    EditorDesk::get().forget_calls();
    test::SshdPeerTest::SetUp();
    if (!peer_) return;
    srv_ = peer().dir() / "srv";
    fs::create_directories(srv_);
    relay_ = std::make_unique<test::TcpRelay>(static_cast<std::uint16_t>(peer().port()));
    program_.save_peer_host(peer());
    host_id_ = program_.save_host_at(peer(), relay_->port());
    tab_ = std::make_unique<test::TerminalTab>(program_, host_id_);
    ASSERT_EQ(tab_->wait_open(60s), "");
  }
  std::unique_ptr<test::TcpRelay> relay_;
};

TEST_F(RemoteEditCut, ASaveCutHalfWayLeavesTheServersFileIntact) {
  const auto remote = srv_ / "site.conf";
  const std::string original(2 << 20, 'o');
  test::write_file(remote, original);
  auto call = open(remote);
  ASSERT_TRUE(call.answer.ok) << call.answer.value.dump();
  relay_->limit(256 * 1024);
  editor_saves(copy_of(call), std::string(3 << 20, 'n'));
  ASSERT_TRUE(call.wait_events(1));
  ASSERT_EQ(call.types()[0], "uploading");
  std::this_thread::sleep_for(1s);
  relay_->cut();
  ASSERT_TRUE(call.wait_events(3, 60s)) << testing::PrintToString(call.types());
  EXPECT_EQ(call.types()[1], "failed");
  EXPECT_EQ(call.events().back(), nlohmann::json({{"type", "ended"}, {"unsaved", true}}));
  EXPECT_TRUE(test::read_file(remote) == original) << "the old file was cut short";
}

// A server that tells no size: the download stops one byte past the limit.
class RemoteEditSizeless : public RemoteEdit {
 protected:
  test::SshdPeer::Options peer_options() override {
    test::SshdPeer::Options o;
    o.sftp_subsystem = std::string(ZARN_BINARY_DIR) + "/tests/zarn-test-sftp-hostile sizeless";
    return o;
  }
};

TEST_F(RemoteEditSizeless, AFileOfUntoldSizeIsCutAtTheLimit) {
  const auto big = srv_ / "huge.log";
  {
    std::ofstream(big).close();
    fs::resize_file(big, 52428801);
  }
  auto refused = open(big);
  ASSERT_FALSE(refused.answer.ok);
  EXPECT_EQ(refused.answer.value["message"],
            "Файл завеликий для редагування (більше 50 МБ) — завантажте його кнопкою «Завантажити…» на "
            "панелі SFTP");
  EXPECT_TRUE(edit_dir_empty());

  test::write_file(srv_ / "small.txt", "fine\n");
  auto small = open(srv_ / "small.txt");
  ASSERT_TRUE(small.answer.ok) << small.answer.value.dump();
  EXPECT_EQ(test::read_file(copy_of(small)), "fine\n");
}

}  // namespace
}  // namespace zarn
