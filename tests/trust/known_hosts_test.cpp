/*
 * Pins down how a known-hosts file is read, matched and rewritten, from single text rules up to
 * whole files in a temporary folder. The early tests feed strings to the pure functions for host
 * fields, line splitting, key parsing and lookup; the later ones go through KnownHosts, which
 * reads the file, decides, and replaces it by way of a ".tmp" neighbour. Keys come from numbered
 * fixtures, so the same number means the same key in a file line, a parsed key and a fingerprint.
 * Tests of writing compare the file's full text, because lines the store does not own must
 * survive. The last group compares fingerprints and lines with ssh-keygen and is skipped without
 * it.
 */
#include "trust/known_hosts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "keys/cert_fixtures.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using Status = KnownHostLookup::Status;

// Appends an SSH wire string: the length as four bytes, highest first, then the raw bytes.
// "ssh-rsa" becomes 0 0 0 7 and its seven letters. The key tests build malformed blobs with it
// that are still correctly framed, so that a refusal comes from the content.
void put_string(std::vector<unsigned char>& out, std::string_view s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(n >> shift));
  out.insert(out.end(), s.begin(), s.end());
}

// Ends each line with LF, the last one too, as the store writes them. An empty element becomes a
// blank line, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The mask drops the file type bits that stat puts in the same field, so the result can be
// compared with 0600. If stat fails, the expectation reports it and the zeroed struct makes the
// result 0.
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// ---- host field --------------------------------------------------------------------------

struct PatternCase {
  std::string host;
  std::uint16_t port;
  std::string want;
};

// The host field has brackets and a port even for port 22, where a bare name might be expected.
// Space, tab and newline are trimmed at both ends, and the port is printed as given, with 0 and
// 65535 both accepted. Lookup and add depend on this one form, so a change here would orphan lines
// already stored.
TEST(KnownHostPattern, BracketsTrimsAndLowersAsciiOnly) {
  const std::vector<PatternCase> cases = {
      {"Db1.Corp ", 22, "[db1.corp]:22"},
      {" Gate-01 ", 22, "[gate-01]:22"},
      {"127.0.0.1", 2222, "[127.0.0.1]:2222"},
      {"::1", 22, "[::1]:22"},
      {"FE80::1", 0, "[fe80::1]:0"},
      {"\tHOST\n", 65535, "[host]:65535"},
      {"ÄBC", 1, "[Äbc]:1"},  // only A-Z are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(known_host_pattern(c.host, c.port), c.want) << c.host;
}

// ---- lines -------------------------------------------------------------------------------

struct SplitCase {
  std::string text;
  std::vector<std::string> want;
};

// Shared by the whole-text test and the chunk test, so both are held to the same answers. LF ends
// a line rather than starting one: "a\n" is one line, while "a\n\n" is "a" and a blank. One CR is
// dropped, and only directly before LF, so "a\r\r\n" keeps its first CR, and a CR at the end of
// the text stays.
const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
      {"# c\r\n[h]:22 k\n\n@cert-authority * k\r\n", {"# c", "[h]:22 k", "", "@cert-authority * k"}},
  };
  return cases;
}

TEST(KnownHostsLines, SplitAtLfDroppingCrBeforeIt) {
  for (const auto& c : split_cases()) EXPECT_EQ(split_lines(c.text), c.want) << c.text;
}

TEST(KnownHostsLines, SameLinesWhenTextComesInChunks) {
  for (const auto& c : split_cases()) {
    // The cut runs from 0 to the full size inclusive, so one of the two pieces may be empty. With
    // "a\r\nb\r\n", cut 2 leaves the CR at the end of the first piece and its LF at the start of
    // the second: the splitter cannot decide about a CR until it has seen what follows.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      LineSplitter s;
      s.feed(std::string_view(c.text).substr(0, cut));
      s.feed(std::string_view(c.text).substr(cut));
      // A last line without LF comes out only here, as does a CR still waiting for its LF: "a\r"
      // must give "a\r" back.
      EXPECT_EQ(s.finish(), c.want) << "cut " << cut << " of " << c.text;
    }
    LineSplitter bytes;
    // One byte at a time puts a chunk border inside each CRLF and each multi-byte sequence, which
    // no single cut can do.
    for (char ch : c.text) bytes.feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytes.finish(), c.want) << "byte by byte: " << c.text;
  }
}

// ---- public keys -------------------------------------------------------------------------

TEST(KnownHostsPublicKey, ParseAcceptsOnlyWellFormedKeys) {
  // "ssh-ed25519 " is 12 characters, so good.substr(12) below is the base64 part alone. The blob
  // holds 4 + 11 + 4 + 32 = 51 bytes, which is 68 base64 characters; taking size - 13 of them
  // leaves 67, which is not a whole number of base64 groups.
  const std::string good = test::ed25519_filled_line(7);
  std::vector<unsigned char> other_blob;
  put_string(other_blob, "ssh-foo");
  put_string(other_blob, "material");
  std::vector<unsigned char> short_ed;
  put_string(short_ed, "ssh-ed25519");
  // An Ed25519 public key is 32 bytes. This one is framed properly but is one byte short, so only
  // a check of the key length can refuse it.
  put_string(short_ed, std::string(31, 'x'));
  std::vector<unsigned char> long_ed = test::ed25519_filled(1).blob;
  // A valid key with one byte after it: the parser has to insist that the blob ends where the key
  // ends.
  long_ed.push_back(0);
  std::vector<unsigned char> bare_type;
  // A type name with no key material behind it. Even an algorithm whose fields are not examined
  // needs something after its name.
  put_string(bare_type, "ssh-rsa");

  struct Case {
    std::string text;
    bool ok;
  };
  // A key is accepted when the type word, the base64 and the name inside the blob agree. Space or
  // tab may separate the words, and what follows the base64 is a comment. "ssh-foo" passes since
  // its blob names "ssh-foo" too, while an Ed25519 blob after the word "ssh-rsa" fails.
  const std::vector<Case> cases = {
      {good, true},
      {good + " a comment with spaces", true},
      {"  " + good + "\t", true},
      {"ssh-ed25519\t" + good.substr(12), true},
      {"ssh-foo " + base64_encode(other_blob), true},  // unknown algorithms keep their name
      {"", false},
      {"ssh-ed25519", false},
      {"ssh-ed25519 not*base64", false},
      {"ssh-ed25519 " + good.substr(12, good.size() - 13), false},  // padding cut off
      {"ssh-rsa " + good.substr(12), false},                        // blob names another type
      {"ssh-ed25519 " + base64_encode(short_ed), false},
      {"ssh-ed25519 " + base64_encode(long_ed), false},
      {"ssh-rsa " + base64_encode(bare_type), false},
  };
  for (const auto& c : cases) EXPECT_EQ(PublicKey::parse(c.text).has_value(), c.ok) << c.text;
}

TEST(KnownHostsPublicKey, EqualityIgnoresComments) {
  // These are optionals, so two failed parses would compare equal as well. The inequality below
  // rules that out, since it would then fail.
  EXPECT_EQ(PublicKey::parse(test::ed25519_filled_line(3) + " one"),
            PublicKey::parse(test::ed25519_filled_line(3) + " two"));
  EXPECT_NE(PublicKey::parse(test::ed25519_filled_line(3)), PublicKey::parse(test::ed25519_filled_line(4)));
  // The canonical line leaves the comment out, which is why add writes a type and a key and
  // nothing after them.
  EXPECT_EQ(PublicKey::parse(test::ed25519_filled_line(3) + " c")->openssh_line(),
            test::ed25519_filled_line(3));
}

// ---- reading entries ---------------------------------------------------------------------

TEST(KnownHostsEntries, OnlyBracketedLinesWithPortAndKeyAreEntries) {
  const std::string k = test::ed25519_filled_line(1);
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::uint16_t>> want;
  };
  // The host ends at the last "]:", so "[a]:1]:22" gives host "a]:1" and port 22. The port may
  // have a plus sign or leading zeros but must be all digits otherwise and fit 16 bits. The host
  // keeps its spelling here, as in "H.Example": a listing shows what the file says, whereas a
  // lookup compares with the lowered field.
  const std::vector<Case> cases = {
      {"[h]:22 " + k, {{"h", 22}}},
      {"[h]:22 " + k + " comment", {{"h", 22}}},
      {"  [H.Example]:2222 " + k + "  ", {{"H.Example", 2222}}},
      {"[h]:+22 " + k, {{"h", 22}}},
      {"[h]:0022 " + k, {{"h", 22}}},
      {"[::1]:22 " + k, {{"::1", 22}}},
      {"[a]:1]:22 " + k, {{"a]:1", 22}}},
      {"[]:22 " + k, {{"", 22}}},
      {"[h]:22x " + k, std::nullopt},
      {"[h]:65536 " + k, std::nullopt},
      {"[h]:-1 " + k, std::nullopt},
      {"[h]: " + k, std::nullopt},
      {"[h]:+ " + k, std::nullopt},
      {"[h] " + k, std::nullopt},
      {"h " + k, std::nullopt},
      {"h,[h]:22 " + k, std::nullopt},
      {"|1|c2FsdA==|aGFzaA== " + k, std::nullopt},
      {"# [h]:22 " + k, std::nullopt},
      {"@cert-authority [h]:22 " + k, std::nullopt},
      {"[h]:22 ssh-ed25519 AAAA", std::nullopt},
      {"[h]:22", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines{c.line};
    const auto got = parse_known_host_entries(lines);
    // A refused line yields no entry and no error, so an empty result is the whole check and there
    // is no element to look at.
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.line;
      continue;
    }
    // Must stop the test on failure, because the lines below index the first element.
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].host, c.want->first) << c.line;
    EXPECT_EQ(got[0].port, c.want->second) << c.line;
    EXPECT_EQ(got[0].key, test::ed25519_filled(1)) << c.line;
  }
}

// Listing is lenient: the broken key of "b" and the bare host are passed over, while a lookup of
// "b" would fail on that same broken line. The result keeps file order, "b" before "a"; sorting is
// left to known_host_rows.
TEST(KnownHostsEntries, FileOrderAndCorruptLinesSkipped) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  write_file(p, "[b]:22 " + test::ed25519_filled_line(1) + "\r\n[b]:22 ssh-ed25519 !!!\r\nbare " +
                    test::ed25519_filled_line(2) + "\r\n[a]:22 " + test::ed25519_filled_line(3) + "\r\n");
  auto got = KnownHosts(p).entries();
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (KnownHostEntry{"b", 22, test::ed25519_filled(1)}));
  EXPECT_EQ((*got)[1], (KnownHostEntry{"a", 22, test::ed25519_filled(3)}));
}

// A first run has no file yet, so reading one that is missing succeeds with nothing. Reading must
// not create the folder either.
TEST(KnownHostsEntries, MissingFileIsEmpty) {
  TempDir dir;
  auto got = KnownHosts(dir.path() / "none" / "known_hosts").entries();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

// ---- lookup ------------------------------------------------------------------------------

struct LookupCase {
  std::string name;
  std::vector<std::string> lines;
  std::string host;
  std::uint16_t port;
  std::optional<Status> want;  // nothing: the damaged-entry failure
  std::vector<std::string> fingerprints;
};

// Each case offers key 1, so a k1 line is a match and k2 or k3 lines are other keys. A match wins
// over other keys on any line, but a damaged line under the same field fails the lookup wherever
// it stands, so the scan cannot stop at the first match.
TEST(KnownHostsLookup, Table) {
  const std::string k1 = test::ed25519_filled_line(1), k2 = test::ed25519_filled_line(2),
                    k3 = test::ed25519_filled_line(3);
  const std::string f2 = test::ed25519_filled(2).fingerprint(), f3 = test::ed25519_filled(3).fingerprint();
  // The caller's host is trimmed and lowered, the stored field is not lowered: " Db1.Corp " finds
  // "[db1.corp]:22", yet "h" does not find "[H]:22". The stored line is trimmed as a whole, so
  // indentation does not hide it. Fingerprints are filled in for a changed key alone; "match among
  // others" expects none although k2 is stored too.
  const std::vector<LookupCase> cases = {
      {"empty file", {}, "h", 22, Status::unknown, {}},
      {"match", {"[h]:22 " + k1}, "h", 22, Status::match, {}},
      {"match with comment, host given loosely",
       {"[db1.corp]:22 " + k1 + " old"},
       " Db1.Corp ",
       22,
       Status::match,
       {}},
      {"match among others", {"[h]:22 " + k2, "[h]:22 " + k1}, "h", 22, Status::match, {}},
      {"changed lists stored keys in order",
       {"[h]:22 " + k2, "[h]:22 " + k3},
       "h",
       22,
       Status::changed,
       {f2, f3}},
      {"other port is unknown", {"[h]:2222 " + k2}, "h", 22, Status::unknown, {}},
      {"22x is not a line of 22", {"[h]:22x " + k2}, "h", 22, Status::unknown, {}},
      {"bare host never matches", {"h " + k2}, "h", 22, Status::unknown, {}},
      {"upper-case field never matches", {"[H]:22 " + k2}, "h", 22, Status::unknown, {}},
      {"comment and CA lines ignored",
       {"# [h]:22 " + k2, "@cert-authority [h]:22 " + k2},
       "h",
       22,
       Status::unknown,
       {}},
      {"indented line still counts", {"   [h]:22 " + k1 + "  "}, "h", 22, Status::match, {}},
      {"damaged key under the field fails", {"[h]:22 ssh-ed25519 AAAA"}, "h", 22, std::nullopt, {}},
      {"damaged line of another host is ignored",
       {"[x]:22 junk", "[h]:22 " + k1},
       "h",
       22,
       Status::match,
       {}},
      {"damaged line after the match still fails",
       {"[h]:22 " + k1, "[h]:22 ssh-ed25519 AAAA"},
       "h",
       22,
       std::nullopt,
       {}},
      {"damaged line after the match, host given loosely",
       {"[h]:22 " + k1, "  [h]:22 junk"},
       " H ",
       22,
       std::nullopt,
       {}},
      {"damaged line before the match fails", {"[h]:22 ssh-rsa", "[h]:22 " + k1}, "h", 22, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = lookup_in_lines(c.lines, c.host, c.port, test::ed25519_filled(1));
    if (!c.want) {
      ASSERT_FALSE(got) << c.name;
      // Compares the exact message, so that a failure for some other reason does not pass as the
      // damaged-entry one.
      EXPECT_EQ(got.error(), kKnownHostsDamaged) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->status, *c.want) << c.name;
    EXPECT_EQ(got->known_fingerprints, c.fingerprints) << c.name;
  }
}

TEST(KnownHostsLookup, CrlfFileReadsLikeLf) {
  TempDir dir;
  const fs::path crlf = dir.path() / "crlf", lf = dir.path() / "lf";
  // The stored key differs from the offered one on purpose: a changed result carries fingerprints,
  // so comparing the two results also compares the parsed keys and not just a status.
  write_file(crlf, "# c\r\n[h]:22 " + test::ed25519_filled_line(2) + "\r\n");
  write_file(lf, "# c\n[h]:22 " + test::ed25519_filled_line(2) + "\n");
  auto a = KnownHosts(crlf).lookup("h", 22, test::ed25519_filled(1));
  auto b = KnownHosts(lf).lookup("h", 22, test::ed25519_filled(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->status, Status::changed);
}

// ---- add ---------------------------------------------------------------------------------

TEST(KnownHostsAdd, AppendsBracketedLineAndCreatesFolderAndFile) {
  TempDir dir;
  const fs::path p = dir.path() / "data" / "known_hosts";
  // The same object serves both adds and the lookup, so the second add has to see what the first
  // one wrote.
  KnownHosts kh(p);
  ASSERT_TRUE(kh.add("Db1.Corp ", 22, test::ed25519_filled(1)));
  EXPECT_EQ(read_file(p), "[db1.corp]:22 " + test::ed25519_filled_line(1) + "\n");
  EXPECT_EQ(file_mode(p), 0600u);
  // New content goes through a ".tmp" file beside the real one; after a success it must be gone.
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));

  // The earlier line has to come back unchanged in front of the new one, since an add writes the
  // whole file again.
  ASSERT_TRUE(kh.add("127.0.0.1", 40022, test::ed25519_filled(2)));
  EXPECT_EQ(read_file(p), "[db1.corp]:22 " + test::ed25519_filled_line(1) + "\n[127.0.0.1]:40022 " +
                              test::ed25519_filled_line(2) + "\n");
  // Another spelling of the host leads to the same field, "[db1.corp]:22", and so to the stored
  // line.
  auto found = kh.lookup("DB1.corp", 22, test::ed25519_filled(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, Status::match);
}

// When the lookup already answers match, add succeeds without writing. The file has three things a
// rewrite would alter: CRLF line ends, a mode other than 0600 and, were the line replaced, the
// comment after the key.
TEST(KnownHostsAdd, SameKeyLeavesFileUntouched) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string before = "# mine\r\n[gate-01]:22 " + test::ed25519_filled_line(1) + " with comment\r\n";
  write_file(p, before);
  ::chmod(p.c_str(), 0644);
  // Taken after the chmod and before the add, so the later comparison shows whether add touched
  // the mode.
  const auto perms = fs::status(p).permissions();
  ASSERT_TRUE(KnownHosts(p).add("Gate-01", 22, test::ed25519_filled(1)));
  EXPECT_EQ(read_file(p), before);                // CRLF and the comment stay: nothing was written
  EXPECT_EQ(fs::status(p).permissions(), perms);  // no rewrite, so no 0600 either
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

// A changed key is never replaced silently: add reports it and the old line stays, so the caller
// has to remove that line first if the new key is to be stored.
TEST(KnownHostsAdd, AnotherStoredKeyRefusesAndLeavesFile) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string before = "[gate-01]:22 " + test::ed25519_filled_line(2) + "\n";
  write_file(p, before);
  auto r = KnownHosts(p).add("Gate-01", 22, test::ed25519_filled(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kKnownHostsOtherKey);
  EXPECT_EQ(read_file(p), before);
}

// The damaged line might have held another key for this host, so add refuses instead of adding
// beside it. A damaged line of a different host does not block, as "[x]:22 junk" in the next test
// shows.
TEST(KnownHostsAdd, DamagedLineOfTheHostRefusesAndLeavesFile) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string before = "[gate-01]:22 ssh-ed25519 AAAA\n";
  write_file(p, before);
  auto r = KnownHosts(p).add("gate-01", 22, test::ed25519_filled(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kKnownHostsDamaged);
  EXPECT_EQ(read_file(p), before);
}

TEST(KnownHostsAdd, RewriteKeepsForeignLinesWritesLfAndMode0600) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  // Holds one line of each kind the store does not act on: comment, blank, CA line, bare host,
  // junk of another host, an upper-case field and indented text. "[GATE-01]:22" has a different
  // key but does not make add refuse, because a stored field is compared without lowering it.
  write_file(p, "# comment\r\n\r\n@cert-authority *.corp " + test::ed25519_filled_line(9) + "\r\nbare " +
                    test::ed25519_filled_line(8) + "\r\n[x]:22 junk\r\n[GATE-01]:22 " +
                    test::ed25519_filled_line(7) + "\r\n  indented  \r\n");
  ::chmod(p.c_str(), 0644);
  write_file(p.string() + ".tmp", "stale");  // a leftover of an earlier failure
  ::chmod((p.string() + ".tmp").c_str(), 0666);
  // The expected text has the old lines in their order with LF in place of CRLF, then the new
  // line. Neither the leftover's content nor its 0666 mode may reach the final file.
  ASSERT_TRUE(KnownHosts(p).add(" Gate-01 ", 22, test::ed25519_filled(1)));
  EXPECT_EQ(read_file(p), "# comment\n\n@cert-authority *.corp " + test::ed25519_filled_line(9) + "\nbare " +
                              test::ed25519_filled_line(8) + "\n[x]:22 junk\n[GATE-01]:22 " +
                              test::ed25519_filled_line(7) + "\n  indented  \n[gate-01]:22 " +
                              test::ed25519_filled_line(1) + "\n");
  EXPECT_EQ(file_mode(p), 0600u);
}

// Eight threads add ten ports each under their own host name, so the 80 entries are distinct and
// no add is a no-op. Every add reads the file, appends and replaces it; if two of these
// overlapped, the later replacement would drop the other's line.
TEST(KnownHostsAdd, ConcurrentAddsLoseNothing) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each add builds its own KnownHosts, so whatever serialises the writers has to work across
      // objects and not just within one.
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(KnownHosts(p).add("h" + std::to_string(t), static_cast<std::uint16_t>(i + 1),
                                      test::ed25519_filled(1)));
    });
  for (auto& th : threads) th.join();
  auto entries = KnownHosts(p).entries();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 80u);
}

// ---- forget ------------------------------------------------------------------------------

TEST(KnownHostsForget, RemovesEveryKeyOfAddressAndPortOnly) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string k1 = test::ed25519_filled_line(1), k2 = test::ed25519_filled_line(2);
  const std::vector<std::string> before = {
      "# [gate-01]:22 " + k1, "@cert-authority [gate-01]:22 " + k1,
      "[gate-01]:22 " + k1,   "",
      "[gate-01]:2222 " + k1, "[gate-01]:22 " + k2 + " second key",
      "[gate-01]:22x " + k1,  "[gate-01]:22 junk",
      "[gate-01]:22",         "[other]:22 " + k1,
      "  [gate-01]:22 " + k1,
  };
  write_file(p, joined(before));
  ASSERT_TRUE(KnownHosts(p).forget(" Gate-01 ", 22));
  EXPECT_EQ(read_file(p), joined({
                              "# [gate-01]:22 " + k1, "@cert-authority [gate-01]:22 " + k1, "",
                              "[gate-01]:2222 " + k1, "[gate-01]:22x " + k1,
                              "[gate-01]:22",  // no space: not a key line of ours
                              "[other]:22 " + k1,
                              "  [gate-01]:22 " + k1,  // the host field test is not trimmed
                          }));
  EXPECT_EQ(file_mode(p), 0600u);
}

// Forget writes its result even when there was nothing to read, so a missing file comes into being
// empty. Listing, in contrast, creates nothing.
TEST(KnownHostsForget, MissingFileBecomesEmptyFile) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  ASSERT_TRUE(KnownHosts(p).forget("h", 22));
  ASSERT_TRUE(fs::exists(p));
  EXPECT_EQ(read_file(p), "");
}

TEST(KnownHostsForget, CrlfFileWrittenBackWithLfOnly) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  // Port 23 of the same host is there to show that the surviving line is rewritten with LF too.
  write_file(p, "# c\r\n[h]:22 " + test::ed25519_filled_line(1) + "\r\n[h]:23 " +
                    test::ed25519_filled_line(1) + "\r\n");
  ASSERT_TRUE(KnownHosts(p).forget("h", 22));
  EXPECT_EQ(read_file(p), "# c\n[h]:23 " + test::ed25519_filled_line(1) + "\n");
}

// ---- remove one key ----------------------------------------------------------------------

TEST(KnownHostsRemoveLine, RemovesOnlyLinesWithThatKey) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string k1 = test::ed25519_filled_line(1), k2 = test::ed25519_filled_line(2);
  write_file(p, joined({"[h]:22 " + k1, "[h]:22 " + k2, "[h]:22 junk", "[h]:2222 " + k1,
                        "[h]:22 " + k1 + " dup", "@cert-authority [h]:22 " + k1}));
  ASSERT_TRUE(KnownHosts(p).remove_line("H", 22, test::ed25519_filled(1)));
  EXPECT_EQ(read_file(p),
            joined({"[h]:22 " + k2, "[h]:22 junk", "[h]:2222 " + k1, "@cert-authority [h]:22 " + k1}));
}

// An entry taken from the listing must be removable as it was shown. "[GATE-01]:+22" does not
// begin with the canonical field "[gate-01]:22", so a text comparison would miss it; comparing
// parsed values finds it. The second line is the same host with another key and has to stay.
TEST(KnownHostsRemoveLine, HandWrittenLineRemovedByTheHostItShows) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  write_file(p, joined({"[GATE-01]:+22 " + test::ed25519_filled_line(1),
                        "[gate-01]:22 " + test::ed25519_filled_line(2)}));
  KnownHosts kh(p);
  auto listed = kh.entries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  const KnownHostEntry& e = (*listed)[0];
  EXPECT_EQ(e.host, "GATE-01");
  ASSERT_TRUE(kh.remove_line(e.host, e.port, e.key));
  EXPECT_EQ(read_file(p), joined({"[gate-01]:22 " + test::ed25519_filled_line(2)}));
}

// The line holds key 2 and key 1 is asked for, so nothing goes, yet the call succeeds and CRLF
// becomes LF. Add with a stored key behaves differently and leaves the file alone.
TEST(KnownHostsRemoveLine, NothingToRemoveStillRewrites) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  write_file(p, "[h]:22 " + test::ed25519_filled_line(2) + "\r\n");
  ASSERT_TRUE(KnownHosts(p).remove_line("h", 22, test::ed25519_filled(1)));
  EXPECT_EQ(read_file(p), "[h]:22 " + test::ed25519_filled_line(2) + "\n");
}

// ---- failures ----------------------------------------------------------------------------

TEST(KnownHostsFailures, NotUtf8FailsEveryOperationAndKeepsFile) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  // The bytes ff and fe cannot occur in UTF-8. They stand in a comment, away from the entry, so
  // the check has to cover the whole file and not just the lines that matter to the call.
  const std::string before = "[h]:22 " + test::ed25519_filled_line(1) + "\n# \xff\xfe\n";
  write_file(p, before);
  KnownHosts kh(p);
  EXPECT_EQ(kh.entries().error(), kKnownHostsNotUtf8);
  EXPECT_EQ(kh.lookup("h", 22, test::ed25519_filled(1)).error(), kKnownHostsNotUtf8);
  // Uses a host that is not stored, so that without the encoding check this add would go on to
  // rewrite the file.
  EXPECT_EQ(kh.add("x", 22, test::ed25519_filled(1)).error(), kKnownHostsNotUtf8);
  EXPECT_EQ(kh.forget("h", 22).error(), kKnownHostsNotUtf8);
  EXPECT_EQ(kh.remove_line("h", 22, test::ed25519_filled(1)).error(), kKnownHostsNotUtf8);
  EXPECT_EQ(read_file(p), before);
}

// A missing file counts as empty, but a path that exists and cannot be read must be reported, with
// the path in the message. Taking it for empty would make known hosts look unknown.
TEST(KnownHostsFailures, UnreadablePathIsAnError) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  fs::create_directory(p);  // a folder where the file should be
  auto r = KnownHosts(p).entries();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("known_hosts"), std::string::npos) << r.error();
}

TEST(KnownHostsFailures, FailedWriteKeepsOldFile) {
  TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  const std::string before = "[h]:22 " + test::ed25519_filled_line(1) + "\n";
  write_file(p, before);
  fs::create_directory(p.string() + ".tmp");  // the temporary file cannot be opened
  // The entry exists, so forget has a real change to write. The old file may be replaced only
  // after the new text is complete in the ".tmp" file, so a failure to open that leaves it intact.
  auto r = KnownHosts(p).forget("h", 22);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(p), before);

  // A folder that cannot be created (its parent is a file).
  auto w = KnownHosts(p / "sub" / "known_hosts").add("h", 22, test::ed25519_filled(1));
  EXPECT_FALSE(w);
}

// ---- list rows ---------------------------------------------------------------------------

TEST(KnownHostsRows, SortedByHostThenPortWithSavedHostNames) {
  // Ordered so that sorting has work to do. Hosts compare as plain strings before ports do, so "a"
  // with 2222 comes before "ab" with 1, and "a" 22 appears twice to test stability.
  const std::vector<KnownHostEntry> entries = {
      {"b", 22, test::ed25519_filled(1)},       {"a", 2222, test::ed25519_filled(2)},
      {"gate-02", 22, test::ed25519_filled(3)}, {"a", 22, test::ed25519_filled(4)},
      {"a", 22, test::ed25519_filled(5)},       {"gate-02", 2222, test::ed25519_filled(6)},
      {"ab", 1, test::ed25519_filled(7)},
  };
  // A saved host is matched by name without regard to case and by exact port. " gate-02" with its
  // leading space is not matched, so the saved name is not trimmed, and the labels keep the order
  // of this list.
  const std::vector<KnownHostSavedHost> saved = {
      {"web", "GATE-02", 22}, {"other", "gate-02", 2222}, {"db", "Gate-02", 22}, {"x", " gate-02", 22}};
  const auto rows = known_host_rows(entries, saved);
  std::vector<std::pair<std::string, std::uint16_t>> order;
  for (const auto& r : rows) order.emplace_back(r.host, r.port);
  EXPECT_EQ(
      order,
      (std::vector<std::pair<std::string, std::uint16_t>>{
          {"a", 22}, {"a", 22}, {"a", 2222}, {"ab", 1}, {"b", 22}, {"gate-02", 22}, {"gate-02", 2222}}));
  EXPECT_EQ(rows[0].fingerprint, test::ed25519_filled(4).fingerprint());  // stable: file order kept
  EXPECT_EQ(rows[1].fingerprint, test::ed25519_filled(5).fingerprint());
  EXPECT_EQ(rows[5].hosts, (std::vector<std::string>{"web", "db"}));
  EXPECT_EQ(rows[6].hosts, (std::vector<std::string>{"other"}));
  EXPECT_TRUE(rows[4].hosts.empty());
  // Compares the dumped text, so the names and the order of the JSON members are fixed as well as
  // their values.
  EXPECT_EQ(rows[5].to_json().dump(),
            R"({"host":"gate-02","port":22,"algorithm":"ssh-ed25519","fingerprint":")" +
                test::ed25519_filled(3).fingerprint() + R"(","hosts":["web","db"]})");
}

// Later bars belong to the second part. A lone bar gives two empty parts, which is different from
// no bar at all, where there is no result.
TEST(KnownHostsLocalRef, SplitsAtFirstBar) {
  EXPECT_EQ(local_ref_split("a|b|c"), (std::pair<std::string, std::string>{"a", "b|c"}));
  EXPECT_EQ(local_ref_split("|"), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(local_ref_split("none"), std::nullopt);
}

// ---- against OpenSSH's own tools ---------------------------------------------------------

bool have_ssh_keygen() { return test::run_process({"ssh-keygen", "-?"}).exit_code != 127; }

std::string keygen_fingerprint(const fs::path& pub) {
  const auto r = test::run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // "<bits> SHA256:<digest> <comment> (<type>)"
  const auto a = r.out.find(' ');
  // For "256 SHA256:abc me (ED25519)" the spaces are at 3 and 14, so 10 characters from position 4
  // are taken. With empty output both searches fail, a + 1 wraps to 0 and the result is an empty
  // string, with no exception.
  const auto b = r.out.find(' ', a + 1);
  return r.out.substr(a + 1, b - a - 1);
}

TEST(KnownHostsOpenSsh, FingerprintEqualsSshKeygen) {
  // Exit code 127 is taken to mean the program could not be found. Any other code counts as
  // installed, including the usage error that "-?" provokes.
  if (!have_ssh_keygen()) GTEST_SKIP() << "ssh-keygen is not installed (package openssh-client)";
  TempDir dir;
  const fs::path ed = dir.path() / "ed";
  test::generate_ed25519_key(ed, "someone@example");
  const fs::path ec = dir.path() / "ec";
  // The empty -N sets no passphrase and -q silences progress, so the run does not wait for input.
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", ec.string()}).exit_code, 0);
  // Two algorithms, because the ECDSA key has a different blob layout: the fingerprint must come
  // from the blob as a whole and not from Ed25519 fields.
  for (const fs::path& priv : {ed, ec}) {
    const fs::path pub = priv.string() + ".pub";
    const auto key = PublicKey::parse(read_file(pub));
    ASSERT_TRUE(key) << read_file(pub);
    EXPECT_EQ(key->fingerprint(), keygen_fingerprint(pub)) << priv;
  }
}

TEST(KnownHostsOpenSsh, SshKeygenFindsTheLinesWeWrite) {
  if (!have_ssh_keygen()) GTEST_SKIP() << "ssh-keygen is not installed (package openssh-client)";
  TempDir dir;
  const fs::path keyfile = dir.path() / "host";
  test::generate_ed25519_key(keyfile);
  const auto key = PublicKey::parse(read_file(keyfile.string() + ".pub"));
  ASSERT_TRUE(key);
  const fs::path p = dir.path() / "known_hosts";
  ASSERT_TRUE(KnownHosts(p).add("127.0.0.1", 40022, *key));
  // The same address on another port with another key, so the search below has to tell the two
  // lines apart by port.
  ASSERT_TRUE(KnownHosts(p).add("127.0.0.1", 22, test::ed25519_filled(1)));
  EXPECT_EQ(split_lines(read_file(p))[0], "[127.0.0.1]:40022 " + key->openssh_line());
  const auto r = test::run_process({"ssh-keygen", "-F", "[127.0.0.1]:40022", "-f", p.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(key->openssh_line()), std::string::npos) << r.out;
  // Finding the right key is not enough: the key stored for port 22 must be absent from the answer
  // for 40022.
  EXPECT_EQ(r.out.find(test::ed25519_filled_line(1)), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zarn
