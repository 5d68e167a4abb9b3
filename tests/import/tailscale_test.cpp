// Reading what the Tailscale command line printed: the status and its states, the peers
// (address, name, exclusions, order), the diagnostics on standard error, and the places the
// program is looked for.
#include "import/tailscale.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// One row per candidate: name=host, then the DNS name, the OS and the flags that are set.
std::string tailscale_summary(const std::vector<Candidate>& list) {
  std::string out;
  for (const Candidate& c : list) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.hostname;
    if (c.dns_name) out += " dns " + *c.dns_name;
    if (c.os) out += " os " + *c.os;
    // A missing online state prints the same as false, so this text cannot tell the two apart.
    if (!c.online.value_or(false)) out += " offline";
    if (c.tailscale_ssh) out += " ssh";
  }
  return out;
}

// The string constructor repeats a single char only. Pieces such as "ї" or U+FFFD take several
// bytes in UTF-8 and need this loop.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each peer exercises its own rule. n1 has no Online and counts as offline; n2 lists IPv6 first
// but gets its IPv4 address; n3 has spaces to trim and a host key. n4 is called localhost, so it
// takes the name pi from its DNS name. n5 has the exit-node suffix and n7 a Location, so both are
// dropped, while the capitals in n6 and the null Location in n9 keep those. n8 has only an address
// to be named by, and n10 has neither address nor DNS name and is dropped.
constexpr const char* kRunning = R"({
  "Version": "1.60.0", "BackendState": "Running", "Self": {"HostName": "me", "Online": true},
  "Peer": {
    "n1": {"HostName": "beta", "DNSName": "beta.tail1.ts.net.", "TailscaleIPs": ["100.64.0.3"], "OS": "linux"},
    "n2": {"HostName": "alpha2", "DNSName": "alpha2.tail1.ts.net.",
           "TailscaleIPs": ["fd7a:115c:a1e0::2", "100.64.0.2"], "Online": true},
    "n3": {"HostName": " Alpha ", "DNSName": "alpha.tail1.ts.net.", "TailscaleIPs": ["100.64.0.1"],
           "Online": true, "sshHostKeys": ["ssh-ed25519 AAAAC3Nz"]},
    "n4": {"HostName": "localhost", "DNSName": "pi.tail1.ts.net.", "TailscaleIPs": ["fd7a:115c:a1e0::4"],
           "Online": true, "sshHostKeys": []},
    "n5": {"HostName": "exit", "DNSName": "se-sto-wg-001.mullvad.ts.net.", "TailscaleIPs": ["100.64.0.5"],
           "Online": true},
    "n6": {"HostName": "exit2", "DNSName": "x.MULLVAD.ts.net", "TailscaleIPs": ["100.64.0.6"], "Online": true},
    "n7": {"HostName": "far", "DNSName": "far.tail1.ts.net.", "TailscaleIPs": ["100.64.0.7"],
           "Online": true, "Location": {"Country": "Sweden"}},
    "n8": {"HostName": "", "DNSName": "", "TailscaleIPs": ["fd7a:115c:a1e0::8"], "Online": false},
    "n9": {"HostName": "near", "Location": null, "TailscaleIPs": ["100.64.0.9"], "Online": true,
           "sshHostKeys": null, "Tags": [1, {"x": 2}]},
    "n10": {"HostName": "lost", "DNSName": "", "TailscaleIPs": null, "Online": true}
  }
})";

TEST(TailscaleOutput, RunningPeersBecomeSortedCandidates) {
  // The text on standard error leaves no note, because standard output holds a readable reply.
  const TailscaleScan scan = read_tailscale_output(kRunning, "some warning");
  EXPECT_TRUE(scan.found);
  EXPECT_FALSE(scan.note);
  // Seven of the ten peers remain. Online ones come first, ordered by name without regard to case,
  // so Alpha precedes alpha2; the offline beta and the unnamed peer follow, although beta would
  // sort before most names above it.
  EXPECT_EQ(
      tailscale_summary(scan.candidates),
      "Alpha=100.64.0.1 dns alpha.tail1.ts.net ssh; alpha2=100.64.0.2 dns alpha2.tail1.ts.net; "
      "exit2=100.64.0.6 dns x.MULLVAD.ts.net; near=100.64.0.9; pi=pi.tail1.ts.net dns pi.tail1.ts.net; "
      "beta=100.64.0.3 dns beta.tail1.ts.net os linux offline; fd7a:115c:a1e0::8=fd7a:115c:a1e0::8 offline");
  // The status gives no login data, so each candidate gets port 22 and root, and the optional
  // fields checked here stay unset.
  for (const Candidate& c : scan.candidates) {
    EXPECT_EQ(c.source, "tailscale");
    EXPECT_EQ(c.port, 22);
    EXPECT_EQ(c.username, "root");
    EXPECT_FALSE(c.key_path || c.jump || c.group || c.kind || c.proxy_command || c.cert_path);
  }
}

TEST(TailscaleOutput, StatesAndUnreadableReplies) {
  // Also used in the Stopped row, where the valid peer must not become a candidate: peers are
  // returned only in the Running state.
  const std::string running_peer =
      R"("Peer": {"a": {"HostName": "a", "TailscaleIPs": ["100.64.0.1"], "Online": true}})";
  struct Case {
    std::string out;
    std::string note;  // "" for none
    // Rows that expect no candidates leave this out and get 0.
    std::size_t candidates = 0;
  };
  const std::string login =
      "Tailscale: потрібно увійти в обліковий запис — увійдіть і відкрийте імпорт знову";
  const std::string starting = "Tailscale ще запускається — спробуйте за кілька секунд";
  // The reply is checked in full before its state is used: a Stopped reply with "Online": "yes"
  // gives the read error and not the note about being switched off. State names are
  // case-sensitive, so "running" is reported as an unknown state. A null state counts as still
  // starting and a null Peer as no peers, but a null HostName is an error. Type errors name the
  // path to the field, as in "Peer a: Online".
  const Case cases[] = {
      {R"({"BackendState": "Running", )" + running_peer + "}", "", 1},
      {" \r\n\t{\"BackendState\": \"Running\"}\n\n", ""},
      {R"({"BackendState": "Running", "Peer": null})", ""},
      {R"({"BackendState": "Stopped", )" + running_peer + "}",
       "Tailscale вимкнено — увімкніть його й відкрийте імпорт знову"},
      {R"({"BackendState": "NeedsMachineAuth"})", login},
      {R"({"BackendState": "NeedsLogin"})", login},
      {R"({"BackendState": "Starting"})", starting},
      {R"({"BackendState": "NoState"})", starting},
      {R"({"BackendState": null})", starting},
      {R"({})", starting},
      {R"({"BackendState": "running"})", "Tailscale не підключено (стан: running)"},
      {R"({"BackendState": "Stopped", "BackendState": "Running"})",
       "Не вдалося прочитати відповідь Tailscale: duplicate field `BackendState`"},
      {R"({"BackendState": "Running", "Peer": {"a": {"HostName": "x", "HostName": "y"}}})",
       "Не вдалося прочитати відповідь Tailscale: duplicate field `HostName`"},
      {R"({"BackendState": 5})",
       "Не вдалося прочитати відповідь Tailscale: BackendState: invalid type: "
       "integer `5`, expected a string"},
      {R"({"BackendState": "Stopped", "Peer": {"a": {"Online": "yes"}}})",
       "Не вдалося прочитати відповідь Tailscale: Peer a: Online: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"BackendState": "Running", "Peer": {"a": {"TailscaleIPs": [1]}}})",
       "Не вдалося прочитати відповідь Tailscale: Peer a: TailscaleIPs: invalid type: integer `1`, expected "
       "a string"},
      {R"({"BackendState": "Running", "Peer": {"a": {"HostName": null}}})",
       "Не вдалося прочитати відповідь Tailscale: Peer a: HostName: invalid type: null, expected a string"},
      {R"({"BackendState": "Running", "Peer": []})",
       "Не вдалося прочитати відповідь Tailscale: Peer: invalid type: sequence, expected a map of peers"},
      {R"({"BackendState": "Running", "Peer": {"a": 1}})",
       "Не вдалося прочитати відповідь Tailscale: Peer a: invalid type: integer `1`, expected a peer object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // This standard error text alone would give the "not running" note, so each row also shows
    // that it is not consulted once standard output starts a JSON object.
    const TailscaleScan scan = read_tailscale_output(c.out, "tailscaled is not running");
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.note.value_or(""), c.note);
    EXPECT_EQ(scan.candidates.size(), c.candidates);
  }
  // Whatever follows the object, and a broken one, make the reply unreadable.
  for (const char* out : {R"({"BackendState": "Running"} x)", R"({"BackendState": "Running"}{})",
                          "{\"Peer\":", "{\"BackendState\": \"Run\xffning\"} \xe2\x80\x83"}) {
    SCOPED_TRACE(out);
    // Only the fixed start of the note is compared; the detail after it is left open.
    const auto note = read_tailscale_output(out, "").note.value_or("");
    EXPECT_TRUE(note.starts_with("Не вдалося прочитати відповідь Tailscale: ")) << note;
  }
}

TEST(TailscaleOutput, WithoutJsonStandardErrorDecides) {
  const std::string off = "Tailscale не запущено — запустіть Tailscale й відкрийте імпорт знову";
  // 0xD0 opens a two-byte UTF-8 character but is never followed by its second byte, so each of the
  // 100 is invalid by itself. Without the outer spaces this makes 150 + 100 = 250 characters, over
  // the limit of 200.
  const std::string long_error = "  " + std::string(150, 'x') + std::string(100, '\xd0') + "  ";
  // The invalid bytes read as U+FFFD.
  const std::string cut_expected = std::string(150, 'x') + repeat("\xef\xbf\xbd", 50);
  struct Case {
    std::string out, err, note;
  };
  // The phrases that mean the daemon is down are found in any letter case; other text is trimmed,
  // cut and quoted. "not json {" has a brace, but not as its first visible character, so it does
  // not count as JSON. In the last row the Cyrillic prefix with its colon and space is 9
  // characters, which leaves 191 of the 250 letters.
  const Case cases[] = {
      {"",
       "failed to connect to local TailscaleD; it doesn't appear to be running (sudo systemctl start "
       "tailscaled ?)",
       off},
      {"", "TAILSCALED: gone", off},
      {"", "ПОМИЛКА: TailscaleD", off},
      {"Warning: x\n", "daemon Not Running", off},
      {"", "cannot CONNECT", off},
      {"   ", "\n  boom: permission denied  \n", "Tailscale повернув помилку: boom: permission denied"},
      {"not json {", "unknown flag --json", "Tailscale повернув помилку: unknown flag --json"},
      {"", "", "Tailscale повернув помилку: "},
      {"", std::string(300, 'e'), "Tailscale повернув помилку: " + std::string(200, 'e')},
      {"", long_error, "Tailscale повернув помилку: " + cut_expected},
      {"", "Помилка: " + repeat("ї", 250), "Tailscale повернув помилку: Помилка: " + repeat("ї", 191)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const TailscaleScan scan = read_tailscale_output(c.out, c.err);
    EXPECT_TRUE(scan.found);
    // The placeholder keeps a missing note apart from an empty one, so a scan without a note fails
    // in every row.
    EXPECT_EQ(scan.note.value_or("(none)"), c.note);
    EXPECT_TRUE(scan.candidates.empty());
  }
}

TEST(TailscalePeer, AddressNameAndExclusions) {
  struct Case {
    const char* what;
    // Rows fill this by position: host name, DNS name, OS, addresses, online, then the host key
    // and location flags, left out when false. Swapping two members of the same type would still
    // compile but change what the rows mean.
    TailscalePeer peer;
    std::string expected;  // tailscale_summary of the one candidate, "" when skipped
  };
  const Case cases[] = {
      {"v6 before v4", {"h", "h.ts.net.", "", {"fd7a::1", "100.64.0.1"}, true}, "h=100.64.0.1 dns h.ts.net"},
      {"v6 and dns", {"h", "h.ts.net...", "", {"fd7a::1"}, true}, "h=h.ts.net dns h.ts.net"},
      {"v6 only", {"h", "", "", {"fd7a::1", "fd7a::2"}, true}, "h=fd7a::1"},
      {"no address", {"h", "", "", {}, true}, ""},
      {"dns only", {"h", "h.ts.net", "", {}, true}, "h=h.ts.net dns h.ts.net"},
      {"not strict v4",
       {"h",
        "",
        "",
        {"100.64.0.01", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "+1.2.3.4", "0.0.0.0"},
        true},
       "h=0.0.0.0"},
      {"localhost takes the first label",
       {"localhost", "pi.tail.ts.net.", "", {"100.64.0.1"}, true},
       "pi=100.64.0.1 dns pi.tail.ts.net"},
      {"localhost without dns stays", {"localhost", "", "", {"100.64.0.1"}, true}, "localhost=100.64.0.1"},
      {"Localhost is a name",
       {"Localhost", "pi.ts.net", "", {"100.64.0.1"}, true},
       "Localhost=100.64.0.1 dns pi.ts.net"},
      {"empty name: first label", {" \t", "web", "", {"100.64.0.1"}, true}, "web=100.64.0.1 dns web"},
      {"empty name and dns: address", {"", "", "", {"100.64.0.1"}, false}, "100.64.0.1=100.64.0.1 offline"},
      {"os kept", {"h", "", "windows", {"100.64.0.1"}, true}, "h=100.64.0.1 os windows"},
      {"ssh host keys", {"h", "", "", {"100.64.0.1"}, true, true}, "h=100.64.0.1 ssh"},
      {"location", {"h", "", "", {"100.64.0.1"}, true, false, true}, ""},
      {"exit node", {"h", "de-fra-wg-1.mullvad.ts.net.", "", {"100.64.0.1"}, true}, ""},
      {"the suffix alone", {"h", ".mullvad.ts.net", "", {"100.64.0.1"}, true}, ""},
      {"suffix in capitals",
       {"h", "x.Mullvad.ts.net", "", {"100.64.0.1"}, true},
       "h=100.64.0.1 dns x.Mullvad.ts.net"},
      {"shorter than the suffix",
       {"h", "mullvad.ts.net", "", {"100.64.0.1"}, true},
       "h=100.64.0.1 dns mullvad.ts.net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = peer_to_candidate(c.peer);
    // The summary of a real candidate contains at least "=", so "" can only mean that the peer was
    // skipped.
    EXPECT_EQ(got ? tailscale_summary({*got}) : "", c.expected);
  }
}

TEST(TailscalePeer, EqualNamesKeepTheirOrderAndOnlineComesFirst) {
  // "B" and "b" are equal when case is ignored, so peers 2 and 3 keep their order in the reply.
  // Peer 1 comes first there but has no Online, so it goes last. "Ábc" follows the plain letters,
  // as its first character lies outside ASCII and is not treated as an "a".
  const TailscaleScan scan = read_tailscale_output(R"({"BackendState": "Running", "Peer": {
      "1": {"HostName": "b", "TailscaleIPs": ["100.64.0.1"]},
      "2": {"HostName": "B", "TailscaleIPs": ["100.64.0.2"], "Online": true},
      "3": {"HostName": "b", "TailscaleIPs": ["100.64.0.3"], "Online": true},
      "4": {"HostName": "Ábc", "TailscaleIPs": ["100.64.0.4"], "Online": true},
      "5": {"HostName": "ab", "TailscaleIPs": ["100.64.0.5"], "Online": true},
      "6": {"HostName": "a", "TailscaleIPs": ["100.64.0.6"], "Online": true}}})",
                                                   "");
  EXPECT_EQ(tailscale_summary(scan.candidates),
            "a=100.64.0.6; ab=100.64.0.5; B=100.64.0.2; b=100.64.0.3; Ábc=100.64.0.4; b=100.64.0.1 offline");
}

TEST(TailscalePaths, PathEntriesThenTheUsualPlaces) {
  struct Case {
    std::string path;
    std::vector<std::string> places;
  };
  // These two places end each list, even for an empty search path.
  const std::string u = "/usr/bin/tailscale", l = "/usr/local/bin/tailscale";
  // Entries that are not absolute are dropped, among them empty ones, "." and "~/bin", which is
  // not expanded. Extra slashes are removed before comparing. For
  // "/usr/local/bin:/usr/bin/:/usr//bin" the entries give l, u, u; adding the fixed u, l makes l,
  // u, u, u, l, and merging equal neighbours leaves l, u, l. The second "/a" in "/a:/b:/a" stays
  // because "/b" stands between.
  const Case cases[] = {
      {"", {u, l}},
      {"/opt/ts/bin", {"/opt/ts/bin/tailscale", u, l}},
      {".:::bin:./x:~/bin:/a/", {"/a/tailscale", u, l}},
      {"/usr/bin", {u, l}},
      {"/usr/local/bin:/usr/bin/:/usr//bin", {l, u, l}},
      {"/a:/b:/a", {"/a/tailscale", "/b/tailscale", "/a/tailscale", u, l}},
      {"/usr/local/bin", {l, u, l}},
      {"/usr/bin:/usr/local/bin", {u, l, u, l}},  // only neighbours are merged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Vectors compare element by element, so the order of the places is checked as well as their
    // presence.
    EXPECT_EQ(tailscale_program_paths(c.path), c.places);
  }
}

}  // namespace
}  // namespace zarn
