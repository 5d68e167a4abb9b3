// Feeds arbitrary server bytes to the reader of the agent watch stream. The first byte says
// where to split the rest. Besides not crashing: the events are the same whole and split, and
// every event holds only what the page may be given (valid session names, a known state, a
// message of single-spaced UTF-8 within its length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/agent_watch.hpp"
#include "util/text.hpp"

namespace {

using namespace zarn;

std::string shown(const AgentWatchEvent& e) {
  if (const auto* s = std::get_if<AgentSessionsEvent>(&e)) {
    std::string out = "S";
    for (const auto& n : s->names) out += " " + n;
    return out;
  }
  const auto& f = std::get<AgentFileEvent>(e);
  return "F " + f.file + "\n" + f.state.state + "\n" + std::to_string(f.state.at) + "\n" +
         f.state.message.value_or("-") + "\n" + f.state.kind.value_or("-");
}

void check(const AgentWatchEvent& e) {
  if (const auto* s = std::get_if<AgentSessionsEvent>(&e)) {
    for (const auto& n : s->names) {
      if (n.empty() || n.size() > 32) std::abort();
      for (const char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
          std::abort();
    }
    return;
  }
  const auto& f = std::get<AgentFileEvent>(e);
  const auto& s = f.state;
  if (s.state != "work" && s.state != "wait" && s.state != "done" && s.state != "end") std::abort();
  if (!s.name.empty() || f.file != trim(f.file) || !is_valid_utf8(f.file)) std::abort();
  if (s.message) {
    const std::string& m = *s.message;
    if (!is_valid_utf8(m) || m != trim(m) || m.find("  ") != std::string::npos) std::abort();
    const std::size_t chars = code_points(m).size();
    if (chars > AgentWatchParser::kMessageChars + 1) std::abort();
    if (chars == AgentWatchParser::kMessageChars + 1 && !m.ends_with("…")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = size > 1 ? data[0] * (size - 1) / 255 : 0;
  const std::span<const unsigned char> in(data + 1, size - 1);

  AgentWatchParser whole;
  std::string a;
  for (const auto& e : whole.feed(in)) {
    check(e);
    a += shown(e) + "\n";
  }
  AgentWatchParser split;
  std::string b;
  for (const auto part : {in.first(cut), in.subspan(cut)})
    for (const auto& e : split.feed(part)) b += shown(e) + "\n";
  if (a != b) std::abort();
  return 0;
}
