// Feeds arbitrary terminal output through the session log's line machine and its redaction.
// The first two bytes say where to cut the rest into three chunks. Besides not crashing: the
// text is the same whole and cut; lines keep their limits, stamps and folded blank runs and
// hold no control byte; the result is UTF-8; a known secret survives only where the line
// limit cut it; and the quick scans that let a line skip the patterns never pass over a line
// one of them matches.
#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/detail/mask_patterns.hpp"
#include "automation/secret_mask.hpp"
#include "logs/detail/command_patterns.hpp"
#include "logs/detail/log_body.hpp"
#include "logs/log_redact.hpp"
#include "util/text.hpp"

namespace {

using namespace zarn;

constexpr LogStamp kNow{'1', '2', ':', '3', '4', ':', '5', '6'};
const char* const kKnown[] = {"hunter22!", "Tr0ub4dor&3", "жжжж"};

RedactState redact_state() {
  std::vector<SecretText> known;
  for (const char* k : kKnown) known.emplace_back(k);
  return RedactState(std::move(known));
}

struct Output {
  std::string lines;     // what the line machine made
  std::string redacted;  // what reaches the file
};

Output run(std::span<const unsigned char> in, std::size_t cut1, std::size_t cut2) {
  LogBody body;
  RedactState state = redact_state();
  Output out;
  for (const auto part : {in.first(cut1), in.subspan(cut1, cut2 - cut1), in.subspan(cut2)}) {
    std::string text;
    body.feed(part, kNow, text);
    out.lines += text;
    out.redacted += log_secrets_redact(state, text);
  }
  std::string last;
  body.end_pending(kNow, last);
  out.lines += last;
  out.redacted += log_secrets_redact(state, last);
  return out;
}

template <std::size_t N>
std::vector<std::unique_ptr<RE2>> compile(const std::array<const char*, N>& patterns) {
  RE2::Options o;
  o.set_log_errors(false);
  std::vector<std::unique_ptr<RE2>> out;
  for (const char* p : patterns) out.push_back(std::make_unique<RE2>(p, o));
  return out;
}

void check_scans(std::string_view text) {
  static const auto tokens = compile(kMaskTokenPatterns);
  const MaskCandidates mask = mask_candidates(text);
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (!mask.token[i] && RE2::PartialMatch(text, *tokens[i])) std::abort();
  static const RE2 assignment(kMaskAssignmentPattern);
  if (!mask.assignment && RE2::PartialMatch(text, assignment)) std::abort();
  static const auto commands = compile(kLogCommandPatterns);
  const CommandCandidates command = command_candidates(text);
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (!command[i] && RE2::PartialMatch(text, *commands[i])) std::abort();
  if (!mask_secrets_may_find(text, {})) {
    const MaskResult r = mask_secrets(text, {});
    if (r.text != text || !r.replacements.empty()) std::abort();
  }
}

void check_lines(const std::string& lines) {
  if (lines.find("\n\n\n") != std::string::npos || lines.starts_with("\n\n")) std::abort();
  std::size_t from = 0;
  for (std::size_t lf = lines.find('\n'); lf != std::string::npos;
       from = lf + 1, lf = lines.find('\n', from)) {
    const std::string_view line(lines.data() + from, lf - from);
    if (line.empty()) continue;
    if (!line.starts_with("[12:34:56] ") || line.size() > 11 + LogBody::kLineLimit) std::abort();
    for (const char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) std::abort();
  }
  if (from != lines.size()) std::abort();  // only whole lines come out
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const unsigned char> in(data + 2, size - 2);
  std::size_t cut1 = in.empty() ? 0 : data[0] * in.size() / 255,
              cut2 = in.empty() ? 0 : data[1] * in.size() / 255;
  if (cut1 > cut2) std::swap(cut1, cut2);

  const Output whole = run(in, 0, 0);
  const Output cut = run(in, cut1, cut2);
  if (whole.lines != cut.lines || whole.redacted != cut.redacted) std::abort();
  check_lines(whole.lines);
  if (!is_valid_utf8(whole.redacted)) std::abort();

  // A secret the line limit cut in two is beyond the reach of line-wise redaction.
  bool line_cut = false;
  for (std::size_t from = 0, lf = whole.lines.find('\n'); lf != std::string::npos;
       from = lf + 1, lf = whole.lines.find('\n', from))
    line_cut = line_cut || lf - from >= 11 + LogBody::kLineLimit;
  if (!line_cut)
    for (const char* k : kKnown)
      if (whole.redacted.find(k) != std::string::npos) std::abort();

  check_scans(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
  std::size_t from = 0;
  for (std::size_t lf = whole.lines.find('\n'); lf != std::string::npos;
       from = lf + 1, lf = whole.lines.find('\n', from))
    check_scans(replace_invalid_utf8(std::string_view(whole.lines).substr(from, lf - from)));
  return 0;
}
