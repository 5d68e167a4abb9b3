// Feeds arbitrary output of the Tailscale command line to its reader: standard output up to
// the first NUL byte, standard error after it. Besides not crashing: the outcome is always
// found, a note and candidates never come together, every candidate is a usable root@host:22
// that reads back from its own JSON, and the list is online first, then by lower-cased name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/import_text.hpp"
#include "import/tailscale.hpp"
#include "import_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const std::string_view out = input.substr(0, split), err = input.substr(std::min(split + 1, size));
  const zarn::TailscaleScan scan = zarn::read_tailscale_output(out, err);
  if (!scan.found) std::abort();
  if (scan.note && !scan.candidates.empty()) std::abort();
  if (!scan.note && out.find('{') == std::string_view::npos) std::abort();
  // The note quotes the input at most once (a control character comes back as a six-byte JSON
  // escape) beside a short text of the JSON reader's own.
  if (scan.note && scan.note->size() > 6 * size + 1024) std::abort();
  const zarn::Candidate* previous = nullptr;
  std::string previous_key;
  for (const zarn::Candidate& c : scan.candidates) {
    if (c.source != "tailscale" || c.port != 22 || c.username != "root") std::abort();
    if (c.hostname.empty() || c.name.empty() || !c.online) std::abort();
    if (c.dns_name && (c.dns_name->empty() || c.dns_name->ends_with('.'))) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
    std::string key = zarn::unicode_lower(c.name);
    if (previous) {
      if (*c.online && !*previous->online) std::abort();
      if (*c.online == *previous->online && key < previous_key) std::abort();
    }
    previous = &c;
    previous_key = std::move(key);
  }
  return 0;
}
