// import_cloud through the real dispatcher against an HTTPS stand-in on 127.0.0.1 that plays
// the Hetzner Cloud and DigitalOcean APIs: paging over one connection, the headers sent, the
// failure texts, next links and redirects that must not be followed, and time-outs; and the
// default users the command gives Google Cloud and Azure machines.
#include <gtest/gtest.h>

#include "hosts/host_upsert.hpp"
#include "import/cloud/cloud_import.hpp"
#include "import/import_text.hpp"
#include "logs/log_who.hpp"
#include "support/command_test.hpp"
#include "support/https_standin.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

const std::string kHzPage = "/v1/servers?per_page=50&page=";
// The first request carries no page number; later pages are reached through the next link in the
// reply.
const std::string kDoFirst = "/v2/droplets?per_page=200";

json hz_server(const std::string& name, const std::string& ip) {
  return {{"name", name}, {"status", "running"}, {"public_net", {{"ipv4", {{"ip", ip}}}, {"ipv6", nullptr}}}};
}
// An empty next becomes JSON null, which tells the importer that this is the last page.
json hz_page(std::vector<json> servers, std::optional<int> next) {
  return {{"servers", servers},
          {"meta", {{"pagination", {{"next_page", next ? json(*next) : json(nullptr)}}}}}};
}
json served(const json& body) { return {{"body", body.dump()}}; }

// The default for v6 is an explicit empty array, because an empty pair of braces would give JSON
// null.
json droplet(const std::string& name, json v4, json v6 = json::array()) {
  return {{"name", name}, {"status", "active"}, {"networks", {{"v4", v4}, {"v6", v6}}}};
}
json public_v4(const std::string& ip) { return json::array({{{"ip_address", ip}, {"type", "public"}}}); }

class CloudPeer : public test::StandInSuite<test::CommandTest> {
 protected:
  void SetUp() override {
    StandInSuite::SetUp();
    // A skip inside the base SetUp returns from that function only, so it has to be tested here
    // before standin_ is used.
    if (IsSkipped()) return;
    point_at(standin_->base(), standin_->ca_file(), 10s);
  }
  // The limit applies to the calls that follow. An empty ca_file leaves the system's certificate
  // store in charge, which the untrusted-server case relies on.
  void point_at(const std::string& base, const std::string& ca_file, std::chrono::milliseconds limit) {
    // Placed once; the calls of a test run one after another, so changing it between them is safe.
    if (!target_) states.place(target_ = std::make_shared<CloudTestTarget>());
    *target_ = CloudTestTarget{{base, base, base, base, base, std::nullopt}, {limit, ca_file}};
  }
  // Sends the object form of the credentials with the fields a provider does not need left blank.
  // The token is passed on untrimmed, so tests can check how the command treats surrounding
  // whitespace.
  test::RecordingPort::Answer list_cloud(const std::string& provider, const std::string& token = "tok-123") {
    return call(
        "import_cloud",
        {{"creds",
          {{"provider", provider}, {"token", token}, {"key_id", ""}, {"regions", ""}, {"project", ""}}}});
  }
  // The failure the page receives, as {kind, message}.
  static json failure(const test::RecordingPort::Answer& a) {
    // EXPECT is used because ASSERT needs a function returning void. After an unexpected success
    // the value is still returned, and the caller's comparison fails too.
    EXPECT_FALSE(a.ok) << a.value;
    return a.value;
  }
  static json connection(const std::string& message) {
    return {{"kind", "connection"}, {"message", message}};
  }
  // Gives the paths with their query strings in order of arrival, since the last route() call.
  static Texts paths() {
    Texts out;
    for (const json& r : standin_->requests()) out.push_back(r["path"]);
    return out;
  }

  // Null at the start of a test, as gtest builds a new fixture object for each one; SetUp then
  // places a fresh target.
  std::shared_ptr<CloudTestTarget> target_;
};

TEST_F(CloudPeer, BlankTokenLockAndArgumentErrorsSendNothing) {
  // This route would answer successfully, so a request that slipped through would turn an expected
  // failure into an empty list as well as appear in the log.
  standin_->route({{kHzPage + "1", served(hz_page({}, std::nullopt))}});
  EXPECT_EQ(failure(list_cloud("hetzner", "  \t ")), connection("Вставте токен"));
  EXPECT_EQ(failure(list_cloud("digitalocean", "")), connection("Вставте токен"));
  // The short array form of the credentials.
  EXPECT_EQ(failure(call("import_cloud", {{"creds", {"hetzner", " "}}})), connection("Вставте токен"));

  // The token is valid here, so the lock is the sole reason for refusal. The flag outlives the
  // call and must be cleared, or the cases below would get the lock message instead.
  APP_LOCKED = true;
  EXPECT_EQ(failure(list_cloud("hetzner")), json({{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
  APP_LOCKED = false;

  // Refused by the argument reader, not an empty list and not an error object.
  const json wrong = failure(list_cloud("HETZNER"));
  // Checked before get<std::string>(), which throws when the value is an object. Argument errors
  // arrive as a bare string, unlike the {kind, message} object of the other failures.
  ASSERT_TRUE(wrong.is_string()) << wrong;
  EXPECT_NE(wrong.get<std::string>().find("unknown variant `HETZNER`"), std::string::npos) << wrong;
  // A token that would end the header line and start another is never sent.
  const std::string m = failure(list_cloud("hetzner", "tok\r\nX-Forwarded-For: 1"))["message"];
  EXPECT_TRUE(m.starts_with("Hetzner: не вдалося з'єднатися (")) << m;
  // A missing token is an argument error and gives a string, whereas a blank one above gives the
  // "connection" object.
  const json no_token = failure(call("import_cloud", {{"creds", {{"provider", "hetzner"}}}}));
  ASSERT_TRUE(no_token.is_string()) << no_token;
  EXPECT_TRUE(paths().empty()) << standin_->requests().size() << " requests reached the stand-in";
}

TEST_F(CloudPeer, HetznerPagesInOrderOverOneConnectionWithTheHeaders) {
  // The chain is 1 to 2, 2 to 3, then null. Names rise from a to d across the pages, so a page
  // merged out of turn would show in the result.
  standin_->route(
      {{kHzPage + "1", served(hz_page({hz_server("a", "192.0.2.1"), hz_server("b", "192.0.2.2")}, 2))},
       {kHzPage + "2", served(hz_page({hz_server("c", "192.0.2.3")}, 3))},
       {kHzPage + "3", served(hz_page({hz_server("d", "192.0.2.4")}, std::nullopt))}});
  // Saved with another port and user: the host name alone makes it a duplicate.
  HostInput saved;
  saved.name = "saved", saved.hostname = "192.0.2.3", saved.port = 2200, saved.username = "ops";
  saved.color = "#000000";
  // The insert has to succeed first, otherwise "c" would come back unmarked and the duplicate
  // check below would fail for the wrong reason.
  ASSERT_TRUE(states.get<AppState>()->db.with([&](Database& d) { return host_upsert(d, saved); }));

  // The spaces and the newline must be trimmed off: the header expected below is exactly "Bearer
  // tok-123".
  const auto a = list_cloud("hetzner", "  tok-123\n");
  ASSERT_TRUE(a.ok) << a.value;
  Texts names;
  // A star marks a duplicate, so one comparison covers both the order and the flags: "c*" is the
  // server at the saved 192.0.2.3.
  for (const json& c : a.value) names.push_back(c["name"].get<std::string>() + (c["duplicate"] ? "*" : ""));
  EXPECT_EQ(names, (Texts{"a", "b", "c*", "d"}));
  // The Hetzner reply holds neither a user nor a port, so these two are the importer's defaults.
  EXPECT_EQ(a.value[0]["username"], "root");
  EXPECT_EQ(a.value[0]["port"], 22);

  const auto requests = standin_->requests();
  EXPECT_EQ(paths(), (Texts{kHzPage + "1", kHzPage + "2", kHzPage + "3"}));
  for (const json& r : requests) {
    EXPECT_EQ(r["authorization"], "Bearer tok-123");
    EXPECT_EQ(r["user_agent"], "Zarn/0.2.8");
    EXPECT_EQ(r["connection"], requests.front()["connection"]) << "a page came on a new connection";
  }
}

// Servers from the two good pages are dropped: a failure on a later page fails the whole listing
// instead of returning part of it.
TEST_F(CloudPeer, HetznerErrorOnPageThreeGivesOnlyTheText) {
  standin_->route({{kHzPage + "1", served(hz_page({hz_server("a", "192.0.2.1")}, 2))},
                   {kHzPage + "2", served(hz_page({hz_server("b", "192.0.2.2")}, 3))},
                   {kHzPage + "3", {{"body", "{}"}, {"status", 500}}}});
  EXPECT_EQ(failure(list_cloud("hetzner")), connection("Hetzner: сервер відповів 500"));
  // Exactly three requests also means that the failed page is not asked for again.
  EXPECT_EQ(paths().size(), 3u);
}

TEST_F(CloudPeer, HetznerMappingOfOnePage) {
  const json server = {{"name", "six"},
                       {"status", "off"},
                       {"public_net", {{"ipv4", nullptr}, {"ipv6", {{"ip", "2001:db8:1:2::/64"}}}}},
                       {"labels", {{"env", "prod"}, {"web", "true"}, {"backup", ""}}},
                       {"datacenter", {{"location", {{"name", "fsn1"}}}}},
                       {"image", {{"os_flavor", "debian"}}}};
  // The reply has no "meta" at all, which has to count as the last page just like a null
  // next_page.
  standin_->route({{kHzPage + "1", served(json{{"servers", {server}}})}});
  const auto a = list_cloud("hetzner");
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(a.value.size(), 1u);
  // With no IPv4 address the IPv6 network is used: "2001:db8:1:2::/64" loses its "/64" and gains a
  // 1, giving the first address of the network.
  EXPECT_EQ(a.value[0]["hostname"], "2001:db8:1:2::1");
  // Labels come in key order, then the location. A value of "true" or an empty one leaves the bare
  // key, so web=true becomes "web", while env=prod keeps both halves.
  EXPECT_EQ(a.value[0]["tags"], json({"backup", "env=prod", "web", "fsn1"}));
  EXPECT_EQ(a.value[0]["online"], false);
  EXPECT_EQ(a.value[0]["os"], "debian");
}

TEST_F(CloudPeer, HetznerStopsAfterFiftyRequestsOrABackwardPage) {
  json routes = json::object();
  // Page 51 is served too, so stopping at 50 comes from the importer's own limit and not from a
  // missing route. The servers share one address, yet none may be merged away.
  for (int n = 1; n <= 51; ++n)
    routes[kHzPage + std::to_string(n)] =
        served(hz_page({hz_server("s" + std::to_string(n), "192.0.2.1")}, n + 1));
  standin_->route(routes);
  auto a = list_cloud("hetzner");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.size(), 50u);
  EXPECT_EQ(paths().size(), 50u);

  // Page 2 names itself as the next page. A next page that is not beyond the current one ends the
  // listing without an error and keeps both servers.
  standin_->route({{kHzPage + "1", served(hz_page({hz_server("a", "192.0.2.1")}, 2))},
                   {kHzPage + "2", served(hz_page({hz_server("b", "192.0.2.2")}, 2))}});
  a = list_cloud("hetzner");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.size(), 2u);
  EXPECT_EQ(paths().size(), 2u);
}

TEST_F(CloudPeer, FailureTexts) {
  struct Row {
    const char* provider;
    json route;
    const char* message;
  };
  // The last two rows arrive with a success status: one body is not JSON, the other is JSON whose
  // server lacks public_net. A null ipv4 inside public_net is accepted elsewhere, but a missing
  // public_net makes the reply unreadable.
  const Row rows[] = {
      {"hetzner",
       {{"body", "{}"}, {"status", 403}},
       "Hetzner: токен не підходить або не має прав на читання"},
      {"hetzner",
       {{"body", "{}"}, {"status", 401}},
       "Hetzner: токен не підходить або не має прав на читання"},
      {"digitalocean",
       {{"body", "{}"}, {"status", 429}},
       "DigitalOcean: забагато запитів — спробуйте за хвилину"},
      {"digitalocean", {{"body", "<html>gone</html>"}, {"status", 404}}, "DigitalOcean: сервер відповів 404"},
      {"hetzner", {{"body", "<html>gone</html>"}, {"status", 404}}, "Hetzner: сервер відповів 404"},
      {"digitalocean",
       {{"body", "<html><body>Sign in</body></html>"}},
       "DigitalOcean: незрозуміла відповідь сервера"},
      {"hetzner",
       {{"body", R"({"servers":[{"name":"a","status":"running"}]})"}},
       "Hetzner: незрозуміла відповідь сервера"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.provider) + " " + row.route.dump());
    standin_->route({{std::string(row.provider) == "hetzner" ? kHzPage + "1" : kDoFirst, row.route}});
    EXPECT_EQ(failure(list_cloud(row.provider)), connection(row.message));
    // One request per row: even the 429 is reported at once, without a second try.
    EXPECT_EQ(paths().size(), 1u);
  }
}

TEST_F(CloudPeer, ASlowReplyEndsAtTheLimit) {
  point_at(standin_->base(), standin_->ca_file(), 1s);
  // The reply is valid but held back for three seconds against a limit of one, so nothing but the
  // time-out can cause the failure.
  standin_->route({{kHzPage + "1", {{"body", hz_page({}, std::nullopt).dump()}, {"delay", 3}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(list_cloud("hetzner")),
            connection("Hetzner: немає відповіді — перевірте з'єднання з інтернетом"));
  // Ending below 2.9 seconds shows that the call did not wait for the reply, and leaves a slow
  // machine almost two seconds of slack over the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(CloudPeer, NoConnectionUntrustedServerAndPlainHttp) {
  // A name this build may not look up, as a computer without a network meets the provider.
  point_at("https://api.hetzner.invalid", standin_->ca_file(), 5s);
  EXPECT_EQ(failure(list_cloud("hetzner")),
            connection("Hetzner: немає зв'язку з інтернетом — перевірте мережу й спробуйте ще раз"));
  // A port nobody listens on.
  point_at("https://127.0.0.1:1", standin_->ca_file(), 5s);
  std::string m = failure(list_cloud("hetzner"))["message"];
  EXPECT_TRUE(m.starts_with("Hetzner: не вдалося з'єднатися (")) << m;
  // Good answers are ready for both providers, so the remaining failures must come from the
  // certificate check and from the scheme.
  standin_->route({{kHzPage + "1", served(hz_page({}, std::nullopt))},
                   {kDoFirst, served(json{{"droplets", json::array()}})}});
  // The system's store does not know the stand-in's CA.
  point_at(standin_->base(), "", 5s);
  m = failure(list_cloud("hetzner"))["message"];
  EXPECT_TRUE(m.starts_with("Hetzner: не вдалося з'єднатися (")) << m;
  // Only https is spoken, even to a test base.
  std::string plain = standin_->base();
  plain.replace(0, 5, "http");
  point_at(plain, standin_->ca_file(), 5s);
  m = failure(list_cloud("digitalocean"))["message"];
  EXPECT_TRUE(m.starts_with("DigitalOcean: не вдалося з'єднатися (")) << m;
  EXPECT_TRUE(paths().empty());
}

TEST_F(CloudPeer, DigitalOceanFollowsItsOwnNextLinksOnly) {
  const std::string origin = "https://api.digitalocean.com";
  const json first = {{"droplets",
                       {droplet("one", public_v4("203.0.113.1")),
                        droplet("v6private", json::array(),
                                json::array({{{"ip_address", "fd00::1"}, {"type", "private"}}}))}},
                      {"links", {{"pages", {{"next", origin + "/v2/droplets?page=2&per_page=200"}}}}}};
  // This host merely begins with the real one, so comparing the link by string prefix without
  // checking where the host ends would accept it.
  const json second = {
      {"droplets", {droplet("two", public_v4("203.0.113.2"))}},
      {"links", {{"pages", {{"next", origin + ".evil.example/v2/droplets?page=3&per_page=200"}}}}}};
  // The third page exists, so following the foreign link by its path would add "three" and a third
  // request.
  standin_->route({{kDoFirst, served(first)},
                   {"/v2/droplets?page=2&per_page=200", served(second)},
                   {"/v2/droplets?page=3&per_page=200",
                    served(json{{"droplets", {droplet("three", public_v4("203.0.113.3"))}}})}});
  const auto a = list_cloud("digitalocean");
  ASSERT_TRUE(a.ok) << a.value;
  Texts names;
  for (const json& c : a.value) names.push_back(c["name"]);
  EXPECT_EQ(names, (Texts{"one", "two"}));
  EXPECT_EQ(paths(), (Texts{kDoFirst, "/v2/droplets?page=2&per_page=200"}));
  for (const json& r : standin_->requests()) EXPECT_EQ(r["authorization"], "Bearer tok-123");
}

TEST_F(CloudPeer, DigitalOceanStopsAfterFiftyRequests) {
  const auto page = [](int n) { return "/v2/droplets?page=" + std::to_string(n) + "&per_page=200"; };
  json routes = json::object();
  for (int n = 1; n <= 51; ++n)
    routes[n == 1 ? kDoFirst : page(n)] =
        served(json{{"droplets", {droplet("d" + std::to_string(n), public_v4("203.0.113.1"))}},
                    {"links", {{"pages", {{"next", standin_->base() + page(n + 1)}}}}}});
  standin_->route(routes);
  const auto a = list_cloud("digitalocean");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.size(), 50u);
  EXPECT_EQ(paths().size(), 50u);
}

TEST_F(CloudPeer, ARedirectIsNotFollowed) {
  // The target would answer with a droplet, so following the redirect would show up both as a
  // success and as a second path.
  standin_->route({{kDoFirst, {{"redirect", standin_->base() + "/elsewhere"}}},
                   {"/elsewhere", served(json{{"droplets", {droplet("moved", public_v4("203.0.113.9"))}}})}});
  EXPECT_EQ(failure(list_cloud("digitalocean")), connection("DigitalOcean: сервер відповів 302"));
  EXPECT_EQ(paths(), Texts{kDoFirst});
}

TEST_F(CloudPeer, AnEmptyAccountIsAnEmptyList) {
  standin_->route({{kDoFirst, served(json{{"droplets", json::array()}})}});
  const auto a = list_cloud("digitalocean");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, json::array());
}

TEST_F(CloudPeer, GoogleAndAzureThroughTheCommandGetTheirDefaultUsers) {
  // The interface has a private address only; the machine must still be listed.
  const json nic = {{"networkIP", "10.0.0.2"}};
  standin_->scene("google",
                  {{"token", "tok-123"},
                   {"instances", {{"p-1", {{"zones/z", {{{"name", "g"}, {"networkInterfaces", {nic}}}}}}}}}});
  const std::string sub = "00000000-0000-4000-8000-000000000001";
  const std::string nic_id = "/subscriptions/" + sub + "/networkInterfaces/n";
  // The machine has no osProfile, so there is no administrator name to take and the default user
  // applies. Its address is found by matching nic_id between the machine and the interface list.
  standin_->scene(
      "azure",
      {{"token", "tok-123"},
       {"lists",
        {{sub,
          {{"virtualMachines",
            {{{"name", "a"},
              {"properties", {{"networkProfile", {{"networkInterfaces", {{{"id", nic_id}}}}}}}}}}},
           {"networkInterfaces",
            {{{"id", nic_id},
              {"properties",
               {{"ipConfigurations", {{{"properties", {{"privateIPAddress", "10.0.0.3"}}}}}}}}}}}}}}}});
  // Leaves out key_id and regions, which are optional, unlike the token.
  const auto creds = [](const std::string& provider, const std::string& project) {
    return json{{"creds", {{"provider", provider}, {"token", "tok-123"}, {"project", project}}}};
  };
  const auto g = call("import_cloud", creds("gcp", "p-1"));
  ASSERT_TRUE(g.ok) << g.value;
  ASSERT_EQ(g.value.size(), 1u);
  const std::string local = local_identity().user;
  // Google machines get the local login name in lower case, or root when that name is unknown.
  EXPECT_EQ(g.value[0]["username"], local.empty() ? "root" : unicode_lower(local));
  EXPECT_EQ(g.value[0]["source"], "gcp");
  const auto a = call("import_cloud", creds("azure", sub));
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["username"], "root");
  // With no public address anywhere, the private one becomes the host name.
  EXPECT_EQ(a.value[0]["hostname"], "10.0.0.3");
}

}  // namespace
}  // namespace zarn
