// The Google Cloud and Azure listings through the dispatcher against the HTTPS stand-in on
// 127.0.0.1: projects and subscriptions listed concurrently but merged in their order,
// paging and page tokens, next links, the bearer token, and the failure texts.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "import/cloud/cloud_import.hpp"
#include "support/https_standin.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using Listed = std::expected<std::vector<Candidate>, std::string>;

const std::string kToken = "tok-gcpaz";

// The zone tag comes from the last segment of this URL, not from the "zones/..." key the instance
// is filed under: an instance under "zones/us-east1-c" is still tagged "europe-west1-b".
json gcp_instance(const std::string& name, const std::string& ip) {
  return {{"name", name},
          {"status", "RUNNING"},
          {"zone", "https://www.googleapis.com/compute/v1/projects/p/zones/europe-west1-b"},
          {"networkInterfaces", {{{"networkIP", "10.0.0.9"}, {"accessConfigs", {{{"natIP", ip}}}}}}}};
}

// Builds an id of the usual 8-4-4-4-12 shape: 1 gives "00000001-0000-4000-8000-000000000001". That
// is 36 characters plus the terminator for n up to eight digits, so the buffer of 40 is enough.
std::string sub_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08d-0000-4000-8000-%012d", n, n);
  return buf;
}

// The group "RG-" and "WestEurope" are in mixed case on purpose: the tags are expected in lower
// case. The group has no field of its own and is read out of the id.
json az_vm(const std::string& sub, const std::string& name, json nics) {
  // Starting from an explicit array keeps the field an array even when no interfaces are given; a
  // default json would stay null.
  json refs = json::array();
  for (const json& n : nics) refs.push_back(n);
  return {
      {"id", "/subscriptions/" + sub + "/resourceGroups/RG-" + name +
                 "/providers/Microsoft.Compute/virtualMachines/" + name},
      {"name", name},
      {"location", "WestEurope"},
      {"properties",
       {{"osProfile", {{"adminUsername", "azureuser"}}}, {"networkProfile", {{"networkInterfaces", refs}}}}}};
}
// Machines refer to interfaces by this id, and interfaces refer to public addresses by an ip_id,
// so the same ids must appear in the lists for the lookup to succeed.
std::string nic_id(const std::string& sub, const std::string& name) {
  return "/subscriptions/" + sub + "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/" + name;
}
std::string ip_id(const std::string& sub, const std::string& name) {
  return "/subscriptions/" + sub + "/resourceGroups/rg/providers/Microsoft.Network/publicIPAddresses/" + name;
}
// The public address is given by reference only; its value sits in the separate publicIPAddresses
// list. Without public_ref the field is left out altogether, not set to null.
json az_nic(const std::string& id, const std::string& private_ip, std::optional<std::string> public_ref) {
  json props = {{"privateIPAddress", private_ip}};
  if (public_ref) props["publicIPAddress"] = {{"id", *public_ref}};
  return {{"id", id}, {"properties", {{"ipConfigurations", {{{"properties", props}}}}}}};
}
// One machine with one interface and a public address, for the scope tests.
json az_lists(const std::string& sub, const std::string& vm) {
  // Both ids are derived from the machine name, so lists built for several machines of one
  // subscription can be joined without clashes.
  const std::string nic = nic_id(sub, vm + "-nic"), ip = ip_id(sub, vm + "-ip");
  return {{"virtualMachines", {az_vm(sub, vm, {{{"id", nic}}})}},
          {"networkInterfaces", {az_nic(nic, "10.1.0.4", ip)}},
          {"publicIPAddresses", {{{"id", ip}, {"properties", {{"ipAddress", "203.0.113.7"}}}}}}};
}

// A failed listing looks the same as an empty one here, so callers assert success first.
Texts names(const Listed& l) {
  Texts out;
  if (l)
    for (const Candidate& c : *l) out.push_back(c.name);
  return out;
}

class CloudScopePeer : public test::StandInSuite<> {
 protected:
  static Listed list(CloudProvider provider, const std::string& project, const std::string& token = kToken) {
    const std::string b = standin_->base();
    CloudCreds creds;
    creds.provider = provider;
    creds.token = token;
    creds.project = project;
    // The target is passed with each call, so nothing has to be placed in or removed from the
    // application state.
    return cloud_dispatch(creds, {b, b, b, b, b, std::nullopt}, {10s, standin_->ca_file()});
  }
  static Texts paths() {
    Texts out;
    for (const json& r : standin_->requests()) out.push_back(r["path"]);
    return out;
  }
  // The size is read only when the expectation fails, which is when a list exists, so l-> is valid
  // there.
  static std::string failure(const Listed& l) {
    EXPECT_FALSE(l) << l->size() << " candidates";
    return l ? "" : l.error();
  }
};

TEST_F(CloudScopePeer, GoogleNamedProjectsKeepTheTypedOrder) {
  standin_->scene("google", {{"token", kToken},
                             {"instances",
                              {{"p-a", {{"zones/europe-west1-b", {gcp_instance("a1", "198.51.100.1")}}}},
                               {"p-b", {{"zones/us-east1-c", {gcp_instance("b1", "198.51.100.2")}}}}}}});
  // Commas, semicolons and spaces separate the entries, and typed ids are lower-cased: this reads
  // as p-b, p-a, p-b. The repeat is kept, so p-b is queried twice and its machine appears twice.
  const Listed l = list(CloudProvider::gcp, "P-B, p-a;p-b");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(names(l), (Texts{"b1", "a1", "b1"}));
  // Several projects: each candidate names its project after the zone.
  EXPECT_EQ(l->front().tags, (Texts{"europe-west1-b", "p-b"}));
  const Texts p = paths();
  // The projects are asked at the same time, so arrival order is not fixed. A multiset ignores
  // that order but still counts the repeated request.
  const std::multiset<std::string> asked(p.begin(), p.end());
  const std::string tail = "/aggregated/instances?maxResults=500&returnPartialSuccess=true";
  EXPECT_EQ(asked.count("/compute/v1/projects/p-b" + tail), 2u);
  EXPECT_EQ(asked.count("/compute/v1/projects/p-a" + tail), 1u);
  for (const json& r : standin_->requests()) EXPECT_EQ(r["authorization"], "Bearer " + kToken);
}

TEST_F(CloudScopePeer, GoogleListedProjectsOutcomes) {
  // p-two has no lifecycleState and must still be used. p-gone and P-Upper have no instances below
  // and must add neither machines nor an error.
  const json three = json::array({{{"projectId", "p-one"}, {"lifecycleState", "ACTIVE"}},
                                  {{"projectId", "p-gone"}, {"lifecycleState", "DELETE_REQUESTED"}},
                                  {{"projectId", "p-two"}},
                                  {{"projectId", "P-Upper"}},
                                  {{"projectId", "p-three"}, {"lifecycleState", "ACTIVE"}}});
  const json instances = {{"p-one", {{"zones/a", {gcp_instance("one", "198.51.100.1")}}}},
                          {"p-two", {{"zones/a", {gcp_instance("two", "198.51.100.2")}}}},
                          {"p-three", {{"zones/a", {gcp_instance("three", "198.51.100.3")}}}}};
  // The SERVICE_DISABLED reason separates this 403 from a bare one: it leads to the text about
  // Compute Engine being off instead of the one about missing rights.
  const json disabled = {
      {"status", 403},
      {"body",
       R"({"error":{"code":403,"status":"PERMISSION_DENIED","details":[{"reason":"SERVICE_DISABLED"}]}})"}};
  // An empty message means the listing must succeed and names is compared; otherwise names is not
  // looked at.
  struct Row {
    const char* what;
    json errors;
    Texts names;
    std::string message;
  };
  // For listed projects a 403 or 404 drops that project while another still answers. If every
  // project refuses, the text is that of the first in list order. A 429 fails the whole listing
  // even though other projects answered. When a second page fails with 404, the machines from the
  // project's first page go too, so "three" is missing from the last row.
  const Row rows[] = {
      {"all answer", json::object(), {"one", "two", "three"}, ""},
      {"one has Compute Engine off", {{"p-two", disabled}}, {"one", "three"}, ""},
      {"every one refuses",
       {{"p-one", disabled}, {"p-two", {{"status", 403}, {"body", "{}"}}}, {"p-three", disabled}},
       {},
       "Google Cloud: у проєкті «p-one» не ввімкнено Compute Engine API"},
      {"the second is throttled",
       {{"p-two", {{"status", 429}, {"body", "{}"}}}},
       {},
       "Google Cloud: забагато запитів — спробуйте за хвилину"},
      {"the third fails on its second page",
       {{"p-three", {{"status", 404}, {"page", 1}}}},
       {"one", "two"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Two projects per page of the project list.
    standin_->scene("google", {{"token", kToken},
                               {"page_size", 2},
                               {"projects", three},
                               {"instances", instances},
                               {"errors", row.errors}});
    // Separators alone count as no project named, which makes the importer ask for the project
    // list.
    const Listed l = list(CloudProvider::gcp, " ;\n");
    if (row.message.empty()) {
      ASSERT_TRUE(l) << l.error();
      EXPECT_EQ(names(l), row.names);
    } else {
      EXPECT_EQ(failure(l), row.message);
    }
    const Texts p = paths();
    // Five projects at two per page take three requests, so the list is read to its end in every
    // row, including those that fail. Instance requests start with "/compute" and are not counted.
    EXPECT_EQ(
        std::count_if(p.begin(), p.end(), [](const std::string& s) { return s.starts_with("/v1/projects"); }),
        3);
    // The token is "pg+/1". Its plus and slash must be encoded, since a bare plus in a query is
    // commonly read as a space.
    EXPECT_NE(std::ranges::find(p, "/v1/projects?pageSize=500&pageToken=pg%2B%2F1"), p.end());
  }
}

TEST_F(CloudScopePeer, GooglePagesAndTheirTokens) {
  // Within a page the scopes come in byte order, not reply order; the second page is only
  // found under its token percent-encoded.
  const std::string first =
      "/compute/v1/projects/p-1/aggregated/instances?maxResults=500&returnPartialSuccess=true";
  const std::string page1 =
      json{{"items", {{"zones/z-a", {{"instances", {gcp_instance("a-1", "198.51.100.1")}}}}}}}.dump();
  // Written as text because a json object sorts its keys: built that way, z-a would already come
  // before z-b and the test could not show any reordering.
  const std::string page0 = R"({"items":{"zones/z-b":{"instances":[)" +
                            gcp_instance("b-0", "198.51.100.2").dump() + R"(]},"zones/z-a":{"instances":[)" +
                            gcp_instance("a-0", "198.51.100.3").dump() + R"(]}},"nextPageToken":"pg+/1"})";
  standin_->scene(
      "google",
      {{"token", kToken},
       {"bodies", {{first, {{"body", page0}}}, {first + "&pageToken=pg%2B%2F1", {{"body", page1}}}}}});
  const Listed l = list(CloudProvider::gcp, "p-1");
  ASSERT_TRUE(l) << l.error();
  // Sorting is done page by page: z-a then z-b from the first page, then the second. Sorting the
  // scopes of both pages together would give a-0, a-1, b-0.
  EXPECT_EQ(names(l), (Texts{"a-0", "b-0", "a-1"}));
  EXPECT_EQ(l->front().tags, Texts{"europe-west1-b"});  // one project: no project tag
  EXPECT_EQ(paths(), (Texts{first, first + "&pageToken=pg%2B%2F1"}));

  // A project that announces a 51st page ends after its 50th request, without an error.
  json many = json::array();
  // At one instance per page this would be 60 pages, well past the limit of 50.
  for (int n = 0; n < 60; ++n) many.push_back(gcp_instance("m" + std::to_string(n), "198.51.100.9"));
  standin_->scene("google",
                  {{"token", kToken}, {"page_size", 1}, {"instances", {{"p-1", {{"zones/z", many}}}}}});
  const Listed capped = list(CloudProvider::gcp, "p-1");
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(capped->size(), 50u);
  EXPECT_EQ(paths().size(), 50u);
}

TEST_F(CloudScopePeer, GoogleFailureTexts) {
  struct Row {
    const char* project;
    json scene;
    std::string token;
    std::string message;
  };
  const Row rows[] = {
      {"p-1",
       {{"errors", {{"p-1", {{"status", 429}, {"body", "{}"}}}}}},
       kToken,
       "Google Cloud: забагато запитів — спробуйте за хвилину"},
      {"p-1", json::object(), "someone-else",
       "Google Cloud: токен не підходить або протермінувався (gcloud auth print-access-token діє годину)"},
      {"p-1",
       {{"errors", {{"p-1", {{"status", 403}, {"body", "{}"}}}}}},
       kToken,
       "Google Cloud: бракує прав на перегляд серверів у проєкті «p-1» (роль Compute Viewer)"},
      {"p-1", json::object(), kToken, "Google Cloud: проєкт «p-1» не знайдено"},
      {"p-1",
       {{"errors", {{"p-1", {{"status", 502}, {"body", "<html>"}}}}}},
       kToken,
       "Google Cloud: сервер відповів 502"},
      {"p-1",
       {{"bodies",
         {{"/compute/v1/projects/p-1/aggregated/instances?maxResults=500&returnPartialSuccess=true",
           {{"body", R"({"items":{},"items":{}})"}}}}}},
       kToken,
       "Google Cloud: незрозуміла відповідь сервера"},
      {"",
       {{"projects_error", {{"status", 403}, {"body", "{}"}}}},
       kToken,
       "Google Cloud: токен не може переглянути список проєктів — вкажіть Project ID"},
      {"",
       {{"projects", json::array({{{"projectId", "UPPER"}}, {{"projectId", "x"}}})}},
       kToken,
       "Google Cloud: цей токен не бачить жодного проєкту — вкажіть Project ID"},
      {"ok-1, no", json::object(), kToken, "Невідомий проєкт: «no»"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    json scene = row.scene;
    scene["token"] = kToken;
    standin_->scene("google", scene);
    // Once the real text equals row.message, searching row.message for the token is as good as
    // searching the real text.
    EXPECT_EQ(failure(list(CloudProvider::gcp, row.project, row.token)), row.message);
    // Whatever went wrong, the token stays out of the text.
    EXPECT_EQ(row.message.find(row.token), std::string::npos);
  }
}

TEST_F(CloudScopePeer, AzurePrivatePrimaryAndPublicSecondInterface) {
  const std::string s = sub_id(1);
  const std::string nic1 = nic_id(s, "nic-1"), nic2 = nic_id(s, "nic-2"), ip = ip_id(s, "ip-2");
  // The primary interface has a private address only, while the second leads to a public one. The
  // public address must win over the primary flag.
  const json vm = az_vm(s, "web", {{{"id", nic1}, {"properties", {{"primary", true}}}}, {{"id", nic2}}});
  // The interface and address ids are listed in another letter case than the references.
  const std::string upper_ip = ip_id(s, "IP-2");
  // The "power" list is joined to the machines by id. "nic-1" and "ip-2" are listed as "NIC-1" and
  // "IP-2", so the public address is found only if ids are compared without regard to case.
  standin_->scene(
      "azure",
      {{"token", kToken},
       {"lists",
        {{s,
          {{"virtualMachines", {vm}},
           {"power",
            {{{"id", vm["id"]},
              {"name", "web"},
              {"properties", {{"instanceView", {{"statuses", {{{"code", "PowerState/deallocated"}}}}}}}}}}},
           {"networkInterfaces",
            {az_nic(nic_id(s, "NIC-1"), "10.0.0.4", std::nullopt), az_nic(nic2, "10.0.1.4", ip)}},
           {"publicIPAddresses", {{{"id", upper_ip}, {"properties", {{"ipAddress", "203.0.113.9"}}}}}}}}}}});
  const Listed l = list(CloudProvider::azure, s);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->size(), 1u);
  // The path is web to nic-2 to ip-2, whose record is listed under "IP-2".
  EXPECT_EQ(l->front().hostname, "203.0.113.9");
  EXPECT_EQ(l->front().username, "azureuser");
  EXPECT_EQ(l->front().tags, (Texts{"rg-web", "westeurope"}));
  EXPECT_EQ(l->front().online, false);
  // Power states come from the same address as the machines with statusOnly=true added, so one
  // subscription takes four lists.
  const std::string vms =
      "/subscriptions/" + s + "/providers/Microsoft.Compute/virtualMachines?api-version=2024-07-01";
  const std::string net = "/subscriptions/" + s + "/providers/Microsoft.Network/";
  const Texts p = paths();
  // A set, because the test fixes which lists are asked for and not their order.
  EXPECT_EQ(
      std::set<std::string>(p.begin(), p.end()),
      (std::set<std::string>{vms, vms + "&statusOnly=true", net + "networkInterfaces?api-version=2024-05-01",
                             net + "publicIPAddresses?api-version=2024-05-01"}));
}

TEST_F(CloudScopePeer, AzureListsSixtySubscriptionsUsesTheFirstFifty) {
  // A disabled subscription and a malformed id come first. Neither may use up one of the fifty
  // places, or vm-50 would be missing from the result.
  json subs = json::array({{{"subscriptionId", sub_id(99)}, {"displayName", "off"}, {"state", "Disabled"}},
                           {{"subscriptionId", "not-a-subscription"}}});
  json lists = json::object();
  Texts expected;
  for (int n = 1; n <= 60; ++n) {
    // Upper-case ids are lower-cased before they are used.
    std::string id = sub_id(n);
    // substr(8) skips the first eight digits, so the second id becomes
    // "ABCDEF00-0000-4000-8000-000000000002". Odd and even entries spell the state differently,
    // and both spellings must count as enabled.
    subs.push_back({{"subscriptionId", n == 2 ? std::string("ABCDEF00") + id.substr(8) : id},
                    {"displayName", "Sub " + std::to_string(n)},
                    {"state", n % 2 ? "Enabled" : "enabled"}});
    // The lists are keyed by the lower-case id, since that is the form used in the request path.
    if (n == 2) id = "abcdef00" + id.substr(8);
    lists[id] = az_lists(id, "vm-" + std::to_string(n));
    if (n <= 50) expected.push_back("vm-" + std::to_string(n));
  }
  // Twenty subscriptions per page: the later pages come through next links on the public origin.
  standin_->scene("azure", {{"token", kToken}, {"page_size", 20}, {"subscriptions", subs}, {"lists", lists}});
  const Listed l = list(CloudProvider::azure, "");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(names(l), expected);
  // Several listed subscriptions: each machine carries its subscription's name.
  EXPECT_EQ(l->front().tags, (Texts{"rg-vm-1", "westeurope", "sub-1"}));
  std::set<std::string> asked;
  for (const std::string& p : paths())
    if (p.starts_with("/subscriptions/")) asked.insert(p.substr(15, 36));
  EXPECT_EQ(asked.size(), 50u);
  EXPECT_FALSE(asked.contains(sub_id(51)));
  EXPECT_TRUE(asked.contains("abcdef00" + sub_id(2).substr(8)));
  // The 62 entries at 20 per page make four pages, and 50 subscriptions with four lists each make
  // 200 requests. The fiftieth usable entry is already on page three, yet the fourth page is still
  // read.
  EXPECT_EQ(paths().size(), 4u + 200u);
}

TEST_F(CloudScopePeer, AzurePagesAndNextLinks) {
  const std::string s = sub_id(7);
  json vms = json::array();
  for (int n = 0; n < 3; ++n) vms.push_back(az_lists(s, "m" + std::to_string(n))["virtualMachines"][0]);
  // Starts from the lists of m0, swaps in all three machines, then adds the interfaces and
  // addresses of m1 and m2, so the loop below begins at 1.
  json lists = az_lists(s, "m0");
  lists["virtualMachines"] = vms;
  for (int n = 1; n < 3; ++n) {
    const json one = az_lists(s, "m" + std::to_string(n));
    lists["networkInterfaces"].push_back(one["networkInterfaces"][0]);
    lists["publicIPAddresses"].push_back(one["publicIPAddresses"][0]);
  }
  standin_->scene("azure", {{"token", kToken}, {"page_size", 1}, {"lists", {{s, lists}}}});
  Listed l = list(CloudProvider::azure, s);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(names(l), (Texts{"m0", "m1", "m2"}));
  // Three pages of machines, interfaces and addresses; one empty page of power states.
  EXPECT_EQ(paths().size(), 3u * 3u + 1u);

  // A list that announces a 51st page ends after its 50th request, without an error.
  json many = json::array();
  // These machines have no interface and therefore give no candidates, so the limit is checked
  // through the requests and not through the size of the result.
  for (int n = 0; n < 60; ++n) many.push_back({{"name", "x" + std::to_string(n)}});
  standin_->scene("azure",
                  {{"token", kToken}, {"page_size", 1}, {"lists", {{s, {{"virtualMachines", many}}}}}});
  l = list(CloudProvider::azure, s);
  ASSERT_TRUE(l) << l.error();
  const Texts asked = paths();
  EXPECT_EQ(std::ranges::count_if(asked,
                                  [](const std::string& p) {
                                    // Machine and power requests share this path, so those with
                                    // statusOnly are taken out of the count.
                                    return p.find("virtualMachines?") != std::string::npos &&
                                           p.find("statusOnly") == std::string::npos;
                                  }),
            50);

  // A next link to another host ends that list quietly with what it gave.
  standin_->scene("azure", {{"token", kToken},
                            {"page_size", 1},
                            {"next_origin", "https://management.azure.com.evil.example"},
                            {"lists", {{s, lists}}}});
  l = list(CloudProvider::azure, s);
  ASSERT_TRUE(l) << l.error();
  // One page of each list is enough for m0, because its machine, interface and address are all
  // first in their lists. The four requests are those first pages, power states included.
  EXPECT_EQ(names(l), (Texts{"m0"}));
  EXPECT_EQ(paths().size(), 4u);
}

TEST_F(CloudScopePeer, AzureReplyShapesAndFailureTexts) {
  const std::string a = sub_id(1), b = sub_id(2);
  const std::string vms_a =
      "/subscriptions/" + a + "/providers/Microsoft.Compute/virtualMachines?api-version=2024-07-01";
  // Used when a row names no project; rows that need another subscription list replace it through
  // their scene.
  const json subs = json::array(
      {{{"subscriptionId", a}, {"displayName", "A"}}, {{"subscriptionId", b}, {"displayName", "B"}}});
  const json lists = {{a, az_lists(a, "va")}, {b, az_lists(b, "vb")}};
  // The same, with "va" known to be stopped.
  json stopped = lists;
  // Marks "va" as stopped, so that the row with the failing power list can tell "state unknown"
  // from "state read": had the list been read, the machine would be offline.
  stopped[a]["power"] =
      json::array({{{"id", stopped[a]["virtualMachines"][0]["id"]},
                    {"name", "va"},
                    {"properties",
                     {{"instanceView", {{"statuses", json::array({{{"code", "PowerState/stopped"}}})}}}}}}});
  // As in the Google table, an empty message means success. An empty names then stands for a
  // listing that worked but found no machine with an address.
  struct Row {
    const char* what;
    std::string project;
    json scene;
    std::string token;
    Texts names;
    std::string message;
  };
  // Among listed subscriptions a 403 skips one, but a 401 fails everything, since the same token
  // serves them all. A named subscription that is not found fails the listing even if the other
  // would answer, and b comes first because it was typed first. A repeated key in a record makes
  // the reply unreadable, while a repeated tag is accepted. Failing power states are ignored, but
  // a failing interface list is an error, even after a good first page.
  const Row rows[] = {
      {"an empty object is an empty page", a, {{"bodies", {{vms_a, {{"body", "{}"}}}}}}, kToken, {}, ""},
      {"a repeated record key",
       a,
       {{"bodies", {{vms_a, {{"body", R"({"value":[{"name":"x","name":"y"}]})"}}}}}},
       kToken,
       {},
       "Azure: незрозуміла відповідь сервера"},
      {"a repeated tag keeps its later value",
       a,
       {{"bodies", {{vms_a, {{"body", R"({"value":[{"name":"x","tags":{"k":"1","k":"2"}}]})"}}}}}},
       kToken,
       {},
       ""},
      {"an expired token on one of two listed",
       "",
       {{"errors", {{b + "/virtualMachines", {{"status", 401}, {"code", "ExpiredAuthenticationToken"}}}}}},
       kToken,
       {},
       "Azure: токен протермінувався — отримайте новий (az account get-access-token)"},
      {"a refused list among two listed",
       "",
       {{"errors", {{b + "/virtualMachines", {{"status", 403}}}}}},
       kToken,
       {"va"},
       ""},
      {"the failed power list leaves machines online",
       a,
       {{"lists", stopped}, {"errors", {{a + "/power", {{"status", 500}}}}}},
       kToken,
       {"va"},
       ""},
      {"named: the first not found fails",
       b + "," + a,
       {{"errors", {{b + "/virtualMachines", {{"status", 400}, {"code", "InvalidSubscriptionId"}}}}}},
       kToken,
       {},
       "Azure: підписку «" + b + "» не знайдено"},
      {"an interface list failing on its second page",
       a,
       {{"errors", {{a + "/networkInterfaces", {{"status", 500}, {"page", 1}}}}}},
       kToken,
       {},
       "Azure: сервер відповів 500"},
      {"a redirect is not followed",
       a,
       {{"bodies",
         {{vms_a,
           {{"status", 302}, {"body", ""}, {"headers", {{"Location", standin_->base() + "/elsewhere"}}}}}}}},
       kToken,
       {},
       "Azure: сервер відповів 302"},
      // A token that would end its header line is never sent, nor named in the text.
      {"a token with a line break",
       "",
       json::object(),
       "tok\r\nX-Forwarded-For: 1",
       {},
       "Azure: не вдалося з'єднатися (bad token characters)"},
      {"a wrong token",
       a,
       json::object(),
       "not-" + kToken,
       {},
       "Azure: токен не підходить (потрібен токен для https://management.azure.com)"},
      {"the subscription list refused",
       "",
       {{"errors", {{"subscriptions", {{"status", 403}}}}}},
       kToken,
       {},
       "Azure: токен не може переглянути список підписок — вкажіть Subscription ID"},
      {"throttled subscription list",
       "",
       {{"errors", {{"subscriptions", {{"status", 429}}}}}},
       kToken,
       {},
       "Azure: забагато запитів — спробуйте за хвилину"},
      {"no usable subscription",
       "",
       {{"subscriptions", {{{"subscriptionId", a}, {"state", "Disabled"}}}}},
       kToken,
       {},
       "Azure: цей токен не бачить жодної підписки — вкажіть Subscription ID"},
      {"a malformed named id",
       a + " " + a.substr(1),
       json::object(),
       kToken,
       {},
       "Невідома підписка: «" + a.substr(1) + "»"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    json scene = {{"token", kToken}, {"subscriptions", subs}, {"lists", lists}};
    // Replaces whole top-level entries and does not merge inside them: a row with "lists" or
    // "subscriptions" must supply that entry in full, while "errors" and "bodies" are simply
    // added.
    scene.update(row.scene);
    standin_->scene("azure", scene);
    const Listed l = list(CloudProvider::azure, row.project, row.token);
    if (row.message.empty()) {
      ASSERT_TRUE(l) << l.error();
      EXPECT_EQ(names(l), row.names);
      // This matters most for the failed power list: "va" is stopped in its scene and must still
      // be reported online.
      for (const Candidate& c : *l) EXPECT_EQ(c.online, true);
    } else {
      EXPECT_EQ(failure(l), row.message);
    }
    for (const std::string& p : paths())
      EXPECT_FALSE(p.starts_with("/elsewhere")) << "the redirect was followed";
    // Picks out the row whose token holds a line break. It names no project, so even the request
    // for the subscription list must not have been sent.
    if (row.token.find('\n') != std::string::npos) {
      EXPECT_TRUE(paths().empty());
    }
  }
}

}  // namespace
}  // namespace zarn
