// Files dropped on a terminal and pictures pasted into it, through the dispatcher against a
// real sshd: the paste folder from the host's settings, free names, whole trees, links, the
// count limit, cancels, and pastes racing for one name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/state.hpp"
#include "platform/clipboard_image.hpp"
#include "sessions/session_registry.hpp"
#include "support/eventually.hpp"
#include "transfer_fixture.hpp"

namespace zarn {
namespace {

using namespace transfer_testing;

// The picture a test puts on the clipboard; the window's real clipboard is read in the
// browser tests.
class HeldPicture final : public platform::ClipboardImageSource {
 public:
  std::optional<platform::ClipboardImage> image;
  void read_image(std::function<void(std::optional<platform::ClipboardImage>)> done) override { done(image); }
};

class PasteCommands : public TransferCommands {
 protected:
  void SetUp() override {
    TransferCommands::SetUp();
    if (!peer_) return;
    inbox_ = remote_ / "inbox";
    set_ai({{"uploads", inbox_.string()}});
  }
  // The saved host again with these AI settings.
  void set_ai(nlohmann::json ai, std::string host_id = {}) {
    auto input = test::Program::key_host_input(*peer_, static_cast<std::uint16_t>(peer_->port()));
    input["id"] = host_id.empty() ? host_id_ : host_id;
    input["ai"] = std::move(ai);
    auto saved = program_.call("save_host", {{"input", std::move(input)}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
  }
  std::unique_ptr<Transfer> start_paste(std::vector<std::string> paths, std::string session = {}) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& p : paths) list.push_back(p);
    return start("paste_files", {{"localPaths", list}}, std::move(session));
  }
  Answer paste(std::vector<std::string> paths) { return start_paste(std::move(paths))->wait(); }
  std::vector<std::string> paths_of(const Answer& a) {
    std::vector<std::string> out;
    if (a.ok)
      for (const auto& p : a.value) out.push_back(p);
    return out;
  }

  fs::path inbox_;
};

TEST_F(PasteCommands, NamesAreFreedAndTreesArriveWhole) {
  if (!peer_) return;
  write_file(local_ / "a.txt", "first");
  fs::create_directories(local_ / "site" / "css" / "deep");
  write_file(local_ / "site" / "index.html", "<p>");
  write_file(local_ / "site" / "css" / "deep" / "x.css", "b{}");
  fs::create_symlink(local_ / "a.txt", local_ / "site" / "link.txt");
  const std::string long_name = std::string(126, 'n') + ".txt";
  write_file(local_ / long_name, "long");

  auto t = start_paste({(local_ / "a.txt").string(), (local_ / "a.txt").string(), (local_ / "site").string(),
                        (local_ / long_name).string()});
  auto a = t->wait();
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string in = inbox_.string();
  EXPECT_EQ(paths_of(a), (std::vector<std::string>{in + "/a.txt", in + "/a-2.txt", in + "/site",
                                                   in + "/" + std::string(116, 'n') + ".txt"}));
  EXPECT_EQ(read_file(inbox_ / "a-2.txt"), "first");
  EXPECT_EQ(read_file(inbox_ / "site" / "css" / "deep" / "x.css"), "b{}");
  EXPECT_EQ(read_file(inbox_ / "site" / "index.html"), "<p>");
  EXPECT_FALSE(fs::exists(fs::symlink_status(inbox_ / "site" / "link.txt")));
  // Each element counts on its own: the site is "<p>" and "b{}".
  const auto r = t->reports();
  EXPECT_EQ(r.front(), report(0, 5));
  EXPECT_NE(std::find(r.begin(), r.end(), report(5, 5)), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), report(6, 6)), r.end());
  EXPECT_TRUE(no_transfers());

  // A later paste of the same name takes the next free number; a dangling link holds its
  // name too, and nothing is written where it points.
  fs::create_symlink(remote_ / "outside.txt", inbox_ / "a-3.txt");
  EXPECT_EQ(paths_of(paste({(local_ / "a.txt").string()})), (std::vector<std::string>{in + "/a-4.txt"}));
  EXPECT_FALSE(fs::exists(remote_ / "outside.txt"));
}

// What the user dropped is followed when it is a link; what cannot be copied stops the paste
// and no path in a reply names something that was not made.
TEST_F(PasteCommands, DroppedLinksAreFollowedAndBadElementsStopThePaste) {
  if (!peer_) return;
  fs::create_directories(local_ / "real");
  write_file(local_ / "real" / "inside.txt", "in");
  write_file(local_ / "target.txt", "target");
  fs::create_symlink(local_ / "target.txt", local_ / "file-link");
  fs::create_directory_symlink(local_ / "real", local_ / "dir-link");
  auto a = paste({(local_ / "file-link").string(), (local_ / "dir-link").string()});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(read_file(inbox_ / "file-link"), "target");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(inbox_ / "file-link")));
  EXPECT_EQ(read_file(inbox_ / "dir-link" / "inside.txt"), "in");

  fs::create_symlink(local_ / "gone", local_ / "broken");
  ASSERT_EQ(::mkfifo((local_ / "pipe").c_str(), 0600), 0);
  write_file(local_ / "before.txt", "kept");
  for (const char* bad : {"broken", "pipe"}) {
    SCOPED_TRACE(bad);
    auto refused = paste({(local_ / "before.txt").string(), (local_ / bad).string()});
    EXPECT_EQ(kind(refused), "sftp");
    EXPECT_NE(message(refused).find((local_ / bad).string()), std::string::npos) << message(refused);
    EXPECT_FALSE(fs::exists(fs::symlink_status(inbox_ / bad)));
  }
  // What came before a failure stays.
  EXPECT_EQ(read_file(inbox_ / "before.txt"), "kept");
  EXPECT_EQ(read_file(inbox_ / "before-2.txt"), "kept");
  EXPECT_EQ(message(paste({(local_ / "pipe").string()})),
            "Можна вивантажити лише файли й теки: " + (local_ / "pipe").string());
}

TEST_F(PasteCommands, TheFolderComesFromTheHostsSettings) {
  if (!peer_) return;
  write_file(local_ / "n.txt", "n");
  const auto home = program_.call("sftp_home", {{"sessionId", tab_->id}}).value.get<std::string>();

  // "~/…" is the server's home (the test's own user): a folder of this test's, taken away again.
  const std::string own = "zarn-paste-test-" + std::to_string(::getpid());
  set_ai({{"uploads", "~/" + own}});
  EXPECT_EQ(paths_of(paste({(local_ / "n.txt").string()})),
            (std::vector<std::string>{home + "/" + own + "/n.txt"}));
  EXPECT_EQ(read_file(fs::path(home) / own / "n.txt"), "n");
  fs::remove_all(fs::path(home) / own);

  set_ai({{"agent", "custom"},
          {"custom", "true"},
          {"dir", (remote_ / "proj").string()},
          {"uploads", "project"}});
  fs::create_directories(remote_ / "proj");
  EXPECT_EQ(paths_of(paste({(local_ / "n.txt").string()})),
            (std::vector<std::string>{(remote_ / "proj/n.txt").string()}));

  // The host editor takes no relative folder, but a host saved before it checked may hold one.
  program_.states.get<AppState>()->db.with([&](Database& db) {
    auto up = db.prepare("UPDATE hosts SET ai = ?2 WHERE id = ?1");
    ASSERT_TRUE(up);
    up->bind(1, host_id_);
    up->bind(2, std::string(R"({"uploads":"inbox"})"));
    ASSERT_TRUE(up->run());
  });
  auto relative = paste({(local_ / "n.txt").string()});
  EXPECT_EQ(kind(relative), "sftp");
  EXPECT_TRUE(message(relative).starts_with("Не вдалося створити теку inbox: ")) << message(relative);

  // Without settings: ~/.zarn/uploads, made with its parents. What this made is taken away.
  const fs::path uploads = fs::path(home) / ".zarn" / "uploads";
  const bool had_zarn = fs::exists(fs::path(home) / ".zarn"), had_uploads = fs::exists(uploads);
  set_ai(nullptr);
  auto plain = paste({(local_ / "n.txt").string()});
  ASSERT_TRUE(plain.ok) << plain.value.dump();
  const std::string made = paths_of(plain).front();
  EXPECT_TRUE(made.starts_with(uploads.string() + "/n")) << made;
  EXPECT_TRUE(fs::exists(made));
  fs::remove(made);
  if (!had_uploads) fs::remove(uploads);
  if (!had_zarn) fs::remove(fs::path(home) / ".zarn");
}

TEST_F(PasteCommands, OneToAHundredPathsFromALiveSession) {
  if (!peer_) return;
  for (std::size_t n : {0u, 101u}) {
    auto refused = paste(std::vector<std::string>(n, (local_ / "x").string()));
    EXPECT_EQ(kind(refused), "invalid");
    EXPECT_EQ(message(refused), "Від 1 до 100 файлів за раз");
  }
  write_file(local_ / "x", "x");
  auto hundred = paste(std::vector<std::string>(100, (local_ / "x").string()));
  ASSERT_TRUE(hundred.ok) << hundred.value.dump();
  EXPECT_EQ(hundred.value.size(), 100u);
  EXPECT_TRUE(fs::exists(inbox_ / "x-100"));
  auto nobody = start_paste({(local_ / "x").string()}, "no-such-session")->wait();
  EXPECT_EQ(kind(nobody), "not_found");
  EXPECT_TRUE(no_transfers());
}

TEST_F(PasteCommands, ACancelLeavesNoPartOfTheFileItStopped) {
  if (!peer_) return;
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  const std::string slow = slow_session(relay, 1 << 20);
  set_ai({{"uploads", inbox_.string()}}, program_.states.get<SessionRegistry>()->host_of(slow).value());
  write_file(local_ / "small.txt", "small");
  write_file(local_ / "big.bin", random_bytes(8 << 20, 5));
  auto t = start_paste({(local_ / "small.txt").string(), (local_ / "big.bin").string()}, slow);
  ASSERT_TRUE(test::eventually(
      [&] {
        auto r = t->reports();
        return !r.empty() && r.back().second == (8u << 20) && r.back().first > 0;
      },
      60s));
  cancel_last();
  auto a = t->wait();
  EXPECT_EQ(kind(a), "cancelled");
  EXPECT_EQ(names_in(inbox_), (std::vector<std::string>{"small.txt"}));
  EXPECT_TRUE(no_transfers());
}

// Pastes at the same moment each look for a free name and may find the same one: each still
// gets a file of its own, and nothing is written over.
TEST_F(PasteCommands, PastesRacingForOneNameGetAFileEach) {
  if (!peer_) return;
  constexpr int kPastes = 8;
  std::vector<std::unique_ptr<Transfer>> running;
  for (int i = 0; i < kPastes; ++i) {
    fs::create_directories(local_ / std::to_string(i));
    write_file(local_ / std::to_string(i) / "same.txt", "paste " + std::to_string(i));
  }
  for (int i = 0; i < kPastes; ++i)
    running.push_back(start_paste({(local_ / std::to_string(i) / "same.txt").string()}));
  std::set<std::string> paths;
  for (int i = 0; i < kPastes; ++i) {
    auto a = running[i]->wait();
    ASSERT_TRUE(a.ok) << a.value.dump();
    const std::string path = a.value[0];
    paths.insert(path);
    EXPECT_EQ(read_file(path), "paste " + std::to_string(i)) << path;
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kPastes));
}

TEST_F(PasteCommands, ClipboardPicturesBecomePngFilesWithFreeNames) {
  if (!peer_) return;
  auto clipboard = std::make_shared<HeldPicture>();
  program_.states.place<platform::ClipboardImageSource>(clipboard);
  auto picture = [&](std::string session) {
    return program_.call("paste_clipboard_image",
                         {{"sessionId", session}, {"name", "screenshot-2026-12-17_101500.png"}});
  };

  // Nothing on the clipboard: null, whatever the session.
  EXPECT_TRUE(picture("no-such-session").value.is_null());
  clipboard->image = platform::ClipboardImage{0, 3, {}};
  EXPECT_TRUE(picture(tab_->id).value.is_null());

  clipboard->image = platform::ClipboardImage{1, 1, {1, 2, 3, 4}};
  auto first = picture(tab_->id), second = picture(tab_->id);
  ASSERT_TRUE(first.ok && second.ok) << first.value.dump() << second.value.dump();
  EXPECT_EQ(first.value, (inbox_ / "screenshot-2026-12-17_101500.png").string());
  EXPECT_EQ(second.value, (inbox_ / "screenshot-2026-12-17_101500-2.png").string());
  EXPECT_TRUE(read_file(first.value.get<std::string>()).starts_with("\x89PNG\r\n\x1a\n"));

  clipboard->image = platform::ClipboardImage{2, 2, {1, 2, 3}};
  auto broken = picture(tab_->id);
  EXPECT_EQ(kind(broken), "invalid");
  EXPECT_EQ(message(broken), "Пошкоджена картинка в буфері обміну");
  clipboard->image = platform::ClipboardImage{1, 1, {1, 2, 3, 4}};
  EXPECT_EQ(kind(picture("no-such-session")), "not_found");
}

}  // namespace
}  // namespace zarn
