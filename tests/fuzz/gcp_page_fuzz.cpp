// Feeds arbitrary reply bodies to the Google Cloud instance page reader, with and without a
// project tag (first byte "t"). Besides not crashing: every candidate is a gcp host on port 22
// with `online` known, at most 16 tags, the project's tag among them when one is given, and
// it reads back from its own JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/cloud/gcp.hpp"
#include "import_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<std::string> tag = data[0] == 't' ? std::optional<std::string>("proj-x") : std::nullopt;
  const auto page = zarn::gcp_page_read(body, tag);
  if (!page) return 0;
  for (const zarn::Candidate& c : page->candidates) {
    if (c.source != "gcp" || c.port != 22 || !c.online || c.hostname.empty() || c.tags.size() > 16)
      std::abort();
    if (c.username.size() > 32 || c.key_path || c.jump || c.duplicate) std::abort();
    if (tag && c.tags.size() < 16 && std::ranges::find(c.tags, *tag) == c.tags.end()) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
