/*
 * Lists droplets page by page and turns them into import candidates. digitalocean_list fetches a
 * page, digitalocean_page_read parses it, and the link in the reply, once digitalocean_next_url
 * accepts it, becomes the next request. While a page is read, one CloudReplyReader is passed
 * through the helpers and its ok() stays false after the first bad value, so callers test it
 * before they use optionals or pointers and before they rely on an empty result.
 */
#include "import/cloud/digitalocean.hpp"

#include "import/cloud/cloud_candidate.hpp"
#include "import/cloud/cloud_import.hpp"
#include "import/cloud/cloud_reply.hpp"
#include "import/import_text.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using Need = CloudReplyReader::Need;

constexpr std::string_view kDigitalOceanName = "DigitalOcean";
constexpr int kDigitalOceanRequestLimit = 50;

struct Addr {
  std::string ip;
  std::string type;
};

// An absent list gives no addresses, while null or a malformed element gives an empty result with
// r.ok() false; the caller tells the two apart by r.ok().
std::vector<Addr> read_addrs(CloudReplyReader& r, const json& nets, std::string_view key) {
  std::vector<Addr> out;
  const json* list = r.array(nets, key, Need::defaulted);
  if (!list) return out;
  for (const json& a : *list) {
    if (!r.expect(a.is_object())) return {};
    auto ip = r.text(a, "ip_address", Need::required);
    auto type = r.text(a, "type", Need::required);
    if (!r.ok()) return {};
    out.push_back({std::move(*ip), std::move(*type)});
  }
  return out;
}

std::optional<std::string> first_of(const std::vector<Addr>& list, std::string_view type) {
  for (const Addr& a : list)
    if (a.type == type) return a.ip;
  return std::nullopt;
}

// The first word of the distribution, ASCII lower-cased.
std::optional<std::string> distribution_os(const std::string& distribution) {
  const std::string t = trim(distribution);
  // Steps by whole UTF-8 characters so that the cut does not split one; "Rocky Linux" stops at the
  // space and gives "rocky".
  std::size_t end = 0;
  while (end < t.size()) {
    const std::size_t len = utf8_char_length(t, end);
    if (white_space_at(t, end, len)) break;
    end += len;
  }
  if (end == 0) return std::nullopt;
  return ascii_lower(std::string_view(t).substr(0, end));
}

// None both for a droplet left out and for one that makes the page unreadable (`r` tells).
std::optional<Candidate> read_droplet(CloudReplyReader& r, const json& d) {
  if (!r.expect(d.is_object())) return std::nullopt;
  auto name = r.text(d, "name", Need::required);
  auto status = r.text(d, "status", Need::required);
  const json* nets = r.object(d, "networks", Need::required);
  const json* image = r.object(d, "image", Need::optional);
  const json* region = r.object(d, "region", Need::optional);
  const json* tag_list = r.array(d, "tags", Need::defaulted);
  // Must precede the use of nets, which is null when "networks" was missing or not an object.
  if (!r.ok()) return std::nullopt;
  const std::vector<Addr> v4 = read_addrs(r, *nets, "v4");
  const std::vector<Addr> v6 = read_addrs(r, *nets, "v6");
  std::optional<std::string> distribution, slug;
  if (image) distribution = r.text(*image, "distribution", Need::optional);
  // A region may be absent or null, but one that is given must carry a slug.
  if (region) slug = r.text(*region, "slug", Need::required);
  std::vector<std::string> tags;
  if (tag_list)
    for (const json& t : *tag_list)
      if (r.expect(t.is_string())) tags.push_back(t.get<std::string>());
  // Tested before an address is chosen, so a malformed droplet fails the page even if it has no
  // usable address.
  if (!r.ok()) return std::nullopt;

  // A private IPv6 address is never offered.
  auto address = first_of(v4, "public");
  // Public IPv6 comes before private IPv4: a droplet with just these two is offered by its IPv6
  // address.
  if (!address) address = first_of(v6, "public");
  if (!address) address = first_of(v4, "private");
  if (!address) return std::nullopt;
  if (slug) tags.push_back(*slug);
  std::optional<std::string> os;
  if (distribution) os = distribution_os(*distribution);
  return cloud_candidate("digitalocean", std::move(*name), std::move(*address), "root", tags, std::move(os),
                         *status == "active");
}

}  // namespace

std::optional<DigitalOceanPage> digitalocean_page_read(std::string_view body) {
  auto root = json_strict::parse(body);
  if (!root) return std::nullopt;
  CloudReplyReader r;
  const json* droplets = r.array(*root, "droplets", Need::required);
  const json* links = r.object(*root, "links", Need::optional);
  if (!r.ok()) return std::nullopt;
  DigitalOceanPage page;
  // Links, pages and next may each be absent or null, which leaves page.next empty and marks the
  // last page.
  if (links)
    if (const json* pages = r.object(*links, "pages", Need::optional))
      page.next = r.text(*pages, "next", Need::optional);
  if (!r.ok()) return std::nullopt;
  for (const json& d : *droplets) {
    auto c = read_droplet(r, d);
    // read_droplet returns none for two reasons; ok() separates a page that must be given up from
    // a droplet to skip.
    if (!r.ok()) return std::nullopt;
    if (c) page.candidates.push_back(std::move(*c));
  }
  return page;
}

std::optional<std::string> digitalocean_next_url(const std::string& link, const std::string& base) {
  return next_link_url(link, base, kDigitalOceanOrigin);
}

std::expected<std::vector<Candidate>, std::string> digitalocean_list(CloudClient& client,
                                                                     const std::string& base,
                                                                     const std::string& token) {
  std::vector<Candidate> out;
  // base must not end in a slash, because the path adds one.
  std::string url = base + "/v2/droplets?per_page=200";
  for (int requests = 1;; ++requests) {
    auto body = cloud_get(client, kDigitalOceanName, url, token);
    if (!body) return std::unexpected(body.error());
    auto read = digitalocean_page_read(*body);
    if (!read)
      return std::unexpected(
          cloud_transport_error_text(kDigitalOceanName, {CloudTransportError::Kind::undecodable, {}}));
    std::move(read->candidates.begin(), read->candidates.end(), std::back_inserter(out));
    // The count includes the request just answered, so the 50th page is kept and its link is not
    // followed.
    if (!read->next || requests >= kDigitalOceanRequestLimit) return out;
    auto next = digitalocean_next_url(*read->next, base);
    if (!next) return out;
    url = std::move(*next);
  }
}

}  // namespace zarn
