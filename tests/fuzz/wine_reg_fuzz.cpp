// Feeds arbitrary text to the reader of Wine's user.reg and walks every key it finds. Besides
// not crashing or hanging: the text with CRLF line ends reads the same, every name and text
// is UTF-8, and the tree is no bigger than the text can describe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "import/reg_store.hpp"
#include "import_fuzz.hpp"
#include "util/text.hpp"

namespace {

// Every key below `key`, breadth first, as lines of names, values and numbers.
std::string walk(const zarn::RegStore& root, std::size_t text_size) {
  std::string out;
  std::vector<std::unique_ptr<zarn::RegStore>> queue;
  queue.push_back(root.open(""));
  std::size_t keys = 0;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const zarn::RegStore& key = *queue[i];
    // A key needs at least one byte of a header line.
    if (++keys > text_size + 1) std::abort();
    for (const std::string& name : key.value_names()) {
      const std::string text = key.text(name);
      if (!zarn::is_valid_utf8(name) || !zarn::is_valid_utf8(text)) std::abort();
      if (key.text(name) != text) std::abort();
      const auto number = key.dword(name);
      out += name + "=" + text + ":" + (number ? std::to_string(*number) : "-") + "\n";
    }
    for (const std::string& sub : key.subkeys()) {
      if (sub.empty() || !zarn::is_valid_utf8(sub) || sub.find('\\') != std::string::npos) std::abort();
      auto child = key.open(sub);
      if (!child) std::abort();  // every listed subkey opens
      out += "[" + sub + "]\n";
      queue.push_back(std::move(child));
    }
    out += "/\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string plain = walk(zarn::WineRegStore::parse(text), text.size());
  const std::string windows = walk(zarn::WineRegStore::parse(zarn::fuzz::with_crlf(text)), text.size());
  if (plain != windows) std::abort();
  return 0;
}
