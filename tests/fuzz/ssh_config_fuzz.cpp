// Feeds arbitrary text to the OpenSSH client config reader, with every Include naming the same
// text again. Besides not crashing or hanging: the candidates are the same with CRLF line ends,
// every one is a concrete alias with a usable port, and each reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/ssh_config.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // fifteen splices of the text already make it large
  // The reader takes only files that are UTF-8, so the text is made one.
  const std::string text = zarn::fuzz::input_text(data, size);
  const std::string crlf = zarn::fuzz::with_crlf(text);
  const std::filesystem::path home = "/nonexistent-zarn-home";
  auto self = [&](const std::string& t) {
    return [&t](std::string_view, std::size_t) { return zarn::IncludeRead{{{t, {}}}}; };
  };
  const auto plain = zarn::ssh_config_candidates(text, home, "me", self(text));
  const auto windows = zarn::ssh_config_candidates(crlf, home, "me", self(crlf));
  if (plain != windows) std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "ssh_config" || c.port == 0 || c.name.empty()) std::abort();
    if (c.name.find_first_of("*?!") != std::string::npos) std::abort();
    if (c.jump && c.proxy_command) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
