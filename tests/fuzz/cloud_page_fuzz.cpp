// Feeds arbitrary reply bodies to the Hetzner Cloud (first byte "h") and DigitalOcean (any
// other first byte) page readers. Besides not crashing: every candidate is a root@host:22 of
// its provider with `online` known, at most 16 tags, and reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/cloud/digitalocean.hpp"
#include "import/cloud/hetzner.hpp"
#include "import_fuzz.hpp"

namespace {

void check(const zarn::Candidate& c, std::string_view source) {
  if (c.source != source || c.port != 22 || c.username != "root" || !c.online) std::abort();
  if (c.key_path || c.jump || c.group || c.kind || c.proxy_command || c.duplicate) std::abort();
  if (c.tags.size() > 16) std::abort();
  for (const std::string& t : c.tags)
    if (t.empty()) std::abort();
  if (!zarn::fuzz::reads_back(c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 'h') {
    if (auto page = zarn::hetzner_page_read(body))
      for (const zarn::Candidate& c : page->candidates) check(c, "hetzner");
  } else if (auto page = zarn::digitalocean_page_read(body)) {
    for (const zarn::Candidate& c : page->candidates) check(c, "digitalocean");
    if (page->next && body.find("next") == std::string_view::npos) std::abort();
  }
  return 0;
}
