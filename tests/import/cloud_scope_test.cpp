// The Google Cloud and Azure mappings without a server: instances and virtual machines to
// candidates (address, user, tags, OS, online) and error replies to texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import/cloud/azure.hpp"
#include "import/cloud/gcp.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

// One instance's candidate from a page that holds only it, or none.
std::optional<Candidate> gcp_one(const json& instance, std::optional<std::string> project = std::nullopt) {
  // Dumping the JSON to text and reading it back sends the instance through the page parser as
  // well as the mapping. The braces around instance make a one-element array.
  auto page = gcp_page_read(json{{"items", {{"zones/z", {{"instances", {instance}}}}}}}.dump(), project);
  // ASSERT_TRUE needs a void function, so a failed page is recorded here and the next line
  // returns. Both a failed page and a dropped instance give none, but only the failed page fails
  // the test.
  EXPECT_TRUE(page);
  if (!page || page->candidates.empty()) return std::nullopt;
  return page->candidates.front();
}

// Gives an instance a public address, because one without an address yields no candidate and the
// checks on user, OS and tags would have nothing to look at. It replaces networkInterfaces if the
// instance already has them.
json with_nat(json i) {
  // Brace depth matters in these literals: the outermost pair makes the array, the next one the
  // object. With one level less, the value would be an object instead of a list of one.
  i["networkInterfaces"] = {{{"accessConfigs", {{{"natIP", "198.51.100.1"}}}}}};
  return i;
}

TEST(GcpMapping, Address) {
  struct Row {
    json nics;
    // None means that the instance gives no candidate at all, not a candidate with an empty
    // hostname.
    std::optional<std::string> address;
  };
  const Row rows[] = {
      {json::array({{{"accessConfigs", {{{"natIP", ""}}}}, {"networkIP", "10.0.0.1"}},
                    {{"accessConfigs", {{{"natIP", "198.51.100.2"}}}}}}),
       "198.51.100.2"},
      {json::array({{{"networkIP", "10.0.0.1"}, {"ipv6AccessConfigs", {{{"externalIpv6", "2001:db8::5"}}}}}}),
       "2001:db8::5"},
      {json::array({{{"networkIP", "10.0.0.1"}}}), "10.0.0.1"},
      {json::array({{{"accessConfigs", {{{"natIP", nullptr}}}}}}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const Row& r : rows) {
    auto c = gcp_one({{"name", "i"}, {"networkInterfaces", r.nics}});
    EXPECT_EQ(c ? std::optional(c->hostname) : std::nullopt, r.address) << r.nics;
  }
}

// The user is the part before the colon in the first non-blank line of ssh-keys, trimmed and at
// most 32 characters long: 32 letters pass, 33 give no user. A later good line does not make up
// for bad ones, so bob:k after "al ice:k" is not used. With enable-oslogin set to TRUE the keys
// are ignored, while "yes" leaves them in use.
TEST(GcpMapping, UserFromMetadata) {
  struct Row {
    json items;
    std::string user;
  };
  const Row rows[] = {
      {json::array({{{"key", "ssh-keys"}, {"value", "\nalice:ssh-ed25519 AAAA alice\r\nbob:ssh-rsa B"}}}),
       "alice"},
      {json::array(
           {{{"key", "enable-oslogin"}, {"value", "TRUE"}}, {{"key", "ssh-keys"}, {"value", "alice:k"}}}),
       ""},
      {json::array(
           {{{"key", "enable-oslogin"}, {"value", "yes"}}, {{"key", "ssh-keys"}, {"value", "alice:k"}}}),
       "alice"},
      {json::array({{{"key", "ssh-keys"}, {"value", "no colon\nal ice:k\nbob:k"}}}), ""},
      {json::array({{{"key", "ssh-keys"}, {"value", nullptr}}}), ""},
      {json::array({{{"key", "ssh-keys"}, {"value", std::string(33, 'a') + ":k"}}}), ""},
      {json::array({{{"key", "ssh-keys"}, {"value", " " + std::string(32, 'a') + " :k"}}}),
       std::string(32, 'a')},
  };
  for (const Row& r : rows) {
    auto c = gcp_one(with_nat({{"name", "i"}, {"metadata", {{"items", r.items}}}}));
    // An instance without a usable user must still become a candidate, with an empty username.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->username, r.user) << r.items;
  }
}

TEST(GcpMapping, OsTagsAndOnline) {
  // The boot disk carries both a Windows feature and a Debian licence, so the first row shows that
  // the feature is looked at before the licences.
  const json windows_boot = {{"boot", true},
                             {"guestOsFeatures", {{{"type", "WINDOWS"}}}},
                             {"licenses", {"https://x/projects/debian-cloud/global/licenses/debian-12"}}};
  struct Row {
    json disks;
    std::optional<std::string> os;
  };
  // Only the boot disk decides the OS. In the second row the Ubuntu licence sits on another disk
  // and is passed over, and so is the unknown first licence of the boot disk, which leaves rocky.
  // A Windows feature on a disk that does not boot gives no OS.
  const Row rows[] = {
      {json::array({windows_boot}), "windows"},
      {json::array({{{"licenses", {"projects/ubuntu-os-cloud/x"}}},
                    {{"boot", true},
                     {"licenses", {"https://x/projects/none/a", "https://x/projects/rocky-linux/b"}}}}),
       "rocky"},
      {json::array({{{"boot", false}, {"guestOsFeatures", {{{"type", "WINDOWS"}}}}}}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const Row& r : rows) {
    auto c = gcp_one(with_nat({{"name", "i"}, {"disks", r.disks}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->os, r.os) << r.disks;
  }
  // The labels come out in byte order of their keys, so "Goog-x" precedes "env". Keys starting
  // with lower-case "goog-" are dropped before lower-casing, which is why "Goog-x" survives as
  // "goog-x". A value of "true" or an empty one leaves the bare key, others give key=value.
  auto c = gcp_one(
      with_nat({{"name", "i"},
                {"status", "TERMINATED"},
                {"zone", "projects/p/zones/us-east1-b"},
                {"labels", {{"goog-managed", "x"}, {"web", "true"}, {"env", "prod"}, {"Goog-x", ""}}}}),
      "proj-a");
  ASSERT_TRUE(c);
  // After the labels come the last segment of the zone path and then the project passed by the
  // caller, not the "p" inside that path.
  EXPECT_EQ(c->tags, (Texts{"goog-x", "env=prod", "web", "us-east1-b", "proj-a"}));
  EXPECT_EQ(c->online, false);
  EXPECT_EQ(c->source, "gcp");
  EXPECT_EQ(c->port, 22);
  // An empty zone and a missing project must add no empty tags.
  c = gcp_one(with_nat({{"name", "i"}, {"status", "RUNNING"}, {"zone", ""}}));
  EXPECT_TRUE(c->tags.empty());
  EXPECT_EQ(c->online, true);
}

TEST(GcpMapping, PageShapes) {
  // Zone b stands first in the text, yet the candidate from zone A comes first, since zones are
  // taken in key order and capitals sort before small letters. Zone a holds only a warning and
  // adds nothing.
  auto page = gcp_page_read(
      R"({"items":{"zones/b":{"instances":[{"name":"b","networkInterfaces":[{"networkIP":"10.0.0.2"}]}]},
          "zones/a":{"warning":{"code":"NO_RESULTS_ON_PAGE"}},
          "zones/A":{"instances":[{"name":"A","networkInterfaces":[{"networkIP":"10.0.0.1"}]}]}},
          "nextPageToken":"t+/"})",
      std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->candidates.size(), 2u);
  EXPECT_EQ(page->candidates[0].name, "A");
  // The token is handed on exactly as received, with "+" and "/" unescaped.
  EXPECT_EQ(page->next_page_token, "t+/");
  // An empty object is a valid last page without candidates, unlike the replies below.
  EXPECT_TRUE(gcp_page_read("{}", std::nullopt));
  // Each of these fails the whole page rather than being skipped: an instance with only a status,
  // a numeric token, an instance with its name given twice, and text that is not JSON.
  for (const char* bad : {R"({"items":{"z":{"instances":[{"status":"RUNNING"}]}}})", R"({"nextPageToken":1})",
                          R"({"items":{"z":{"instances":[{"name":"a","name":"b"}]}}})", "<html>"})
    EXPECT_FALSE(gcp_page_read(bad, std::nullopt)) << bad;
  // A label key given twice keeps its later value.
  page = gcp_page_read(R"({"items":{"z":{"instances":[{"name":"i","labels":{"k":"a","k":"b"},
      "networkInterfaces":[{"networkIP":"10.0.0.1"}]}]}}})",
                       std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->candidates[0].tags, Texts{"k=b"});
}

TEST(CloudScopeErrors, Texts) {
  using ErrorText = ScopeFailure (*)(std::uint16_t, std::string_view, std::string_view);
  // One pointer type for both functions lets a single table cover the two clouds.
  const ErrorText gcp = gcp_error_text, azure = cloud_error_text;
  struct Row {
    ErrorText text_of;
    std::uint16_t status;
    const char* body;
    const char* text;
    // True for 401 and 429, which would hit the next project or subscription as well. The other
    // statuses concern one scope, or one reply, and let the import go on.
    bool stops;
  };
  // For Google, a 403 is told apart by searching the body regardless of case, and the body need
  // not be JSON. For Azure the code must sit inside an error object: InvalidSubscriptionId gives
  // "not found" even with status 400, but the same word as a plain "error" string falls through to
  // the general text.
  const Row rows[] = {
      {gcp, 401, "",
       "Google Cloud: токен не підходить або протермінувався (gcloud auth print-access-token діє годину)",
       true},
      {gcp, 403, R"({"reason":"accessNotConfigured"})",
       "Google Cloud: у проєкті «s» не ввімкнено Compute Engine API", false},
      {gcp, 403, "Service_Disabled", "Google Cloud: у проєкті «s» не ввімкнено Compute Engine API", false},
      {gcp, 403, "{}", "Google Cloud: бракує прав на перегляд серверів у проєкті «s» (роль Compute Viewer)",
       false},
      {gcp, 404, "", "Google Cloud: проєкт «s» не знайдено", false},
      {gcp, 429, "", "Google Cloud: забагато запитів — спробуйте за хвилину", true},
      {gcp, 500, "", "Google Cloud: сервер відповів 500", false},
      {azure, 401, R"({"error":{"code":"ExpiredAuthenticationToken"}})",
       "Azure: токен протермінувався — отримайте новий (az account get-access-token)", true},
      {azure, 401, R"({"error":{"code":"expired"}})",
       "Azure: токен не підходить (потрібен токен для https://management.azure.com)", true},
      {azure, 401, "<html>", "Azure: токен не підходить (потрібен токен для https://management.azure.com)",
       true},
      {azure, 403, "", "Azure: бракує прав на перегляд ВМ у підписці «s» (роль Reader)", false},
      {azure, 404, "", "Azure: підписку «s» не знайдено", false},
      {azure, 400, R"({"error":{"code":"InvalidSubscriptionId"}})", "Azure: підписку «s» не знайдено", false},
      {azure, 409, R"({"error":{"code":"SubscriptionNotFound"}})", "Azure: підписку «s» не знайдено", false},
      {azure, 400, R"({"error":{"code":"BadRequest"}})", "Azure: сервер відповів 400", false},
      {azure, 400, R"({"error":"InvalidSubscriptionId"})", "Azure: сервер відповів 400", false},
      {azure, 429, "", "Azure: забагато запитів — спробуйте за хвилину", true},
  };
  for (const Row& r : rows) {
    // The "s" is the project or subscription name, which the expected texts show between « and ».
    const ScopeFailure f = r.text_of(r.status, r.body, "s");
    EXPECT_EQ(f.message, r.text);
    EXPECT_EQ(f.stops_import, r.stops) << r.status << r.body;
  }
}

// Every machine of these tables has the id /subscriptions/s/resourceGroups/My-RG/…/vm.
AzVm az_vm(const std::string& json_text) {
  auto page = az_page_read<AzVm>(R"({"value":[)" + json_text + "]}");
  EXPECT_TRUE(page) << json_text;
  // A page that failed gives a default machine, so the calling test reports its own mismatch
  // instead of reading a missing value.
  AzVm vm = page ? page->value.at(0) : AzVm{};
  // Only a machine whose JSON has no id gets this one; the power state rows bring their own. The
  // mixed-case group My-RG is what the tag test expects back as "my-rg".
  if (vm.id.empty())
    vm.id = "/subscriptions/s/resourceGroups/My-RG/providers/Microsoft.Compute/virtualMachines/vm";
  return vm;
}

TEST(AzureMapping, AddressOrder) {
  // The ids differ in case from those that refer to them, such as /n/PRIMARY and /n/primary, so
  // each lookup has to ignore case. The primary configuration stands second, so that list order
  // alone would pick 10.0.0.2.
  const auto nics = az_page_read<AzNic>(R"({"value":[
      {"id":"/n/PRIMARY","properties":{"ipConfigurations":[
        {"properties":{"privateIPAddress":"10.0.0.2"}},
        {"properties":{"privateIPAddress":"10.0.0.1","primary":true,"publicIPAddress":{"id":"/ip/none"}}}]}},
      {"id":"/n/second","properties":{"ipConfigurations":[
        {"properties":{"privateIPAddress":"10.0.1.1","publicIPAddress":{"id":"/ip/Second"}}}]}},
      {"id":"/n/empty","properties":{"ipConfigurations":[{"properties":{"privateIPAddress":""}}]}}]})");
  const auto ips =
      az_page_read<AzPublicIp>(R"({"value":[{"id":"/ip/second","properties":{"ipAddress":"203.0.113.2"}},
      {"id":"/ip/none","properties":{"ipAddress":""}}]})");
  ASSERT_TRUE(nics && ips);
  struct Row {
    const char* refs;
    // False leaves the public address table empty, so the references to it find nothing and the
    // private addresses compete.
    bool with_ips;
    std::optional<std::string> address;
  };
  // In the first row the primary interface's public address is empty, so the second interface's
  // public one wins over 10.0.0.1. Without public addresses the flagged interface goes first, then
  // its primary configuration. With no flag the order of the references decides, giving 10.0.1.1.
  const Row rows[] = {
      {R"([{"id":"/n/primary","properties":{"primary":true}},{"id":"/n/second"}])", true, "203.0.113.2"},
      {R"([{"id":"/n/second"},{"id":"/n/primary","properties":{"primary":true}}])", false, "10.0.0.1"},
      {R"([{"id":"/n/second"},{"id":"/n/primary"}])", false, "10.0.1.1"},
      {R"([{"id":"/n/missing"}])", true, std::nullopt},
      {R"([{"id":"/n/empty"}])", true, std::nullopt},
      {"[]", true, std::nullopt},
  };
  for (const Row& r : rows) {
    const AzVm vm = az_vm(
        std::string(R"({"name":"vm","properties":{"networkProfile":{"networkInterfaces":)") + r.refs + "}}}");
    const AzTables t = az_tables({}, nics->value, r.with_ips ? ips->value : std::vector<AzPublicIp>{});
    auto c = azure_vm_candidate(vm, t, std::nullopt);
    EXPECT_EQ(c ? std::optional(c->hostname) : std::nullopt, r.address) << r.refs;
  }
}

TEST(AzureMapping, TagsOsUserAndOnline) {
  // A fragment spliced into each machine's properties, so that all of them have an address and
  // become candidates.
  const std::string nic = R"("networkProfile":{"networkInterfaces":[{"id":"/n/a"}]})";
  const auto nics = az_page_read<AzNic>(
      R"({"value":[{"id":"/n/a","properties":{"ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.1"}}]}}]})");
  ASSERT_TRUE(nics);
  struct Row {
    std::string vm;
    std::optional<std::string> os;
    std::string user;
  };
  // The disk's osType of Windows outweighs an Ubuntu image, whereas Linux is narrowed by the image
  // where it is known and stays "linux" otherwise. Without an osType the image alone can decide.
  const Row rows[] = {
      {R"("storageProfile":{"osDisk":{"osType":"Windows"},"imageReference":{"offer":"ubuntu"}})", "windows",
       ""},
      {R"("storageProfile":{"osDisk":{"osType":"Linux"},"imageReference":{"publisher":"Canonical","offer":"0001-com-ubuntu-server-jammy"}})",
       "ubuntu", ""},
      {R"("storageProfile":{"osDisk":{"osType":"linux"},"imageReference":{"publisher":"acme"}})", "linux",
       ""},
      {R"("storageProfile":{"imageReference":{"publisher":"MicrosoftWindowsServer"}},"osProfile":{"adminUsername":"ops"})",
       "windows", "ops"},
      {R"("osProfile":{"adminUsername":""})", std::nullopt, ""},
  };
  const AzTables t = az_tables({}, nics->value, {});
  for (const Row& r : rows) {
    auto c = azure_vm_candidate(az_vm(R"({"name":"vm","properties":{)" + nic + "," + r.vm + "}}"), t,
                                std::nullopt);
    ASSERT_TRUE(c) << r.vm;
    EXPECT_EQ(c->os, r.os) << r.vm;
    EXPECT_EQ(c->username, r.user) << r.vm;
  }

  auto c = azure_vm_candidate(
      az_vm(
          R"({"name":"vm","location":"WestEurope","tags":{"hidden-link":"x","Hidden-x":"","env":"prod","a":"1"},
               "properties":{)" +
          nic + "}}"),
      t, "Team Sub");
  ASSERT_TRUE(c);
  // The same label rules hold as for Google, with "hidden-" as the dropped prefix and "1" also
  // leaving a bare key. The resource group from the id, the location and the subscription follow,
  // lower-cased, with the space in "Team Sub" turned into a dash.
  EXPECT_EQ(c->tags, (Texts{"hidden-x", "a", "env=prod", "my-rg", "westeurope", "team-sub"}));
  EXPECT_EQ(c->source, "azure");

  // Power states: the machine's own view, else the status list, else running.
  const auto power = az_page_read<AzVm>(R"({"value":[
      {"id":"/VM/Stopped","name":"s","properties":{"instanceView":{"statuses":[{"code":"PowerState/stopped"}]}}},
      {"id":"/vm/noview","name":"n"}]})");
  ASSERT_TRUE(power);
  const AzTables with_power = az_tables(power->value, nics->value, {});
  struct Online {
    std::string id;
    // Starts with a comma where it is not empty, because it is appended straight after the
    // interface fragment.
    std::string own;
    bool online;
  };
  // The own view beats the list, which says stopped, and the provisioning status before it is
  // passed over. A listed machine without a view counts as running, like an unlisted one. A view
  // with "powerstate/running" in small letters counts as offline.
  const Online online_rows[] = {
      {"/vm/stopped", "", false},
      {"/vm/noview", "", true},
      {"/vm/unlisted", "", true},
      {"/vm/stopped",
       R"(,"instanceView":{"statuses":[{"code":"ProvisioningState/ok"},{"code":"PowerState/running"}]})",
       true},
      {"/vm/unlisted", R"(,"instanceView":{"statuses":[{"code":"powerstate/running"}]})", false},
  };
  for (const Online& r : online_rows) {
    c = azure_vm_candidate(
        az_vm(R"({"id":")" + r.id + R"(","name":"vm","properties":{)" + nic + r.own + "}}"), with_power,
        std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->online, r.online) << r.id << r.own;
  }
}

}  // namespace
}  // namespace zarn
