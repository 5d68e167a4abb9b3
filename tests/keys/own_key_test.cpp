// The program's own key: made once with the computer's name in its comment, the same key on
// every later call and from callers at once, and a file it cannot read is never replaced.
#include "keys/own_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::run_process;
using test::write_file;

// Sets (or, with nullopt, unsets) one variable for the scope.
class EnvValue {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned. Changing the environment while other threads read it is a data race, so use this
  // only in tests that run no threads.
  EnvValue(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Objects in one scope are undone in reverse order, so two for the same variable end with the
  // value from before the first.
  ~EnvValue() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive the object, as the string literals here do.
  const char* name_;
  // nullopt means the variable was unset, which is restored as unset and not as an empty value.
  std::optional<std::string> old_;
};

class OwnKey : public ::testing::Test {
 protected:
  // A fixed, loose umask, so that the mode checks cannot pass merely because the environment had a
  // stricter one. It applies to the whole process, hence the restore in TearDown.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  // Neither level is made by the fixture; the first call has to create both.
  fs::path keys() const { return dir_.path() / "data" / "keys"; }
  fs::path key() const { return keys() / "zarn_ed25519"; }
  test::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(OwnKey, FirstCallMakesAPrivateKeySshKeygenReadsAndLaterCallsLoadIt) {
  // The space, the dot and the é are dropped, which leaves buildbox-7_x for the comment.
  EnvValue name("COMPUTERNAME", "build box.é-7_x");
  auto made = own_key_load_or_create(keys());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, key().string());
  EXPECT_TRUE(made->public_key.starts_with("ssh-ed25519 "));
  EXPECT_TRUE(made->public_key.ends_with(" zarn@buildbox-7_x")) << made->public_key;
  EXPECT_EQ(mode_of(key()), 0600u) << "with umask 022 too";
  EXPECT_EQ(mode_of(keys()), 0700u);
  EXPECT_EQ(read_file(key().string() + ".pub"), made->public_key + "\n");

  const auto printed = run_process({"ssh-keygen", "-l", "-f", key().string()});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.out.find(made->fingerprint), std::string::npos) << printed.out;
  const auto derived = run_process({"ssh-keygen", "-y", "-P", "", "-f", key().string()});
  ASSERT_EQ(derived.exit_code, 0) << derived.err;
  // ssh-keygen -y reads the private file, so the equal line shows that the comment is stored there
  // too and not just in the .pub.
  EXPECT_EQ(derived.out, made->public_key + "\n");

  const std::string file = read_file(key());
  // If the second call made or rewrote the key, the new name would show up in its comment.
  EnvValue renamed("COMPUTERNAME", "other");
  auto again = own_key_load_or_create(keys());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->fingerprint, made->fingerprint);
  EXPECT_EQ(again->public_key, made->public_key);
  EXPECT_EQ(read_file(key()), file);
}

TEST_F(OwnKey, CallersAtOnceGetOneKey) {
  // Sized before any thread starts and not changed after, so the references stay valid. Each
  // thread writes its own slot, which needs no lock.
  std::vector<std::optional<std::string>> seen(8);
  std::vector<std::thread> callers;
  for (auto& slot : seen)
    callers.emplace_back([&] {
      auto own = own_key_load_or_create(keys());
      // A failed call leaves the slot empty, and the main thread reports it after the joins.
      if (own) slot = own->fingerprint;
    });
  for (auto& t : callers) t.join();
  std::set<std::string> distinct;
  for (const auto& f : seen) {
    ASSERT_TRUE(f);
    distinct.insert(*f);
  }
  EXPECT_EQ(distinct.size(), 1u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(keys())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"zarn_ed25519", "zarn_ed25519.pub"})) << "no temporary file left";
}

TEST_F(OwnKey, AFileThereIsUsedAsItIsOrNeverReplaced) {
  fs::create_directories(keys());
  // A key of another kind is the program's key all the same.
  ASSERT_EQ(run_process(
                {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-C", "old", "-f", key().string()})
                .exit_code,
            0);
  auto rsa = own_key_load_or_create(keys());
  ASSERT_TRUE(rsa) << rsa.error();
  EXPECT_TRUE(rsa->public_key.starts_with("ssh-rsa ")) << rsa->public_key;

  // Both files go, since ssh-keygen asks before it overwrites an existing key.
  fs::remove(key());
  fs::remove(key().string() + ".pub");
  ASSERT_EQ(
      run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "secret", "-f", key().string()}).exit_code, 0);
  const std::string locked = read_file(key());
  // Twice, so that a refusal which left something behind for the next call would be noticed.
  for (int i = 0; i < 2; ++i) {
    auto refused = own_key_load_or_create(keys());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Не вдалося прочитати ключ Zarn: ")) << refused.error();
  }
  EXPECT_EQ(read_file(key()), locked);

  // The .pub of the locked key stays, so a readable public file must not make up for an unreadable
  // private one.
  fs::remove(key());
  write_file(key(), "not a key\n");
  EXPECT_FALSE(own_key_load_or_create(keys()));
  EXPECT_EQ(read_file(key()), "not a key\n");
}

TEST_F(OwnKey, APublicFileThatCannotBeWrittenChangesNothing) {
  // A folder at the .pub path makes writing that file fail. The key must still be returned, and
  // the second call must load the same one, which proves that the private file was saved.
  fs::create_directories(key().string() + ".pub");
  auto made = own_key_load_or_create(keys());
  ASSERT_TRUE(made) << made.error();
  auto again = own_key_load_or_create(keys());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->fingerprint, made->fingerprint);
}

TEST(OwnKeyLabel, KeepsLettersDigitsDashAndUnderscoreUpToForty) {
  // COMPUTERNAME wins over HOSTNAME whenever it is set, even if empty. When nothing is left after
  // filtering, as with "...", the label is "pc" and HOSTNAME is not tried.
  struct Case {
    std::optional<std::string> computer, host;
    std::string label;
  };
  const std::string sixty(60, 'a');
  const std::vector<Case> cases = {
      {"my pc.é-1_x", "ignored", "mypc-1_x"},
      {sixty, std::nullopt, std::string(40, 'a')},
      {std::nullopt, "box-2", "box-2"},
      {"...", "box", "pc"},
      {"", "box", "pc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EnvValue computer("COMPUTERNAME", c.computer);
    EnvValue host("HOSTNAME", c.host);
    EXPECT_EQ(own_key_label(), c.label);
  }
  // Neither variable: the system's host name, filtered the same way.
  EnvValue computer("COMPUTERNAME", std::nullopt);
  EnvValue host("HOSTNAME", std::nullopt);
  const std::string label = own_key_label();
  EXPECT_FALSE(label.empty());
  // The real host name is unknown here, so only the rules are checked: not empty, at most 40
  // characters, allowed characters only.
  EXPECT_LE(label.size(), 40u);
  EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
            std::string::npos);
}

}  // namespace
}  // namespace zarn
