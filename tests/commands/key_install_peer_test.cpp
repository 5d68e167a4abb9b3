// Keys put on a real OpenSSH server through an open password session, for a user of its own
// whose ~/.ssh sshd checks strictly: the files it makes, the lines it finds already there, the
// key login afterwards, and a host switched to its key only once the server takes the key.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/state.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/authorized_keys.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_file;
using test::SshdPeer;

// Installs keys on a live sshd through the program's commands and then reads the server user's own
// files from disk to see what really changed. The fixture starts the server, empties that user's
// .ssh, trusts the host key, saves a password host and opens the session that carries the
// installs, in that order because each step uses the one before. Success is judged twice: by the
// text, mode and owner of authorized_keys, and by a fresh sign-in with the key. Two derived
// fixtures change the server's configuration before it starts, to reach the outcomes where key
// login is off or needs a second step.
struct Stat {
  unsigned mode = 0;
  uid_t uid = 0;
  bool there = false;
};
// A failed stat of any kind gives the default value, so a false "there" is how the tests see that
// no folder was made. The mask keeps the setuid, setgid and sticky bits beside the permissions, so
// a comparison with 0700 also fails on a stray special bit.
Stat stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, true};
}

// The identity is the key type and the blob joined by one space, whatever white space stood
// between them. A line with fewer words gives what it has, down to an empty string for a blank
// one.
TEST(KeyLineIdentity, FirstTwoWordsOnly) {
  EXPECT_EQ(key_line_identity("ssh-ed25519  AAAA  me@pc"), "ssh-ed25519 AAAA");
  EXPECT_EQ(key_line_identity("\tssh-rsa\u00a0AAAB"), "ssh-rsa AAAB") << "Unicode white space splits";
  EXPECT_EQ(key_line_identity("one"), "one");
  EXPECT_EQ(key_line_identity("  "), "");
}

class KeyInstall : public test::CommandTest {
 protected:
  // SetUp asks for these lines before it starts the server, so an override is in force from the
  // first connection.
  virtual std::vector<std::string> more_config() { return {}; }

  void SetUp() override {
    CommandTest::SetUp();
    // Placed before the first save_host, so the host's password lands in memory and can be read
    // back by the tests.
    states.place<platform::CredentialStore>(store);
    SshdPeer::Options o;
    o.password_user = true;
    // The user's own ~/.ssh, checked the way a stock server checks it.
    o.extra_config = {"AuthorizedKeysFile .ssh/authorized_keys", "StrictModes yes"};
    for (auto& line : more_config()) o.extra_config.push_back(line);
    // A skip here leaves peer_ null and user_home_ empty, and TearDown still runs, so it has to
    // cope with both.
    if (auto why = SshdPeer::unavailable_reason(o)) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>(o);
    // getpwnam hands out static storage that a later lookup may overwrite, so the three fields are
    // copied at once.
    const passwd* pw = getpwnam(peer_->user().c_str());
    ASSERT_NE(pw, nullptr);
    user_home_ = pw->pw_dir;
    user_uid_ = pw->pw_uid;
    user_gid_ = pw->pw_gid;
    // Several tests take a missing .ssh as proof that nothing reached the server, so one left by
    // an earlier run must go first. A folder that isn't there is no error.
    fs::remove_all(ssh_dir());
    // The temporary stream is flushed and closed at the end of this statement, so the host key is
    // on disk before the session opens.
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
        << peer_->known_hosts_line() << "\n";
    host_id_ = save({{"name", "peer"}, {"auth_type", "password"}, {"secret", peer_->password()}});
    session_ = open_session("ssh_connect", connect_args(host_id_));
    ASSERT_TRUE(session_.answer.ok) << session_.answer.value;
  }
  // Sessions close before the folder they may be writing to is removed. The check for an empty
  // home matters: ssh_dir() would then be the relative path ".ssh", and remove_all would delete
  // such a folder in the working directory.
  void TearDown() override {
    states.get<SessionRegistry>()->close_all();
    if (!user_home_.empty()) fs::remove_all(ssh_dir());
    CommandTest::TearDown();
  }

  static json connect_args(const std::string& host_id) { return test::ssh_connect_args(host_id); }
  // The peer's address, port and user are merged over the caller's fields, so callers give only a
  // name and the sign-in part. It needs a running peer. A failed save is reported and gives an
  // empty id, since a function that returns a value can't use ASSERT.
  std::string save(json input) {
    input.merge_patch({{"hostname", "127.0.0.1"},
                       {"port", peer_->port()},
                       {"username", peer_->user()},
                       {"color", "#7aa2f7"}});
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }
  // Asks the program again on each call, so two calls around a command show what was stored. An
  // unknown id gives null.
  json host(const std::string& id) {
    for (const auto& h : call("list_hosts").value)
      if (h["id"] == id) return h;
    return nullptr;
  }
  // A key of the user's ~/.ssh, made the way the key form makes one.
  json make_key(const std::string& name, const json& passphrase = nullptr) {
    auto made = call("ssh_key_generate",
                     {{"name", name}, {"kind", "ed25519"}, {"comment", "made"}, {"passphrase", passphrase}});
    EXPECT_TRUE(made.ok) << made.value;
    return made.value;
  }
  // Writes the server user's authorized_keys as that user would have it.
  void place_authorized_keys(const std::string& text) {
    // Does nothing when the folder exists, which lets one test place file after file.
    fs::create_directories(ssh_dir());
    test::write_file(authorized_keys(), text);
    // The test process made these files, so they belong to it; under StrictModes sshd ignores a
    // file that is not the user's own, and the later key login would fail for the wrong reason.
    ASSERT_EQ(::chown(ssh_dir().c_str(), user_uid_, user_gid_), 0);
    ASSERT_EQ(::chown(authorized_keys().c_str(), user_uid_, user_gid_), 0);
    fs::permissions(ssh_dir(), fs::perms::owner_all);
    fs::permissions(authorized_keys(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // An empty session stands for the fixture's password session. The answer's value is true when a
  // line was added and false when the key was already there.
  test::RecordingPort::Answer install(const std::string& path, const std::string& session = "") {
    return call("ssh_key_install",
                {{"sessionId", session.empty() ? session_.id() : session}, {"path", path}});
  }
  // A new terminal of a key host with this key; "" when it signed in.
  std::string key_login(const std::string& key_path) {
    // Each call saves one more host, so a test that signs in twice leaves two of them in the list.
    const std::string id = save({{"name", "by key"}, {"auth_type", "key"}, {"key_path", key_path}});
    // A new connection makes the server read authorized_keys again, so the result reflects the
    // file as it is now.
    auto tab = open_session("ssh_connect", connect_args(id));
    if (!tab.answer.ok) return tab.answer.value.dump();
    call("ssh_close", {{"sessionId", tab.id()}});
    return "";
  }

  // Meaningful only once SetUp has found the user's home.
  fs::path ssh_dir() const { return user_home_ / ".ssh"; }
  fs::path authorized_keys() const { return ssh_dir() / "authorized_keys"; }

  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
  std::unique_ptr<SshdPeer> peer_;
  fs::path user_home_;
  uid_t user_uid_ = 0;
  gid_t user_gid_ = 0;
  std::string host_id_;
  SessionOpen session_;
};

// Follows one key from refused, through installed and accepted, to a second install that must
// leave the file alone.
TEST_F(KeyInstall, MakesSshFolderAndFileThenTheKeySignsInAndARepeatChangesNothing) {
  if (!peer_) return;
  const json key = make_key("id_server");
  // Without this refusal the later sign-in would prove little, as the server might have taken the
  // key all along.
  ASSERT_NE(key_login(key["path"]), "") << "no key login before the key is there";

  auto added = install(key["path"]);
  ASSERT_TRUE(added.ok) << added.value;
  EXPECT_EQ(added.value, true);
  const Stat folder = stat_of(ssh_dir()), file = stat_of(authorized_keys());
  EXPECT_EQ(folder.mode, 0700u);
  EXPECT_EQ(file.mode, 0600u);
  EXPECT_EQ(folder.uid, user_uid_) << "made by the server's user";
  EXPECT_EQ(file.uid, user_uid_);
  // The whole file is compared, so a stray blank line or a doubled key would show.
  EXPECT_EQ(read_file(authorized_keys()), key["public_key"].get<std::string>() + "\n");
  EXPECT_EQ(key_login(key["path"]), "");

  // Already there: neither the text nor the rights change.
  fs::permissions(authorized_keys(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The mode was just widened to 0640, a value a new file doesn't get. An install that rewrote the
  // file or reset its rights to 0600 would be caught by the two checks below.
  auto again = install(key["path"]);
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value, false);
  EXPECT_EQ(stat_of(authorized_keys()).mode, 0640u);
  EXPECT_EQ(read_file(authorized_keys()), key["public_key"].get<std::string>() + "\n");
}

// Each case writes a file, installs the same key and compares the result byte for byte. When the
// key is present the file must stay as it was, CRLF ends and options included; when it is absent
// exactly one line is added.
TEST_F(KeyInstall, FindsTheKeyInTheFileAsPeopleWriteIt) {
  if (!peer_) return;
  const json key = make_key("id_lines");
  const std::string line = key["public_key"];
  // Lets the options case carry the same key with a different comment, so a search for the full
  // public line would miss it.
  const std::string identity = key_line_identity(line);
  // Shares its type with the generated key, so a match on the type alone would wrongly report the
  // key as present.
  const std::string other_blob =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBm0xVVYhQ8ahAbHTTxgXLxjnjXYqb1vQ2a8Ud6c7OZ6 x";
  struct Case {
    const char* what;
    std::string before;
    bool present;
  };
  const std::vector<Case> cases = {
      {"CRLF line ends", "ssh-rsa AAAAB3Nza old\r\n" + line + "\r\n", true},
      {"behind options, another comment", "from=\"127.0.0.1\",no-pty " + identity + " someone@else\n", true},
      {"same type, another key", other_blob + "\n", false},
      {"empty file", "", false},
      {"no final LF", other_blob, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    place_authorized_keys(c.before);
    auto r = install(key["path"]);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, !c.present);
    // Works out the file the install should leave. For the case without a final LF, the old text
    // gets its LF first and then the key line with its own; the empty file gets just the key line,
    // with no blank line before it.
    std::string expected = c.before;
    if (!c.present) {
      if (!expected.empty() && !expected.ends_with('\n')) expected += '\n';
      expected += line + "\n";
    }
    EXPECT_EQ(read_file(authorized_keys()), expected);
  }
  // Relies on the last case being an appended one: the file still holds its result when the loop
  // ends.
  EXPECT_EQ(key_login(key["path"]), "") << "the appended line after one without LF is a whole line";
}

TEST_F(KeyInstall, RefusesPathsOutsideTheListAndUnknownSessions) {
  if (!peer_) return;
  const json key = make_key("id_Case");
  std::string other_case = key["path"];
  // Turns the ending "Case" into "case", so the path differs from a listed key only in letter
  // case.
  other_case.replace(other_case.size() - 4, 4, "case");
  // The second path is the peer's own client key, which was not made through ssh_key_generate.
  const std::vector<std::string> refused = {other_case, peer_->client_key_path().string(), ""};
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto r = install(path);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["message"], "Ключ не знайдено");
  }
  // Here the path is good and only the session is wrong, so the refusal is of another kind.
  auto unknown = install(key["path"], "no-such-session");
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value["kind"], "not_found");
  EXPECT_FALSE(stat_of(ssh_dir()).there) << "nothing reached the server";
}

// With a null keyPath the command uses the program's own key, puts it on the server, tries it, and
// only then changes the host from password to key.
TEST_F(KeyInstall, EnablingKeyLoginMakesTheOwnKeyInstallsTestsAndSwitchesTheHost) {
  if (!peer_) return;
  auto enabled =
      call("key_enable_for_host", {{"sessionId", session_.id()}, {"hostId", host_id_}, {"keyPath", nullptr}});
  ASSERT_TRUE(enabled.ok) << enabled.value;
  const fs::path own = states.get<VaultState>()->keys_dir / "zarn_ed25519";
  EXPECT_EQ(enabled.value["auth_type"], "key");
  EXPECT_EQ(enabled.value["key_path"], own.string());
  EXPECT_EQ(enabled.value["has_secret"], false);
  EXPECT_EQ(enabled.value["name"], "peer") << "the rest of the host stays";
  // The test sign-in ends with the program's own goodbye.
  EXPECT_TRUE(test::eventually([&] { return peer_->log_text().find(":11: ok") != std::string::npos; }))
      << peer_->log_text();
  // The answer must be what was stored, not merely what was meant to be stored.
  EXPECT_EQ(host(host_id_), enabled.value);
  auto entry = host_secret_key(host_id_);
  ASSERT_TRUE(entry);
  // The star unwraps the result of the lookup; what is left is an empty optional, meaning the
  // lookup worked and found no entry.
  EXPECT_FALSE(*secret_store_get(states, *entry)) << "the password is gone";
  const auto info = call("key_info");
  ASSERT_TRUE(info.ok) << info.value;
  // Searches by identity, so the comment at the end of the line doesn't matter.
  EXPECT_NE(read_file(authorized_keys()).find(key_line_identity(info.value["public_key"].get<std::string>())),
            std::string::npos);

  // The switched host signs in with the key alone.
  auto tab = open_session("ssh_connect", connect_args(host_id_));
  ASSERT_TRUE(tab.answer.ok) << tab.answer.value;

  // Once more: the key is found there, the same host comes back.
  auto again =
      call("key_enable_for_host", {{"sessionId", tab.id()}, {"hostId", host_id_}, {"keyPath", nullptr}});
  ASSERT_TRUE(again.ok) << again.value;
  // Each tab looks at the server again (its OS and AI tools, with the time); the rest is the same.
  auto unprobed = [](json h) {
    h.erase("ai_seen");
    h.erase("os");
    return h;
  };
  EXPECT_EQ(unprobed(again.value), unprobed(enabled.value));
}

// Two refusals that must leave the server and both hosts untouched, then the same command with
// matching arguments as the counterpart.
TEST_F(KeyInstall, EnablingRefusesAProtectedKeyAndAnotherHostsSession) {
  if (!peer_) return;
  const json locked = make_key("id_locked", "passphrase here");
  auto refused = call("key_enable_for_host",
                      {{"sessionId", session_.id()}, {"hostId", host_id_}, {"keyPath", locked["path"]}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["message"],
            "Ключ захищено фразою — додайте його на сервер, а потім виберіть у вікні хоста");
  EXPECT_FALSE(stat_of(ssh_dir()).there) << "refused before the server";

  // A session of this host used to switch another saved host (same server) to a key.
  const std::string other =
      save({{"name", "other"}, {"auth_type", "password"}, {"secret", peer_->password()}});
  const json key = make_key("id_plain");
  // The session belongs to the fixture's host while hostId names the other one, although both lead
  // to the same server and user.
  auto foreign = call("key_enable_for_host",
                      {{"sessionId", session_.id()}, {"hostId", other}, {"keyPath", key["path"]}});
  ASSERT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.value["kind"], "invalid");
  EXPECT_FALSE(stat_of(ssh_dir()).there);
  EXPECT_EQ(host(other)["auth_type"], "password");
  EXPECT_EQ(host(other)["has_secret"], true);

  // The same key through the host's own session is fine.
  auto own = call("key_enable_for_host",
                  {{"sessionId", session_.id()}, {"hostId", host_id_}, {"keyPath", key["path"]}});
  ASSERT_TRUE(own.ok) << own.value;
  EXPECT_EQ(own.value["key_path"], key["path"]);
}

class KeyInstallPubkeyOff : public KeyInstall {
 protected:
  // The password session still opens and can write the file, but the server refuses the trial
  // sign-in with any key.
  std::vector<std::string> more_config() override { return {"PubkeyAuthentication no"}; }
};

TEST_F(KeyInstallPubkeyOff, TheKeyStaysOnTheServerAndTheHostKeepsItsPassword) {
  if (!peer_) return;
  // The session's own look at the server stores its OS and AI tools; that is done first.
  ASSERT_TRUE(test::eventually([&] { return !host(host_id_)["ai_seen"].is_null(); }));
  const json before = host(host_id_);
  auto r =
      call("key_enable_for_host", {{"sessionId", session_.id()}, {"hostId", host_id_}, {"keyPath", nullptr}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "connection");
  const std::string message = r.value["message"];
  // Only the start and the end are fixed; the text between the brackets is the cause of the failed
  // sign-in and may vary.
  EXPECT_TRUE(message.starts_with("Ключ додано, але сервер не пускає за ключем (")) << message;
  EXPECT_TRUE(
      message.ends_with("). Можливо, на сервері вимкнено PubkeyAuthentication. Хост лишився з паролем."))
      << message;
  // Compares the whole host, so a half-made switch of any field would show.
  EXPECT_EQ(host(host_id_), before);
  auto entry = host_secret_key(host_id_);
  ASSERT_TRUE(entry);
  // The first star unwraps the lookup's result, the second the optional inside it.
  EXPECT_EQ(**secret_store_get(states, *entry), peer_->password());
  // The installed line is left in place when the sign-in fails; it is not taken back.
  EXPECT_NE(read_file(authorized_keys()), "");
}

// The server takes the key and then asks for a code: the key counts as working, and the saved
// password stays, since it may be what answers that question.
class KeyInstallSecondFactor : public KeyInstall {
 protected:
  // AuthenticationMethods lists two ways in, parted by the space: a key followed by a
  // keyboard-interactive answer, or a password alone. The second is what lets the fixture's own
  // session open.
  std::vector<std::string> more_config() override {
    return {"UsePAM yes", "KbdInteractiveAuthentication yes",
            "AuthenticationMethods publickey,keyboard-interactive password"};
  }
};

// Ends like the plain switch except for has_secret, which stays true here.
TEST_F(KeyInstallSecondFactor, SwitchesToTheKeyAndKeepsThePassword) {
  if (!peer_) return;
  auto r =
      call("key_enable_for_host", {{"sessionId", session_.id()}, {"hostId", host_id_}, {"keyPath", nullptr}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["auth_type"], "key");
  EXPECT_EQ(r.value["has_secret"], true);
  auto entry = host_secret_key(host_id_);
  ASSERT_TRUE(entry);
  EXPECT_EQ(**secret_store_get(states, *entry), peer_->password());
}

}  // namespace
}  // namespace zarn
