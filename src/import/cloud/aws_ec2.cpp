/*
 * Lists EC2 instances through signed GET requests and turns them into import candidates. aws_list
 * settles the regions and spreads them over threads that draw indexes from one atomic counter,
 * each region's result going into its own slot. For each region aws_region_list fetches the
 * instance pages, then the image names that refine the candidates. All requests pass through
 * aws_describe, which signs, sends and turns failures into text for the user.
 */
#include "import/cloud/aws_ec2.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "import/cloud/aws_ec2_reply.hpp"
#include "import/cloud/aws_xml.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kAwsName = "AWS";
// At 1000 results requested per page this bounds a region at about 50,000 instances; what lies
// beyond is left out without an error.
constexpr int kPageLimit = 50;
constexpr std::size_t kImageIdLimit = 200;
// Regions listed at once; each worker holds its own client.
constexpr std::size_t kRegionWorkers = 16;

}  // namespace

std::expected<std::string, std::string> aws_describe(CloudClient& client, const CloudCreds& creds,
                                                     const std::optional<std::string>& base,
                                                     std::string_view region, QueryParams params,
                                                     const Clock& clock) {
  params.emplace_back("Version", "2016-11-15");
  // Built once and used for both the signature and the URL. The two must match byte for byte, so
  // Version has to be added before this point.
  const std::string query = sigv4_canonical_query(params);
  std::string host, url;
  if (base) {
    // The signature covers the host without its scheme. A base of scheme http, name localhost and
    // port 8080 is signed as localhost:8080. The base must carry no path or trailing slash, since
    // "/?" is appended and the signer fixes the path as "/".
    std::string_view h = *base;
    while (h.starts_with("http://")) h.remove_prefix(7);
    while (h.starts_with("https://")) h.remove_prefix(8);
    host = h;
    url = *base + "/?" + query;
  } else {
    host = "ec2." + std::string(region) + "." + std::string(kAwsApiDomain);
    url = "https://" + host + "/?" + query;
  }
  const std::string key_id = trim(creds.key_id);
  const std::string secret = trim(creds.token);
  const std::string session = creds.session_token ? trim(*creds.session_token) : std::string();
  // Taken anew for each request, so late pages of a long listing are not signed with an old time.
  const std::string timestamp = sigv4_timestamp(clock.unix_seconds());
  const SigV4Signed s = sigv4_sign_get({.host = host,
                                        .canonical_query = query,
                                        .timestamp = timestamp,
                                        .region = region,
                                        .service = "ec2",
                                        .key_id = key_id,
                                        .secret = secret,
                                        .session_token = session});
  auto reply = client.get_with_headers(url, s.headers);
  if (!reply) return std::unexpected(cloud_transport_error_text(kAwsName, reply.error()));
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  const AwsErrorReply e = aws_error_read(reply->body);
  // The order runs from specific to general: known codes get their own wording, other codes are
  // shown with the service's message, and a reply without a code falls back to the HTTP status.
  if (e.code == "AuthFailure" || e.code == "InvalidClientTokenId" || e.code == "SignatureDoesNotMatch")
    return std::unexpected("AWS: ключ доступу або секрет не підходять");
  if (e.code == "UnauthorizedOperation")
    return std::unexpected("AWS: ключу бракує прав ec2:DescribeInstances");
  if (!e.code.empty())
    return std::unexpected("AWS (" + std::string(region) + "): " + e.code + ": " + e.message);
  return std::unexpected(cloud_status_error_text(kAwsName, reply->status));
}

std::expected<std::vector<Candidate>, std::string> aws_region_list(CloudClient& client,
                                                                   const CloudCreds& creds,
                                                                   const std::optional<std::string>& base,
                                                                   const std::string& region,
                                                                   const Clock& clock) {
  std::vector<Ec2Instance> instances;
  std::optional<std::string> token;
  for (int requests = 1;; ++requests) {
    QueryParams params{{"Action", "DescribeInstances"}, {"MaxResults", "1000"}};
    if (token) params.emplace_back("NextToken", *token);
    auto body = aws_describe(client, creds, base, region, std::move(params), clock);
    // A failure on a later page discards the pages already read, so a region is reported as failed
    // rather than as partly listed.
    if (!body) return std::unexpected(body.error());
    Ec2InstancesPage page = aws_instances_page_read(*body);
    std::ranges::move(page.instances, std::back_inserter(instances));
    // Counting starts at 1, so the 50th reply is still used before the loop ends.
    if (!page.next_token || requests >= kPageLimit) break;
    token = std::move(page.next_token);
  }
  // EC2 goes on listing terminated instances for a while. Stopped ones stay in. Filtering before
  // the ids are gathered also avoids asking for images that only dead instances used.
  std::erase_if(instances, [](const Ec2Instance& i) {
    return i.instance_state == "shutting-down" || i.instance_state == "terminated";
  });
  if (instances.empty()) return std::vector<Candidate>{};

  std::vector<std::string> ids;
  for (const Ec2Instance& i : instances)
    if (!i.image_id.empty()) ids.push_back(i.image_id);
  // std::unique removes only neighbouring duplicates, so the ids must be sorted first.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<std::string, std::string> image_names;
  if (!ids.empty()) {
    // One request names the images; ids past the limit keep the defaults.
    QueryParams params{{"Action", "DescribeImages"}};
    // The query numbers its list from 1: the first two ids go out as ImageId.1 and ImageId.2.
    for (std::size_t n = 0; n < ids.size() && n < kImageIdLimit; ++n)
      params.emplace_back("ImageId." + std::to_string(n + 1), ids[n]);
    // On failure image_names stays empty and the candidates are built with the default user and
    // system.
    if (auto body = aws_describe(client, creds, base, region, std::move(params), clock))
      image_names = aws_image_names_read(*body);
  }
  std::vector<Candidate> out;
  for (const Ec2Instance& i : instances)
    if (auto c = aws_instance_candidate(i, region, image_names)) out.push_back(std::move(*c));
  return out;
}

std::expected<std::vector<Candidate>, std::string> aws_list(CloudClient& client, const CloudCreds& creds,
                                                            const std::optional<std::string>& base,
                                                            const CloudClientOptions& options,
                                                            const Clock& clock) {
  // Checked before any request is made, so a blank key ID costs no network call.
  if (trim(creds.key_id).empty()) return std::unexpected("Вставте Access key ID");
  auto regions = aws_regions_parse(creds.regions);
  if (!regions) return std::unexpected(regions.error());
  if (regions->empty()) {
    auto body = aws_describe(client, creds, base, "us-east-1", {{"Action", "DescribeRegions"}}, clock);
    if (!body) return std::unexpected(body.error());
    *regions = aws_region_names_read(*body);
  }

  // Results by region position, so the order never depends on which region answers first.
  std::vector<std::expected<std::vector<Candidate>, std::string>> results(regions->size());
  // Each next++ hands out an index once, so no two threads write the same slot. As results is
  // never resized while they run, no lock is needed.
  std::atomic<std::size_t> next{0};
  // A null own makes the worker create a client for itself, so that no client is shared between
  // threads.
  const auto work = [&](CloudClient* own) {
    std::optional<CloudClient> made;
    std::optional<std::string> cannot_start;
    if (!own) {
      auto c = CloudClient::make(options);
      if (c)
        made.emplace(std::move(*c));
      else
        cannot_start = c.error();
    }
    for (std::size_t i = next++; i < results.size(); i = next++) {
      if (cannot_start)
        results[i] = std::unexpected(*cannot_start);
      else
        results[i] = aws_region_list(own ? *own : *made, creds, base, (*regions)[i], clock);
    }
  };
  {
    // The inner block matters: the jthread destructors join at its end, so all slots are filled
    // before they are read below, and the captured references stay valid while the threads run.
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread works too. Three regions start two extra threads,
    // thirty start fifteen, and a single region starts none.
    for (std::size_t w = 1; w < std::min(kRegionWorkers, results.size()); ++w)
      workers.emplace_back(work, nullptr);
    work(&client);
  }

  std::vector<Candidate> out;
  std::optional<std::string> first_failure;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i])
      std::ranges::move(*results[i], std::back_inserter(out));
    else if (!first_failure)
      first_failure = (*regions)[i] + ": " + results[i].error();
  }
  // A region's failure is reported only if no region gave a candidate. When all regions answer and
  // hold nothing, the result is an empty list, not an error.
  if (out.empty() && first_failure) return std::unexpected(std::move(*first_failure));
  return out;
}

}  // namespace zarn
