// The cloud frame's pure parts: reading the credentials, the failure texts, the scope list and
// merge, the query encoding, the duplicate rule, and the two providers' page readers and next
// links. The requests themselves are tested against a stand-in (cloud_peer_test).
#include "import/cloud/cloud_import.hpp"

#include <gtest/gtest.h>

#include "import/cloud/cloud_candidate.hpp"
#include "import/cloud/digitalocean.hpp"
#include "import/cloud/hetzner.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

TEST(CloudCreds, ObjectOrArrayAndStrictNames) {
  // Covers four kinds of field at once: a null optional reads as unset, a given one is kept, an
  // empty project is accepted and the unknown key x is passed over.
  auto full = cloud_creds_from_json(json::parse(
      R"({"provider":"aws","token":"s","key_id":"AK","session_token":null,"regions":"eu-west-1","project":"","x":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->provider, CloudProvider::aws);
  EXPECT_EQ(full->key_id, "AK");
  EXPECT_EQ(full->session_token, std::nullopt);
  EXPECT_EQ(full->regions, "eu-west-1");
  // The array form gives the fields by position, provider first and token second; the rest may be
  // left off.
  auto array = cloud_creds_from_json(json::parse(R"(["gcp","t"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->provider, CloudProvider::gcp);
  EXPECT_EQ(array->token, "t");

  // The second column is a part of the expected error, which names the field at fault. Provider
  // names are matched in exact letter case. In the array form one element is too few and seven are
  // too many.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"provider":"HETZNER","token":"t"})", "unknown variant `HETZNER`"},
      {R"({"token":"t"})", "missing field `provider`"},
      {R"({"provider":"hetzner"})", "missing field `token`"},
      {R"({"provider":"hetzner","token":5})", "token: invalid type"},
      {R"({"provider":"hetzner","token":"t","regions":[]})", "regions: invalid type"},
      {R"(["hetzner"])", "invalid length 1"},
      {R"(["hetzner","t","","","","",""])", "invalid length 7"},
      {R"("hetzner")", "invalid type"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(text);
    auto r = cloud_creds_from_json(json::parse(text));
    ASSERT_FALSE(r);
    // Searches within the message, so text around the expected part may change without breaking
    // the test.
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
  }
}

TEST(CloudTexts, StatusAndTransport) {
  // 401 and 403 share one text and 429 has its own. A status without a text of its own, such as
  // 500, is shown as its number.
  EXPECT_EQ(cloud_status_error_text("Hetzner", 401),
            "Hetzner: токен не підходить або не має прав на читання");
  EXPECT_EQ(cloud_status_error_text("AWS", 403), "AWS: токен не підходить або не має прав на читання");
  EXPECT_EQ(cloud_status_error_text("Azure", 429), "Azure: забагато запитів — спробуйте за хвилину");
  EXPECT_EQ(cloud_status_error_text("DigitalOcean", 500), "DigitalOcean: сервер відповів 500");
  using K = CloudTransportError::Kind;
  // For timeout, undecodable and offline the library's detail is dropped and a fixed text is
  // shown. Only the kind other puts the detail in brackets, as it has nothing more precise to say.
  EXPECT_EQ(cloud_transport_error_text("Hetzner", {K::timeout, "Timeout was reached"}),
            "Hetzner: немає відповіді — перевірте з'єднання з інтернетом");
  EXPECT_EQ(cloud_transport_error_text("Hetzner", {K::undecodable, "x"}),
            "Hetzner: незрозуміла відповідь сервера");
  EXPECT_EQ(cloud_transport_error_text("Hetzner", {K::other, "Couldn't connect to server"}),
            "Hetzner: не вдалося з'єднатися (Couldn't connect to server)");
  EXPECT_EQ(cloud_transport_error_text("Hetzner", {K::offline, "Could not resolve host: api.hetzner.cloud"}),
            "Hetzner: немає зв'язку з інтернетом — перевірте мережу й спробуйте ще раз");
}

TEST(CloudListParse, SplitsTrimsAndDropsRepeatsInARow) {
  // Commas, semicolons and line breaks separate; empty pieces vanish, so "b;;c" gives just b and
  // c. The second c is dropped because it follows an equal one, while in "b,a,b" the later b
  // stays. A tab inside a piece does not split it.
  EXPECT_EQ(cloud_list_parse(" a, b;;c\nc \r\n"), (Texts{"a", "b", "c"}));
  EXPECT_EQ(cloud_list_parse("b,a,b"), (Texts{"b", "a", "b"}));
  EXPECT_EQ(cloud_list_parse("x\ty,z"), (Texts{"x\ty", "z"}));
  EXPECT_EQ(cloud_list_parse(""), Texts{});
}

// Each candidate uses its name as its host too, which the duplicate test further down relies on.
std::vector<Candidate> named(std::initializer_list<const char*> names) {
  std::vector<Candidate> out;
  for (const char* n : names) out.push_back(cloud_candidate("gcp", n, n, "", {}, {}, true));
  return out;
}
// A failed scope. With stops set, the failure ends the whole import, whatever the other scopes
// returned.
ScopeResult fail(const char* text, bool stops = false) { return std::unexpected(ScopeFailure{text, stops}); }

TEST(ScopeResultsMerge, Table) {
  struct Row {
    const char* what;
    std::vector<ScopeResult> results;
    bool strict;
    std::expected<Texts, std::string> expected;
  };
  // Without strict, a failed scope is passed over as long as another one succeeded, and a scope
  // with no machines counts as a success: named({}) beside a failure gives an empty list, not an
  // error. If all fail, the first error is returned. With strict, one failure is enough. No scopes
  // at all is an empty success.
  const Row rows[] = {
      {"none", {}, false, Texts{}},
      {"order kept", {named({"a", "b"}), named({"c"})}, false, Texts{"a", "b", "c"}},
      {"one fails, one succeeds", {fail("one"), named({"x"})}, false, Texts{"x"}},
      {"both fail", {fail("first"), fail("second")}, false, std::unexpected("first")},
      {"stops the import", {named({"x"}), fail("stop", true), named({"y"})}, false, std::unexpected("stop")},
      {"strict, second of three",
       {named({"a"}), fail("second"), named({"c"})},
       true,
       std::unexpected("second")},
      {"empty scopes succeed", {named({}), fail("f")}, false, Texts{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto got = scope_results_merge(row.results, row.strict);
    if (!row.expected) {
      // Stops the test if the merge succeeded, because error() below may only be read on a failed
      // result.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.expected.error());
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    Texts names;
    for (const Candidate& c : *got) names.push_back(c.name);
    EXPECT_EQ(names, *row.expected);
  }
}

TEST(QueryValueEncode, KeepsUnreservedOnly) {
  // A space becomes %20 and a plus sign %2B, so a reader that turns "+" into a space cannot
  // mistake one for the other.
  EXPECT_EQ(query_value_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(query_value_encode("Az09-._~+=&"), "Az09-._~%2B%3D%26");
  // Encoding works on UTF-8 bytes: this one letter is two bytes, so it gives two escapes.
  EXPECT_EQ(query_value_encode("ї"), "%D1%97");
}

TEST(CloudDuplicates, HostNameAloneWithLettersFolded) {
  // The saved port 2222 and user "ops" both differ from the candidates' 22 and empty user, yet the
  // first two are marked. This rule looks at the host alone, unlike mark_duplicates, which for
  // most sources also compares port and user.
  std::vector<HostRow> saved(1);
  saved[0].hostname = "Web.Example";
  saved[0].port = 2222;
  saved[0].username = "ops";
  auto list = named({"web.example", "WEB.EXAMPLE", "db.example"});
  mark_cloud_duplicates(list, saved);
  EXPECT_TRUE(list[0].duplicate);
  EXPECT_TRUE(list[1].duplicate);
  EXPECT_FALSE(list[2].duplicate);
}

TEST(CloudDispatch, BlankTokenFailsFirstForEveryProvider) {
  // The bases lead nowhere: a request would fail with another text.
  const CloudEndpoints nowhere{"https://127.0.0.1:1", "https://127.0.0.1:1", "", "", "", std::nullopt};
  for (auto p : {CloudProvider::hetzner, CloudProvider::digitalocean, CloudProvider::aws, CloudProvider::gcp,
                 CloudProvider::azure}) {
    CloudCreds creds;
    creds.provider = p;
    // The token also contains a no-break space, so the blank check has to know more than ASCII
    // whitespace. No other credential is set either, which shows that the token is checked before
    // anything a provider needs besides.
    creds.token = " \t\u00a0\n";
    auto r = cloud_dispatch(creds, nowhere);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Вставте токен");
  }
}

Texts names_of(const std::vector<Candidate>& list) {
  Texts out;
  for (const Candidate& c : list) out.push_back(c.name + "@" + c.hostname);
  return out;
}

TEST(HetznerPage, ServerRules) {
  // IPv4 is preferred. Without it the IPv6 value is used: a network such as 2001:db8:1:2::/64
  // loses its length and gets host 1, giving 2001:db8:1:2::1, and a bare "::" becomes "::1", while
  // 2001:db8::5 is already an address and stays. A server with neither is left out without failing
  // the page.
  auto page = hetzner_page_read(R"({"servers":[
    {"name":"v4","status":"running","public_net":{"ipv4":{"ip":"203.0.113.1"},"ipv6":{"ip":"2001:db8::/64"}},
     "image":{"os_flavor":"ubuntu"}},
    {"name":"v6","status":"off","public_net":{"ipv4":null,"ipv6":{"ip":"2001:db8:1:2::/64"}},
     "image":{"os_flavor":"unknown"},
     "labels":{"web":"true","env":"prod","backup":""},"datacenter":{"location":{"name":"fsn1"}}},
    {"name":"bare","status":"running","public_net":{"ipv6":{"ip":"2001:db8::5"}},"image":{"os_flavor":"Unknown"}},
    {"name":"colons","status":"running","public_net":{"ipv6":{"ip":"::"}}},
    {"name":"none","status":"running","public_net":{"ipv4":null,"ipv6":null}}
  ],"meta":{"pagination":{"next_page":null}}})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->next_page, std::nullopt);
  EXPECT_EQ(names_of(page->candidates),
            (Texts{"v4@203.0.113.1", "v6@2001:db8:1:2::1", "bare@2001:db8::5", "colons@::1"}));
  const auto& c = page->candidates;
  EXPECT_EQ(c[0].os, "ubuntu");
  EXPECT_EQ(c[0].online, true);
  // The flavour "unknown" means no os, but only in exactly this spelling: "Unknown" further down
  // is kept as it is.
  EXPECT_EQ(c[1].os, std::nullopt);
  EXPECT_EQ(c[1].online, false);
  // Labels come first, sorted by key and turned into tags, so web=true is just "web" and the empty
  // backup is "backup". The location is added after them.
  EXPECT_EQ(c[1].tags, (Texts{"backup", "env=prod", "web", "fsn1"}));
  EXPECT_EQ(c[2].os, "Unknown");
  EXPECT_EQ(c[0].username, "root");
}

TEST(HetznerPage, SixteenLabelsPushTheLocationOut) {
  json labels = json::object();
  // Starting at 10 keeps every number at two digits, so text order and number order agree and l25
  // is surely the last label.
  for (int i = 10; i < 26; ++i) labels["l" + std::to_string(i)] = "";
  // nlohmann::json reads a braced list of key and value pairs as an object; the additional pair of
  // braces around the server makes it the single element of an array.
  json body = {{"servers",
                {{{"name", "n"},
                  {"status", "running"},
                  {"public_net", {{"ipv4", {{"ip", "192.0.2.1"}}}}},
                  {"labels", labels},
                  {"datacenter", {{"location", {{"name", "fsn1"}}}}}}}}};
  auto page = hetzner_page_read(body.dump());
  ASSERT_TRUE(page);
  // The sixteen labels fill the tag bound, so fsn1, which comes after them, finds no place.
  ASSERT_EQ(page->candidates[0].tags.size(), 16u);
  EXPECT_EQ(page->candidates[0].tags.back(), "l25");
}

TEST(HetznerPage, UnreadableShapes) {
  // Optional parts may be missing, but once present they must be complete: a datacenter needs its
  // location and meta needs its pagination. Null is no substitute for labels. A next_page has to
  // be a whole number from 0 to 4294967295, and a repeated known key fails the page.
  const char* bodies[] = {
      "<html>Bad gateway</html>",
      R"({"meta":{}})",
      R"({"servers":[{"name":"a","status":"running"}]})",
      R"({"servers":[{"name":"a","status":"running","public_net":{},"datacenter":{}}]})",
      R"({"servers":[{"name":"a","status":"running","public_net":{},"labels":{"k":1}}]})",
      R"({"servers":[{"name":"a","status":"running","public_net":{},"labels":null}]})",
      R"({"servers":[],"meta":{"pagination":{"next_page":-1}}})",
      R"({"servers":[],"meta":{"pagination":{"next_page":2.5}}})",
      R"({"servers":[],"meta":{"pagination":{"next_page":4294967296}}})",
      R"({"servers":[],"meta":{}})",
      R"({"servers":[],"servers":[]})",
      R"({"servers":[{"name":"a","name":"b","status":"running","public_net":{}}]})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(hetzner_page_read(body));
  }
  // The largest 32-bit unsigned value still reads; one more is refused in the table above.
  auto last = hetzner_page_read(R"({"servers":[],"meta":{"pagination":{"next_page":4294967295}}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->next_page, 4294967295u);
}

TEST(DigitalOceanPage, DropletRules) {
  auto page = digitalocean_page_read(R"({"droplets":[
    {"name":"pub","status":"active","networks":{"v4":[{"ip_address":"10.0.0.2","type":"private"},
      {"ip_address":"203.0.113.2","type":"public"}]},"image":{"distribution":"Rocky Linux"},
      "tags":["web","prod"],"region":{"slug":"fra1"}},
    {"name":"v6","status":"off","networks":{"v4":[{"ip_address":"10.0.0.3","type":"private"}],
      "v6":[{"ip_address":"2001:db8::3","type":"public"}]},"image":{"distribution":"  Ubuntu"}},
    {"name":"private","status":"new","networks":{"v4":[{"ip_address":"10.0.0.4","type":"private"}]},
      "image":{"distribution":"   "}},
    {"name":"v6private","status":"active","networks":{"v6":[{"ip_address":"fd00::5","type":"private"}]}},
    {"name":"nothing","status":"active","networks":{}}
  ],"links":{"pages":{"next":null}}})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->next, std::nullopt);
  EXPECT_EQ(names_of(page->candidates), (Texts{"pub@203.0.113.2", "v6@2001:db8::3", "private@10.0.0.4"}));
  const auto& c = page->candidates;
  // The os is the first word of the distribution in lower case, with leading blanks skipped:
  // "Rocky Linux" gives rocky and "  Ubuntu" gives ubuntu. A blank distribution gives none.
  EXPECT_EQ(c[0].os, "rocky");
  // The tags keep the order of the reply, unlike the sorted labels of the Hetzner reader, and the
  // region's slug follows them.
  EXPECT_EQ(c[0].tags, (Texts{"web", "prod", "fra1"}));
  EXPECT_EQ(c[0].online, true);
  EXPECT_EQ(c[1].os, "ubuntu");
  EXPECT_EQ(c[1].online, false);
  EXPECT_EQ(c[2].os, std::nullopt);
}

TEST(DigitalOceanPage, UnreadableShapes) {
  // An empty networks object is readable and only leaves the droplet out, but a missing one, or a
  // null list inside it, fails the page. An address without its type is refused as well, since the
  // choice between public and private depends on it.
  const char* bodies[] = {
      "<!doctype html><p>hi",
      R"({"links":{}})",
      R"({"droplets":[{"name":"a","status":"active","networks":{},"tags":null}]})",
      R"({"droplets":[{"name":"a","status":"active","networks":{},"region":{}}]})",
      R"({"droplets":[{"name":"a","status":"active"}]})",
      R"({"droplets":[{"name":"a","status":"active","networks":{"v4":[{"ip_address":"1.2.3.4"}]}}]})",
      R"({"droplets":[{"name":"a","status":"active","networks":{"v4":null}}]})",
      R"({"droplets":[],"links":{"pages":{"next":5}}})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(digitalocean_page_read(body));
  }
}

TEST(DigitalOceanNextLink, ExactPrefixesAndTheRewrite) {
  const std::string standin = "https://127.0.0.1:4443";
  const std::string origin(kDigitalOceanOrigin);
  const std::tuple<std::string, std::string, std::optional<std::string>> rows[] = {
      {origin + "/v2/droplets?page=2", origin, origin + "/v2/droplets?page=2"},
      {origin + "/v2/droplets?page=2", standin, standin + "/v2/droplets?page=2"},
      {standin + "/v2/droplets?page=2", standin, standin + "/v2/droplets?page=2"},
      {"https://api.digitalocean.com.evil.example/v2/droplets", origin, std::nullopt},
      {"https://api.digitalocean.com.evil.example/v2/droplets", standin, std::nullopt},
      {"https://127.0.0.1:44431/v2", standin, std::nullopt},
      {"http://api.digitalocean.com/v2/droplets", origin, std::nullopt},
      {"HTTPS://api.digitalocean.com/v2/droplets", origin, std::nullopt},
      {origin, origin, std::nullopt},
      {"/v2/droplets?page=2", origin, std::nullopt},
  };
  for (const auto& [link, base, expected] : rows) {
    SCOPED_TRACE(link + " on " + base);
    EXPECT_EQ(digitalocean_next_url(link, base), expected);
  }
}

}  // namespace
}  // namespace zarn
