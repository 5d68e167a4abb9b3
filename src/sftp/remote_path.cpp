/*
 * Works on remote paths purely as text: nothing here asks a server, so a result says nothing about
 * what exists there. Joining does not refuse a name such as "..", so the name has to pass the
 * check first, the order the paste code keeps. A refused name goes into the error text through the
 * escaping code, which decodes UTF-8 itself so that ill-formed bytes still give a readable
 * message.
 */
#include "sftp/remote_path.hpp"

#include <cstdio>
#include <vector>

namespace zarn {

namespace {

// Length of the well-formed UTF-8 sequence at `s[at]` and its code point; 0 when ill-formed.
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  // A sequence cut short by the end of the text counts as ill-formed, which also keeps the loop
  // below inside `s`.
  if (len == 0 || at + len > s.size()) return 0;
  c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by length, the least code point that length may carry, so overlong forms are refused:
  // C0 AF decodes to 0x2F, below 0x80, and gives 0.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  auto escape = [&](char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
  };
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const std::size_t len = utf8_at(name, at, c);
    if (len == 0) {
      // A byte that is no character shows as the replacement character.
      escape(0xFFFD);
      // Only one byte is passed over, so decoding resumes at the very next one: a lone E2 82 at
      // the end shows as two escapes.
      ++at;
      continue;
    }
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
          escape(c);
        else
          out.append(name.substr(at, len));
    }
    at += len;
  }
  out += "\"";
  return out;
}

std::expected<std::string, std::string> check_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("Недопустима назва: " + quoted_name(name));
  return std::string(name);
}

std::string join_remote_path(std::string_view folder, std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (folder.empty()) return "/" + std::string(name);
  if (folder.back() == '/') return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

std::string parent_dir(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    // "/" itself (all slashes) stays "/"; a bare name lies in the current folder.
    return path.empty() ? "/" : "";
  }
  // The only slash left is the root's own; cutting before it would give "", which stands for the
  // current folder.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string expand_remote_tilde(std::string_view home, std::string_view path) {
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) {
    std::string_view rest = path.substr(2);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return std::string(home) + "/" + std::string(rest);
  }
  return std::string(path);
}

std::string normalize_remote_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // A path ending in "/" yields one last empty part at `path.size()`, dropped like the others;
  // `at` then passes the size and the loop ends.
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(at, end - at);
    if (part == "..") {
      // A ".." removes the named part before it. With none left it vanishes in an absolute path
      // ("/../b" gives "/b") but is kept in a relative one ("a/../../b" gives "../b").
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "/";
    out += parts[i];
  }
  return out;
}

}  // namespace zarn
