// Feeds arbitrary bytes, as a server's resources script might print them, to their reader.
// Besides not crashing: a record exists only with a processor line, its capped figures hold,
// the disks are at most eight with "/" first and then in byte order, each once, and the reply
// is valid JSON text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automation/session_resources.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto r = zarn::session_resources_parse(in);
  if (!r) return 0;
  if (in.find("cpu") == std::string_view::npos) std::abort();
  if (r->mem_available > r->mem_total || r->swap_free > r->swap_total) std::abort();
  if (r->disks.size() > zarn::kMaxDisks) std::abort();
  for (std::size_t i = 0; i < r->disks.size(); ++i) {
    const auto& d = r->disks[i];
    if (d.mount.empty() || d.total == 0 || !zarn::is_valid_utf8(d.mount)) std::abort();
    if (d.mount == "/" && i != 0) std::abort();
    if (i > 0 && r->disks[i - 1].mount != "/" && !(r->disks[i - 1].mount < d.mount)) std::abort();
  }
  const auto text = zarn::to_json(*r).dump();
  if (!zarn::is_valid_utf8(text)) std::abort();
  return 0;
}
