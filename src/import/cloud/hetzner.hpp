// The Hetzner Cloud branch of the cloud import: every server of the token's project, page by
// page, as import candidates.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"
#include "import/cloud/cloud_client.hpp"

namespace zarn {

// Pages are read one after another while the reply names a later page, at most 50 requests
// of 50 servers. Any failure discards what earlier pages gave.
std::expected<std::vector<Candidate>, std::string> hetzner_list(CloudClient& client, const std::string& base,
                                                                const std::string& token);

// One page's body as candidates and the page that follows it (none: the last). None at all
// when the body is not a page of the expected shape.
struct HetznerPage {
  std::vector<Candidate> candidates;
  std::optional<std::uint32_t> next_page;
};
std::optional<HetznerPage> hetzner_page_read(std::string_view body);

}  // namespace zarn
