// New key pairs as the key form makes them, checked with the real ssh-keygen: they open with
// their passphrase, print the same public line, and are only the user's own.
#include "keys/key_generate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "keys/key_file.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::run_process;
using test::write_file;

// Fixes the umask and gives each test a private `.ssh` path under a fresh temporary directory, so
// the mode checks don't depend on the shell that started the run.
class KeyGenerate : public ::testing::Test {
 protected:
  // The umask belongs to the whole process; `umask` returns the previous value, which TearDown
  // must put back or later tests would inherit 022.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  // Nothing in the fixture creates this directory or its parent, so the first key generated has to
  // make both.
  fs::path ssh() const { return dir_.path() / "home" / ".ssh"; }
  test::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(KeyGenerate, AProtectedEd25519KeyOpensWithSshKeygen) {
  // The name is trimmed to `id_work`. The comment loses its tab, its LF and the two bytes C2 85,
  // which are U+0085 in UTF-8, so the test covers control characters beyond ASCII.
  auto row =
      ssh_keygen_blocking(ssh(), "  id_work ", "ed25519", "me@laptop\tx\x0a\xc2\x85y", "correct horse", 0);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->name, "id_work");
  EXPECT_TRUE(row->encrypted);
  EXPECT_EQ(row->comment, "me@laptopxy") << "control characters dropped";
  const fs::path key = ssh() / "id_work";
  EXPECT_EQ(mode_of(ssh()), 0700u);
  // Umask 022 alone would turn a default 0666 into 0644, readable by everyone, so 0600 shows that
  // the mode was asked for explicitly.
  EXPECT_EQ(mode_of(key), 0600u) << "with umask 022 too";
  EXPECT_EQ(mode_of(key.string() + ".pub"), 0644u);

  const std::string pub = read_file(key.string() + ".pub");
  EXPECT_EQ(pub, row->public_key + "\n") << "one line, one LF";
  const auto opened = run_process({"ssh-keygen", "-y", "-P", "correct horse", "-f", key.string()});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  // Both sides are cut at their second space, leaving key type and base64 data, so the match
  // doesn't depend on whether `ssh-keygen -y` prints the comment.
  EXPECT_EQ(opened.out.substr(0, opened.out.find(' ', opened.out.find(' ') + 1)),
            pub.substr(0, pub.find(' ', pub.find(' ') + 1)));
  // Opening with the right passphrase would also succeed on an unencrypted key; this refusal shows
  // that the passphrase matters.
  EXPECT_NE(run_process({"ssh-keygen", "-y", "-P", "wrong", "-f", key.string()}).exit_code, 0);

  const std::string text = read_file(key);
  auto header = openssh_key_peek(text);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->cipher, "aes256-ctr");
  EXPECT_EQ(header->kdf, "bcrypt");
  EXPECT_EQ(header->rounds, 16u);
  EXPECT_EQ(header->salt_size, 16u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::istringstream lines(text);
  // `getline` removes the LF, so the limit of 70 counts visible characters only.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 70u) << line;
  // Our own reader opens it too.
  auto decoded = openssh_key_decode(text, "correct horse");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->comment, "me@laptopxy");
}

TEST_F(KeyGenerate, RsaIs4096BitsAndEmptyPassphraseMeansNone) {
  auto row = ssh_keygen_blocking(ssh(), "id_rsa", "rsa", "", "", 0);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->bits, 4096u);
  EXPECT_FALSE(row->encrypted);
  const auto listed = run_process({"ssh-keygen", "-l", "-f", (ssh() / "id_rsa").string()});
  EXPECT_TRUE(listed.out.starts_with("4096 ")) << listed.out;
  EXPECT_EQ(openssh_key_peek(read_file(ssh() / "id_rsa"))->cipher, "none");
  const std::string pub = read_file(ssh() / "id_rsa.pub");
  // The line is type, space, data; a separator left behind for the empty comment would make the
  // count 2.
  EXPECT_EQ(std::count(pub.begin(), pub.end(), ' '), 1) << "no comment: two fields";
  EXPECT_EQ(run_process({"ssh-keygen", "-y", "-f", (ssh() / "id_rsa").string()}).exit_code, 0);
}

TEST_F(KeyGenerate, NamesAndExistingFiles) {
  const std::string rule = kKeyNameRule;
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"", false},
      {"   ", false},
      {".x", false},
      {"a.pub", false},
      {"ключ", false},
      {"my key", false},
      {std::string(65, 'a'), false},
      {std::string(64, 'a'), true},
      {"id_ed25519_work", true},
      {"k", true},
      {"KEY.PUB", true},
      {"a-b.c_d", true},
  };
  // Accepted names really create keys, so `.ssh` exists for the directory count below. `a.pub`
  // fails but `KEY.PUB` passes: the suffix check is case-sensitive.
  for (const auto& c : cases) {
    auto row = ssh_keygen_blocking(ssh(), c.name, "ed25519", "", std::nullopt, 0);
    EXPECT_EQ(row.has_value(), c.ok) << c.name << ": " << (row ? "" : row.error());
    // `error()` may be read only when the result holds no value, hence the second condition.
    if (!c.ok && !row) {
      EXPECT_EQ(row.error(), rule) << c.name;
    }
  }
  const auto before = std::distance(fs::directory_iterator(ssh()), fs::directory_iterator());
  // Only the public half is taken, yet the whole pair must be refused. The count may grow by this
  // one file, so a leftover private or temporary file fails the test.
  write_file(ssh() / "id_x.pub", "taken");
  auto taken = ssh_keygen_blocking(ssh(), "id_x", "ed25519", "", std::nullopt, 0);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Файл id_x уже є — виберіть іншу назву");
  EXPECT_FALSE(fs::exists(ssh() / "id_x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(ssh()), fs::directory_iterator()), before + 1);
  // A comment of 150 characters keeps 100.
  auto long_comment =
      ssh_keygen_blocking(ssh(), "id_long", "ed25519", std::string(150, 'c'), std::nullopt, 0);
  ASSERT_TRUE(long_comment);
  EXPECT_EQ(long_comment->comment, std::string(100, 'c'));
}

TEST(KeyFileWrite, NeverOverAnythingThere) {
  test::TempDir dir;
  ASSERT_TRUE(key_file_write_new(dir.path() / "k", "one", 0600));
  auto again = key_file_write_new(dir.path() / "k", "two", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(read_file(dir.path() / "k"), "one");
  // The link dangles: an existence check that follows links would report the name as free, and a
  // plain creating open would then make `elsewhere`.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_FALSE(key_file_write_new(dir.path() / "link", "x", 0600)) << "a link is not written through";
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace zarn
