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
#include "util/text.hpp"

namespace {

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded import text is always UTF-8.
  const std::string text =
      zarn::replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto plain = zarn::parse_securecrt_session(text, "web", "Prod");
  if (plain != zarn::parse_securecrt_session(with_crlf(text), "web", "Prod")) std::abort();
  if (!plain) return 0;
  const zarn::Candidate& c = *plain;
  if (c.source != "securecrt" || c.name != "web" || c.group != "Prod") std::abort();
  if (c.port == 0 || c.hostname.empty()) std::abort();
  if (c.kind && (*c.kind != "telnet" || c.key_path)) std::abort();
  auto back = zarn::candidate_from_json(nlohmann::json::parse(zarn::candidate_to_json(c).dump()));
  if (!back || *back != c) std::abort();
  return 0;
}
