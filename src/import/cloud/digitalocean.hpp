// The DigitalOcean branch of the cloud import: every droplet of the token's account, following
// the reply's link to the next page, as import candidates.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"
#include "import/cloud/cloud_client.hpp"

namespace zarn {

inline constexpr std::string_view kDigitalOceanOrigin = "https://api.digitalocean.com";

// At most 50 requests of 200 droplets; a missing or refused next link ends the listing
// without an error. Any failure discards what earlier pages gave.
std::expected<std::vector<Candidate>, std::string> digitalocean_list(CloudClient& client,
                                                                     const std::string& base,
                                                                     const std::string& token);

struct DigitalOceanPage {
  std::vector<Candidate> candidates;
  std::optional<std::string> next;  // the link as the reply gives it
};
std::optional<DigitalOceanPage> digitalocean_page_read(std::string_view body);

// The next request's address, or none when the link leaves both the base and the public
// origin: it must begin with one of them followed by "/", byte for byte, so that a look-alike
// host ("…digitalocean.com.evil.example") is never asked. The public origin is moved onto a
// replaced base.
std::optional<std::string> digitalocean_next_url(const std::string& link, const std::string& base);

}  // namespace zarn
