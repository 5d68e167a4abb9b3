// Feeds raw file bytes through the import decoding and the host-table reader. Besides not
// crashing or hanging: the decoded text is UTF-8; the sniff agrees with the parse on CRLF line
// ends; every candidate has a usable address and port, a short name, and reads back from its
// own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/host_table.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string text =
      zarn::decode_import_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!zarn::is_valid_utf8(text)) std::abort();
  const bool table = zarn::looks_like_host_table(text);
  const auto got = zarn::parse_host_table(text);
  if (got && got->empty()) std::abort();
  // Outside quotes a carriage return is dropped, so without quotes CRLF reads as LF does.
  if (text.find('"') == std::string::npos) {
    const std::string crlf = zarn::fuzz::with_crlf(text);
    if (zarn::looks_like_host_table(crlf) != table || zarn::parse_host_table(crlf) != got) std::abort();
  }
  if (!got) return 0;
  for (const zarn::Candidate& c : *got) {
    if (c.source != "csv" || c.port == 0 || c.hostname.empty() || zarn::has_white_space(c.hostname))
      std::abort();
    if (c.name.empty() || zarn::code_points(c.name).size() > 80) std::abort();
    if (c.kind && (*c.kind != "telnet" || c.key_path)) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
