// Feeds arbitrary text to the OpenSSH client config reader, with every Include naming the same
// text again. Besides not crashing or hanging: the candidates are the same with CRLF line ends,
// every one is a concrete alias with a usable port, and each reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/ssh_config.hpp"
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
  if (size > 4096) return 0;  // fifteen splices of the text already make it large
  // The reader takes only files that are UTF-8, so the text is made one.
  const std::string text =
      zarn::replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string crlf = with_crlf(text);
  const std::filesystem::path home = "/nonexistent-zarn-home";
  auto self = [&](const std::string& t) {
    return [&t](std::string_view) { return std::vector<std::string>{t}; };
  };
  const auto plain = zarn::ssh_config_candidates(text, home, "me", self(text));
  const auto windows = zarn::ssh_config_candidates(crlf, home, "me", self(crlf));
  if (plain != windows) std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "ssh_config" || c.port == 0 || c.name.empty()) std::abort();
    if (c.name.find_first_of("*?!") != std::string::npos) std::abort();
    if (c.jump && c.proxy_command) std::abort();
    auto back = zarn::candidate_from_json(nlohmann::json::parse(zarn::candidate_to_json(c).dump()));
    if (!back || *back != c) std::abort();
  }
  return 0;
}
