// One cloud machine as a candidate: the fixed fields, the tag bound, labels as tags and the OS
// word table.
#include "import/cloud/cloud_candidate.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using Tags = std::vector<std::string>;

TEST(CloudCandidate, FixedFieldsAndJson) {
  // The port is not an argument, it is 22 for each cloud machine. The tag is lowered to env=prod,
  // the unset os is left out of the JSON, and an online of false is written.
  const Candidate c =
      cloud_candidate("hetzner", "web", "203.0.113.5", "root", {"Env=Prod"}, std::nullopt, false);
  EXPECT_EQ(candidate_to_json(c).dump(),
            R"({"source":"hetzner","name":"web","hostname":"203.0.113.5","port":22,"username":"root",)"
            R"("key_path":null,"key_exists":false,"jump":null,"duplicate":false,"online":false,)"
            R"("tailscale_ssh":false,"tags":["env=prod"]})");
  const Candidate d = cloud_candidate("digitalocean", "db", "::1", "", {}, "ubuntu", true);
  EXPECT_EQ(d.os, "ubuntu");
  EXPECT_EQ(d.online, true);
  EXPECT_TRUE(d.tags.empty());
}

TEST(CloudCandidate, TagsAreCleanedDistinctAndAtMostSixteen) {
  Tags twenty;
  // Tags t0 to t19, of which the first sixteen, t0 to t15, are expected.
  for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
  Tags expected(twenty.begin(), twenty.begin() + 16);
  EXPECT_EQ(cloud_candidate("aws", "n", "h", "", twenty, {}, true).tags, expected);

  // The third cleans to the first: sixteen still, taken from the first seventeen.
  Tags repeat = twenty;
  // " T0 " is trimmed and lowered to t0, which is already there. It must not use up a place: t2
  // leaves the expected list and t16 moves in. A bound applied before the cleaning would give only
  // fifteen.
  repeat[2] = " T0 ";
  expected.erase(expected.begin() + 2);
  expected.push_back("t16");
  EXPECT_EQ(cloud_candidate("aws", "n", "h", "", repeat, {}, true).tags, expected);
  // Tags that are blank after trimming are dropped, and the inner space becomes a hyphen.
  EXPECT_EQ(cloud_candidate("aws", "n", "h", "", {"", "  ", "Web Server"}, {}, true).tags,
            Tags{"web-server"});
}

TEST(CloudCandidate, LabelTags) {
  // A label whose value is blank, or true, yes or 1 in whatever letter case, becomes its key
  // alone. Other values are trimmed and joined with "=", keeping their letter case. "false" and
  // "0" are kept too, so a switched-off label does not look like a set one.
  const std::pair<Label, std::string> rows[] = {
      {{"prod", ""}, "prod"},
      {{"prod", "  "}, "prod"},
      {{"prod", "TRUE"}, "prod"},
      {{"prod", "Yes"}, "prod"},
      {{"prod", "1"}, "prod"},
      {{"prod", "false"}, "prod=false"},
      {{"prod", " eu-West "}, "prod=eu-West"},
      {{"Role", "0"}, "Role=0"},
  };
  for (const auto& [label, tag] : rows) {
    SCOPED_TRACE(label.first + "=" + label.second);
    EXPECT_EQ(label_tag(label), tag);
  }
}

TEST(CloudCandidate, LabelsSortByKeyThenValue) {
  // Keys compare byte by byte, so "B" comes before "a", and "a" before the longer "ab". Equal keys
  // are ordered by value: a=w, then a=x.
  std::vector<Label> labels{{"b", "1"}, {"a", "x"}, {"ab", ""}, {"a", "w"}, {"B", "z"}};
  labels_sort(labels);
  EXPECT_EQ(labels, (std::vector<Label>{{"B", "z"}, {"a", "w"}, {"a", "x"}, {"ab", ""}, {"b", "1"}}));
  std::vector<Label> two{{"b", "1"}, {"a", "x"}};
  // Sorting works on the raw labels and comes before they become tags; afterwards b=1 is only "b"
  // and its value is gone.
  labels_sort(two);
  Tags tags;
  for (const Label& l : two) tags.push_back(label_tag(l));
  EXPECT_EQ(tags, (Tags{"a=x", "b"}));
}

TEST(CloudCandidate, ImageOsKey) {
  // Words are matched in whatever letter case and may stand for another key, as rhel does for
  // redhat and sles for suse. opensuse-leap must give opensuse although it also contains suse. A
  // name without a known word gives no key, not a guess.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"RHEL-9-byos", "redhat"},
      {"sles-15-sp5", "suse"},
      {"almalinux-9", "alma"},
      {"cos-stable", std::nullopt},
      {"ubuntu-on-debian", "ubuntu"},
      {"opensuse-leap", "opensuse"},
      {"WindowsServer-ubuntu", "windows"},
      {"redhat-8", "redhat"},
      {"FreeBSD-14", "freebsd"},
      {"", std::nullopt},
  };
  for (const auto& [name, key] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(image_os_key(name), key);
  }
}

}  // namespace
}  // namespace zarn
