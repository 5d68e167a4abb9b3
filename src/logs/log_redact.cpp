#include "logs/log_redact.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "automation/secret_mask.hpp"
#include "logs/detail/command_patterns.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

bool has(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

const std::array<std::unique_ptr<RE2>, kLogCommandPatterns.size()>& log_redaction_patterns() {
  static const auto compiled = [] {
    RE2::Options options;
    options.set_log_errors(false);
    std::array<std::unique_ptr<RE2>, kLogCommandPatterns.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = std::make_unique<RE2>(kLogCommandPatterns[i], options);
    return out;
  }();
  return compiled;
}

// Each match whose group 2 is not a placeholder already gets every copy of that group inside
// it replaced; the rest of the line stays. Whether the line changed.
bool redact_matches(const RE2& re, std::string& line) {
  const re2::StringPiece input(line.data(), line.size());
  std::array<re2::StringPiece, 3> m;
  std::string out;
  std::size_t done = 0, pos = 0;
  bool changed = false;
  while (pos <= line.size() && re.Match(input, pos, line.size(), RE2::UNANCHORED, m.data(), 3)) {
    const auto start = static_cast<std::size_t>(m[0].data() - line.data());
    const std::size_t end = start + m[0].size();
    const std::string_view secret(m[2].data(), m[2].size());
    if (!secret.empty() && !secret.starts_with("‹")) {
      std::string whole(m[0].data(), m[0].size());
      replace_all(whole, secret, kLogSecretMark);
      out.append(line, done, start - done);
      out += whole;
      done = end;
      changed = true;
    }
    pos = end > start ? end : end + 1;
  }
  if (!changed) return false;
  out.append(line, done, std::string::npos);
  line = std::move(out);
  return true;
}

void mask_line(const RedactState& state, std::string_view line, bool known_inside, std::string& out) {
  auto can = command_candidates(line);
  if (!known_inside && none_of(can) && !mask_secrets_may_find(line, {})) {
    out += line;
    return;
  }
  MaskResult masked = mask_secrets(line, state.known());
  std::string text = std::move(masked.text);
  for (const auto& r : masked.replacements) replace_all(text, r.placeholder, kLogSecretMark);
  if (text != line) can = command_candidates(text);
  const auto& patterns = log_redaction_patterns();
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (can[i] && redact_matches(*patterns[i], text)) can = command_candidates(text);
  out += text;
}

// PuTTY writes a key's base64 in lines of 64 characters, the last one shorter; a hostile
// count past that drops nothing more.
constexpr std::size_t kKeyFileLineWidth = 64;
constexpr std::uint32_t kKeyFileLinesMax = 1024;

// The line without the writer's "[HH:MM:SS] " in front.
std::string_view without_time(std::string_view line) {
  if (line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') line.remove_prefix(11);
  return line;
}

bool base64_text(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

// The count a "Private-Lines:" line announces, or 0.
std::uint32_t private_lines_of(std::string_view line) {
  constexpr std::string_view kLabel = "Private-Lines:";
  const auto at = line.find(kLabel);
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + kLabel.size();
  while (i < line.size() && line[i] == ' ') ++i;
  std::uint32_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(line[i] - '0'), kKeyFileLinesMax);
  return n;
}

// A private line of a PuTTY key is dropped; whether `line` was one.
bool key_file_line(RedactState& state, std::string_view line) {
  if (state.key_lines_left == 0) return false;
  const std::string_view body = without_time(line);
  if (!base64_text(body)) {
    state.key_lines_left = 0;
    return false;
  }
  state.key_lines_left = body.size() == kKeyFileLineWidth ? state.key_lines_left - 1 : 0;
  return true;
}

// The boundary lines of a key block are masked too: whatever else such a line shows (a
// password echoed beside the marker) is terminal output like any other.
void redact_line(RedactState& state, std::string_view line, bool ended, bool known_inside, std::string& out) {
  if (key_file_line(state, line)) return;
  bool end_marker = false, key_close = false;
  if (has(line, "-----")) {
    end_marker = has(line, "-----END");
    key_close = has(line, "PRIVATE KEY-----") || has(line, "PRIVATE KEY BLOCK-----");
  }
  if (end_marker && state.in_key_block) {
    if (!key_close) return;
    state.in_key_block = false;
    mask_line(state, line, known_inside, out);
  } else if (!end_marker && state.in_key_block) {
    return;
  } else if (!end_marker && key_close && has(line, "-----BEGIN")) {
    state.in_key_block = true;
    mask_line(state, line, known_inside, out);
    out += ' ';
    out += kLogSecretMark;
  } else if (const std::uint32_t lines = private_lines_of(line); lines > 0) {
    state.key_lines_left = lines;
    mask_line(state, line, known_inside, out);
    out += ' ';
    out += kLogSecretMark;
  } else {
    mask_line(state, line, known_inside, out);
  }
  if (ended) out += '\n';
}

// is_valid_utf8, with ASCII passed over eight bytes at a time: a sequence never holds an ASCII
// byte, so each run of the others is checked alone.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    std::uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && p[end] >= 0x80) ++end;
    if (!is_valid_utf8(s.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

}  // namespace

namespace {

constexpr std::size_t kShiftSlots = 4096;

std::size_t pair_slot(char a, char b) {
  return ((static_cast<unsigned char>(a) << 4) ^ static_cast<unsigned char>(b)) & (kShiftSlots - 1);
}

}  // namespace

RedactState::RedactState(std::vector<SecretText> known) : known_(std::move(known)) { index(); }

void RedactState::add(std::vector<SecretText> more) {
  bool grew = false;
  for (auto& m : more) {
    if (m.empty() ||
        std::any_of(known_.begin(), known_.end(), [&](const SecretText& k) { return k.str() == m.str(); }))
      continue;
    known_.push_back(std::move(m));
    grew = true;
  }
  if (grew) index();
}

// A short text sits inside its string, so the views are taken again once the list moved.
void RedactState::index() {
  views_.clear();
  searched_.clear();
  window_ = 0;
  shift_.clear();
  views_.reserve(known_.size());
  for (const auto& k : known_) {
    const std::string_view v = k.str();
    views_.push_back(v);
    // mask_secrets passes over secrets of up to three characters, so they are at least four
    // bytes long.
    const auto chars = std::count_if(v.begin(), v.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (chars > 3) searched_.push_back(v);
  }
  if (searched_.empty()) return;
  window_ = std::min_element(searched_.begin(), searched_.end(), [](auto a, auto b) {
              return a.size() < b.size();
            })->size();
  window_ = std::min<std::size_t>(window_, 256);
  // A slot never shifts past a place where a secret could start; shared slots take the least.
  shift_.assign(kShiftSlots, static_cast<std::uint8_t>(window_ - 1));
  for (const auto s : searched_)
    for (std::size_t k = 1; k < window_; ++k) {
      auto& slot = shift_[pair_slot(s[k - 1], s[k])];
      slot = std::min<std::uint8_t>(slot, static_cast<std::uint8_t>(window_ - 1 - k));
    }
}

std::vector<std::size_t> RedactState::known_at(std::string_view text) const {
  std::vector<std::size_t> at;
  if (searched_.empty()) return at;
  for (std::size_t end = window_ - 1; end < text.size();) {
    const std::uint8_t shift = shift_[pair_slot(text[end - 1], text[end])];
    if (shift != 0) {
      end += shift;
      continue;
    }
    const std::size_t start = end + 1 - window_;
    for (const auto s : searched_)
      if (text.compare(start, s.size(), s) == 0) {
        at.push_back(start);
        break;
      }
    ++end;
  }
  return at;
}

std::string log_secrets_redact(RedactState& state, std::string_view text) {
  std::string decoded;
  if (!valid_utf8(text)) {
    decoded = replace_invalid_utf8(text);
    text = decoded;
  }
  // The saved passwords are looked for over the whole text at once; a line that holds none of
  // them and no candidate of any pattern is copied as it is.
  const std::vector<std::size_t> known = state.known_at(text);
  auto next_known = known.begin();
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    const bool ended = lf != std::string_view::npos;
    const std::size_t stop = ended ? lf : text.size();
    while (next_known != known.end() && *next_known < at) ++next_known;
    const bool known_inside = next_known != known.end() && *next_known < stop;
    redact_line(state, text.substr(at, stop - at), ended, known_inside, out);
    at = ended ? lf + 1 : stop;
  }
  return out;
}

}  // namespace zarn
