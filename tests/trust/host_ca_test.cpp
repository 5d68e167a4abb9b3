/*
 * Checks how known_hosts lines that name a certificate authority are read, matched and written. A
 * typed pattern list is normalised or refused with a message, a line is parsed into an entry with
 * such a list, and loading a file collects the entries, which are then filtered by host and port.
 * The table tests need no files; the others write a known_hosts in a temporary directory. One of
 * them changes the same file from two threads, and the last test fixes the order of the
 * certificate algorithm names.
 */
#include "trust/host_ca.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "keys/cert_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A host matches when at least one plain pattern fits and no negated one does. Brackets tie a
// pattern to one port, and without them it fits every port, so "*.corp" matches db.corp on 22 and
// on 2222.
TEST(HostPatternMatch, Table) {
  struct Case {
    std::string patterns, host;
    std::uint16_t port;
    bool want;
  };
  // Spaces around the host and the pieces are ignored, and so are empty pieces. A star may take
  // nothing ("a**" fits "a"), while a question mark takes exactly one character. For "a*b*c"
  // against "axxbxxbxc" the second star has to stretch over a further b; "abca" fails because a
  // character is left after the c. The whole host must be covered, so extra text before or after
  // it is no match.
  const std::vector<Case> cases = {
      {"*.corp,!bastion.corp", "db.corp", 22, true},
      {"*.corp,!bastion.corp", "bastion.corp", 22, false},
      {"*.corp,!bastion.corp", "corp", 22, false},
      {"!bastion.corp,*.corp", "bastion.corp", 22, false},  // a matching negation wins wherever it stands
      {"[*.corp]:2222", "db.corp", 2222, true},
      {"[*.corp]:2222", "db.corp", 22, false},
      {"*.corp", "db.corp", 2222, true},
      {"*.corp", "db.corp", 22, true},
      {"[db.corp]:22", "db.corp", 22, true},
      {"[db.corp]:22", "db.corp", 222, false},
      {"[*]:22", "anything", 22, true},
      {"[::1]:22", "::1", 22, true},
      {"DB.Corp", " db.CORP\t", 22, true},
      {" *.corp , !x.corp ", "y.corp", 22, true},
      {" *.corp , !x.corp ", "x.corp", 22, false},
      {"db?.corp", "db1.corp", 22, true},
      {"db?.corp", "db12.corp", 22, false},
      {"db?.corp", "db.corp", 22, false},
      {"a*b*c", "axxbxxbxc", 22, true},
      {"a*b*c", "abca", 22, false},
      {"*a", "aaa", 22, true},
      {"a**", "a", 22, true},
      {"*", "anything.at.all", 1, true},
      {"*", "", 22, true},
      {"", "db.corp", 22, false},
      {",,", "db.corp", 22, false},
      {"!db.corp", "other.corp", 22, false},  // negations alone never match
      {"!", "x", 22, false},
      {"!,*", "x", 22, true},
      {"!,*", "", 22, false},  // "!" alone matches the empty host only
      {"db.corp", "db.corp.evil", 22, false},
      {"db.corp", "xdb.corp", 22, false},
      {"ÄB", "äb", 22, false},  // only ASCII letters are lowered
      {"äb", "äb", 22, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_pattern_match(c.patterns, c.host, c.port), c.want)
        << "'" << c.patterns << "' vs '" << c.host << "':" << c.port;
}

// The order of the checks decides which message the user sees: first that some plain pattern
// exists, then the size limits, then the characters of each piece.
TEST(HostCaPatternsParse, NormalisesOrSaysWhatIsWrong) {
  const std::string first = "Вкажіть, для яких серверів діє центр сертифікації (напр. *.example.com)";
  const std::string too_many = "Забагато шаблонів";
  // The piece is quoted as normalised, not as typed: "B/C" is reported as "b/c".
  const auto bad = [](const std::string& piece) {
    return "Шаблон «" + piece + "»: лише латиниця, цифри, «.», «-», «*» і «?»";
  };
  // Lists on both sides of the limit of 32 patterns. p32 ends at h31 and passes, p33 has one more.
  // neg33 and bad33 each break two rules at once, which shows the rule that is checked first.
  std::string p32, p33, neg33, bad33;
  for (int i = 0; i < 33; ++i) {
    const std::string sep = i ? "," : "";
    if (i < 32) p32 += sep + "h" + std::to_string(i);
    p33 += sep + "h" + std::to_string(i);
    neg33 += sep + "!h" + std::to_string(i);
    bad33 += sep + (i == 5 ? "a/b" : "h" + std::to_string(i));
  }
  struct Case {
    std::string typed;
    std::string want;
    bool ok;
  };
  // Good input comes back trimmed, in lower case and without empty pieces, so " A.Corp , , b* "
  // gives "a.corp,b*". The length limit is 512 characters.
  const std::vector<Case> cases = {
      {" A.Corp , , b* ", "a.corp,b*", true},
      {"[*.Corp]:2222,!Bastion.corp", "[*.corp]:2222,!bastion.corp", true},
      {"db_1:x,a-b?", "db_1:x,a-b?", true},
      {"", first, false},
      {" , ,", first, false},
      {"!a,!b", first, false},
      {"!", first, false},
      {neg33, first, false},  // checked before the count
      {"a/b", bad("a/b"), false},
      {"ok,B/C", bad("b/c"), false},
      {"a b", bad("a b"), false},
      {"a,!", bad("!"), false},
      {"!!a,b", bad("!!a"), false},
      {"é.corp", bad("é.corp"), false},
      {"a,b;c,d/e", bad("b;c"), false},  // the first bad piece
      {p32, p32, true},
      {p33, too_many, false},
      {bad33, too_many, false},  // the count comes before the characters
      {std::string(512, 'a'), std::string(512, 'a'), true},
      {std::string(513, 'a'), too_many, false},
      {"a" + std::string(512, ' '), too_many, false},  // the text as typed counts
  };
  for (const auto& c : cases) {
    const auto got = host_ca_patterns_parse(c.typed);
    // This has to stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok, and reading the wrong one is not allowed.
    ASSERT_EQ(got.has_value(), c.ok) << c.typed;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.typed;
  }
}

TEST(HostCaLineParse, Table) {
  const std::string k = test::ed25519_filled_line(1);
  struct Case {
    std::string line;
    std::optional<HostCaEntry> want;
  };
  // Fields may be split by runs of spaces or by a tab, but the comment keeps its inner spaces: "
  // my CA  key " becomes "my CA  key". The patterns obey the rules for a typed list, so "a/b" and
  // a lone "!a" make the whole line no entry, just as a key that can't be decoded does.
  const std::vector<Case> cases = {
      {"@cert-authority *.corp " + k, HostCaEntry{"*.corp", test::ed25519_filled(1), ""}},
      {"  @cert-authority *.Corp,B " + k + " my CA  key ",
       HostCaEntry{"*.corp,b", test::ed25519_filled(1), "my CA  key"}},
      {"@cert-authority\t*.corp " + k, HostCaEntry{"*.corp", test::ed25519_filled(1), ""}},
      {"@cert-authority   *.corp    " + k, HostCaEntry{"*.corp", test::ed25519_filled(1), ""}},
      {"@cert-authority", std::nullopt},
      {"@cert-authority *.corp", std::nullopt},
      {"@cert-authority *.corp ssh-ed25519 AAAA", std::nullopt},
      {"@cert-authority a/b " + k, std::nullopt},
      {"@cert-authority !a " + k, std::nullopt},
      {"@revoked *.corp " + k, std::nullopt},
      {"# @cert-authority *.corp " + k, std::nullopt},
      {"[db.corp]:22 " + k, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_ca_line_parse(c.line), c.want) << c.line;
}

TEST(HostCas, LoadKeepsFileOrderAndForHostFiltersByPattern) {
  test::TempDir dir;
  const fs::path p = dir.path() / "known_hosts";
  // Six lines, of which three are usable authorities. The first ends in CR LF, which must not
  // spoil its key. The broken key, the plain host key and the commented line are passed over
  // without failing the load.
  test::write_file(p, "@cert-authority *.corp " + test::ed25519_filled_line(1) + "\r\n" +
                          "@cert-authority *.corp ssh-ed25519 broken\n" +  // skipped
                          "[db.corp]:22 " + test::ed25519_filled_line(9) + "\n" + "# @cert-authority * " +
                          test::ed25519_filled_line(8) + "\n" + "@cert-authority [db.corp]:2222 " +
                          test::ed25519_filled_line(2) + "\n" + "@cert-authority *,!db.corp " +
                          test::ed25519_filled_line(3) + "\n");
  const auto all = host_cas_load(p);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].key, test::ed25519_filled(1));
  EXPECT_EQ((*all)[1].key, test::ed25519_filled(2));
  EXPECT_EQ((*all)[2].patterns, "*,!db.corp");

  // EXPECT is used inside because the lambda returns a value, and a gtest ASSERT works only where
  // the function returns void.
  const auto keys_for = [&](const std::string& host, std::uint16_t port) {
    const auto cas = host_cas_for_host(p, host, port);
    EXPECT_TRUE(cas);
    std::vector<PublicKey> keys;
    for (const auto& e : *cas) keys.push_back(e.key);
    return keys;
  };
  // On port 22 only the first entry applies: the second is tied to 2222, and the third negates
  // db.corp.
  EXPECT_EQ(keys_for("db.corp", 22), std::vector<PublicKey>{test::ed25519_filled(1)});
  EXPECT_EQ(keys_for("DB.corp", 2222),
            (std::vector<PublicKey>{test::ed25519_filled(1), test::ed25519_filled(2)}));
  // Neither *.corp nor db.corp fits this host, so the star of the third entry alone lets it in.
  EXPECT_EQ(keys_for("x.org", 22), std::vector<PublicKey>{test::ed25519_filled(3)});

  // A missing file counts as no authorities, not as an error.
  const auto missing = host_cas_for_host(dir.path() / "none", "db.corp", 22);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // The bad byte stands only in the comment after a readable key, yet the whole load fails, unlike
  // a broken key, which costs just its own line.
  test::write_file(p, "@cert-authority * " + test::ed25519_filled_line(1) + " \xff\n");
  const auto broken = host_cas_load(p);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), kKnownHostsNotUtf8);
}

// Trusting servers and adding CAs at the same time, from two threads: every change reads the
// whole file and writes it again, so without the one lock a line is lost now and then.
TEST(HostCas, ConcurrentTrustAndCaChangesLoseNoLine) {
  test::TempDir dir;
  const auto path = dir.path() / "known_hosts";
  constexpr int kRounds = 1000;
  std::thread trust([&] {
    KnownHosts file(path);
    // Each round uses a new host name, so each successful call must leave one more line. A failed
    // ASSERT leaves only this lambda; the line count below then shows the shortfall.
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(file.add("host" + std::to_string(i), 22, test::ed25519_filled(1)));
  });
  std::thread cas([&] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(
          host_ca_append(path, HostCaEntry{"h" + std::to_string(i) + ".corp", test::ed25519_filled(2), ""}));
  });
  // Both threads must have ended before the file is read, or the counts could be taken halfway
  // through.
  trust.join();
  cas.join();
  auto lines = read_lines_or_empty(path);
  ASSERT_TRUE(lines);
  // 1000 rounds in each thread make 2000 lines, and 1000 of them must parse as authorities, so the
  // check also catches a line that is present but damaged.
  EXPECT_EQ(lines->size(), 2u * kRounds);
  EXPECT_EQ(host_cas_in_lines(*lines).size(), static_cast<std::size_t>(kRounds));
}

TEST(CertHostKeyAlgorithms, CertificateFormsInHostKeyOrder) {
  const auto got = cert_host_key_algorithms();
  // Order is part of the check, since in SSH negotiation the client's list runs from most to least
  // preferred. The old ssh-rsa form therefore stands last.
  const std::vector<std::string_view> want = {"ssh-ed25519-cert-v01@openssh.com",
                                              "ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                              "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                                              "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                                              "rsa-sha2-512-cert-v01@openssh.com",
                                              "rsa-sha2-256-cert-v01@openssh.com",
                                              "ssh-rsa-cert-v01@openssh.com"};
  EXPECT_EQ(std::vector<std::string_view>(got.begin(), got.end()), want);
}

}  // namespace
}  // namespace zarn
