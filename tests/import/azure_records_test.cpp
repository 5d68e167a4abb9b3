// The Azure reply readers over a table of small bodies: what reads, what fails the whole page,
// and what a missing, null or repeated key gives.
#include "import/cloud/azure_records.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Each row's body is read as a complete page, and only whether a value comes back is checked. A
// wrong element deep inside fails the page around it, so no row gives a shortened list.
TEST(AzureRecords, WhatReadsAndWhatFails) {
  struct Row {
    const char* body;
    bool reads;
  };
  // An array stands for an object with its fields given by position: [] is a page with nothing
  // set, while [[],null,1] has one element more than the page has fields. A machine reads from the
  // five elements id, name, location, tags and properties, but not from six, nor from the id
  // alone, since name is required. A repeated known key fails, a repeated unknown one does not.
  // Null suits nextLink and osProfile, but not value, id, tags, properties or a status code.
  const Row vm_rows[] = {
      {"{}", true},
      {" {\"value\":[],\"nextLink\":null} \r\n\t", true},
      {"{\"value\":null}", false},
      {"{} x", false},
      {"", false},
      {"[]", true},
      {"[[],null,1]", false},
      {"null", false},
      {"{\"value\":[{\"name\":\"a\"}],\"value\":[]}", false},
      {"{\"value\":[{\"id\":\"x\"}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"name\":\"b\"}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"tags\":null}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"tags\":{\"k\":1}}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"tags\":[]}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"properties\":null}]}", false},
      {"{\"value\":[{\"name\":\"a\",\"properties\":{\"osProfile\":null}}]}", true},
      {"{\"value\":[{\"name\":\"a\",\"id\":null}]}", false},
      {"{\"value\":[[\"/id\",\"a\",\"loc\",{},{}]]}", true},
      {"{\"value\":[[\"/id\",\"a\",\"loc\",{},{},1]]}", false},
      {"{\"value\":[[\"/id\"]]}", false},
      {"{\"value\":[{\"name\":\"a\",\"unknown\":{\"deep\":[null,{\"x\":[1,2]}]},\"unknown\":1}]}", true},
      {"{\"value\":[{\"name\":\"a\",\"properties\":{\"networkProfile\":{\"networkInterfaces\":[{"
       "\"properties\":{\"primary\":\"yes\"}}]}}}]}",
       false},
      {"{\"value\":[{\"name\":\"a\",\"properties\":{\"instanceView\":{\"statuses\":[{\"code\":\"x\","
       "\"properties\":{}}]}}}]}",
       true},
      {"{\"value\":[{\"name\":\"a\",\"properties\":{\"instanceView\":{\"statuses\":[{\"code\":null}]}}}]}",
       false},
  };
  // The body is printed on failure, since the rows carry no other label.
  for (const Row& r : vm_rows) EXPECT_EQ(az_page_read<AzVm>(r.body).has_value(), r.reads) << r.body;
  // For a subscription only subscriptionId is required. A state may be missing, as the second row
  // shows, but an explicit null in its place fails the page.
  const Row other_rows[] = {
      {"{\"value\":[{\"displayName\":\"x\"}]}", false},
      {"{\"value\":[{\"subscriptionId\":\"s\"}]}", true},
      {"{\"value\":[{\"subscriptionId\":\"s\",\"state\":null}]}", false},
  };
  for (const Row& r : other_rows)
    EXPECT_EQ(az_page_read<AzSubscription>(r.body).has_value(), r.reads) << r.body;
  // Null in place of a properties object is refused at the top of a record and also inside a
  // nested ipConfigurations element.
  EXPECT_FALSE(az_page_read<AzNic>(R"({"value":[{"properties":null}]})"));
  EXPECT_FALSE(az_page_read<AzPublicIp>(R"({"value":[{"properties":null}]})"));
  EXPECT_FALSE(
      az_page_read<AzNic>(R"({"value":[{"properties":{"ipConfigurations":[{"properties":null}]}}]})"));
}

TEST(AzureRecords, MissingNullAndRepeatedValues) {
  // The tags repeat the key k on purpose. Tags are a map, so the later value replaces the earlier
  // one and k ends as "2", whereas a repeated record field such as name fails the page.
  auto vms = az_page_read<AzVm>(R"({"value":[{"name":"a","tags":{"k":"1","k":"2","j":""},
      "properties":{"osProfile":{"adminUsername":""},
        "networkProfile":{"NetworkInterfaces":[{"id":"n"}]}}},
      {"name":"b","properties":{"osProfile":{}}}],"nextLink":"https://next"})");
  ASSERT_TRUE(vms);
  ASSERT_EQ(vms->value.size(), 2u);
  const AzVm& a = vms->value[0];
  // A missing id reads as empty text, not as a failure.
  EXPECT_EQ(a.id, "");
  EXPECT_EQ(a.tags, (std::map<std::string, std::string>{{"j", ""}, {"k", "2"}}));
  ASSERT_TRUE(a.properties.os_profile);
  // An empty adminUsername stays present and empty. The second machine, whose osProfile has no
  // such key, gives nullopt, so callers can tell the two apart.
  EXPECT_EQ(a.properties.os_profile->admin_username, "");
  // The key in another letter case is an unknown key: no interfaces.
  ASSERT_TRUE(a.properties.network_profile);
  EXPECT_TRUE(a.properties.network_profile->network_interfaces.empty());
  EXPECT_EQ(vms->value[1].properties.os_profile->admin_username, std::nullopt);
  EXPECT_EQ(vms->next_link, "https://next");

  // The first configuration has a null primary and an address given by id alone; the second has a
  // null address and a true primary. Null and a value are thus each tried on both fields.
  auto nics = az_page_read<AzNic>(R"({"value":[{"id":"n","properties":{"ipConfigurations":[
      {"properties":{"primary":null,"publicIPAddress":{"id":"P"}}},
      {"properties":{"publicIPAddress":null,"primary":true,"privateIPAddress":"10.0.0.1"}}]}},
      {"properties":{}}]})");
  ASSERT_TRUE(nics);
  const auto& configs = nics->value[0].properties.ip_configurations;
  ASSERT_EQ(configs.size(), 2u);
  // Null leaves primary unset instead of turning it into false.
  EXPECT_EQ(configs[0].properties.primary, std::nullopt);
  ASSERT_TRUE(configs[0].properties.public_ip_address);
  EXPECT_EQ(configs[0].properties.public_ip_address->id, "P");
  // The address was only a reference by id, so its own properties stay unset.
  EXPECT_FALSE(configs[0].properties.public_ip_address->properties);
  EXPECT_FALSE(configs[1].properties.public_ip_address);
  EXPECT_EQ(configs[1].properties.primary, true);
  EXPECT_TRUE(nics->value[1].properties.ip_configurations.empty());

  auto subs = az_page_read<AzSubscription>(R"({"value":[{"subscriptionId":"s"}]})");
  ASSERT_TRUE(subs);
  // The missing texts of a subscription read as empty strings, while a missing nextLink is an
  // unset optional, which is how the last page is recognised.
  EXPECT_EQ(subs->value[0].display_name, "");
  EXPECT_EQ(subs->value[0].state, "");
  EXPECT_FALSE(subs->next_link);
}

TEST(AzureRecords, NestingBeyondTheLimitFailsInsteadOfRecursing) {
  // The nesting sits under the unknown key x, so the limit must also hold while a value is merely
  // skipped. The brackets are balanced and the body is well-formed JSON, which leaves the depth as
  // the one reason to fail. A reader that called itself once per bracket could exhaust the stack
  // and end the whole test program.
  std::string deep = "{\"value\":[{\"name\":\"a\",\"x\":";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_FALSE(az_page_read<AzVm>(deep));
}

}  // namespace
}  // namespace zarn
