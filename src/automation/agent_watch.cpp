#include "automation/agent_watch.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace zarn {
namespace {

// The byte length of the UTF-8 character that starts with `lead` (the text is well formed).
std::size_t char_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The text split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = std::min(char_length(static_cast<unsigned char>(s[i])), s.size() - i);
    const bool space = has_white_space(s.substr(i, len));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool is_session_name(std::string_view w) {
  return w.size() <= 32 && std::ranges::all_of(w, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> unix_time(std::string_view w) {
  if (w.starts_with('+')) {
    w.remove_prefix(1);
    if (w.empty() || w[0] < '0' || w[0] > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
  return v;
}

std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// White space runs become one space; past kMessageChars characters the text is cut and
// marked, by characters so a multi-byte one is never split.
std::string shown_message(std::string_view raw) {
  std::string out;
  for (const std::string_view w : words(raw)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  if (code_points(out).size() > AgentWatchParser::kMessageChars)
    out = utf8_first_chars(out, AgentWatchParser::kMessageChars) + "…";
  return out;
}

// A closed file block: "<state> <time>" on the first line, the hook's JSON input after it.
std::optional<AgentState> file_state(std::string_view content) {
  const std::size_t lf = content.find('\n');
  const std::string_view first = content.substr(0, lf);
  const std::vector<std::string_view> head = words(first);
  if (head.size() < 2) return std::nullopt;
  if (head[0] != "work" && head[0] != "wait" && head[0] != "done" && head[0] != "end") return std::nullopt;
  const auto at = unix_time(head[1]);
  if (!at) return std::nullopt;
  AgentState s;
  s.state = head[0];
  s.at = *at;
  const std::string_view rest = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
  const nlohmann::json doc = nlohmann::json::parse(trim(rest), nullptr, false);
  if (doc.is_object()) {
    auto message = text_member(doc, "message");
    if (!message) message = text_member(doc, "last_assistant_message");
    if (message) s.message = shown_message(*message);
    s.kind = text_member(doc, "notification_type");
  }
  return s;
}

}  // namespace

const std::string& agent_watch_script() {
  // The loop keeps the name and cksum of every file it reported in `p`, so a file is printed
  // again only when it changed; `l` starts as a list no tmux listing can give.
  static const std::string script = R"sh(exec 2>/dev/null
d="$HOME/.zarn/agents"; p=; l=.; n=0
while :; do
  c=
  for f in "$d"/*; do
    b=${f##*/}
    case $b in *.tmp|*[!A-Za-z0-9_-]*) continue;; esac
    [ -f "$f" ] && [ ! -h "$f" ] || continue
    set -- $(cksum < "$f"); e=$b:$1:$2; c="$c $e"
    case "$p " in *" $e "*) ;; *) echo "F $b"; head -c 4500 "$f"; echo; echo E;; esac
  done
  p=$c
  if [ $((n % 5)) = 0 ]; then
    s=$(tmux ls -F "#{session_name}" 2>/dev/null | grep "^zarn" | tr "\n" " "); s=${s% }
    [ "$s" = "$l" ] || { printf "S %s\n" "$s"; l=$s; }
  fi
  n=$((n + 1)); sleep 1
done
)sh";
  return script;
}

std::vector<AgentWatchEvent> AgentWatchParser::feed(std::span<const unsigned char> bytes) {
  std::vector<AgentWatchEvent> out;
  const std::size_t old = bytes_.size();
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only the new bytes can hold a line feed: everything before the last one was taken.
  const std::size_t lf = std::string_view(bytes_).substr(old).rfind('\n');
  if (lf != std::string_view::npos) {
    // Cut at a line feed, so a character split between two messages is decoded whole.
    text_ += replace_invalid_utf8(std::string_view(bytes_).substr(0, old + lf + 1));
    bytes_.erase(0, old + lf + 1);
  }
  std::size_t start = 0;
  for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view l = std::string_view(text_).substr(start, end - start);
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    line(l, out);
  }
  text_.erase(0, start);
  if (bytes_.size() > kMaxPartialLine) bytes_.clear();
  if (text_.size() > kMaxPartialLine) text_.clear();
  return out;
}

void AgentWatchParser::line(std::string_view l, std::vector<AgentWatchEvent>& out) {
  if (file_) {
    if (l == "E") {
      if (auto state = file_state(content_))
        out.push_back(AgentFileEvent{std::move(*file_), std::move(*state)});
      file_.reset();
      content_.clear();
    } else if (content_.size() < kMaxFileContent) {
      content_.append(l).push_back('\n');
    }
    return;
  }
  if (l.empty() || (l.size() == 1 && l != "S")) return;
  if (l.starts_with("F ")) {
    file_ = trim(l.substr(2));
    content_.clear();
  } else if (l.starts_with('S')) {
    auto& e = std::get<AgentSessionsEvent>(out.emplace_back(std::in_place_type<AgentSessionsEvent>));
    for (const std::string_view w : words(l.substr(1)))
      if (is_session_name(w)) e.names.emplace_back(w);
  }
}

std::optional<std::string> agent_event_name(std::string_view file, std::string_view own_file,
                                            const std::optional<std::string>& attach_name) {
  if (file == own_file) return attach_name.value_or("");
  if (file.starts_with("m-")) return std::nullopt;
  return std::string(file);
}

Json agent_state_event(const AgentState& s) {
  Json state;
  state["name"] = s.name;
  state["state"] = s.state;
  state["at"] = s.at;
  state["message"] = s.message ? Json(*s.message) : Json(nullptr);
  state["kind"] = s.kind ? Json(*s.kind) : Json(nullptr);
  Json e;
  e["type"] = "agent_state";
  e["state"] = std::move(state);
  return e;
}

Json agent_sessions_event(const std::vector<std::string>& names) {
  Json e;
  e["type"] = "agent_sessions";
  e["names"] = names;
  return e;
}

}  // namespace zarn
