/*
 * Lists virtual machines across Google Cloud projects and turns them into import candidates.
 * gcp_list takes the project ids from the caller or, when none are given, asks listed_projects for
 * them; each id then gets a ProjectListing whose callback handles one page and returns the address
 * of the next, and get_bearer_chains runs those callbacks. A page goes through json_tree_parse and
 * the read overloads into plain structs, from which the instance_ functions choose address,
 * system, user and tags. The listings hold the collected pages and must live until take() has been
 * called on each.
 */
#include "import/cloud/gcp.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "import/cloud/cloud_candidate.hpp"
#include "import/cloud/cloud_records.hpp"
#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace rd = record;
using Node = JsonTree;

constexpr std::string_view kGcpName = "Google Cloud";
// 20 pages at pageSize=500 ask for up to 10,000 projects, of which at most kGcpListedLimit are
// then queried.
constexpr int kProjectPages = 20;
constexpr std::size_t kGcpListedLimit = 100;
constexpr int kInstancePages = 50;
constexpr std::size_t kGcpInFlight = 100;

struct GcpProject {
  std::string project_id;
  std::string lifecycle_state;
};
struct GcpProjects {
  std::vector<GcpProject> projects;
  std::optional<std::string> next_page_token;
};
struct GcpAccess {
  std::optional<std::string> nat_ip;
  std::optional<std::string> external_ipv6;
};
struct GcpNic {
  std::vector<GcpAccess> access_configs;
  std::vector<GcpAccess> ipv6_access_configs;
  std::optional<std::string> network_ip;
};
struct GcpFeature {
  std::string type;
};
struct GcpDisk {
  std::vector<std::string> licenses;
  std::vector<GcpFeature> guest_os_features;
  bool boot = false;
};
struct GcpMetaItem {
  std::string key;
  std::optional<std::string> value;
};
struct GcpMetadata {
  std::vector<GcpMetaItem> items;
};
struct GcpInstance {
  std::string name;
  std::string status;
  std::string zone;
  std::vector<GcpNic> network_interfaces;
  std::map<std::string, std::string> labels;
  std::vector<GcpDisk> disks;
  std::optional<GcpMetadata> metadata;
};
struct GcpScoped {
  std::vector<GcpInstance> instances;
};
struct GcpAggregated {
  std::map<std::string, GcpScoped> items;  // by scope name, in byte order
  std::optional<std::string> next_page_token;
};

// Each record has its own overload, selected by the type of the output argument; that is how
// kGcpRead, passed to the generic list and map readers, reaches the right one for nested records.
bool read(const Node& n, GcpProject& p);
bool read(const Node& n, GcpProjects& p);
bool read(const Node& n, GcpAccess& a);
bool read(const Node& n, GcpNic& nic);
bool read(const Node& n, GcpFeature& f);
bool read(const Node& n, GcpDisk& d);
bool read(const Node& n, GcpMetaItem& i);
bool read(const Node& n, GcpMetadata& m);
bool read(const Node& n, GcpInstance& i);
bool read(const Node& n, GcpScoped& s);
bool read(const Node& n, GcpAggregated& a);

constexpr auto kGcpRead = [](const Node& v, auto& out) { return read(v, out); };
constexpr auto kText = [](const Node& v, std::string& out) { return rd::text(&v, out, true); };

// f is tested first because *f is valid only when the record matched the table. A missing
// lifecycleState leaves the string empty, which listed_projects counts as active.
bool read(const Node& n, GcpProject& p) {
  auto f = RecordFields::of(n, {"projectId", "lifecycleState"});
  return f && rd::text((*f)[0], p.project_id, true) && rd::text((*f)[1], p.lifecycle_state);
}
bool read(const Node& n, GcpProjects& p) {
  auto f = RecordFields::of(n, {"projects", "nextPageToken"});
  return f && rd::list((*f)[0], p.projects, kGcpRead) && rd::optional_text((*f)[1], p.next_page_token);
}
bool read(const Node& n, GcpAccess& a) {
  auto f = RecordFields::of(n, {"natIP", "externalIpv6"});
  return f && rd::optional_text((*f)[0], a.nat_ip) && rd::optional_text((*f)[1], a.external_ipv6);
}
bool read(const Node& n, GcpNic& nic) {
  auto f = RecordFields::of(n, {"accessConfigs", "ipv6AccessConfigs", "networkIP"});
  return f && rd::list((*f)[0], nic.access_configs, kGcpRead) &&
         rd::list((*f)[1], nic.ipv6_access_configs, kGcpRead) && rd::optional_text((*f)[2], nic.network_ip);
}
bool read(const Node& n, GcpFeature& feature) {
  auto f = RecordFields::of(n, {"type"});
  return f && rd::text((*f)[0], feature.type);
}
// A missing boot leaves false; null in any of the three fields fails the whole reply.
bool read(const Node& n, GcpDisk& d) {
  auto f = RecordFields::of(n, {"licenses", "guestOsFeatures", "boot"});
  return f && rd::list((*f)[0], d.licenses, kText) && rd::list((*f)[1], d.guest_os_features, kGcpRead) &&
         rd::boolean((*f)[2], d.boot);
}
bool read(const Node& n, GcpMetaItem& i) {
  auto f = RecordFields::of(n, {"key", "value"});
  return f && rd::text((*f)[0], i.key, true) && rd::optional_text((*f)[1], i.value);
}
bool read(const Node& n, GcpMetadata& m) {
  auto f = RecordFields::of(n, {"items"});
  return f && rd::list((*f)[0], m.items, kGcpRead);
}
// The indices below follow the order of the names in the table, and a record sent as an array uses
// the same order, so inserting a name in the middle shifts both. Only name is required; a missing
// status or zone stays empty, and metadata may also be null.
bool read(const Node& n, GcpInstance& i) {
  auto f =
      RecordFields::of(n, {"name", "status", "zone", "networkInterfaces", "labels", "disks", "metadata"});
  return f && rd::text((*f)[0], i.name, true) && rd::text((*f)[1], i.status) && rd::text((*f)[2], i.zone) &&
         rd::list((*f)[3], i.network_interfaces, kGcpRead) && rd::text_map((*f)[4], i.labels) &&
         rd::list((*f)[5], i.disks, kGcpRead) && rd::optional_object((*f)[6], i.metadata, kGcpRead);
}
bool read(const Node& n, GcpScoped& s) {
  auto f = RecordFields::of(n, {"instances"});
  return f && rd::list((*f)[0], s.instances, kGcpRead);
}
bool read(const Node& n, GcpAggregated& a) {
  auto f = RecordFields::of(n, {"items", "nextPageToken"});
  return f && rd::object_map((*f)[0], a.items, kGcpRead) && rd::optional_text((*f)[1], a.next_page_token);
}

template <typename T>
std::optional<T> read_body(std::string_view body) {
  // The tree ends with this call; that works because the readers copy strings out of it instead of
  // keeping pointers.
  auto root = json_tree_parse(body);
  T out;
  if (!root || !read(*root, out)) return std::nullopt;
  return out;
}

// Accepted ids go into the request path without encoding, so the set must stay free of "/", "?"
// and "%". Upper case fails, which is why gcp_list lower-cases typed ids first.
bool is_project_id(std::string_view id) {
  return id.size() >= 3 && id.size() <= 100 && std::ranges::all_of(id, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
         });
}

// "zones/europe-west1-b" with mark "/" gives "europe-west1-b". Text without the mark comes back
// whole; text ending in it gives an empty string.
std::string after_last(const std::string& text, std::string_view mark) {
  const std::size_t at = text.rfind(mark);
  return at == std::string::npos ? text : text.substr(at + mark.size());
}

// Each pass covers all interfaces before the next kind is tried: an external IPv4 address on the
// second interface wins over an external IPv6 or internal address on the first. Empty strings
// count as absent.
std::optional<std::string> instance_address(const GcpInstance& i) {
  for (const GcpNic& n : i.network_interfaces)
    for (const GcpAccess& a : n.access_configs)
      if (a.nat_ip && !a.nat_ip->empty()) return a.nat_ip;
  for (const GcpNic& n : i.network_interfaces)
    for (const GcpAccess& a : n.ipv6_access_configs)
      if (a.external_ipv6 && !a.external_ipv6->empty()) return a.external_ipv6;
  for (const GcpNic& n : i.network_interfaces)
    if (n.network_ip && !n.network_ip->empty()) return n.network_ip;
  return std::nullopt;
}

std::optional<std::string> instance_os(const GcpInstance& i) {
  const auto boot = std::ranges::find_if(i.disks, &GcpDisk::boot);
  if (boot == i.disks.end()) return std::nullopt;
  if (std::ranges::any_of(boot->guest_os_features, [](const GcpFeature& f) { return f.type == "WINDOWS"; }))
    return "windows";
  // A licence ending in "/projects/debian-cloud/global/licenses/debian-12" is passed on as
  // "debian-cloud/global/licenses/debian-12"; the first one that image_os_key gives a key for
  // decides.
  for (const std::string& licence : boot->licenses)
    if (auto key = image_os_key(after_last(licence, "/projects/"))) return key;
  return std::nullopt;
}

bool user_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// From the first "ssh-keys" line that names a user, unless OS Login manages the users.
std::string instance_user(const GcpInstance& i) {
  if (!i.metadata) return {};
  const auto& items = i.metadata->items;
  const auto item = [&](std::string_view key) {
    return std::ranges::find_if(items, [&](const GcpMetaItem& m) { return m.key == key; });
  };
  // Comes before ssh-keys, which are ignored when this is "true" in any letter case.
  if (auto login = item("enable-oslogin");
      login != items.end() && login->value && ascii_lower(*login->value) == "true")
    return {};
  const auto keys = item("ssh-keys");
  if (keys == items.end() || !keys->value) return {};
  std::string_view rest = *keys->value;
  while (!rest.empty()) {
    // On the last line find gives npos, and the two min calls keep both cuts within the text. For
    // "a:k1", a newline and "b:k2", the first round has end 4 and removes 5 characters; the second
    // has end 4 and removes 4, which ends the loop.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string user = trim(line.substr(0, colon));
    // Lines without a colon are skipped, but an unusable name before a colon ends the search:
    // later lines are not tried and the result is empty.
    if (user.empty() || user.size() > 32 || !std::ranges::all_of(user, user_name_char)) return {};
    return user;
  }
  return {};
}

// Tags come in a fixed order: sorted labels without the "goog-" ones, then the zone, then the
// project.
Candidate instance_candidate(const GcpInstance& i, std::string address,
                             const std::optional<std::string>& project_tag) {
  std::vector<Label> labels;
  for (const auto& [key, value] : i.labels)
    if (!key.starts_with("goog-")) labels.emplace_back(key, value);
  labels_sort(labels);
  std::vector<std::string> tags;
  for (const Label& l : labels) tags.push_back(label_tag(l));
  if (std::string zone = after_last(i.zone, "/"); !zone.empty()) tags.push_back(std::move(zone));
  if (project_tag) tags.push_back(*project_tag);
  return cloud_candidate("gcp", i.name, std::move(address), instance_user(i), tags, instance_os(i),
                         i.status == "RUNNING");
}

ScopeFailure undecodable() {
  return {cloud_transport_error_text(kGcpName, {CloudTransportError::Kind::undecodable, {}}), true};
}

// One project's pages, one after another; any failure drops what earlier pages gave.
class ProjectListing {
 public:
  // url_ is declared before project_ and so is built before project is moved from; reordering the
  // members would build it from a moved-from string. The body reads project_ for the same reason.
  ProjectListing(const std::string& compute, std::string project, bool tagged)
      : url_(compute + "/compute/v1/projects/" + project +
             "/aggregated/instances?maxResults=500&returnPartialSuccess=true"),
        project_(std::move(project)) {
    if (tagged) tag_ = project_;
  }
  // The callback from chain() captures this, so the object must stay at one address; deleting the
  // copies also rules out moves.
  ProjectListing(const ProjectListing&) = delete;
  ProjectListing& operator=(const ProjectListing&) = delete;

  CloudChain chain() {
    return {url_, [this](CloudResult r) { return on_reply(std::move(r)); }};
  }
  ScopeResult take() { return candidates_.take(); }

 private:
  std::optional<std::string> on_reply(CloudResult r) {
    const int requests = candidates_.count_request();
    if (!r) return candidates_.fail({cloud_transport_error_text(kGcpName, r.error()), true});
    if (r->status < 200 || r->status > 299)
      return candidates_.fail(gcp_error_text(static_cast<std::uint16_t>(r->status), r->body, project_));
    auto page = gcp_page_read(r->body, tag_);
    if (!page) return candidates_.fail(undecodable());
    candidates_.add(std::move(page->candidates));
    if (!page->next_page_token || page->next_page_token->empty() || requests >= kInstancePages)
      return std::nullopt;
    // Built from the first address each time, so that only one pageToken is present; url_ already
    // has a query, hence the "&".
    return url_ + "&pageToken=" + query_value_encode(*page->next_page_token);
  }

  std::string url_;
  std::string project_;
  std::optional<std::string> tag_;
  PagedItems<Candidate> candidates_;
};

// Every active project the token sees, or the call's failure text.
std::expected<std::vector<std::string>, std::string> listed_projects(CloudClient& client,
                                                                     const std::string& base,
                                                                     const std::string& token) {
  const std::string first = base + "/v1/projects?pageSize=500";
  std::vector<std::string> ids;
  // The callback can only return a next address or none, so an error leaves through this variable.
  // It captures locals by reference and must not run after this function returns.
  std::optional<std::string> failure;
  int requests = 0;
  std::vector<CloudChain> chain{
      {first, [&](CloudResult r) -> std::optional<std::string> {
         ++requests;
         if (!r) return failure = cloud_transport_error_text(kGcpName, r.error()), std::nullopt;
         if (r->status < 200 || r->status > 299) {
           auto e = gcp_error_text(static_cast<std::uint16_t>(r->status), r->body, "");
           // Status 401 and 429 keep their own text because they stop the import; 403, 404 and the
           // rest become the hint to enter a project id.
           failure = e.stops_import ? std::move(e.message)
                                    : "Google Cloud: токен не може переглянути список "
                                      "проєктів — вкажіть Project ID";
           return std::nullopt;
         }
         auto page = read_body<GcpProjects>(r->body);
         if (!page) return failure = undecodable().message, std::nullopt;
         for (GcpProject& p : page->projects)
           if (p.lifecycle_state.empty() || p.lifecycle_state == "ACTIVE")
             ids.push_back(std::move(p.project_id));
         if (!page->next_page_token || page->next_page_token->empty() || requests >= kProjectPages)
           return std::nullopt;
         return first + "&pageToken=" + query_value_encode(*page->next_page_token);
       }}};
  client.get_bearer_chains(chain, token, 1);
  if (failure) return std::unexpected(std::move(*failure));
  // Filtered before the cut to 100, so unusable ids take no places.
  std::erase_if(ids, [](const std::string& id) { return !is_project_id(id); });
  if (ids.size() > kGcpListedLimit) ids.resize(kGcpListedLimit);
  if (ids.empty())
    return std::unexpected("Google Cloud: цей токен не бачить жодного проєкту — вкажіть Project ID");
  return ids;
}

}  // namespace

// The second value tells whether the failure stops the whole import: true for 401 and 429, which
// are about the token or the request rate, false where another project may still answer.
ScopeFailure gcp_error_text(std::uint16_t status, std::string_view body, std::string_view project) {
  const std::string p(project);
  if (status == 401)
    return {
        "Google Cloud: токен не підходить або протермінувався (gcloud auth print-access-token діє годину)",
        true};
  if (status == 403) {
    // Lower-cased so that both "accessNotConfigured" and "SERVICE_DISABLED" are found whatever
    // their case.
    const std::string lower = ascii_lower(body);
    if (lower.find("accessnotconfigured") != std::string::npos ||
        lower.find("service_disabled") != std::string::npos)
      return {"Google Cloud: у проєкті «" + p + "» не ввімкнено Compute Engine API", false};
    return {"Google Cloud: бракує прав на перегляд серверів у проєкті «" + p + "» (роль Compute Viewer)",
            false};
  }
  if (status == 404) return {"Google Cloud: проєкт «" + p + "» не знайдено", false};
  if (status == 429) return {"Google Cloud: забагато запитів — спробуйте за хвилину", true};
  return {"Google Cloud: сервер відповів " + std::to_string(status), false};
}

std::optional<GcpPage> gcp_page_read(std::string_view body, const std::optional<std::string>& project_tag) {
  auto page = read_body<GcpAggregated>(body);
  if (!page) return std::nullopt;
  GcpPage out;
  out.next_page_token = std::move(page->next_page_token);
  for (const auto& [scope, scoped] : page->items)
    for (const GcpInstance& i : scoped.instances)
      if (auto address = instance_address(i))
        out.candidates.push_back(instance_candidate(i, std::move(*address), project_tag));
  return out;
}

std::expected<std::vector<Candidate>, std::string> gcp_list(CloudClient& client, const std::string& compute,
                                                            const std::string& resource_manager,
                                                            const std::string& token,
                                                            const std::string& project) {
  std::vector<std::string> ids = cloud_list_parse(ascii_lower(project));
  // Records whether the caller named the projects before ids is refilled from the listing;
  // scope_results_merge is given it at the end.
  const bool strict = !ids.empty();
  for (const std::string& id : ids)
    if (!is_project_id(id)) return std::unexpected("Невідомий проєкт: «" + id + "»");
  if (!strict) {
    auto listed = listed_projects(client, resource_manager, token);
    if (!listed) return std::unexpected(std::move(listed.error()));
    ids = std::move(*listed);
  }
  // With one project the tag would be the same on each candidate, so it is added only from two up.
  const bool tagged = ids.size() >= 2;
  std::vector<std::unique_ptr<ProjectListing>> listings;
  std::vector<CloudChain> chains;
  // The vector may grow and move its pointers, but the ProjectListing each callback points to
  // stays put on the heap.
  for (const std::string& id : ids)
    chains.push_back(listings.emplace_back(std::make_unique<ProjectListing>(compute, id, tagged))->chain());
  client.get_bearer_chains(chains, token, kGcpInFlight);
  std::vector<ScopeResult> outcomes;
  for (auto& l : listings) outcomes.push_back(l->take());
  return scope_results_merge(std::move(outcomes), strict);
}

}  // namespace zarn
