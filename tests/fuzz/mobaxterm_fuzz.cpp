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
  const auto plain = zarn::parse_mobaxterm_sessions(text, "/nonexistent-zarn-home");
  if (plain != zarn::parse_mobaxterm_sessions(with_crlf(text), "/nonexistent-zarn-home")) std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "mobaxterm" || c.port == 0 || c.hostname.empty()) std::abort();
    if (c.kind && (*c.kind != "telnet" || c.key_path || c.jump)) std::abort();
    auto back = zarn::candidate_from_json(nlohmann::json::parse(zarn::candidate_to_json(c).dump()));
    if (!back || *back != c) std::abort();
  }
  return 0;
}
