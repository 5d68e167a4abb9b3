// Feeds arbitrary text to the MobaXterm session reader. Besides not crashing or hanging: the
// candidates are the same with CRLF line ends, each is a MobaXterm SSH or telnet host with a
// host name and a usable port, telnet ones carry no key or jump, and each reads back from
// its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/mobaxterm.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded import text is always UTF-8.
  const std::string text = zarn::fuzz::input_text(data, size);
  const auto plain = zarn::parse_mobaxterm_sessions(text, "/nonexistent-zarn-home");
  if (plain != zarn::parse_mobaxterm_sessions(zarn::fuzz::with_crlf(text), "/nonexistent-zarn-home"))
    std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "mobaxterm" || c.port == 0 || c.hostname.empty()) std::abort();
    if (c.kind && (*c.kind != "telnet" || c.key_path || c.jump)) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
