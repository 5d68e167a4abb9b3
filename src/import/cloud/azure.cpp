/*
 * Fetches the virtual machines of Azure subscriptions and turns them into import candidates.
 * azure_list takes the subscription ids from the user's text or, when that names none, from
 * Azure's own list, then starts four paged chains per id. The client hands the replies to
 * PagedGet, which gathers items page by page or keeps a failure. Once the chains have run,
 * vms_outcome takes the four lists, joins them through AzTables by lower-cased resource id and
 * builds the candidates, and the outcomes are merged in id order. The chains hold pointers into
 * the PagedGet objects, so these must stay alive and unmoved until the client call returns.
 */
#include "import/cloud/azure.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "import/cloud/cloud_candidate.hpp"
#include "import/import_text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kAzureName = "Azure";
constexpr int kAzureRequestLimit = 50;
constexpr std::size_t kListedLimit = 50;
// Four lists of 50 subscriptions, all first pages at once.
constexpr std::size_t kInFlight = 200;
constexpr std::string_view kRunning = "PowerState/running";

enum class ErrorCase { expired, rejected, forbidden, not_found, throttled, other };

// The checks run in order, so a 403 is forbidden whatever its code says, while a 400 with
// "InvalidSubscriptionId" still becomes not_found. Parsing is told not to throw: a body that is
// not JSON gives a value that is no object, the code stays empty and the status alone decides.
ErrorCase error_case(std::uint16_t status, std::string_view body) {
  std::string code;
  const auto root = nlohmann::json::parse(body, nullptr, false);
  if (root.is_object())
    if (auto e = root.find("error"); e != root.end() && e->is_object())
      if (auto c = e->find("code"); c != e->end() && c->is_string()) code = c->get<std::string>();
  if (status == 401)
    return code.find("Expired") != std::string::npos ? ErrorCase::expired : ErrorCase::rejected;
  if (status == 403) return ErrorCase::forbidden;
  if (status == 404 || code == "SubscriptionNotFound" || code == "InvalidSubscriptionId")
    return ErrorCase::not_found;
  if (status == 429) return ErrorCase::throttled;
  return ErrorCase::other;
}

// Looks at length and alphabet only. The id is pasted unescaped into the request paths, and this
// alphabet keeps '/', '?' and '&' out of them, so both named and listed ids must pass here first.
bool is_subscription_id(std::string_view id) {
  return id.size() == 36 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
         });
}

// One paged list: the first page, then each accepted next link, at most 50 requests. Any
// failure drops the items of earlier pages. Kept in place while its chain runs.
template <typename T>
class PagedGet {
 public:
  PagedGet(const std::string& base, std::string subscription)
      : base_(base), subscription_(std::move(subscription)) {}
  // The callback made by chain() captures `this`, so a copy would leave the replies going to the
  // original object. Deleting the copy operations also leaves the class without a move.
  PagedGet(const PagedGet&) = delete;
  PagedGet& operator=(const PagedGet&) = delete;

  // `base` is held by reference and the callback by pointer: both the base string and this object
  // must outlive the chain.
  CloudChain chain(const std::string& path) {
    return {base_ + path, [this](CloudResult r) { return on_reply(std::move(r)); }};
  }
  std::expected<std::vector<T>, ScopeFailure> take() { return items_.take(); }
  // The list of subscriptions has no subscription to name in its texts.
  std::optional<ErrorCase> failed_case() const { return case_; }

 private:
  // Returns the URL of the next page, or nothing when the chain is to end. Only a bad status sets
  // case_; after a transport failure or an unreadable page it stays empty, and the caller has just
  // the failure text to go by.
  std::optional<std::string> on_reply(CloudResult r) {
    const int requests = items_.count_request();
    if (!r) return items_.fail({cloud_transport_error_text(kAzureName, r.error()), true});
    if (r->status < 200 || r->status > 299) {
      const auto status = static_cast<std::uint16_t>(r->status);
      case_ = error_case(status, r->body);
      return items_.fail(cloud_error_text(status, r->body, subscription_));
    }
    auto page = az_page_read<T>(r->body);
    if (!page)
      return items_.fail(
          {cloud_transport_error_text(kAzureName, {CloudTransportError::Kind::undecodable, {}}), true});
    items_.add(std::move(page->value));
    // The limit is tested after the page was added, so the 50th page still counts and only its
    // next link is left unfollowed. Reaching the limit is no failure: the items read so far stand.
    if (!page->next_link || requests >= kAzureRequestLimit) return std::nullopt;
    return next_link_url(*page->next_link, base_, kAzureOrigin);
  }

  const std::string& base_;
  std::string subscription_;
  PagedItems<T> items_;
  std::optional<ErrorCase> case_;
};

// The four lists of one subscription.
struct SubscriptionLists {
  SubscriptionLists(const std::string& base, const std::string& id)
      : vms(base, id), power(base, id), nics(base, id), ips(base, id) {}
  PagedGet<AzVm> vms, power;
  PagedGet<AzNic> nics;
  PagedGet<AzPublicIp> ips;
};

// The view must be present, as it is dereferenced unchecked; both callers test it first. A view
// without statuses counts as not running.
bool any_running(const std::optional<AzInstanceView>& view) {
  return std::ranges::any_of(view->statuses, [](const AzStatus& s) { return s.code == kRunning; });
}

bool equals_ascii_folded(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The path segment after "resourceGroups", in lower case:
// "/subscriptions/x/resourceGroups/RG1/providers" gives "rg1". The loop runs one step past the
// last character so that a segment ending the id is seen too.
std::optional<std::string> resource_group(std::string_view id) {
  bool next_is_group = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i < id.size() && id[i] != '/') continue;
    const std::string_view segment = id.substr(start, i - start);
    start = i + 1;
    if (next_is_group) return ascii_lower(segment);
    next_is_group = equals_ascii_folded(segment, "resourcegroups");
  }
  return std::nullopt;
}

// A Windows disk type settles the matter. Otherwise the image words are tried before the "linux"
// fallback, since they may name a more exact system than the disk type does; with neither, there
// is no OS.
std::optional<std::string> vm_os(const AzVmProps& p) {
  std::string os_type;
  if (p.storage_profile && p.storage_profile->os_disk && p.storage_profile->os_disk->os_type)
    os_type = ascii_lower(*p.storage_profile->os_disk->os_type);
  if (os_type == "windows") return "windows";
  std::string image;
  if (p.storage_profile && p.storage_profile->image_reference) {
    const AzImage& i = *p.storage_profile->image_reference;
    for (const auto* part : {&i.publisher, &i.offer, &i.sku}) {
      if (!*part) continue;
      if (!image.empty()) image += ' ';
      image += **part;
    }
  }
  if (auto key = image_os_key(image)) return key;
  if (os_type == "linux") return "linux";
  return std::nullopt;
}

std::optional<std::string> vm_address(const AzVm& vm, const AzTables& t) {
  std::vector<const AzRef*> refs;
  if (vm.properties.network_profile)
    for (const AzRef& r : vm.properties.network_profile->network_interfaces) refs.push_back(&r);
  std::ranges::stable_partition(
      refs, [](const AzRef* r) { return r->properties && r->properties->primary.value_or(false); });
  std::vector<const AzIpConfigProps*> configs;
  for (const AzRef* r : refs) {
    const auto nic = t.nics.find(ascii_lower(r->id));
    // The machine may refer to an interface that the subscription's list does not hold; it is
    // passed over and the others still count.
    if (nic == t.nics.end()) continue;
    std::vector<const AzIpConfigProps*> own;
    for (const AzIpConfig& c : nic->second->properties.ip_configurations) own.push_back(&c.properties);
    std::ranges::stable_partition(own, [](const AzIpConfigProps* c) { return c->primary.value_or(false); });
    configs.insert(configs.end(), own.begin(), own.end());
  }
  for (const AzIpConfigProps* c : configs)
    if (c->public_ip_address)
      if (auto a = t.addresses.find(ascii_lower(c->public_ip_address->id)); a != t.addresses.end())
        return a->second;
  for (const AzIpConfigProps* c : configs)
    if (c->private_ip_address && !c->private_ip_address->empty()) return *c->private_ip_address;
  return std::nullopt;
}

// The order of the takes matters: an empty machine list returns before the interfaces are looked
// at, so their failure cannot spoil a subscription with nothing to import. Failed machines or
// interfaces fail the subscription, while failed power states or public addresses only make the
// result poorer.
ScopeResult vms_outcome(SubscriptionLists& lists, const std::optional<std::string>& name) {
  auto vms = lists.vms.take();
  if (!vms) return std::unexpected(std::move(vms.error()));
  if (vms->empty()) return std::vector<Candidate>{};
  auto nics = lists.nics.take();
  if (!nics) return std::unexpected(std::move(nics.error()));
  // Without power states every machine counts as running; without public addresses the
  // private ones are used.
  const auto power = lists.power.take().value_or(std::vector<AzVm>{});
  const auto ips = lists.ips.take().value_or(std::vector<AzPublicIp>{});
  // The tables point into *nics, which therefore has to live until the loop below is done.
  const AzTables tables = az_tables(power, *nics, ips);
  std::vector<Candidate> out;
  for (const AzVm& vm : *vms)
    if (auto c = azure_vm_candidate(vm, tables, name)) out.push_back(std::move(*c));
  return out;
}

// The query string is already opened here, which lets the power list append "&statusOnly=true".
std::string vms_path(const std::string& id) {
  return "/subscriptions/" + id + "/providers/Microsoft.Compute/virtualMachines?api-version=2024-07-01";
}
std::string network_path(const std::string& id, std::string_view kind) {
  return "/subscriptions/" + id + "/providers/Microsoft.Network/" + std::string(kind) +
         "?api-version=2024-05-01";
}

}  // namespace

// The flag is true where the token or the request rate is at fault, which would hit the other
// subscriptions as well, and false where the text concerns one subscription or an unclassified
// status.
ScopeFailure cloud_error_text(std::uint16_t status, std::string_view body, std::string_view subscription) {
  const std::string sub(subscription);
  switch (error_case(status, body)) {
    case ErrorCase::expired:
      return {"Azure: токен протермінувався — отримайте новий (az account get-access-token)", true};
    case ErrorCase::rejected:
      return {"Azure: токен не підходить (потрібен токен для " + std::string(kAzureOrigin) + ")", true};
    case ErrorCase::forbidden:
      return {"Azure: бракує прав на перегляд ВМ у підписці «" + sub + "» (роль Reader)", false};
    case ErrorCase::not_found:
      return {"Azure: підписку «" + sub + "» не знайдено", false};
    case ErrorCase::throttled:
      return {"Azure: забагато запитів — спробуйте за хвилину", true};
    case ErrorCase::other:
      break;
  }
  return {"Azure: сервер відповів " + std::to_string(status), false};
}

// Ids are lower-cased on both sides of the join, because the same resource may be spelled
// "resourceGroups" in one list and "RESOURCEGROUPS" in another. Public addresses without a value
// are left out, so vm_address moves on to the next configuration instead of returning an empty
// text. The result keeps pointers to the elements of `nics`.
AzTables az_tables(const std::vector<AzVm>& power, const std::vector<AzNic>& nics,
                   const std::vector<AzPublicIp>& ips) {
  AzTables t;
  for (const AzVm& vm : power)
    t.running[ascii_lower(vm.id)] = !vm.properties.instance_view || any_running(vm.properties.instance_view);
  for (const AzNic& nic : nics) t.nics[ascii_lower(nic.id)] = &nic;
  for (const AzPublicIp& ip : ips)
    if (ip.properties.ip_address && !ip.properties.ip_address->empty())
      t.addresses[ascii_lower(ip.id)] = *ip.properties.ip_address;
  return t;
}

// A machine without an address gives no candidate. Tags come in a fixed order: sorted labels,
// resource group, location, subscription name.
std::optional<Candidate> azure_vm_candidate(const AzVm& vm, const AzTables& tables,
                                            const std::optional<std::string>& subscription_name) {
  auto address = vm_address(vm, tables);
  if (!address) return std::nullopt;
  const AzVmProps& p = vm.properties;
  std::string user;
  if (p.os_profile && p.os_profile->admin_username) user = *p.os_profile->admin_username;
  std::vector<Label> labels;
  for (const auto& [key, value] : vm.tags)
    if (!key.starts_with("hidden-")) labels.emplace_back(key, value);
  labels_sort(labels);
  std::vector<std::string> tags;
  for (const Label& l : labels) tags.push_back(label_tag(l));
  if (auto group = resource_group(vm.id)) tags.push_back(std::move(*group));
  if (!vm.location.empty()) tags.push_back(ascii_lower(vm.location));
  if (subscription_name && !subscription_name->empty()) tags.push_back(*subscription_name);
  // The machine's own instance view wins over the power table; with neither, it counts as online.
  bool online = true;
  if (p.instance_view)
    online = any_running(p.instance_view);
  else if (auto r = tables.running.find(ascii_lower(vm.id)); r != tables.running.end())
    online = r->second;
  return cloud_candidate("azure", vm.name, std::move(*address), user, tags, vm_os(p), online);
}

std::expected<std::vector<Candidate>, std::string> azure_list(CloudClient& client, const std::string& base,
                                                              const std::string& token,
                                                              const std::string& project) {
  // Lower-casing comes first so that the ids have one spelling throughout.
  std::vector<std::string> ids = cloud_list_parse(ascii_lower(project));
  const bool strict = !ids.empty();
  std::unordered_map<std::string, std::string> names;
  for (const std::string& id : ids)
    if (!is_subscription_id(id)) return std::unexpected("Невідома підписка: «" + id + "»");
  if (!strict) {
    PagedGet<AzSubscription> list(base, "");
    std::vector<CloudChain> chain{list.chain("/subscriptions?api-version=2022-12-01")};
    client.get_bearer_chains(chain, token, 1);
    auto subscriptions = list.take();
    if (!subscriptions) {
      // Those texts would name a subscription, and this request has none.
      const auto c = list.failed_case();
      if (c == ErrorCase::forbidden || c == ErrorCase::not_found)
        return std::unexpected("Azure: токен не може переглянути список підписок — вкажіть Subscription ID");
      return std::unexpected(std::move(subscriptions.error().message));
    }
    for (const AzSubscription& s : *subscriptions) {
      // An empty state is let through; only a state that says something other than "enabled"
      // excludes the subscription.
      if (!s.state.empty() && ascii_lower(s.state) != "enabled") continue;
      std::string id = ascii_lower(s.subscription_id);
      if (!is_subscription_id(id) || ids.size() >= kListedLimit) continue;
      names.emplace(id, s.display_name);
      ids.push_back(std::move(id));
    }
    if (ids.empty())
      return std::unexpected("Azure: цей токен не бачить жодної підписки — вкажіть Subscription ID");
  }
  // Names are known only for listed subscriptions, so typed ids get no name tag even when there
  // are several. With a single listed subscription the tag would tell nothing apart and is left
  // out too.
  const bool named_tags = ids.size() >= 2;

  // Held by pointer, because a growing vector would otherwise have to move the lists that the
  // chains already point into.
  std::vector<std::unique_ptr<SubscriptionLists>> lists;
  std::vector<CloudChain> chains;
  for (const std::string& id : ids) {
    auto& l = *lists.emplace_back(std::make_unique<SubscriptionLists>(base, id));
    chains.push_back(l.vms.chain(vms_path(id)));
    chains.push_back(l.power.chain(vms_path(id) + "&statusOnly=true"));
    chains.push_back(l.nics.chain(network_path(id, "networkInterfaces")));
    chains.push_back(l.ips.chain(network_path(id, "publicIPAddresses")));
  }
  // Listed subscriptions make at most 4 × 50 = 200 chains, which all fit in flight. Typed ids are
  // not capped: 60 of them make 240 chains for the same 200 places.
  client.get_bearer_chains(chains, token, kInFlight);
  std::vector<ScopeResult> outcomes;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::optional<std::string> name;
    if (named_tags)
      if (auto n = names.find(ids[i]); n != names.end()) name = n->second;
    outcomes.push_back(vms_outcome(*lists[i], name));
  }
  return scope_results_merge(std::move(outcomes), strict);
}

}  // namespace zarn
