// The AWS EC2 branch of the cloud import: the signed query requests, and the instances of every
// chosen region, listed concurrently and merged in region order, as import candidates.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"
#include "import/cloud/aws_sigv4.hpp"
#include "import/cloud/cloud_client.hpp"
#include "import/cloud/cloud_import.hpp"
#include "util/clock.hpp"

namespace zarn {

// Completes the regional host "ec2.<region>.<domain>".
inline constexpr std::string_view kAwsApiDomain = "amazonaws.com";

// Signs `params` plus the API version for `region` at the clock's time and sends them: to the
// region's own endpoint, or to `base` when a test names one. The key ID, secret and session
// token are used trimmed; the secret only derives the signing key. The body of a 2xx reply,
// or the failure as the user's text (never holding the secret or the session token).
std::expected<std::string, std::string> aws_describe(CloudClient& client, const CloudCreds& creds,
                                                     const std::optional<std::string>& base,
                                                     std::string_view region, QueryParams params,
                                                     const Clock& clock);

// With no region typed, DescribeRegions in us-east-1 names them. `options` make the client of
// each concurrent region listing beyond the first, which uses `client`. Candidates in region
// order; when none, the first region failure as "<region>: <text>".
std::expected<std::vector<Candidate>, std::string> aws_list(CloudClient& client, const CloudCreds& creds,
                                                            const std::optional<std::string>& base,
                                                            const CloudClientOptions& options,
                                                            const Clock& clock);

// One region: DescribeInstances page by page (at most 50), then one DescribeImages for the
// user and OS of at most 200 image ids (its failure ignored).
std::expected<std::vector<Candidate>, std::string> aws_region_list(CloudClient& client,
                                                                   const CloudCreds& creds,
                                                                   const std::optional<std::string>& base,
                                                                   const std::string& region,
                                                                   const Clock& clock);

}  // namespace zarn
