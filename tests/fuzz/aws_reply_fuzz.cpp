// Feeds arbitrary reply bodies to the EC2 XML walk and its readers (instances, regions, image
// names, errors). Besides not crashing: every text handed on is trimmed and non-empty under a
// non-empty path, region names are valid, and each instance's candidate is an aws host on
// port 22 with at most 16 tags that reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/cloud/aws_ec2_reply.hpp"
#include "import/cloud/aws_xml.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  zarn::aws_xml_walk(body, [&](const zarn::AwsXmlPath& path, const std::string* text) {
    if (path.empty()) std::abort();
    if (text && (text->empty() || zarn::trim(*text) != *text || !zarn::is_valid_utf8(*text))) std::abort();
  });
  for (const std::string& r : zarn::aws_region_names_read(body))
    if (!zarn::aws_region_name_valid(r)) std::abort();
  const auto images = zarn::aws_image_names_read(body);
  for (const zarn::Ec2Instance& in : zarn::aws_instances_page_read(body).instances) {
    const auto c = zarn::aws_instance_candidate(in, "eu-west-1", images);
    if (!c) continue;
    if (c->source != "aws" || c->port != 22 || c->hostname.empty() || c->username.empty() || !c->os ||
        !c->online)
      std::abort();
    if (c->tags.size() > 16 || !zarn::fuzz::reads_back(*c)) std::abort();
  }
  (void)zarn::aws_error_read(body);
  return 0;
}
