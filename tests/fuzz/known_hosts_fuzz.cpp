// Feeds arbitrary file text to the known_hosts reader. Besides not crashing: the lines are
// the same whether the text comes whole or in two chunks, written lines read back as they
// were, and every key an entry carries survives its own re-encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trust/known_hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks where the text is cut in two.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);

  const auto whole = zarn::split_lines(text);
  zarn::LineSplitter splitter;
  splitter.feed(text.substr(0, cut));
  splitter.feed(text.substr(cut));
  if (splitter.finish() != whole) std::abort();

  // What a rewrite puts on disk must read back as the same lines (when no line holds a LF).
  std::string written;
  for (const auto& l : whole) written += l + "\n";
  const auto again = zarn::split_lines(written);
  bool cr_at_end = false;
  for (const auto& l : whole) cr_at_end = cr_at_end || (!l.empty() && l.back() == '\r');
  if (!cr_at_end && again != whole) std::abort();

  for (const auto& e : zarn::parse_known_host_entries(whole)) {
    const auto key = zarn::PublicKey::parse(e.key.openssh_line());
    if (!key || *key != e.key) std::abort();
    if (e.key.fingerprint().rfind("SHA256:", 0) != 0) std::abort();
    // The line we would write for the entry reads back as a match and as the same entry.
    const std::string line[] = {zarn::known_host_pattern(e.host, e.port) + " " + e.key.openssh_line()};
    const auto found = zarn::lookup_in_lines(line, e.host, e.port, e.key);
    if (!found || found->status != zarn::KnownHostLookup::Status::match) std::abort();
    const auto back = zarn::parse_known_host_entries(line);
    if (back.size() != 1 || back[0].port != e.port || back[0].key != e.key) std::abort();
  }
  return 0;
}
