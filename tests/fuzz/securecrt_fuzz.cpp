// Feeds arbitrary text to the SecureCRT session file reader. Besides not crashing or hanging:
// the result is the same with CRLF line ends, and a candidate is a SecureCRT host with the
// caller's name and group, a host name and a usable port, no key when it is telnet, and it
// reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/securecrt.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded import text is always UTF-8.
  const std::string text = zarn::fuzz::input_text(data, size);
  const auto plain = zarn::parse_securecrt_session(text, "web", "Prod");
  if (plain != zarn::parse_securecrt_session(zarn::fuzz::with_crlf(text), "web", "Prod")) std::abort();
  if (!plain) return 0;
  const zarn::Candidate& c = *plain;
  if (c.source != "securecrt" || c.name != "web" || c.group != "Prod") std::abort();
  if (c.port == 0 || c.hostname.empty()) std::abort();
  if (c.kind && (*c.kind != "telnet" || c.key_path)) std::abort();
  if (!zarn::fuzz::reads_back(c)) std::abort();
  return 0;
}
