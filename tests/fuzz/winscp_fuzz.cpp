// Feeds arbitrary text to the WinSCP.ini reader. Besides not crashing or hanging: the
// candidates are the same with CRLF line ends, none outnumbers the session sections, each is
// a WinSCP SSH host with a host name and a usable port, and each reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/winscp.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

namespace {

std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded import text is always UTF-8.
  const std::string text = zarn::fuzz::input_text(data, size);
  const auto plain = zarn::parse_winscp_ini(text);
  if (plain != zarn::parse_winscp_ini(zarn::fuzz::with_crlf(text))) std::abort();
  if (plain.size() > count(text, "[Sessions\\")) std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "winscp" || c.port == 0 || c.hostname.empty() || c.kind) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
