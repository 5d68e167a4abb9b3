/*
 * Builds one import candidate from the facts of a cloud machine, and derives tags and an OS key
 * from provider labels and image names. The functions share no state, so a caller can sort the
 * labels, turn each into a tag and pass the tags on to `cloud_candidate`.
 */
#include "import/cloud/cloud_candidate.hpp"

#include <algorithm>
#include <array>

#include "hosts/host_upsert.hpp"
#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {

Candidate cloud_candidate(std::string_view source, std::string name, std::string hostname,
                          std::string_view username, const std::vector<std::string>& tags,
                          std::optional<std::string> os, bool online) {
  Candidate c;
  c.source = source;
  c.name = std::move(name);
  c.hostname = std::move(hostname);
  c.port = 22;
  c.username = username;
  c.os = std::move(os);
  c.online = online;
  c.tags = normalize_tags(tags);
  return c;
}

void labels_sort(std::vector<Label>& labels) {
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(labels.begin(), labels.end());
}

// {"env", " Prod "} gives "env=Prod" and {"web", "TRUE"} gives "web". Only affirmative values
// collapse to the key: "no" or "0" stays visible as "key=no" or "key=0".
std::string label_tag(const Label& label) {
  const std::string value = trim(label.second);
  const std::string lower = ascii_lower(value);
  if (value.empty() || lower == "1" || lower == "yes" || lower == "true") return label.first;
  return label.first + "=" + value;
}

std::optional<std::string> image_os_key(std::string_view name) {
  // Order decides overlaps: "windows" first, "opensuse" before "suse", "rhel" and "redhat" alike.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kWords{{
      {"windows", "windows"},
      {"ubuntu", "ubuntu"},
      {"debian", "debian"},
      {"rocky", "rocky"},
      {"alma", "alma"},
      {"centos", "centos"},
      {"rhel", "redhat"},
      {"redhat", "redhat"},
      {"fedora", "fedora"},
      {"opensuse", "opensuse"},
      {"sles", "suse"},
      {"suse", "suse"},
      {"freebsd", "freebsd"},
  }};
  const std::string lower = ascii_lower(name);
  // The first hit wins: "openSUSE-Leap" stops at "opensuse" although "suse" is in it too. "Red
  // Hat" with a space contains no listed word and gives none.
  for (const auto& [word, key] : kWords)
    if (lower.find(word) != std::string::npos) return std::string(key);
  return std::nullopt;
}

}  // namespace zarn
