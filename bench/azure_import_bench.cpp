// The Azure listing of 50 subscriptions, each with its four lists of two pages, against the
// HTTPS stand-in answering every request after 100 ms (run by hand):
//   build/bench/zarn-bench-azure-import [rounds=5]
// 400 requests that would take 40 s one after another. Reports the median and fastest round,
// beside curl fetching the same 400 pages with 200 transfers in parallel (which, unlike the
// import, need not read a first page to learn the second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/cloud/cloud_import.hpp"
#include "support/https_standin.hpp"

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr int kSubscriptions = 50;
const std::string kToken = "bench-token";

// Both the first and the last group carry n, so 7 becomes 00000007-0000-4000-8000-000000000007.
// That is 36 characters plus the terminator, which fits the 40-byte buffer.
std::string sub_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08d-0000-4000-8000-%012d", n, n);
  return buf;
}

// Two machines per subscription, one per page, each with its interface and public address.
json lists(const std::string& sub) {
  // The records refer to each other by full resource id: the machine names its interface, and the
  // interface names its public address. Each id is therefore built once per pass and reused, since
  // a link spelled differently would point at nothing.
  json vms = json::array(), power = json::array(), nics = json::array(), ips = json::array();
  for (int i = 0; i < 2; ++i) {
    const std::string rg = "/subscriptions/" + sub + "/resourceGroups/rg/providers/";
    const std::string vm = rg + "Microsoft.Compute/virtualMachines/vm" + std::to_string(i);
    const std::string nic = rg + "Microsoft.Network/networkInterfaces/nic" + std::to_string(i);
    const std::string ip = rg + "Microsoft.Network/publicIPAddresses/ip" + std::to_string(i);
    // The extra brace level around the id makes networkInterfaces an array of one object; with one
    // level fewer it would be the object itself.
    vms.push_back({{"id", vm},
                   {"name", "vm" + std::to_string(i)},
                   {"location", "westeurope"},
                   {"properties", {{"networkProfile", {{"networkInterfaces", {{{"id", nic}}}}}}}}});
    power.push_back({{"id", vm}, {"name", "vm" + std::to_string(i)}});
    nics.push_back(
        {{"id", nic},
         {"properties",
          {{"ipConfigurations",
            {{{"properties", {{"privateIPAddress", "10.0.0.4"}, {"publicIPAddress", {{"id", ip}}}}}}}}}}});
    ips.push_back({{"id", ip}, {"properties", {{"ipAddress", "203.0.113." + std::to_string(i + 1)}}}});
  }
  return {
      {"virtualMachines", vms}, {"power", power}, {"networkInterfaces", nics}, {"publicIPAddresses", ips}};
}

// Takes a copy, so the caller's rounds stay in the order they ran. With an even count it picks the
// upper middle value: four rounds give index 2. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (auto why = zarn::test::HttpsStandIn::unavailable_reason()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  // atoi turns text that is no number into 0, and max lifts that to 1. The medians and the
  // division by rounds below rely on at least one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  zarn::test::HttpsStandIn standin(true);
  json all = json::object();
  std::string named;
  for (int n = 1; n <= kSubscriptions; ++n) {
    all[sub_id(n)] = lists(sub_id(n));
    named += sub_id(n) + ",";
  }
  // With one item per page, each list of two takes two requests: 50 subscriptions x 4 lists x 2
  // pages = 400.
  standin.scene("azure", {{"token", kToken}, {"latency", 0.1}, {"page_size", 1}, {"lists", all}});

  const std::string b = standin.base();
  zarn::CloudCreds creds;
  creds.provider = zarn::CloudProvider::azure;
  creds.token = kToken;
  creds.project = named;
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Steady::now();
    auto listed = zarn::cloud_dispatch(creds, {b, b, b, b, b, std::nullopt},
                                       {std::chrono::seconds(25), standin.ca_file()});
    // The clock is read before the result is checked, so the check costs the measured time
    // nothing.
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    // Two machines in each of 50 subscriptions must give 100 rows. Anything else ends the run, so
    // an incomplete listing never passes for a fast one.
    if (!listed || listed->size() != 2u * kSubscriptions) {
      std::printf("wrong result: %s\n",
                  listed ? std::to_string(listed->size()).c_str() : listed.error().c_str());
      return 1;
    }
  }
  const std::size_t requests = standin.requests().size() / rounds;

  // The same pages through curl, all URLs known up front.
  const std::string config = (standin.www() / "curl.conf").string();
  std::string text =
      "header = \"Authorization: Bearer " + kToken + "\"\ncacert = \"" + standin.ca_file() + "\"\n";
  // Each url line is followed by its own output line, as curl pairs them in order; a page without
  // one would be written to standard output.
  for (int n = 1; n <= kSubscriptions; ++n)
    for (const char* path :
         {"/providers/Microsoft.Compute/virtualMachines?api-version=2024-07-01",
          "/providers/Microsoft.Compute/virtualMachines?api-version=2024-07-01&statusOnly=true",
          "/providers/Microsoft.Network/networkInterfaces?api-version=2024-05-01",
          "/providers/Microsoft.Network/publicIPAddresses?api-version=2024-05-01"})
      for (const char* page : {"", "&$skiptoken=1"})
        text += "url = \"" + b + "/subscriptions/" + sub_id(n) + path + page + "\"\noutput = \"/dev/null\"\n";
  zarn::test::write_file(config, text);
  std::vector<double> curl_ms;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Steady::now();
    // At most 200 transfers run at once, so 400 pages need at least two waves of 100 ms, a floor
    // of about 200 ms for this comparison.
    const auto run = zarn::test::run_process(
        {"curl", "-sS", "--globoff", "--parallel", "--parallel-max", "200", "-K", config},
        std::chrono::seconds(120));
    curl_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    // A failed round drops curl's earlier times as well, which leaves out its line below; the
    // import's own figures are still printed.
    if (run.exit_code != 0) {
      std::printf("curl failed: %s\n", run.err.c_str());
      curl_ms.clear();
      break;
    }
  }
  std::printf(
      "azure import: median %.0f ms, fastest %.0f ms over %d rounds, %zu requests each (goal < 2000 ms)\n",
      median(ms), *std::min_element(ms.begin(), ms.end()), rounds, requests);
  if (!curl_ms.empty())
    std::printf("curl --parallel-max 200, same pages: median %.0f ms, fastest %.0f ms\n", median(curl_ms),
                *std::min_element(curl_ms.begin(), curl_ms.end()));
  return 0;
}
