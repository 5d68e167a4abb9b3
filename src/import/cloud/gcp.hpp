// The Google Cloud branch of the cloud import: the Compute Engine instances of the named or
// of every active project, as import candidates.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"
#include "import/cloud/cloud_client.hpp"
#include "import/cloud/cloud_import.hpp"

namespace zarn {

// Projects are named (3-100 of "a-z0-9-.:", typed order, never capped) or listed (active
// ones, at most 20 pages and 100 projects). Every project is listed at the same time, at most
// 100 at once, each page after page (at most 50).
std::expected<std::vector<Candidate>, std::string> gcp_list(CloudClient& client, const std::string& compute,
                                                            const std::string& resource_manager,
                                                            const std::string& token,
                                                            const std::string& project);

// The user's text for a reply outside 200-299 and whether it stops the whole import.
ScopeFailure gcp_error_text(std::uint16_t status, std::string_view body, std::string_view project);

// One page of a project's aggregated instance list: its candidates (scopes in byte order)
// and the token of the next page. `project_tag` is added to every candidate's tags when
// several projects are read. None when the body does not read.
struct GcpPage {
  std::vector<Candidate> candidates;
  std::optional<std::string> next_page_token;
};
std::optional<GcpPage> gcp_page_read(std::string_view body, const std::optional<std::string>& project_tag);

}  // namespace zarn
