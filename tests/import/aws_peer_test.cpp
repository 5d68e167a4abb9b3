// The AWS EC2 import against an HTTPS stand-in on 127.0.0.1 that checks every request's
// Signature Version 4 with its own verifier and refuses what does not verify: the signed
// headers, the paging token's encoding, the region order, the image lookup and its cap, the
// failure texts, and requests altered on the way, signed with the wrong secret or clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "import/cloud/aws_ec2.hpp"
#include "support/command_test.hpp"
#include "support/https_standin.hpp"
#include "support/moved_clock.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// creds() signs with this key id and secret, and route() hands the same pair to the verifier, so
// the two sides agree unless a test overrides one of them.
constexpr const char* kKeyId = "AKIDSTANDIN";
// The slash and plus matter: a secret that was percent-encoded before use would derive a different
// signing key, and every verified test would fail.
constexpr const char* kSecret = "s3cr3t/Key+standin";
// Parameters are spelled in sorted order because these strings serve both as route keys and as the
// exact path compared with what arrived. A different page size, API version or parameter order
// matches neither.
const std::string kInstances = "/?Action=DescribeInstances&MaxResults=1000&Version=2016-11-15";
const std::string kRegions = "/?Action=DescribeRegions&Version=2016-11-15";

// Left-out fields have meaning: state defaults to a live instance, an empty image gives an element
// without text and so no image lookup, and an empty name makes the candidate fall back to its id.
// Designated initialisers must follow this declaration order.
struct Vm {
  std::string id, ip, state = "running", image, name;
};

// Puts all instances into a single reservation. Values are pasted in without XML escaping, so
// callers must pass text that holds no markup characters.
std::string instances_page(const std::vector<Vm>& vms, const std::string& next = "") {
  std::string items;
  for (const Vm& v : vms) {
    items += "<item><instanceId>" + v.id + "</instanceId><imageId>" + v.image +
             "</imageId><instanceState><name>" + v.state + "</name></instanceState><ipAddress>" + v.ip +
             "</ipAddress>";
    // An unnamed instance gets no tagSet at all rather than an empty Name tag.
    if (!v.name.empty())
      items += "<tagSet><item><key>Name</key><value>" + v.name + "</value></item></tagSet>";
    items += "</item>";
  }
  // The token element is left out when next is empty, which is what ends paging. The token is
  // written raw here; its percent-encoded form belongs only in the path of the following request.
  return "<DescribeInstancesResponse "
         "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><reservationSet><item>"
         "<instancesSet>" +
         items + "</instancesSet></item></reservationSet>" +
         (next.empty() ? "" : "<nextToken>" + next + "</nextToken>") + "</DescribeInstancesResponse>";
}
// Keeps the order given and adds nothing, so a test decides exactly which images the reply names.
std::string images_reply(const std::vector<std::pair<std::string, std::string>>& images) {
  std::string items;
  for (const auto& [id, name] : images)
    items += "<item><imageId>" + id + "</imageId><name>" + name + "</name></item>";
  return "<DescribeImagesResponse><imagesSet>" + items + "</imagesSet></DescribeImagesResponse>";
}
// An empty message drops the whole Message element. The resulting failure text then ends right
// after the code's colon and space, as the first row of FailureTexts expects.
std::string error_reply(const std::string& code, const std::string& message = "") {
  return "<Response><Errors><Error><Code>" + code + "</Code>" +
         (message.empty() ? "" : "<Message>" + message + "</Message>") + "</Error></Errors></Response>";
}
json served_text(const std::string& body) { return {{"body", body}}; }
json failed(int status, const std::string& body) { return {{"body", body}, {"status", status}}; }
// The DescribeImages path for these ids in the order given, sorted by key bytes ("ImageId.1",
// "ImageId.10", "ImageId.100", "ImageId.101", … "ImageId.2").
std::string images_path(const Texts& ids) {
  // Ids are numbered before sorting, so each keeps the number of its place in the input. With
  // eleven ids the order becomes 1, 10, 11, 2, and so on up to 9.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t n = 0; n < ids.size(); ++n) pairs.emplace_back("ImageId." + std::to_string(n + 1), ids[n]);
  // Pairs compare by key first, and the keys are unique, so the id values never influence the
  // order.
  std::ranges::sort(pairs);
  std::string path = "/?Action=DescribeImages";
  for (const auto& [key, id] : pairs) path += "&" + key + "=" + id;
  // "Action" sorts before and "Version" after every "ImageId." key, so only the middle part needs
  // sorting. Ids are not percent-encoded, so they must consist of characters that encoding leaves
  // alone.
  return path + "&Version=2016-11-15";
}

class AwsPeer : public test::CommandTest {
 protected:
  static void SetUpTestSuite() {
    if (test::HttpsStandIn::unavailable_reason()) return;
    standin_ = new test::HttpsStandIn(true);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp() at once, so the command fixture is not set up for a test
    // that will not run.
    if (auto why = test::HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    CommandTest::SetUp();
  }

  // The routes with the verifier's credentials; `verifier` adds to or overrides them.
  static void route(json routes, const json& verifier = json::object()) {
    // The null session token stands for a client that should send none. update() replaces key by
    // key: an override of just the secret leaves the key id and session token as they are here.
    // routes is a copy, so a table row passed in stays unchanged.
    json aws = {{"key_id", kKeyId}, {"secret", kSecret}, {"session_token", nullptr}};
    aws.update(verifier);
    routes["aws"] = aws;
    standin_->route(routes);
  }
  // The key id and secret are padded with spaces and a newline as if pasted. Each verified request
  // therefore also proves that both were trimmed before signing. The session token is passed on
  // exactly as the test gives it.
  static CloudCreds creds(const std::string& regions, std::optional<std::string> session = std::nullopt) {
    return {.provider = CloudProvider::aws,
            .token = std::string("  ") + kSecret + "\n",
            .key_id = std::string(" ") + kKeyId + " ",
            .session_token = std::move(session),
            .regions = regions};
  }
  static CloudClientOptions options() { return {10s, standin_->ca_file()}; }
  // Takes the path through the provider dispatch, with only the AWS endpoint replaced, so the
  // choice of provider is covered too.
  static std::expected<std::vector<Candidate>, std::string> list(const CloudCreds& c) {
    CloudEndpoints e = public_cloud_endpoints();
    e.aws = standin_->base();
    return cloud_dispatch(c, e, options());
  }
  // Calls aws_list directly because list() has no way to pass a clock. Use it where the signing
  // time is what the test controls.
  static std::expected<std::vector<Candidate>, std::string> list_at(const CloudCreds& c, const Clock& clock) {
    auto client = CloudClient::make(options());
    EXPECT_TRUE(client);
    return aws_list(*client, c, standin_->base(), options(), clock);
  }
  // Paths come in the order of the request log. Compare them as a sequence only for a single
  // region, where the order of requests is determined.
  static Texts paths() {
    Texts out;
    for (const json& r : standin_->requests()) out.push_back(r["path"]);
    return out;
  }
  static Texts names(const std::vector<Candidate>& list) {
    Texts out;
    for (const Candidate& c : list) out.push_back(c.name);
    return out;
  }
  // Every request reached the stand-in's verifier and passed it.
  static void expect_all_verified() {
    // The request list is copied once, and an empty one is a failure: without that check the loop
    // below would pass having verified nothing.
    const auto requests = standin_->requests();
    EXPECT_FALSE(requests.empty());
    for (const json& r : requests) {
      EXPECT_EQ(r["aws"], "ok") << r;
      EXPECT_EQ(r["canonical_query"], true) << r;
      // The secret derives the key and never travels, in any form.
      for (const char* secret : {kSecret, "s3cr3t"}) EXPECT_EQ(r.dump().find(secret), std::string::npos) << r;
    }
  }

  static inline test::HttpsStandIn* standin_ = nullptr;
};

TEST_F(AwsPeer, TypedRegionsInOrderThroughTheCommandWithEverySignatureVerified) {
  // A route key may start with a region, which lets the same path answer differently per region.
  // Of the four instances in eu-west-1, the terminated and shutting-down ones must vanish, while
  // the stopped one stays and is listed as offline.
  route({{"eu-west-1 " + kInstances,
          served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1", .image = "ami-deb", .name = "web"},
                                      {.id = "i-2", .ip = "203.0.113.2", .state = "stopped"},
                                      {.id = "i-3", .ip = "203.0.113.3", .state = "terminated"},
                                      {.id = "i-4", .ip = "203.0.113.4", .state = "shutting-down"}}))},
         {"eu-west-1 " + images_path({"ami-deb"}),
          served_text(images_reply({{"ami-deb", "debian-12-amd64-20240201"}}))},
         {"us-east-2 " + kInstances, served_text(instances_page({{.id = "i-5", .ip = "198.51.100.5"}}))}});
  // The command takes its endpoints and client options from this placed target, so it has to be in
  // states before call() runs.
  auto target = std::make_shared<CloudTestTarget>();
  target->endpoints = public_cloud_endpoints();
  target->endpoints.aws = standin_->base();
  target->client = options();
  states.place(target);
  // Mixed case and a leading space in the regions have to be normalised on the way: the routes
  // above are keyed by "eu-west-1" and would not match otherwise.
  const auto a = call("import_cloud", {{"creds",
                                        {{"provider", "aws"},
                                         {"token", kSecret},
                                         {"key_id", kKeyId},
                                         {"session_token", "  "},
                                         {"regions", " EU-West-1, us-east-2"},
                                         {"project", ""}}}});
  ASSERT_TRUE(a.ok) << a.value;
  Texts got;
  // Each candidate is flattened to one line so that a mismatch shows all fields together. The
  // region is the last tag, hence back().
  for (const json& c : a.value)
    got.push_back(c["name"].get<std::string>() + " " + c["username"].get<std::string>() + " " +
                  c["os"].get<std::string>() + " " + (c["online"].get<bool>() ? "on" : "off") + " " +
                  c["tags"].back().get<std::string>());
  // Only "web" has an image name to go by, which gives admin and debian. The other two keep the
  // defaults ec2-user and linux. Order follows the typed regions, then the reply.
  EXPECT_EQ(got, (Texts{"web admin debian on eu-west-1", "i-2 ec2-user linux off eu-west-1",
                        "i-5 ec2-user linux on us-east-2"}));
  expect_all_verified();
  std::size_t images = 0;
  for (const json& r : standin_->requests()) {
    // A blank session token is no token: not sent, not signed.
    EXPECT_TRUE(r["x_amz_security_token"].is_null()) << r;
    // The comma and space after x-amz-date pin the end of the list; a third signed header would
    // put a semicolon there.
    EXPECT_NE(r["authorization"].get<std::string>().find("SignedHeaders=host;x-amz-date, "),
              std::string::npos);
    EXPECT_TRUE(r["authorization"].get<std::string>().starts_with(
        std::string("AWS4-HMAC-SHA256 Credential=") + kKeyId + "/"));
    // The host value is signed, port included, so it must equal the base address without its
    // scheme.
    EXPECT_EQ(r["host"], standin_->base().substr(std::string("https://").size()));
    // An exact match, so this text has to change together with the client's version string.
    EXPECT_EQ(r["user_agent"], "Zarn/0.2.8");
    images += r["path"].get<std::string>().starts_with("/?Action=DescribeImages");
  }
  // us-east-2's instance has no image id: no lookup there.
  EXPECT_EQ(images, 1u);
}

TEST_F(AwsPeer, SessionTokenIsSignedAndSent) {
  // The verifier holds the trimmed token while the client is given one with spaces around it, so
  // signing the untrimmed text would be refused.
  route({{kInstances, served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1"}}))}},
        {{"session_token", "FwoG+tok/="}});
  const auto got = list(creds("eu-west-1", " FwoG+tok/= "));
  ASSERT_TRUE(got) << got.error();
  expect_all_verified();
  for (const json& r : standin_->requests()) {
    // A header value travels as it is: the plus, slash and equals sign are not percent-encoded,
    // unlike the paging token in a query.
    EXPECT_EQ(r["x_amz_security_token"], "FwoG+tok/=");
    EXPECT_NE(
        r["authorization"].get<std::string>().find("SignedHeaders=host;x-amz-date;x-amz-security-token"),
        std::string::npos);
  }
}

TEST_F(AwsPeer, PagesFollowTheEncodedTokenAndStopAtFifty) {
  // The token "a/b+c=" must come back as "a%2Fb%2Bc%3D", both in the path and in the signed query.
  // Sent unescaped, it would miss the second route.
  route({{kInstances, served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1"}}, "a/b+c="))},
         {"/?Action=DescribeInstances&MaxResults=1000&NextToken=a%2Fb%2Bc%3D&Version=2016-11-15",
          served_text(instances_page({{.id = "i-2", .ip = "203.0.113.2"}}))}});
  auto got = list(creds("eu-west-1"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(names(*got), (Texts{"i-1", "i-2"}));
  EXPECT_EQ(paths().size(), 2u);
  expect_all_verified();

  // Page 0 holds i-0 and token t1; page n holds i-n and token t(n+1). Routes exist up to t51, so
  // paging could run past fifty and only the client's own cap stops it.
  json routes = {{kInstances, served_text(instances_page({{.id = "i-0", .ip = "203.0.113.1"}}, "t1"))}};
  for (int n = 1; n <= 51; ++n)
    routes["/?Action=DescribeInstances&MaxResults=1000&NextToken=t" + std::to_string(n) +
           "&Version=2016-11-15"] =
        served_text(instances_page({{.id = "i-" + std::to_string(n), .ip = "203.0.113.1"}},
                                   "t" + std::to_string(n + 1)));
  route(routes);
  got = list(creds("eu-west-1"));
  ASSERT_TRUE(got) << got.error();
  // Reaching the cap is not an error: pages 0 to 49 are kept, which gives fifty hosts ending in
  // i-49, although the last page still offered a token.
  EXPECT_EQ(got->size(), 50u);
  EXPECT_EQ(got->back().name, "i-49");
  EXPECT_EQ(paths().size(), 50u);
}

TEST_F(AwsPeer, ImagesAreLookedUpOnceForTheFirstTwoHundredIds) {
  std::vector<Vm> vms;
  Texts ids;
  std::vector<std::pair<std::string, std::string>> images;
  for (int n = 249; n >= 0; --n) {  // reply order is not id order
    char id[16];
    // Zero padding makes text order equal number order, so "the first two hundred" ids are exactly
    // 000 to 199. Seven characters and the terminator fit the buffer.
    std::snprintf(id, sizeof id, "ami-%03d", n);
    vms.push_back({.id = "i-" + std::to_string(n), .ip = "203.0.113.1", .image = id});
    // A second instance on the same image: 500 instances refer to only 250 distinct ids, and a
    // repeated id must not take up another place in the lookup.
    vms.push_back({.id = "again-" + std::to_string(n), .ip = "203.0.113.2", .image = id});
    // Filled from 249 down to 0, so the last 200 entries are images 199 to 0, the very set the
    // lookup asks for.
    images.emplace_back(id, "debian-12-" + std::to_string(n));
  }
  // Builds the expected lookup in ascending order, opposite to the order in which the instances
  // reply lists them.
  for (int n = 0; n < 200; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "ami-%03d", n);
    ids.push_back(id);
  }
  // The reply names the requested images, as EC2 does.
  route({{kInstances, served_text(instances_page(vms))},
         {images_path(ids), served_text(images_reply({images.end() - 200, images.end()}))}});
  const auto got = list(creds("eu-west-1"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 500u);
  std::size_t admins = 0;
  for (const Candidate& c : *got) {
    // Instances are named after their image's number; the ids past the 200th sort last.
    const bool named = std::stoi(c.name.substr(c.name.find('-') + 1)) < 200;
    EXPECT_EQ(c.username, named ? "admin" : "ec2-user") << c.name;
    EXPECT_EQ(c.os, named ? "debian" : "linux") << c.name;
    admins += c.username == "admin";
  }
  // 200 looked-up images times two instances. The remaining 100 hosts are still listed, with the
  // default user and system.
  EXPECT_EQ(admins, 400u);
  // Exactly one lookup follows the listing; the 50 ids above the cap do not lead to a second
  // request.
  EXPECT_EQ(paths(), (Texts{kInstances, images_path(ids)}));
  expect_all_verified();
}

TEST_F(AwsPeer, WithoutRegionsDescribeRegionsInUsEast1NamesThem) {
  // The regions are deliberately not in alphabetical order, so the result shows whether the order
  // of this reply is kept.
  const std::string regions =
      "<DescribeRegionsResponse><regionInfo><item><regionName>us-west-2</regionName></item>"
      "<item><regionName>ap-south-1</regionName></item><item><regionName>eu-north-1</regionName></item>"
      "</regionInfo></DescribeRegionsResponse>";
  route({{"us-east-1 " + kRegions, served_text(regions)},
         {"us-west-2 " + kInstances, served_text(instances_page({{.id = "west", .ip = "203.0.113.1"}}))},
         {"ap-south-1 " + kInstances, failed(503, error_reply("Unavailable"))},
         {"eu-north-1 " + kInstances,
          {{"body", instances_page({{.id = "north", .ip = "203.0.113.2"}})}, {"delay", 0.5}}}});
  // An empty region text is what makes the import ask for the region list first.
  const auto got = list(creds(""));
  ASSERT_TRUE(got) << got.error();
  // A region that failed is dropped when others gave hosts; the slow one keeps its place.
  EXPECT_EQ(names(*got), (Texts{"west", "north"}));
  expect_all_verified();
  const auto requests = standin_->requests();
  ASSERT_FALSE(requests.empty());
  // The region list has to be fetched before any instance request, and its credential scope names
  // us-east-1 although that region is not in the reply.
  EXPECT_EQ(requests.front()["path"], kRegions);
  EXPECT_NE(requests.front()["authorization"].get<std::string>().find("/us-east-1/ec2/aws4_request"),
            std::string::npos);
}

TEST_F(AwsPeer, FailureTexts) {
  // regions is typed text as in creds(); left empty, the failure comes from the region listing
  // itself and the message carries no region prefix.
  struct Row {
    const char* what;
    std::string regions;
    json routes;
    std::string message;
  };
  // In the first row eu-west-1 answers later than us-east-2, yet its error is reported, so typed
  // order decides and not arrival. In the second, a region with no hosts does not hide the other's
  // failure. An error code shapes the text when the body has one; otherwise the HTTP status does.
  const Row rows[] = {
      {"every region fails: the first in region order",
       "eu-west-1, us-east-2",
       {{"eu-west-1 " + kInstances, {{"body", error_reply("Unavailable")}, {"status", 503}, {"delay", 0.3}}},
        {"us-east-2 " + kInstances, failed(500, error_reply("InternalError", "try later"))}},
       "eu-west-1: AWS (eu-west-1): Unavailable: "},
      {"an empty region and a failed one",
       "eu-west-1, us-east-2",
       {{"eu-west-1 " + kInstances, served_text(instances_page({}))},
        {"us-east-2 " + kInstances, failed(503, "")}},
       "us-east-2: AWS: сервер відповів 503"},
      {"refused key",
       "",
       {{kRegions, failed(401, error_reply("AuthFailure", "AWS was not able to validate"))}},
       "AWS: ключ доступу або секрет не підходять"},
      {"unknown key id",
       "",
       {{kRegions, failed(400, error_reply("InvalidClientTokenId"))}},
       "AWS: ключ доступу або секрет не підходять"},
      {"no right to list",
       "",
       {{kRegions, failed(403, error_reply("UnauthorizedOperation", "You are not"))}},
       "AWS: ключу бракує прав ec2:DescribeInstances"},
      {"403 without a code",
       "",
       {{kRegions, failed(403, "<html/>")}},
       "AWS: токен не підходить або не має прав на читання"},
      {"throttled",
       "eu-west-1",
       {{kInstances, failed(429, "")}},
       "eu-west-1: AWS: забагато запитів — спробуйте за хвилину"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    route(row.routes);
    const auto got = list(creds(row.regions));
    // A fatal assertion, since error() may not be read on a result that holds a value. It ends the
    // test, and the trace names the row.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), row.message);
    EXPECT_EQ(got.error().find(kSecret), std::string::npos);
  }
}

TEST_F(AwsPeer, ARefusedImageLookupKeepsTheDefaults) {
  // The listing succeeds and only the image lookup is refused, so the refusal must cost the image
  // details and not the host.
  route({{kInstances, served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1", .image = "ami-1"}}))},
         {images_path({"ami-1"}), failed(403, error_reply("UnauthorizedOperation"))}});
  const auto got = list(creds("eu-west-1"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().username, "ec2-user");
  EXPECT_EQ(got->front().os, "linux");
}

TEST_F(AwsPeer, NothingIsSentForAMissingKeyIdABadRegionOrABrokenHeader) {
  // Both listings are routed although none should be asked for: a request that slipped out would
  // be answered and show up in paths().
  route({{kInstances, served_text(instances_page({}))}, {kRegions, served_text("<R/>")}});
  CloudCreds c = creds("eu-west-1");
  c.key_id = "  ";
  EXPECT_EQ(list(c), std::unexpected(std::string("Вставте Access key ID")));
  // One bad region refuses the whole text, so the valid us-east-1 before it is not queried either.
  EXPECT_EQ(list(creds("us-east-1, eu_west_1")),
            std::unexpected(std::string("Невідомий регіон: «eu_west_1»")));
  // Text that reads like a host, port and path is refused as a region and quoted whole in the
  // message.
  EXPECT_EQ(list(creds("evil.example:443/x")),
            std::unexpected(std::string("Невідомий регіон: «evil.example:443/x»")));
  c = creds("eu-west-1");
  c.token = " ";
  EXPECT_EQ(list(c), std::unexpected(std::string("Вставте токен")));
  // A pasted key id or session token that would end its header line and start another.
  c = creds("eu-west-1", "tok\r\nX-Injected: 1");
  // Trimming leaves line breaks inside the token alone, so this one gets as far as building the
  // request and fails there. That is why the message carries the region, unlike the input checks
  // above.
  EXPECT_EQ(list(c),
            std::unexpected(std::string("eu-west-1: AWS: не вдалося з'єднатися (bad header characters)")));
  c = creds("eu-west-1");
  // The key id is part of the authorization header, so a line break in it is caught at the same
  // point.
  c.key_id = "AKID\nX-Injected: 1";
  EXPECT_EQ(list(c),
            std::unexpected(std::string("eu-west-1: AWS: не вдалося з'єднатися (bad header characters)")));
  // One check covers all six calls, because route() is not called again in between.
  EXPECT_TRUE(paths().empty());
}

TEST_F(AwsPeer, TheVerifierRefusesWhatWasNotSignedAsSent) {
  // The verifier is the check that matters: it must refuse a request altered on its way, a
  // signature made with another secret or at another time, and a missing session token.
  struct Row {
    const char* what;
    // Passed to route() as overrides, so each row changes one thing about the verifier and leaves
    // the rest matching the client.
    json verifier;
    // Seconds added to the present time for the signing clock; zero signs with the current time.
    std::int64_t clock_offset;
    std::string reason;
  };
  // The reasons differ on purpose: an unknown key id, a distant time and a missing signed header
  // are told apart from a signature that does not match. A row therefore cannot pass because of
  // some other refusal.
  const Row rows[] = {
      {"query altered", {{"tamper", "query"}}, 0, "signature does not match"},
      {"host altered", {{"tamper", "host"}}, 0, "signature does not match"},
      {"another secret", {{"secret", std::string(kSecret) + "x"}}, 0, "signature does not match"},
      {"another key id", {{"key_id", "AKIDOTHER"}}, 0, "unknown access key"},
      {"clock an hour off", json::object(), 3600, "request time too far off"},
      {"a session token expected", {{"session_token", "tok"}}, 0, "signed headers host;x-amz-date"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    route({{kInstances, served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1"}}))}}, row.verifier);
    test::MovedClock clock;
    // Based on the system clock because the verifier is given no "now" of its own in these rows.
    clock.set_unix_seconds(system_clock()->unix_seconds() + row.clock_offset);
    const auto got = list_at(creds("eu-west-1"), clock);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "eu-west-1: AWS: ключ доступу або секрет не підходять");
    const auto requests = standin_->requests();
    // A refused request is not repeated, and no image lookup follows it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["aws"], row.reason);
  }
}

TEST_F(AwsPeer, AFixedClockSignsItsOwnTime) {
  // 2 January 2025, 03:04:05 UTC, and a verifier that lives at that time.
  route({{kInstances, served_text(instances_page({{.id = "i-1", .ip = "203.0.113.1"}}))}},
        {{"now", "20250102T030405Z"}});
  test::MovedClock clock;
  // The same moment as the "now" given to the verifier, in Unix seconds.
  clock.set_unix_seconds(1735787045);
  const auto got = list_at(creds("eu-west-1"), clock);
  ASSERT_TRUE(got) << got.error();
  expect_all_verified();
  // The time comes from the clock passed in; a signer that read the system clock would send
  // another date and be refused.
  EXPECT_EQ(standin_->requests().at(0)["x_amz_date"], "20250102T030405Z");
  // The credential scope takes only the date part, the first eight characters of the timestamp.
  EXPECT_NE(standin_->requests().at(0)["authorization"].get<std::string>().find("/20250102/eu-west-1/ec2/"),
            std::string::npos);
}

}  // namespace
}  // namespace zarn
