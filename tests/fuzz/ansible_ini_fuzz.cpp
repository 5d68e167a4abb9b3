// Feeds arbitrary text to the Ansible INI inventory reader. Besides not crashing or hanging:
// the candidates are the same with CRLF line ends, there are no more than a file may give,
// and each is an "ansible" candidate with a usable port that reads back from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/ansible.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes decoded import text, which is always UTF-8.
  const std::string text = zarn::fuzz::input_text(data, size);
  const auto plain = zarn::parse_ansible_ini(text, "/nonexistent-zarn-home");
  if (plain != zarn::parse_ansible_ini(zarn::fuzz::with_crlf(text), "/nonexistent-zarn-home")) std::abort();
  if (plain.size() > zarn::kMaxInventoryHosts) std::abort();
  for (const zarn::Candidate& c : plain) {
    if (c.source != "ansible" || c.port == 0 || c.tags.size() > 16 || c.name.empty()) std::abort();
    if (!zarn::fuzz::reads_back(c)) std::abort();
  }
  return 0;
}
