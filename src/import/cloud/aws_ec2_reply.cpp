/*
 * Turns EC2's XML replies into plain values and instances into import candidates. The reply
 * readers pass aws_xml_walk a callback that receives the path of element names and a text pointer,
 * and they pick values by their position in that path. Instances are filled in piece by piece over
 * many callbacks, so the order of elements in the reply matters. aws_instance_candidate then joins
 * a finished instance with the image names to choose its address, name, user, system and tags.
 */
#include "import/cloud/aws_ec2_reply.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "import/cloud/aws_xml.hpp"
#include "import/cloud/cloud_candidate.hpp"
#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The word is sought in a lower-cased image name, so it must be lower case itself. An absent os
// leaves the choice to the later fallback, linux.
struct ImageDefault {
  std::string_view word;
  std::string_view user;
  std::optional<std::string_view> os;
};
// First match wins: a name holding both "ubuntu" and "debian" is Ubuntu.
constexpr std::array<ImageDefault, 12> kImageDefaults{{
    {"ubuntu", "ubuntu", "ubuntu"},
    {"debian", "admin", "debian"},
    {"al2023", "ec2-user", std::nullopt},
    {"amzn", "ec2-user", std::nullopt},
    {"rhel", "ec2-user", "redhat"},
    {"centos", "centos", "centos"},
    {"rocky", "rocky", "rocky"},
    {"alma", "ec2-user", "alma"},
    {"fedora", "fedora", "fedora"},
    {"suse", "ec2-user", "suse"},
    {"freebsd", "ec2-user", "freebsd"},
    {"bitnami", "bitnami", std::nullopt},
}};

bool ends_with_path(const AwsXmlPath& path, std::initializer_list<std::string_view> tail) {
  // Must come first: without it, stepping back from end() could leave the path.
  if (path.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), path.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// rest is the path below the instance's item. Matching its exact length keeps deeper elements of
// the same name out: networkInterfaceSet/item/privateIpAddress has three parts and is ignored.
// platformDetails only fills an empty platform, while platform itself overwrites, so either order
// gives the same result.
void read_instance_text(Ec2Instance& in, std::string& pending_key, std::span<const std::string> rest,
                        const std::string& text) {
  if (rest.size() == 1) {
    const std::string& e = rest[0];
    if (e == "instanceId")
      in.instance_id = text;
    else if (e == "ipAddress")
      in.ip_address = text;
    else if (e == "dnsName")
      in.dns_name = text;
    else if (e == "privateIpAddress")
      in.private_ip_address = text;
    else if (e == "imageId")
      in.image_id = text;
    else if (e == "platform")
      in.platform = text;
    else if (e == "platformDetails" && in.platform.empty())
      in.platform = text;
  } else if (rest.size() == 2 && rest[0] == "instanceState" && rest[1] == "name") {
    in.instance_state = text;
  } else if (rest.size() == 3 && rest[0] == "tagSet" && rest[1] == "item") {
    // Key and value arrive in separate callbacks, so the key waits in the caller's pending_key and
    // must precede its value.
    if (rest[2] == "key") {
      pending_key = text;
    } else if (rest[2] == "value") {
      in.tags.emplace_back(std::move(pending_key), text);
      // A moved-from string has an unspecified value; clearing it keeps an old key from reaching
      // the next tag.
      pending_key.clear();
    }
  }
}

}  // namespace

bool aws_region_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<std::vector<std::string>, std::string> aws_regions_parse(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others. "eu-west-1,
  // US-east-1" gives eu-west-1, an empty piece between comma and space, which is dropped, and
  // us-east-1.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ';' && text[i] != '\n') continue;
    std::string piece = ascii_lower(trim(text.substr(start, i - start)));
    start = i + 1;
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  for (const std::string& r : out)
    if (!aws_region_name_valid(r)) return std::unexpected("Невідомий регіон: «" + r + "»");
  return out;
}

std::vector<std::string> aws_region_names_read(std::string_view body) {
  std::vector<std::string> out;
  aws_xml_walk(body, [&](const AwsXmlPath& path, const std::string* text) {
    // Names from the reply later become part of a host name, so they pass the same check as typed
    // ones; a bad one is skipped rather than failing the list.
    if (text && ends_with_path(path, {"regionInfo", "item", "regionName"}) && aws_region_name_valid(*text))
      out.push_back(*text);
  });
  return out;
}

Ec2InstancesPage aws_instances_page_read(std::string_view body) {
  Ec2InstancesPage page;
  std::string pending_key;
  aws_xml_walk(body, [&](const AwsXmlPath& path, const std::string* text) {
    if (!text) {
      // The callback without text marks the start of an item. Adding the instance here means that
      // later texts belong to the last one in the list.
      if (ends_with_path(path, {"instancesSet", "item"})) page.instances.emplace_back();
      return;
    }
    // Only a nextToken directly below the root element counts.
    if (path.size() == 2 && path[1] == "nextToken") {
      page.next_token = *text;
      return;
    }
    // Searches from the back for the innermost instancesSet. In
    // DescribeInstancesResponse/reservationSet/item/instancesSet/item/ipAddress it has index 3, so
    // at is 4, path[4] is item and the rest passed on is ipAddress.
    const auto set = std::find(path.rbegin(), path.rend(), "instancesSet");
    if (set == path.rend()) return;
    const std::size_t at = static_cast<std::size_t>(path.rend() - set);  // just after it
    // The size test also protects path[at] and ensures that at least one element follows the item.
    if (at + 2 > path.size() || path[at] != "item" || page.instances.empty()) return;
    read_instance_text(page.instances.back(), pending_key, std::span(path).subspan(at + 1), *text);
  });
  return page;
}

std::map<std::string, std::string> aws_image_names_read(std::string_view body) {
  std::map<std::string, std::string> out;
  // Outlives a single callback: a name is stored under the last imageId read, so the id has to
  // come first within its item.
  std::optional<std::string> current;
  aws_xml_walk(body, [&](const AwsXmlPath& path, const std::string* text) {
    const std::size_t n = path.size();
    if (!text || n < 3 || path[n - 3] != "imagesSet" || path[n - 2] != "item") return;
    if (path[n - 1] == "imageId")
      current = *text;
    else if (path[n - 1] == "name" && current)
      out[*current] = *text;
  });
  return out;
}

std::optional<Candidate> aws_instance_candidate(const Ec2Instance& in, std::string_view region,
                                                const std::map<std::string, std::string>& image_names) {
  // Public address first, then public DNS name, then the private address.
  std::string address = !in.ip_address.empty()           ? in.ip_address
                        : !in.dns_name.empty()           ? in.dns_name
                        : !in.private_ip_address.empty() ? in.private_ip_address
                                                         : std::string();
  if (address.empty()) return std::nullopt;
  std::string name = in.instance_id;
  const auto name_tag =
      std::ranges::find(in.tags, std::string("Name"), &std::pair<std::string, std::string>::first);
  // A blank Name tag does not replace the instance id.
  if (name_tag != in.tags.end() && !trim(name_tag->second).empty()) name = name_tag->second;

  std::string_view user = "ec2-user";
  std::optional<std::string> os;
  if (const auto image = image_names.find(in.image_id); image != image_names.end()) {
    const std::string lower = ascii_lower(image->second);
    for (const ImageDefault& d : kImageDefaults)
      if (lower.find(d.word) != std::string::npos) {
        user = d.user;
        if (d.os) os = std::string(*d.os);
        break;
      }
  }
  // The reported platform overrides the system guessed from the image name, but leaves the user as
  // chosen.
  if (ascii_lower(in.platform).find("windows") != std::string::npos) os = "windows";
  if (!os) os = "linux";

  std::vector<std::string> tags;
  for (const auto& tag : in.tags)
    if (tag.first != "Name" && !tag.first.starts_with("aws:")) tags.push_back(label_tag(tag));
  tags.emplace_back(region);
  return cloud_candidate("aws", std::move(name), std::move(address), user, tags, std::move(os),
                         in.instance_state == "running");
}

}  // namespace zarn
