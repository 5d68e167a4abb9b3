// The minisign reader and verifier against keys and signatures made by the real minisign.
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory with two fresh key pairs, "a" and "b", and a small
// file to sign, all made by the installed minisign program.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (test::run_process({"minisign", "-v"}).exit_code != 0)
      GTEST_SKIP() << "minisign is not installed (scripts/install-deps.sh installs it)";
    for (const char* k : {"a", "b"})
      ASSERT_EQ(
          run({"minisign", "-G", "-W", "-p", at(std::string(k) + ".pub"), "-s", at(std::string(k) + ".sec")}),
          0);
    test::write_file(dir.path() / "file", "the package\n");
  }
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
  int run(const std::vector<std::string>& argv) {
    auto r = test::run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code;
  }
  // A signature of `file` by key `k`; legacy = the older, not prehashed form.
  std::string sign(const std::string& k, bool legacy, const std::string& comment = "release") {
    // The two forms go to different files, while signing again with the same key and form
    // overwrites the earlier one. Callers use the returned text.
    const auto sig = at(k + (legacy ? ".lsig" : ".sig"));
    std::vector<std::string> argv{"minisign", "-S", "-s", at(k + ".sec"), "-m",
                                  at("file"), "-x", sig,  "-t",           comment};
    // Position 2 is right after "-S", so the flag lands among the options and splits no option
    // from its value.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    run(argv);
    return test::read_file(sig);
  }
  MinisignKey key(const std::string& k) { return *minisign_read_key(test::read_file(at(k + ".pub"))); }
  std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  test::TempDir dir;
};

TEST_F(Minisign, KeyIsReadInEveryFormTheBuildMayCarry) {
  const std::string file = test::read_file(at("a.pub"));
  // The key is the second line of the file: 2 bytes of algorithm, 8 of key id and 32 of key make
  // 42 bytes, or 56 base64 characters.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const auto want = minisign_read_key(file);
  ASSERT_TRUE(want);
  for (const std::string& form :
       {line, line + "\n",
        base64_encode(std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()))}) {
    SCOPED_TRACE(form);
    auto got = minisign_read_key(form);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->key_id, want->key_id);
    EXPECT_EQ(got->public_key, want->public_key);
  }
  // Nothing at all, a key cut to 40 characters, a comment with no key line, and a key one
  // character too long.
  for (const std::string& bad : {std::string(), line.substr(0, 40), std::string("untrusted comment: x\n"),
                                 "RWQ" + line.substr(3) + "x"})
    EXPECT_FALSE(minisign_read_key(bad)) << bad;
}

TEST_F(Minisign, VerifiesOnlyTheExactBytesByTheExactKey) {
  const std::string file = "the package\n";
  const std::string hashed = sign("a", false), legacy = sign("a", true), other = sign("b", false);
  // b's signature under a's key id: the id alone must not pass.
  std::string forged = other;
  {
    // The signature line holds 2 + 8 + 64 = 74 bytes, which is 100 base64 characters with padding.
    // The key id starts at byte 2, and the new line has the same length as the old.
    auto line = forged.substr(forged.find('\n') + 1, 100);
    auto raw = *base64_decode(line);
    auto a_id = key("a").key_id;
    std::copy(a_id.begin(), a_id.end(), raw.begin() + 2);
    forged.replace(forged.find('\n') + 1, 100, base64_encode(raw));
  }
  std::string comment_changed = hashed;
  // The leading newline keeps the search from matching inside "untrusted comment: ". The pattern
  // is 18 characters long, so the replacement covers exactly the word "release".
  comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 7, "RELEASE");
  const std::string sig_b64 = base64_encode(bytes(hashed));
  struct Case {
    const char* name;
    std::string signature, file;
    std::optional<MinisignError> want;
  };
  // The legacy form is refused before the content is checked, so a shortened file still gives
  // legacy. A different key id gives other_key, while the forged one passes that check and fails
  // on the signature. The last case keeps only the text before the trusted comment.
  const Case cases[] = {
      {"prehashed", hashed, file, std::nullopt},
      // The legacy form is refused even where it matches.
      {"legacy", legacy, file, MinisignError::legacy},
      {"as base64", sig_b64, file, std::nullopt},
      {"one byte changed", hashed, "the packagf\n", MinisignError::bad_signature},
      {"legacy, cut short", legacy, "the package", MinisignError::legacy},
      {"empty file", hashed, "", MinisignError::bad_signature},
      {"another key", other, file, MinisignError::other_key},
      {"another key under our id", forged, file, MinisignError::bad_signature},
      {"trusted comment changed", comment_changed, file, MinisignError::bad_signature},
      {"no signature", "", file, MinisignError::malformed},
      {"three lines", hashed.substr(0, hashed.rfind("trusted comment")), file, MinisignError::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(minisign_verify(key("a"), c.signature, bytes(c.file)), c.want);
  }
}

TEST_F(Minisign, ReadsWhatMinisignWrote) {
  const auto sig = minisign_read_signature(sign("a", false, "timestamp:1 file:x"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->key_id, key("a").key_id);
  EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:x");
  // Reading accepts the legacy form and just reports it; the refusal belongs to minisign_verify.
  EXPECT_FALSE(minisign_read_signature(sign("a", true))->prehashed);
}

}  // namespace
}  // namespace zarn
