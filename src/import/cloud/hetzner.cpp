/*
 * Fetches the server list of the Hetzner Cloud API page by page and turns each server that has an
 * address into an import candidate. hetzner_list requests a page, hands the body to
 * hetzner_page_read, gathers its candidates and goes on to the page number the reply gave. One
 * CloudReplyReader serves a whole page and carries a failed expectation out of read_server, so a
 * single malformed server rejects its page and with it the whole listing.
 */
#include "import/cloud/hetzner.hpp"

#include "import/cloud/cloud_candidate.hpp"
#include "import/cloud/cloud_import.hpp"
#include "import/cloud/cloud_reply.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using Need = CloudReplyReader::Need;

constexpr std::string_view kHetznerName = "Hetzner";
constexpr int kHetznerRequestLimit = 50;

// An IPv6 entry holds the server's network ("2001:db8::/64"); its first address is the one
// to connect to.
std::string ipv6_address(const std::string& network) {
  std::string a = network.substr(0, network.find('/'));
  // "2001:db8::/64" loses its prefix length, ends in "::" and becomes "2001:db8::1"; an address
  // that does not end in "::", such as "2001:db8::5", is kept as it is.
  if (a.size() >= 2 && a.ends_with("::")) a += '1';
  return a;
}

// None both for a server left out and for one that makes the page unreadable (`r` tells).
std::optional<Candidate> read_server(CloudReplyReader& r, const json& s) {
  if (!r.expect(s.is_object())) return std::nullopt;
  auto name = r.text(s, "name", Need::required);
  auto status = r.text(s, "status", Need::required);
  const json* net = r.object(s, "public_net", Need::required);
  const json* image = r.object(s, "image", Need::optional);
  const json* dc = r.object(s, "datacenter", Need::optional);
  const json* labels = r.object(s, "labels", Need::defaulted);
  // `net` is dereferenced next, so a missing public_net has to end the call here; the optional
  // objects may still be null and are tested one by one.
  if (!r.ok()) return std::nullopt;
  const json* v4 = r.object(*net, "ipv4", Need::optional);
  const json* v6 = r.object(*net, "ipv6", Need::optional);
  std::optional<std::string> v4_ip, v6_ip, os, location;
  if (v4) v4_ip = r.text(*v4, "ip", Need::required);
  if (v6) v6_ip = r.text(*v6, "ip", Need::required);
  if (image) os = r.text(*image, "os_flavor", Need::optional);
  if (dc) {
    const json* loc = r.object(*dc, "location", Need::required);
    if (loc) location = r.text(*loc, "name", Need::required);
  }
  std::vector<Label> pairs;
  if (labels)
    for (const auto& [key, value] : labels->items())
      if (r.expect(value.is_string())) pairs.emplace_back(key, value.get<std::string>());
  // Checked before an address is chosen: a malformed field must reject the page, not pass for a
  // server that merely has no address.
  if (!r.ok()) return std::nullopt;

  std::string address;
  if (v4_ip)
    address = *v4_ip;
  else if (v6_ip)
    address = ipv6_address(*v6_ip);
  else
    return std::nullopt;  // no address: left out
  labels_sort(pairs);
  std::vector<std::string> tags;
  for (const Label& l : pairs) tags.push_back(label_tag(l));
  if (location) tags.push_back(*location);
  if (os == "unknown") os.reset();
  return cloud_candidate("hetzner", std::move(*name), std::move(address), "root", tags, std::move(os),
                         *status == "running");
}

}  // namespace

std::optional<HetznerPage> hetzner_page_read(std::string_view body) {
  auto root = json_strict::parse(body);
  if (!root) return std::nullopt;
  CloudReplyReader r;
  const json* servers = r.array(*root, "servers", Need::required);
  const json* meta = r.object(*root, "meta", Need::optional);
  if (!r.ok()) return std::nullopt;
  HetznerPage page;
  if (meta) {
    const json* pagination = r.object(*meta, "pagination", Need::required);
    if (!r.ok()) return std::nullopt;
    if (const auto it = pagination->find("next_page"); it != pagination->end() && !it->is_null()) {
      // The range is tested before the cast, which would turn 4294967297 into page 1. A negative,
      // fractional or non-numeric value rejects the page too, while an absent or null one marks
      // the last page.
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
      page.next_page = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
  }
  for (const json& s : *servers) {
    auto c = read_server(r, s);
    if (!r.ok()) return std::nullopt;
    if (c) page.candidates.push_back(std::move(*c));
  }
  return page;
}

std::expected<std::vector<Candidate>, std::string> hetzner_list(CloudClient& client, const std::string& base,
                                                                const std::string& token) {
  std::vector<Candidate> out;
  std::uint32_t page = 1;
  for (int requests = 1;; ++requests) {
    auto body =
        cloud_get(client, kHetznerName, base + "/v1/servers?per_page=50&page=" + std::to_string(page), token);
    if (!body) return std::unexpected(body.error());
    auto read = hetzner_page_read(*body);
    if (!read)
      return std::unexpected(
          cloud_transport_error_text(kHetznerName, {CloudTransportError::Kind::undecodable, {}}));
    std::move(read->candidates.begin(), read->candidates.end(), std::back_inserter(out));
    // The next page must be greater than the current one, so a reply that repeats a page or goes
    // back ends the loop. After the 50th request the servers gathered so far are returned as a
    // success, even if the reply names a further page.
    if (!read->next_page || *read->next_page <= page || requests >= kHetznerRequestLimit) return out;
    page = *read->next_page;
  }
}

}  // namespace zarn
