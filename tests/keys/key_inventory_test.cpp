// The keys a ".ssh" folder made with the real ssh-keygen holds, as the key views list them;
// what a key file is; a free name for a new key.
#include "keys/key_inventory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::write_file;

// Drives the folder scan, the single-file probe and the new-key defaults against files that the
// real ssh-keygen makes in a temporary folder. The fixture gives each test an empty ".ssh" and a
// separate folder for the program's own key; the tests fill them, then bend some files into edge
// cases by padding, copying, renaming or removing. names() reduces the scanned rows to their
// order, and the checks by index that follow rely on that order. The clock is passed to the scan
// as this fixed value, so a certificate's state does not depend on the day the tests run.
constexpr std::uint64_t kNow = 1'800'000'000;

// ASSERT_EQ returns from this helper only, and needs it to return void. After a failed ssh-keygen
// the test is marked failed but its body goes on, so later failures may just follow from the first
// one printed.
void run_keygen(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ssh-keygen", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_process(argv);
  ASSERT_EQ(r.exit_code, 0) << testing::PrintToString(argv) << r.err;
}

std::vector<std::string> names(const std::vector<SshKeyRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

class KeyInventory : public ::testing::Test {
 protected:
  fs::path ssh() const { return dir_.path() / ".ssh"; }
  // Outside ssh(), so the scan can learn of this key only through its second argument.
  fs::path own() const { return dir_.path() / "keys" / "zarn_ed25519"; }
  void SetUp() override {
    // ssh-keygen does not create the parent folder of its -f path, so both must exist before a
    // test makes a key.
    fs::create_directories(ssh());
    fs::create_directories(own().parent_path());
  }
  test::TempDir dir_;
};

// The mixed case matters: by plain byte order the capitals would come first, giving ID_rsa, Work,
// id_ecdsa, id_ed25519.
TEST_F(KeyInventory, OwnKeyFirstThenTheFolderByLoweredName) {
  run_keygen({"-t", "ed25519", "-N", "secret", "-C", "laptop key", "-f", (ssh() / "id_ed25519").string()});
  run_keygen({"-t", "rsa", "-b", "2048", "-N", "", "-C", "rsa key", "-f", (ssh() / "ID_rsa").string()});
  run_keygen({"-t", "ecdsa", "-N", "", "-C", "ec key", "-f", (ssh() / "id_ecdsa").string()});
  run_keygen({"-t", "ed25519", "-N", "", "-C", "work key", "-f", (ssh() / "Work").string()});
  run_keygen({"-t", "ed25519", "-N", "", "-C", "zarn@pc", "-f", own().string()});
  write_file(ssh() / "config", "Host *\n");
  // A valid public line here and a whole private key in authorized_keys below: neither file gets a
  // row, so for these names the content does not count.
  write_file(ssh() / "known_hosts", read_file(ssh() / "Work.pub"));
  fs::copy_file(ssh() / "Work", ssh() / "authorized_keys");

  const auto rows = ssh_dir_key_scan(ssh(), own(), kNow);
  EXPECT_EQ(names(rows),
            (std::vector<std::string>{"zarn_ed25519", "id_ecdsa", "id_ed25519", "ID_rsa", "Work"}))
      << "lowered: id_ecdsa < id_ed25519 < id_rsa < work";
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].zarn);
  const auto& encrypted = rows[2];
  EXPECT_TRUE(encrypted.encrypted);
  EXPECT_EQ(encrypted.comment, "laptop key") << "from the .pub: the private part is sealed";
  // The .pub line goes on after the key, at least with a newline, so only as many characters as
  // the row holds are compared.
  EXPECT_EQ(encrypted.public_key, read_file(ssh() / "id_ed25519.pub").substr(0, encrypted.public_key.size()));
  EXPECT_EQ(rows[3].algorithm, "ssh-rsa");
  EXPECT_EQ(rows[3].bits, 2048u);
  EXPECT_EQ(rows[1].algorithm, "ecdsa-sha2-nistp256");
  // An ECDSA row leaves bits at 0; its size is already in the algorithm name.
  EXPECT_EQ(rows[1].bits, 0u);
  // The fingerprint is the one ssh-keygen prints.
  const auto printed = run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", (ssh() / "Work").string()});
  EXPECT_NE(printed.out.find(rows[4].fingerprint), std::string::npos) << printed.out;
  EXPECT_FALSE(rows[4].encrypted);
  EXPECT_EQ(rows[4].comment, "work key");
}

TEST_F(KeyInventory, SizeCapOtherFormatsAndCertificates) {
  // A key padded to exactly the cap is read; one over it is not, whatever it holds.
  run_keygen({"-t", "ed25519", "-N", "", "-C", "big", "-f", (ssh() / "exact").string()});
  std::string text = read_file(ssh() / "exact");
  // Newlines after the END line do not change the key. A text of 400 bytes would get 65136 of them
  // and end at 65536.
  write_file(ssh() / "exact", text + std::string(65536 - text.size(), '\n'));
  fs::copy_file(ssh() / "exact", ssh() / "huge");
  // With a good .pub beside it, huge would be listed if the scan fell back to that file; its
  // absence below shows that the size alone rules it out.
  fs::copy_file(ssh() / "exact.pub", ssh() / "huge.pub");
  write_file(ssh() / "huge", text + std::string(70000 - text.size(), '\n'));
  // PEM: its row comes from the .pub; without one it is not listed.
  run_keygen({"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "pw-legacy", "-C", "legacy", "-f",
              (ssh() / "legacy").string()});
  run_keygen({"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", (ssh() / "orphan").string()});
  fs::remove(ssh() / "orphan.pub");
  // An unrelated file with a valid .pub beside it counts as a key.
  write_file(ssh() / "notes", "just notes\n");
  // The same public key now stands beside two files, and both get a row: the scan does not merge
  // duplicates.
  fs::copy_file(ssh() / "exact.pub", ssh() / "notes.pub");
  // Certificates: one for the key, one for another key.
  run_keygen({"-t", "ed25519", "-N", "", "-f", (dir_.path() / "ca").string()});
  run_keygen({"-t", "ed25519", "-N", "", "-C", "signed", "-f", (ssh() / "signed").string()});
  // No end of validity, which is why valid_before is expected to be empty below. The result is
  // written beside the key as signed-cert.pub.
  run_keygen({"-s", (dir_.path() / "ca").string(), "-I", "alice@corp", "-n", "alice", "-V", "always:forever",
              (ssh() / "signed.pub").string()});
  run_keygen(
      {"-s", (dir_.path() / "ca").string(), "-I", "other", "-n", "bob", (ssh() / "legacy.pub").string()});
  // The certificate made for legacy now carries the name that belongs to exact, so only comparing
  // the keys can tell that it is not exact's own.
  fs::rename(ssh() / "legacy-cert.pub", ssh() / "exact-cert.pub");

  const auto rows = ssh_dir_key_scan(ssh(), own(), kNow);
  // No own key was made in this test, so no row stands before the folder's. The -cert.pub files
  // get no rows of their own either.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"exact", "legacy", "notes", "signed"}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].cert) << "a certificate of another key";
  EXPECT_TRUE(rows[1].encrypted) << "ENCRYPTED in the PEM text";
  EXPECT_EQ(rows[1].comment, "legacy");
  EXPECT_EQ(rows[1].bits, 2048u);
  ASSERT_TRUE(rows[3].cert);
  EXPECT_EQ(rows[3].cert->key_id, "alice@corp");
  EXPECT_EQ(rows[3].cert->principals, std::vector<std::string>{"alice"});
  EXPECT_EQ(rows[3].cert->kind, "user");
  EXPECT_EQ(rows[3].cert->state, "ok");
  EXPECT_FALSE(rows[3].cert->valid_before);
  EXPECT_FALSE(ssh_dir_key_scan(dir_.path() / "missing", own(), kNow).size());
}

TEST_F(KeyInventory, KeyFileInfoTellsTheKindWithoutThePassphrase) {
  run_keygen({"-t", "ed25519", "-N", "secret", "-f", (ssh() / "enc").string()});
  run_keygen({"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", (ssh() / "pem").string()});
  // Header lines only, with no key data after them: the answer has to come from the header. This
  // one ends its lines with CRLF, the next with LF, and the broken one lacks the colon after the
  // version.
  write_file(ssh() / "sk.ppk",
             "PuTTY-User-Key-File-3: sk-ssh-ed25519@openssh.com\r\nEncryption: aes256-cbc\r\nComment: x\r\n");
  write_file(ssh() / "plain.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: x\n");
  write_file(ssh() / "broken.ppk", "PuTTY-User-Key-File-3 ssh-ed25519\n");
  // The tuple is algorithm, fido2, encrypted; nullopt means no info at all, as for PEM even
  // without a passphrase. The spaces around the first path must be ignored.
  struct Case {
    std::string path;
    std::optional<std::tuple<std::string, bool, bool>> info;
  } cases[] = {
      {"  " + (ssh() / "enc").string() + " ", std::tuple{"ssh-ed25519", false, true}},
      {(ssh() / "pem").string(), std::nullopt},
      {(ssh() / "sk.ppk").string(), std::tuple{"sk-ssh-ed25519@openssh.com", true, true}},
      {(ssh() / "plain.ppk").string(), std::tuple{"ssh-ed25519", false, false}},
      {(ssh() / "broken.ppk").string(), std::nullopt},
      {(ssh() / "missing").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = key_file_info(c.path);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(info.has_value(), c.info.has_value()) << c.path;
    if (info) {
      EXPECT_EQ(std::tuple(info->algorithm, info->fido2, info->encrypted), *c.info) << c.path;
    }
  }
}

TEST_F(KeyInventory, DefaultsProposeAFreeNameAndACleanComment) {
  EXPECT_EQ(ssh_key_defaults("ed25519", ssh(), "u", "h").name, "id_ed25519");
  write_file(ssh() / "id_ed25519.pub", "x");
  EXPECT_EQ(ssh_key_defaults("ed25519", ssh(), "u", "h").name, "id_ed25519_2") << "the .pub alone takes it";
  write_file(ssh() / "id_ed25519_2", "x");
  EXPECT_EQ(ssh_key_defaults("ed25519", ssh(), "u", "h").name, "id_ed25519_3");
  EXPECT_EQ(ssh_key_defaults("rsa", ssh(), "u", "h").name, "id_rsa");
  // Takes id_rsa_2 to id_rsa_99; with id_rsa on the next line every numbered name up to 99 is
  // gone.
  for (int n = 2; n <= 99; ++n) write_file(ssh() / ("id_rsa_" + std::to_string(n)), "x");
  write_file(ssh() / "id_rsa", "x");
  const auto last = ssh_key_defaults("rsa", ssh(), "u", "h").name;
  // "id_rsa_" is 7 characters and the fallback adds 32 more instead of counting on to 100.
  EXPECT_EQ(last.size(), 7u + 32u) << last;

  // Spaces are dropped and letters lowered. A user name with nothing usable left gives plain
  // "zarn" even when the computer name is fine, and an empty computer name drops the "@" too.
  struct Case {
    std::string user, computer, comment;
  } cases[] = {
      {"Field Admin", "DESKTOP-7Q2", "fieldadmin@desktop-7q2"},
      {"Олена", "DESKTOP-7Q2", "zarn"},
      {"root", "", "root"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh_key_defaults("ed25519", ssh(), c.user, c.computer).comment, c.comment);
  EXPECT_EQ(ssh_key_defaults("ed25519", ssh(), "u", "h").dir, ssh().string());
}

}  // namespace
}  // namespace zarn
