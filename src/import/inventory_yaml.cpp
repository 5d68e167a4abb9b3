#include "import/inventory_yaml.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// A host name is at most 253 bytes; every expanded name copies the pattern, so a longer one is
// taken as written.
constexpr std::size_t kMaxPatternBytes = 255;
// Names built per name of the cap, dead ends included, before a pattern gives up.
constexpr std::size_t kStepsPerName = 10;
// A numeric range stops after this many values.
constexpr std::size_t kMaxRangeValues = 1000;
// Zero padding wider than the digits of any 64-bit number is no range.
constexpr std::size_t kMaxPadWidth = 20;

// The line up to a comment: a "#" outside quotes that opens the line or follows white space.
std::string_view cut_comment(std::string_view line) {
  char quote = 0;
  bool after_space = true;
  for (std::size_t i = 0, len = 0; i < line.size(); i += len) {
    len = utf8_char_length(line, i);
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && after_space) {
      return line.substr(0, i);
    }
    after_space = white_space_at(line, i, len);
  }
  return line;
}

// Without trailing white space, as a view into `s`. Only the end is looked at, so trimming
// a long flow value once per nesting level stays cheap.
std::string_view trim_end_view(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (utf8_char_length(s, start) != s.size() - start || !white_space_at(s, start, s.size() - start)) break;
    s = s.substr(0, start);
  }
  return s;
}

// Trimmed, as a view into `s`.
std::string_view trim_view(std::string_view s) {
  s = trim_end_view(s);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = utf8_char_length(s, i);
    if (!white_space_at(s, i, len)) break;
    i += len;
  }
  return s.substr(i);
}

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One bracket range of a pattern, handing out its values in order.
struct Range {
  std::string prefix, suffix;
  bool numeric = true;
  std::uint64_t next = 0, last = 0, step = 1;
  std::size_t width = 0, given = 0;
  bool done = false;

  std::optional<std::string> take() {
    while (!done && !(numeric && given == kMaxRangeValues)) {
      const std::uint64_t v = next;
      if (last - next < step)
        done = true;
      else
        next += step;
      if (numeric) {
        ++given;
        std::string digits = std::to_string(v);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        return digits;
      }
      if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) continue;
      std::string out;
      append_utf8(out, static_cast<char32_t>(v));
      return out;
    }
    return std::nullopt;
  }
};

enum class Shape { name, empty, range };

Shape read_range(const std::string& text, Range& r) {
  const std::size_t open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return Shape::name;
  std::string_view inner = std::string_view(text).substr(open + 1, close - open - 1);
  std::string_view parts[3];
  std::size_t count = 0;
  for (std::size_t at = 0; count < 3;) {
    const std::size_t colon = inner.find(':', at);
    parts[count++] = inner.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (count < 2) return Shape::name;
  r.prefix = text.substr(0, open);
  r.suffix = text.substr(close + 1);
  r.step = count == 3 ? read_unsigned(parts[2]).value_or(1) : 1;
  if (r.step == 0) r.step = 1;
  const auto start = read_unsigned(parts[0]), end = read_unsigned(parts[1]);
  if (start && end) {
    if (parts[0].starts_with('0')) {
      if (parts[0].size() > kMaxPadWidth) return Shape::empty;
      r.width = parts[0].size();
    }
    if (*start > *end) return Shape::empty;
    r.next = *start;
    r.last = *end;
    return Shape::range;
  }
  if (parts[0].empty() || parts[1].empty()) return Shape::empty;
  r.numeric = false;
  r.next = code_points(parts[0].substr(0, utf8_char_length(parts[0], 0)))[0];
  r.last = code_points(parts[1].substr(0, utf8_char_length(parts[1], 0)))[0];
  return r.last < r.next ? Shape::empty : Shape::range;
}

}  // namespace

YamlLines::YamlLines(std::string_view text) : text_(text) { advance(); }

void YamlLines::advance() {
  while (at_ < text_.size()) {
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(at_, end - at_);
    at_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = cut_comment(line);
    line = trim_end_view(line);
    const std::string_view text = trim_view(line);
    if (text.empty() || text == "---") continue;
    current_ = YamlLine{line.size() - text.size(), text};
    return;
  }
  current_.reset();
}

YamlLines yaml_lines(std::string_view text) { return YamlLines(text); }

YamlValue yaml_mapping(YamlLines& lines, std::size_t min_indent, std::size_t depth) {
  YamlValue out;
  out.kind = YamlValue::Kind::mapping;
  while (lines.peek() && lines.peek()->indent >= min_indent) {
    const YamlLine line = *lines.peek();
    lines.advance();
    if (lines.pairs_left == 0) continue;
    std::string_view key, value;
    if (const std::size_t colon = line.text.find(": "); colon != std::string_view::npos) {
      key = line.text.substr(0, colon);
      value = line.text.substr(colon + 2);
    } else if (line.text.ends_with(':')) {
      key = line.text.substr(0, line.text.size() - 1);
    } else {
      continue;
    }
    --lines.pairs_left;
    YamlPair pair{unquote(key), {}};
    const std::string_view scalar = trim_view(value);
    if (!scalar.empty()) {
      pair.value = yaml_scalar(scalar, depth + 1, &lines.pairs_left);
    } else if (lines.peek() && lines.peek()->indent > line.indent) {
      const std::size_t inner = lines.peek()->indent;
      if (depth + 1 <= kMaxYamlDepth) {
        pair.value = yaml_mapping(lines, inner, depth + 1);
      } else {
        // Too deep to keep: the block's lines are passed over here, once each, rather than
        // read by one more level of recursion.
        while (lines.peek() && lines.peek()->indent >= inner) lines.advance();
      }
    }
    out.pairs.push_back(std::move(pair));
  }
  return out;
}

YamlValue yaml_scalar(std::string_view text, std::size_t depth, std::size_t* pairs_left) {
  const std::string_view t = trim_view(text);
  YamlValue out;
  if (t.empty() || t == "null" || t == "~") return out;
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
    // A flow mapping nested past the limit stays Null, so "{a: {a: …}}" cannot recurse
    // once per brace.
    if (depth > kMaxYamlDepth) return out;
    out.kind = YamlValue::Kind::mapping;
    const std::string_view inner = t.substr(1, t.size() - 2);
    for (std::size_t at = 0; at <= inner.size();) {
      std::size_t comma = inner.find(',', at);
      if (comma == std::string_view::npos) comma = inner.size();
      const std::string_view piece = inner.substr(at, comma - at);
      at = comma + 1;
      const std::size_t colon = piece.find(':');
      if (colon == std::string_view::npos) continue;
      if (pairs_left) {
        if (*pairs_left == 0) break;
        --*pairs_left;
      }
      out.pairs.push_back(
          {unquote(piece.substr(0, colon)), yaml_scalar(piece.substr(colon + 1), depth + 1, pairs_left)});
    }
    return out;
  }
  out.kind = YamlValue::Kind::scalar;
  out.text = unquote(t);
  return out;
}

InventoryVars scalar_vars(const YamlValue* node) {
  InventoryVars vars;
  if (!node || node->kind != YamlValue::Kind::mapping) return vars;
  for (const YamlPair& p : node->pairs)
    if (p.value.kind == YamlValue::Kind::scalar) vars[p.key] = p.value.text;
  return vars;
}

void walk_inventory_group(Inventory& inv, const std::string& group, const YamlValue& node,
                          std::size_t depth) {
  if (depth > kMaxInventoryGroupDepth || node.kind != YamlValue::Kind::mapping) return;
  auto first = [&node](std::string_view key) -> const YamlValue* {
    for (const YamlPair& p : node.pairs)
      if (p.key == key) return &p.value;
    return nullptr;
  };
  if (const YamlValue* hosts = first("hosts"); hosts && hosts->kind == YamlValue::Kind::mapping)
    for (const YamlPair& h : hosts->pairs) inventory_add_host(inv, h.key, group, scalar_vars(&h.value));
  if (const InventoryVars vars = scalar_vars(first("vars")); !vars.empty())
    inventory_merge_group_vars(inv, group, vars);
  if (const YamlValue* children = first("children"); children && children->kind == YamlValue::Kind::mapping) {
    for (const YamlPair& c : children->pairs) {
      inv.children[group].push_back(c.key);
      walk_inventory_group(inv, c.key, c.value, depth + 1);
    }
  }
}

std::vector<std::string> expand_host_pattern(std::string_view pattern, std::size_t* budget) {
  std::vector<std::string> out;
  // The cap is on the names of the whole pattern, not per range, so nested ranges cannot
  // multiply; the step count also ends patterns whose ranges are mostly dead ends.
  std::size_t steps = kStepsPerName * kMaxPatternNames;
  auto step = [&]() {
    if (steps == 0 || (budget && *budget == 0)) return false;
    --steps;
    if (budget) --*budget;
    return true;
  };
  if (pattern.size() > kMaxPatternBytes) {
    if (step()) out.emplace_back(pattern);
    return out;
  }
  std::vector<Range> open;  // one per bracket being expanded, at most one per byte
  auto visit = [&](std::string text) {
    if (!step()) return false;
    Range r;
    switch (read_range(text, r)) {
      case Shape::name:
        out.push_back(std::move(text));
        return out.size() < kMaxPatternNames;
      case Shape::empty:
        return true;
      case Shape::range:
        open.push_back(std::move(r));
        return true;
    }
    return true;
  };
  if (!visit(std::string(pattern))) return out;
  while (!open.empty()) {
    auto value = open.back().take();
    if (!value) {
      open.pop_back();
      continue;
    }
    std::string next = open.back().prefix + *value + open.back().suffix;
    if (!visit(std::move(next))) break;
  }
  return out;
}

}  // namespace zarn
