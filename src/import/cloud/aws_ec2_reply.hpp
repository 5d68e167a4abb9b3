// Reading EC2 query replies for the AWS import: the typed regions, the region names, the
// instances page by page and the image names, and one instance as an import candidate.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// 1 to 32 of "a"-"z", "0"-"9" and "-": nothing else may reach a host name.
bool aws_region_name_valid(std::string_view name);

// The typed regions split at ",", " ", ";" and line feeds, trimmed and ASCII lower-cased, in
// input order with repeats kept; empty means every region the account sees. Fails with
// "Невідомий регіон: «…»" for the first piece that is not a region name.
std::expected<std::vector<std::string>, std::string> aws_regions_parse(std::string_view text);

struct Ec2Instance {
  std::string instance_id;
  std::string instance_state;
  std::string ip_address;
  std::string dns_name;
  std::string private_ip_address;
  std::string image_id;
  std::string platform;
  std::vector<std::pair<std::string, std::string>> tags;
};

struct Ec2InstancesPage {
  std::vector<Ec2Instance> instances;
  std::optional<std::string> next_token;
};

// Reply readers; a body that is not the expected XML gives what was read before it broke.
std::vector<std::string> aws_region_names_read(std::string_view body);
Ec2InstancesPage aws_instances_page_read(std::string_view body);
std::map<std::string, std::string> aws_image_names_read(std::string_view body);

// None for an instance without any address.
std::optional<Candidate> aws_instance_candidate(const Ec2Instance& instance, std::string_view region,
                                                const std::map<std::string, std::string>& image_names);

}  // namespace zarn
