// The Azure Resource Manager list replies as typed records. A reply reads whole or not at
// all: a repeated record key, a null where a default is expected, a wrong kind of value or a
// missing required key fails it; unknown keys are skipped; in "tags" a later key wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

template <typename T>
struct AzPage {
  std::vector<T> value;
  std::optional<std::string> next_link;
};

struct AzSubscription {
  std::string subscription_id;
  std::string display_name;
  std::string state;
};

struct AzPrimary {
  std::optional<bool> primary;
};
// A reference to another resource by its id.
struct AzRef {
  std::string id;
  std::optional<AzPrimary> properties;
};
struct AzOsProfile {
  std::optional<std::string> admin_username;
};
struct AzImage {
  std::optional<std::string> publisher, offer, sku;
};
struct AzOsDisk {
  std::optional<std::string> os_type;
};
struct AzStorage {
  std::optional<AzImage> image_reference;
  std::optional<AzOsDisk> os_disk;
};
struct AzNetProfile {
  std::vector<AzRef> network_interfaces;
};
struct AzStatus {
  std::string code;
};
struct AzInstanceView {
  std::vector<AzStatus> statuses;
};
struct AzVmProps {
  std::optional<AzOsProfile> os_profile;
  std::optional<AzStorage> storage_profile;
  std::optional<AzNetProfile> network_profile;
  std::optional<AzInstanceView> instance_view;
};
// One virtual machine, of the full list or of the status-only list.
struct AzVm {
  std::string id;
  std::string name;
  std::string location;
  std::map<std::string, std::string> tags;
  AzVmProps properties;
};

struct AzIpConfigProps {
  std::optional<std::string> private_ip_address;
  std::optional<AzRef> public_ip_address;
  std::optional<bool> primary;
};
struct AzIpConfig {
  AzIpConfigProps properties;
};
struct AzNicProps {
  std::vector<AzIpConfig> ip_configurations;
};
struct AzNic {
  std::string id;
  AzNicProps properties;
};

struct AzPublicIpProps {
  std::optional<std::string> ip_address;
};
struct AzPublicIp {
  std::string id;
  AzPublicIpProps properties;
};

// One reply body as a page of T (AzSubscription, AzVm, AzNic or AzPublicIp); none when it
// does not read.
template <typename T>
std::optional<AzPage<T>> az_page_read(std::string_view body);

}  // namespace zarn
