/*
 * Swaps secrets in a text for numbered placeholders and records what each one stands for.
 * mask_secrets works on one MaskResult, pass after pass, and every pass sees the text the one
 * before it left. matches_of copies the matches out, then mask_value rewrites the whole text for
 * each value. The compiled patterns are shared between calls and only read once built.
 */
#include "automation/secret_mask.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "automation/detail/mask_patterns.hpp"

namespace zarn {
namespace {

bool has(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

struct Compiled {
  // Index i here, in kMaskTokenPatterns and in the candidates' token flags means the same pattern,
  // so the three must stay in step.
  std::array<std::unique_ptr<RE2>, kMaskTokenPatterns.size()> tokens;
  std::unique_ptr<RE2> assignment;
};

RE2::Options options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const Compiled& compiled() {
  // The language runs this initialiser once even when several threads arrive together; later calls
  // just read the result.
  static const Compiled patterns = [] {
    Compiled c;
    for (std::size_t i = 0; i < kMaskTokenPatterns.size(); ++i)
      c.tokens[i] = std::make_unique<RE2>(kMaskTokenPatterns[i], options());
    c.assignment = std::make_unique<RE2>(kMaskAssignmentPattern, options());
    return c;
  }();
  return patterns;
}

// A match that starts with this mark is taken for a placeholder set earlier and left alone, so
// that it is not masked a second time.
constexpr std::string_view kOpenMark = "‹";

// Every non-overlapping occurrence, left to right; false when there was none.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position without moving forward, and the loop
  // below would not end.
  if (from.empty()) return false;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  // The search runs on the old text while the new one is built apart, so a replacement just put in
  // is not searched again.
  for (; at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(text, done, std::string::npos);
  text = std::move(out);
  return true;
}

// Whether the text changed.
bool mask_value(MaskResult& result, std::string_view value, std::size_t first_number) {
  // A value met before keeps its first placeholder, so equal secrets stay recognisable as equal in
  // the masked text.
  auto known = std::find_if(result.replacements.begin(), result.replacements.end(),
                            [&](const SecretReplacement& r) { return r.value.str() == value; });
  if (known == result.replacements.end()) {
    // With two replacements held and first_number 1, the next placeholder is ‹SECRET_3›; with none
    // held and first_number 4 it is ‹SECRET_4›.
    std::string placeholder = "‹SECRET_" + std::to_string(result.replacements.size() + first_number) + "›";
    result.replacements.push_back({std::move(placeholder), SecretText(std::string(value))});
    // The push may move the vector's storage, so the iterator has to be taken anew.
    known = result.replacements.end() - 1;
  }
  return replace_all(result.text, value, known->placeholder);
}

// Group `group` of every non-overlapping match, left to right.
std::vector<std::string> matches_of(const RE2& re, std::string_view text, int group) {
  std::vector<std::string> found;
  const re2::StringPiece input(text.data(), text.size());
  // Room for the whole match and two groups, so `group` may be at most 2.
  std::array<re2::StringPiece, 3> m;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m.data(), group + 1)) {
    found.emplace_back(m[group].data(), m[group].size());
    const std::size_t end = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
    // After an empty match the search moves on by one byte; otherwise it would find the same empty
    // match for ever.
    pos = m[0].empty() ? end + 1 : end;
  }
  return found;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts once.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

MaskResult mask_secrets(std::string_view text, std::span<const std::string_view> saved_secrets,
                        std::size_t first_number) {
  MaskResult result;
  result.text.assign(text);

  // Longest first, so a secret that holds a shorter one goes whole.
  std::vector<std::string_view> saved;
  for (const auto s : saved_secrets)
    if (scalar_count(s) > 3) saved.push_back(s);
  std::stable_sort(saved.begin(), saved.end(), [](auto a, auto b) { return a.size() > b.size(); });
  for (const auto s : saved)
    if (has(result.text, s)) mask_value(result, s, first_number);

  // What can match is looked at once, and again after a pattern changed the text.
  MaskCandidates can = mask_candidates(result.text);
  const Compiled& patterns = compiled();
  for (std::size_t i = 0; i < kMaskTokenPatterns.size(); ++i) {
    if (!can.token[i]) continue;
    bool changed = false;
    // The matches are strings of their own, which matters because mask_value replaces the buffer
    // of result.text inside this loop.
    for (const auto& match : matches_of(*patterns.tokens[i], result.text, 0))
      if (!match.starts_with(kOpenMark)) changed |= mask_value(result, match, first_number);
    if (changed) can = mask_candidates(result.text);
  }

  // Only group 2 is masked, so the rest of the assignment stays readable.
  if (can.assignment)
    for (const auto& value : matches_of(*patterns.assignment, result.text, 2))
      if (!value.starts_with(kOpenMark)) mask_value(result, value, first_number);
  return result;
}

bool mask_secrets_may_find(std::string_view text, std::span<const std::string_view> saved_secrets) {
  // This length rule must stay the same as the one in mask_secrets, or a false answer here could
  // pass over a text that mask_secrets would change.
  for (const auto s : saved_secrets)
    if (scalar_count(s) > 3 && has(text, s)) return true;
  return mask_candidates(text).any();
}

}  // namespace zarn
