/*
 * Turns the JSON of Azure list replies into the typed records. az_page_read parses the body and
 * reads the "value" items through kRead, which picks the `read` overload for the record type; that
 * overload reads its nested records the same way. Each reader returns false at the first field
 * that does not fit, and the false travels up through the && chains until the whole page is given
 * up. A new record type needs its reader declared above kRead, and a new page type also needs an
 * instantiation at the end.
 */
#include "import/cloud/azure_records.hpp"

#include "import/cloud/cloud_records.hpp"

namespace zarn {
namespace {

namespace rd = record;
using Node = JsonTree;

// Every record's reader, declared first so that each can read the records nested in it.
bool read(const Node& n, AzSubscription& s);
bool read(const Node& n, AzPrimary& p);
bool read(const Node& n, AzRef& r);
bool read(const Node& n, AzOsProfile& p);
bool read(const Node& n, AzImage& i);
bool read(const Node& n, AzOsDisk& d);
bool read(const Node& n, AzStorage& s);
bool read(const Node& n, AzNetProfile& p);
bool read(const Node& n, AzStatus& s);
bool read(const Node& n, AzInstanceView& v);
bool read(const Node& n, AzVmProps& p);
bool read(const Node& n, AzVm& vm);
bool read(const Node& n, AzIpConfigProps& p);
bool read(const Node& n, AzIpConfig& c);
bool read(const Node& n, AzNicProps& p);
bool read(const Node& n, AzNic& nic);
bool read(const Node& n, AzPublicIpProps& p);
bool read(const Node& n, AzPublicIp& ip);

// An overload set cannot be passed as an argument, so this lambda stands in for it and picks the
// overload by the type of `out`. The readers have to be declared before it: argument-dependent
// lookup does not reach into an unnamed namespace, so an overload declared only further down would
// not be found.
constexpr auto kRead = [](const Node& v, auto& out) { return read(v, out); };

// In this and the other readers, (*f)[i] is the field named at position i of the key list.
// Reordering or inserting a key means renumbering the indexes; a mismatch would compile and read
// the wrong field.
bool read(const Node& n, AzSubscription& s) {
  auto f = RecordFields::of(n, {"subscriptionId", "displayName", "state"});
  return f && rd::text((*f)[0], s.subscription_id, true) && rd::text((*f)[1], s.display_name) &&
         rd::text((*f)[2], s.state);
}

bool read(const Node& n, AzPrimary& p) {
  auto f = RecordFields::of(n, {"primary"});
  return f && rd::optional_bool((*f)[0], p.primary);
}

// Serves both the interfaces of a machine and the public address of an IP configuration. Of
// "properties" only the primary flag is kept, which vm_address uses to put primary interfaces
// first.
bool read(const Node& n, AzRef& r) {
  auto f = RecordFields::of(n, {"id", "properties"});
  return f && rd::text((*f)[0], r.id) && rd::optional_object((*f)[1], r.properties, kRead);
}

bool read(const Node& n, AzOsProfile& p) {
  auto f = RecordFields::of(n, {"adminUsername"});
  return f && rd::optional_text((*f)[0], p.admin_username);
}

bool read(const Node& n, AzImage& i) {
  auto f = RecordFields::of(n, {"publisher", "offer", "sku"});
  return f && rd::optional_text((*f)[0], i.publisher) && rd::optional_text((*f)[1], i.offer) &&
         rd::optional_text((*f)[2], i.sku);
}

bool read(const Node& n, AzOsDisk& d) {
  auto f = RecordFields::of(n, {"osType"});
  return f && rd::optional_text((*f)[0], d.os_type);
}

bool read(const Node& n, AzStorage& s) {
  auto f = RecordFields::of(n, {"imageReference", "osDisk"});
  return f && rd::optional_object((*f)[0], s.image_reference, kRead) &&
         rd::optional_object((*f)[1], s.os_disk, kRead);
}

bool read(const Node& n, AzNetProfile& p) {
  auto f = RecordFields::of(n, {"networkInterfaces"});
  return f && rd::list((*f)[0], p.network_interfaces, kRead);
}

bool read(const Node& n, AzStatus& s) {
  auto f = RecordFields::of(n, {"code"});
  return f && rd::text((*f)[0], s.code);
}

bool read(const Node& n, AzInstanceView& v) {
  auto f = RecordFields::of(n, {"statuses"});
  return f && rd::list((*f)[0], v.statuses, kRead);
}

// All four parts may be absent, and the code that uses them tests each before going in. A part
// that is present but does not read fails the machine, and with it the page.
bool read(const Node& n, AzVmProps& p) {
  auto f = RecordFields::of(n, {"osProfile", "storageProfile", "networkProfile", "instanceView"});
  return f && rd::optional_object((*f)[0], p.os_profile, kRead) &&
         rd::optional_object((*f)[1], p.storage_profile, kRead) &&
         rd::optional_object((*f)[2], p.network_profile, kRead) &&
         rd::optional_object((*f)[3], p.instance_view, kRead);
}

// Also reads the status-only list, whose entries are then used just for their id and instance
// view.
bool read(const Node& n, AzVm& vm) {
  auto f = RecordFields::of(n, {"id", "name", "location", "tags", "properties"});
  return f && rd::text((*f)[0], vm.id) && rd::text((*f)[1], vm.name, true) &&
         rd::text((*f)[2], vm.location) && rd::text_map((*f)[3], vm.tags) &&
         rd::object((*f)[4], vm.properties, kRead);
}

bool read(const Node& n, AzIpConfigProps& p) {
  auto f = RecordFields::of(n, {"privateIPAddress", "publicIPAddress", "primary"});
  return f && rd::optional_text((*f)[0], p.private_ip_address) &&
         rd::optional_object((*f)[1], p.public_ip_address, kRead) && rd::optional_bool((*f)[2], p.primary);
}

bool read(const Node& n, AzIpConfig& c) {
  auto f = RecordFields::of(n, {"properties"});
  return f && rd::object((*f)[0], c.properties, kRead);
}

bool read(const Node& n, AzNicProps& p) {
  auto f = RecordFields::of(n, {"ipConfigurations"});
  return f && rd::list((*f)[0], p.ip_configurations, kRead);
}

bool read(const Node& n, AzNic& nic) {
  auto f = RecordFields::of(n, {"id", "properties"});
  return f && rd::text((*f)[0], nic.id) && rd::object((*f)[1], nic.properties, kRead);
}

// The address is optional, as a public address resource may exist with none assigned; az_tables
// skips those.
bool read(const Node& n, AzPublicIpProps& p) {
  auto f = RecordFields::of(n, {"ipAddress"});
  return f && rd::optional_text((*f)[0], p.ip_address);
}

bool read(const Node& n, AzPublicIp& ip) {
  auto f = RecordFields::of(n, {"id", "properties"});
  return f && rd::text((*f)[0], ip.id) && rd::object((*f)[1], ip.properties, kRead);
}

}  // namespace

// The page is filled locally and returned only when both fields have read, so a caller gets no
// half-read list. A missing "nextLink" leaves next_link empty, which ends the chain in PagedGet.
template <typename T>
std::optional<AzPage<T>> az_page_read(std::string_view body) {
  auto root = json_tree_parse(body);
  if (!root) return std::nullopt;
  auto f = RecordFields::of(*root, {"value", "nextLink"});
  AzPage<T> page;
  if (!f || !rd::list((*f)[0], page.value, kRead) || !rd::optional_text((*f)[1], page.next_link))
    return std::nullopt;
  return page;
}

// The template body is in this source file, so other files can link only to the instantiations
// made here.
template std::optional<AzPage<AzSubscription>> az_page_read(std::string_view);
template std::optional<AzPage<AzVm>> az_page_read(std::string_view);
template std::optional<AzPage<AzNic>> az_page_read(std::string_view);
template std::optional<AzPage<AzPublicIp>> az_page_read(std::string_view);

}  // namespace zarn
