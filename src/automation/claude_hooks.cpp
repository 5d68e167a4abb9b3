#include "automation/claude_hooks.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr std::string_view kNoChange = "; Zarn його не змінює";
constexpr std::size_t kNone = std::string_view::npos;

// One pass over the text before it is built: the parser's own message for a syntax error, a
// refusal of nesting that copying and writing the hooks would recurse through, and how often
// the top-level object names "hooks" (the parser keeps the last, the splice edits the first).
class SettingsScan : public nlohmann::json_sax<json> {
 public:
  std::string error;
  int hooks_members = 0;
  // A key the "hooks" object holds twice: the reader keeps the last, so rewriting it would drop
  // the user's entries under the first.
  std::optional<std::string> repeated_event;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (!open()) return false;
    if (depth_ == 2 && hooks_value_next_) {
      in_hooks_ = true;
      events_.clear();
    }
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) in_hooks_ = false;
    return close();
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      hooks_value_next_ = k == "hooks";
      if (hooks_value_next_) ++hooks_members;
    } else if (depth_ == 2 && in_hooks_ && !events_.insert(k).second && !repeated_event) {
      repeated_event = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool open() {
    if (++depth_ > json_strict::kMaxDepth) {
      error = json_strict::kTooDeep;
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool hooks_value_next_ = false;
  bool in_hooks_ = false;
  std::set<std::string> events_;
};

std::string not_json(std::string_view why) {
  return "~/.claude/settings.json — не JSON (" + std::string(why) + ")" + std::string(kNoChange);
}

// nlohmann's reader takes a NUL byte for the end of the text, which would let whatever
// follows it through as if it were not there.
bool has_nul(std::string_view t) { return t.find('\0') != std::string_view::npos; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_json_space(t[i])) ++i;
  return i;
}

// Just past the closing quote of the string that opens at t[i], or kNone.
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return kNone;
}

// Just past the value that starts at t[i], or kNone when it does not end.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return kNone;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        if (i == kNone) return kNone;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return kNone;
  }
  while (i < t.size() && !is_json_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

struct Member {
  std::size_t key;    // the key's opening quote
  std::size_t value;  // the value's first character
  std::size_t end;    // just past the value
};

std::optional<Member> top_level_member(std::string_view t, std::string_view wanted) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    i = skip_space(t, i);
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t key = i;
    const std::size_t key_end = string_end(t, i);
    if (key_end == kNone) return std::nullopt;
    const json name = json::parse(t.substr(key, key_end - key), nullptr, false);
    if (!name.is_string()) return std::nullopt;
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    const std::size_t value = skip_space(t, i + 1);
    const std::size_t end = value_end(t, value);
    if (end == kNone) return std::nullopt;
    if (name.get_ref<const std::string&>() == wanted) return Member{key, value, end};
    i = skip_space(t, end);
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    ++i;
  }
}

json own_entry(std::string_view state) {
  return {{"hooks",
           json::array({{{"command", agent_hook_command(state)}, {"timeout", 10}, {"type", "command"}}})}};
}

// Two-space pretty JSON with sorted keys (nlohmann::json keeps objects sorted), nested one
// level deeper so it sits as a member's value.
std::string nested_text(const json& hooks) {
  const std::string flat = hooks.dump(2, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(flat.size() + flat.size() / 8);
  for (const char c : flat) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

std::string agent_hook_command(std::string_view state) {
  // umask and -m 700: the files hold what the agent was told, which is the user's alone.
  std::string cmd =
      "umask 077; d=\"$HOME/.zarn/agents\"; mkdir -p -m 700 \"$d\" 2>/dev/null; s=\"\"; "
      "[ -n \"$TMUX\" ] && s=$(tmux display-message -p -t \"$TMUX_PANE\" \"#S\" 2>/dev/null); "
      "[ -n \"$s\" ] || s=\"m-${LC_ZARN_SESSION:-shell}\"; { echo \"";
  cmd += state;
  cmd +=
      " $(date +%s)\"; head -c 4000; } > \"$d/$s.tmp\" 2>/dev/null && mv -f \"$d/$s.tmp\" \"$d/$s\" "
      "2>/dev/null; exit 0 ";
  cmd += kHookMarker;
  return cmd;
}

bool is_own_hook_entry(const json& entry) {
  if (!entry.is_object()) return false;
  const auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  return std::ranges::any_of(*hooks, [](const json& h) {
    if (!h.is_object()) return false;
    const auto command = h.find("command");
    return command != h.end() && command->is_string() &&
           command->get_ref<const std::string&>().find(kHookMarker) != std::string::npos;
  });
}

bool agent_hooks_installed(std::string_view text) {
  if (has_nul(text)) return false;
  const json root = json::parse(text, nullptr, false);
  if (!root.is_object()) return false;
  const auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return false;
  return std::ranges::all_of(kHookEvents, [&](const HookEvent& e) {
    const auto list = hooks->find(e.event);
    return list != hooks->end() && list->is_array() && std::ranges::any_of(*list, is_own_hook_entry);
  });
}

std::optional<std::pair<std::size_t, std::size_t>> find_top_level_member(std::string_view text,
                                                                         std::string_view key) {
  if (const auto m = top_level_member(text, key)) return std::pair{m->key, m->end};
  return std::nullopt;
}

std::expected<std::string, std::string> claude_settings_patch(const std::optional<std::string>& text,
                                                              bool set) {
  std::string t = text ? trim(*text) : std::string();
  if (t.empty()) t = "{}";

  if (has_nul(t)) return std::unexpected(not_json("нульовий байт у тексті"));
  SettingsScan scan;
  if (!json::sax_parse(t, &scan)) return std::unexpected(not_json(scan.error));
  json root = json::parse(t, nullptr, false);
  if (!root.is_object())
    return std::unexpected("~/.claude/settings.json — не об'єкт JSON" + std::string(kNoChange));
  if (scan.hooks_members > 1)
    return std::unexpected("У ~/.claude/settings.json поле hooks повторюється" + std::string(kNoChange));
  if (scan.repeated_event)
    return std::unexpected("У ~/.claude/settings.json hooks." + *scan.repeated_event + " повторюється" +
                           std::string(kNoChange));

  json hooks = json::object();
  if (const auto it = root.find("hooks"); it != root.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected("У ~/.claude/settings.json поле hooks — не об'єкт" + std::string(kNoChange));
    hooks = std::move(*it);
  }

  for (const auto& [event, state] : kHookEvents) {
    const std::string name(event);
    json list = json::array();
    if (const auto it = hooks.find(name); it != hooks.end()) {
      if (!it->is_array())
        return std::unexpected("У ~/.claude/settings.json hooks." + name + " — не масив" +
                               std::string(kNoChange));
      for (auto& entry : *it)
        if (!is_own_hook_entry(entry)) list.push_back(std::move(entry));
    }
    if (set) list.push_back(own_entry(state));
    if (list.empty())
      hooks.erase(name);
    else
      hooks[name] = std::move(list);
  }

  const std::optional<Member> member = top_level_member(t, "hooks");
  if (!hooks.empty()) {
    const std::string j = nested_text(hooks);
    if (member) return t.substr(0, member->value) + j + t.substr(member->end);
    const std::size_t close = t.rfind('}');
    if (close == std::string::npos) return std::unexpected("Не вдалося розібрати settings.json");
    std::string out = trim_end(std::string_view(t).substr(0, close));
    if (!out.ends_with('{')) out += ',';
    return out + "\n  \"hooks\": " + j + "\n}\n";
  }

  if (!member) return t;
  // The trimmed object ends in its "}", so trimming what follows the value trims only its start.
  std::string before = trim_end(std::string_view(t).substr(0, member->key));
  const std::string after = trim(std::string_view(t).substr(member->end));
  if (before.ends_with(',')) {
    before.pop_back();
    return before + (after.starts_with('}') ? "\n" : "") + after;
  }
  if (after.starts_with(',')) return before + "\n  " + trim(std::string_view(after).substr(1));
  return before + "\n" + after;
}

}  // namespace zarn
