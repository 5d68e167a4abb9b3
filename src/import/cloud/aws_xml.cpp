#include "import/cloud/aws_xml.hpp"

#include <algorithm>
#include <pugixml.hpp>

#include "util/text.hpp"

namespace zarn {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The '>' that ends the tag whose name starts at `at`; quoted attribute values may hold one.
std::size_t tag_end(std::string_view src, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < src.size(); ++i) {
    const char c = src[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// pugixml keeps no trace of "<a/>" against "<a></a>"; the source does.
bool self_closing(std::string_view src, pugi::xml_node n) {
  if (n.first_child()) return false;
  const std::ptrdiff_t at = n.offset_debug();
  if (at < 0) return false;
  const std::size_t end = tag_end(src, static_cast<std::size_t>(at));
  return end != std::string_view::npos && end > 0 && src[end - 1] == '/';
}

// Whether the element whose name starts at `at` was closed before the reader stopped at
// `stop`: its end tags outnumber the same-named start tags nested in it.
enum class Seen { unborn, open, closed };
Seen seen_before(std::string_view src, std::size_t at, std::string_view name, std::size_t stop) {
  const std::size_t open_end = tag_end(src, at);
  if (open_end == std::string_view::npos || open_end >= stop) return Seen::unborn;
  if (src[open_end - 1] == '/') return Seen::closed;
  const std::string_view in = src.substr(0, stop);
  const auto name_ends = [&](std::size_t i) {
    return i >= in.size() || is_space(in[i]) || in[i] == '>' || in[i] == '/';
  };
  int depth = 1;
  for (std::size_t i = in.find('<', open_end); i != std::string_view::npos; i = in.find('<', i + 1)) {
    const bool closing = i + 1 < in.size() && in[i + 1] == '/';
    const std::size_t n = i + (closing ? 2 : 1);
    if (in.substr(n, name.size()) != name || !name_ends(n + name.size())) continue;
    if (closing) {
      if (--depth == 0) return Seen::closed;
    } else {
      const std::size_t e = tag_end(in, n);
      if (e == std::string_view::npos) break;
      if (in[e - 1] != '/') ++depth;
    }
  }
  return Seen::open;
}

std::string local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Entity and character references; an unknown one is dropped, a lone "&" kept.
void append_unescaped(std::string& out, std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += raw[i];
      continue;
    }
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    i = semi;
    if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "amp")
      out += '&';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) continue;
      char32_t cp = 0;
      bool ok = true;
      for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0) ok = false;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v < 0 ? 0 : v);
      }
      if (ok && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) append_utf8(out, cp);
    }
  }
}

}  // namespace

void aws_xml_walk(std::string_view body, const AwsXmlHandler& handler) {
  // Texts reach the page as JSON, which needs valid UTF-8.
  const std::string src = replace_invalid_utf8(body);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(src.data(), src.size(), pugi::parse_cdata | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  const std::size_t stop =
      parsed ? src.size() : static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));

  // Depth-first without recursion: a reply may nest deeper than a thread's stack allows.
  struct Frame {
    pugi::xml_node next;  // the child to visit next
    std::string text;
    bool open_at_stop = false;  // the reader stopped inside it
    bool last = false;          // on the chain of last children, where the reader stopped
  };
  AwsXmlPath path;
  std::vector<Frame> stack;
  const auto enter = [&](pugi::xml_node n, bool parent_last) -> bool {
    if (self_closing(src, n)) return false;
    const std::size_t at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(n.offset_debug(), 0));
    // Anything after an element means it closed: only the chain of last children can be open.
    const bool last = parent_last && !n.next_sibling();
    bool open = false;
    if (!parsed && last) {
      const Seen s = seen_before(src, at, n.name(), stop);
      if (s == Seen::unborn) return false;
      open = s == Seen::open;
    }
    path.push_back(local_name(n.name()));
    handler(path, nullptr);
    stack.push_back({n.first_child(), {}, open, last});
    return true;
  };
  for (pugi::xml_node top = doc.first_child(); top; top = top.next_sibling()) {
    if (top.type() != pugi::node_element || !enter(top, true)) continue;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (!f.next) {
        const bool hand_on = !f.open_at_stop;
        const std::string text = trim(f.text);
        if (hand_on && !text.empty()) handler(path, &text);
        stack.pop_back();
        path.pop_back();
        if (!stack.empty() && hand_on) stack.back().text.clear();
        if (!hand_on) return;
        continue;
      }
      const pugi::xml_node child = f.next;
      f.next = child.next_sibling();
      if (child.type() == pugi::node_pcdata)
        append_unescaped(f.text, child.value());
      else if (child.type() == pugi::node_cdata)
        f.text += child.value();
      else if (child.type() == pugi::node_element)
        enter(child, f.last);
    }
  }
}

AwsErrorReply aws_error_read(std::string_view body) {
  AwsErrorReply out;
  aws_xml_walk(body, [&](const AwsXmlPath& path, const std::string* text) {
    if (!text) return;
    if (path.back() == "Code" && out.code.empty()) out.code = *text;
    if (path.back() == "Message" && out.message.empty()) out.message = *text;
  });
  return out;
}

}  // namespace zarn
