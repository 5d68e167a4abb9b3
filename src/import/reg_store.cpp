/*
 * Gives two file formats the same read-only key and value interface. The PuTTY store reads one
 * small file per opened session and keeps its values as text. The Wine store first splits the
 * whole text into sections, builds a tree of keys from their headers, and parses a key's values
 * only when that key is opened. Opened stores hold the parsed data through shared pointers, so a
 * subkey stays usable after the store it came from is gone. Wine values become registry bytes,
 * with quoted text as UTF-16LE, and shared helpers turn those bytes into UTF-8 or numbers.
 */
#include "import/reg_store.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "import/import_text.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Adds one code point as a single unit, or as a surrogate pair from U+10000 up. U+1F600 leaves
// 0xF600 after the subtraction; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give
// 0xDE00.
void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// One UTF-8 character at `i` of `s` (U+FFFD and one byte when ill-formed); `i` moves past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xC3 means 2 bytes, 0xE2 means 3, 0xF0 means
  // 4. A stray continuation byte such as 0x80 gets 0 and is treated as ill-formed.
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 1 || len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return len == 1 ? c : 0xFFFD;
  }
  // Keeps the payload bits of the first byte and adds six from each later one: C3 A9 gives 3, then
  // 3 * 64 + 0x29 = 0xE9.
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::string utf16le_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Registry names compare ignoring case; most are ASCII, which needs no Unicode tables.
std::string fold(std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(name) : unicode_lower(name);
}

// The non-empty pieces of a key path, each as `each` makes it, joined with "\".
template <typename F>
std::string join_pieces(std::string_view path, F each) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the last character so that the last piece is added like the others.
  // "\Software\\Wine\" comes out as "Software\Wine".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') continue;
    if (i > start) {
      if (!out.empty()) out += '\\';
      out += each(path.substr(start, i - start));
    }
    start = i + 1;
  }
  return out;
}

// Piece `index` of a "\"-joined path without empty pieces.
std::string_view piece_at(std::string_view path, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t cut = path.find('\\');
    if (cut == std::string_view::npos) return {};
    path.remove_prefix(cut + 1);
  }
  return path.substr(0, path.find('\\'));
}

std::size_t depth_of(std::string_view path) {
  return path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

}  // namespace

std::string reg_text(const RegValue& v) {
  if (v.type != reg_type::sz && v.type != reg_type::expand_sz && v.type != reg_type::multi_sz) return "";
  std::u16string units;
  units.reserve(v.data.size() / 2);
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(v.data[i]) |
                                   (static_cast<unsigned char>(v.data[i + 1]) << 8));
  while (!units.empty() && units.back() == 0) units.pop_back();
  if (v.type == reg_type::multi_sz) std::replace(units.begin(), units.end(), u'\0', u'\n');
  return utf16_to_utf8(units);
}

std::optional<std::uint32_t> reg_dword(const RegValue& v) {
  if (v.data.size() != 4) return std::nullopt;
  std::uint32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v.data[i]);
  // Bytes 16 00 00 00 read as 22 here and as 0x16000000 in the big-endian form.
  if (v.type == reg_type::dword) return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
  if (v.type == reg_type::dword_big_endian) return b[3] | (b[2] << 8) | (b[1] << 16) | (b[0] << 24);
  return std::nullopt;
}

RegValue reg_string_value(std::string_view text, std::uint32_t type) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    append_utf16(units, type == reg_type::multi_sz && cp == U'\n' ? U'\0' : cp);
  }
  units += u'\0';
  // A multi_sz list ends with a NUL of its own after that of the last string: "a\nb" is stored as
  // "a", NUL, "b", NUL, NUL. `reg_text` cuts the trailing NULs before it replaces the rest, so it
  // gives "a\nb" back.
  if (type == reg_type::multi_sz) units += u'\0';
  return RegValue{type, utf16le_bytes(units)};
}

// ---- PuTTY's session files ----

struct PuttyFileStore::Session {
  std::vector<std::pair<std::string, std::string>> values;  // file order, first of a key kept
  std::unordered_map<std::string, std::size_t> index;       // key → position in `values`

  void add(std::string_view key, std::string_view value) {
    // The position is taken before the value is appended, so it is the new entry's index. For a
    // repeated key `emplace` inserts nothing and the later value is dropped.
    if (index.emplace(std::string(key), values.size()).second) values.emplace_back(key, value);
  }
  const std::string* find(std::string_view name) const {
    const auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &values[it->second].second;
  }
};

namespace {

// A session file is a few kilobytes; the cap keeps a device or a huge file out.
constexpr std::size_t kSessionFileCap = 1u << 20;

}  // namespace

PuttyFileStore::PuttyFileStore(fs::path folder) : folder_(std::move(folder)) {}

std::unique_ptr<RegStore> PuttyFileStore::open(std::string_view path) const {
  // Drops empty pieces, so "\name\" opens "name", while "a\b" keeps its separator and is refused
  // below.
  const std::string joined = join_pieces(path, [](std::string_view p) { return std::string(p); });
  if (joined.empty()) {
    auto self = std::make_unique<PuttyFileStore>(folder_);
    self->session_ = session_;
    return self;
  }
  // Only a session file directly in the folder: no separators, no dot names.
  if (session_ || joined.find_first_of("\\/") != std::string::npos || joined.starts_with('.')) return nullptr;
  auto text = platform::read_small_file(folder_ / joined, kSessionFileCap);
  if (!text) return nullptr;
  auto session = std::make_shared<Session>();
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Splits at the first "=", so a value may hold more of them: "A=b=c" gives key "A" and value
    // "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    session->add(line.substr(0, eq), line.substr(eq + 1));
  }
  auto store = std::make_unique<PuttyFileStore>(folder_ / joined);
  // A non-null session is what marks a store as a session rather than the folder: `subkeys` then
  // lists nothing and `open` refuses any path below it.
  store->session_ = std::move(session);
  return store;
}

std::vector<std::string> PuttyFileStore::subkeys() const {
  std::vector<std::string> names;
  if (session_) return names;
  std::error_code ec;
  // A missing folder ends the loop at once, and an error midway keeps the names already found.
  // `type_ec` is separate so that an entry that can't be examined is skipped without ending the
  // loop.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.starts_with('.') || !fs::is_regular_file(it->path(), type_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PuttyFileStore::value_names() const {
  std::vector<std::string> names;
  if (session_)
    for (const auto& entry : session_->values) names.push_back(entry.first);
  return names;
}

std::string PuttyFileStore::text(std::string_view name) const {
  const std::string* value = session_ ? session_->find(name) : nullptr;
  return value ? replace_invalid_utf8(*value) : "";
}

std::optional<std::uint32_t> PuttyFileStore::dword(std::string_view name) const {
  const std::string* value = session_ ? session_->find(name) : nullptr;
  // Ten digits are enough for 4294967295 and keep the sum far inside 64 bits. Leading zeros count
  // too, so the eleven characters "00000000022" are refused.
  if (value == nullptr || value->empty() || value->size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// ---- Wine's user.reg ----
//
// The file is kept as read, with a tree of its keys; a key's values are parsed when it is
// opened, from every section that names it.

struct WineRegStore::Hive {
  // Nodes refer to each other by index, since pointers would break when the vector grows. A key
  // named by several sections has one body for each, in file order.
  struct Node {
    std::string name;  // as first spelled
    std::vector<std::uint32_t> children;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bodies;  // [begin, end) of its sections
  };
  std::string text;
  std::vector<Node> nodes{Node{}};                       // nodes[0] is the root
  std::unordered_map<std::string, std::uint32_t> child;  // parent id + "\\" + folded name → id

  // The separator keeps different parents apart: parent 1 with "2x" gives "1\2x" and parent 12
  // with "x" gives "12\x"; without it both would be "12x".
  static std::string child_key(std::uint32_t parent, std::string_view folded) {
    std::string key = std::to_string(parent);
    key += '\\';
    key += folded;
    return key;
  }
  std::optional<std::uint32_t> find(std::uint32_t parent, std::string_view folded) const {
    const auto it = child.find(child_key(parent, folded));
    if (it == child.end()) return std::nullopt;
    return it->second;
  }
};

struct WineRegStore::Values {
  std::vector<std::pair<std::string, RegValue>> list;
  std::unordered_map<std::string, std::size_t> by_name;  // folded name → index in `list`

  const RegValue* find(std::string_view name) const {
    const auto it = by_name.find(fold(name));
    return it == by_name.end() ? nullptr : &list[it->second].second;
  }
};

namespace {

// More keys than any real user.reg holds, and the registry's own depth limit: sections beyond
// them are ignored, so a hostile file cannot make the tree many times its own size.
constexpr std::size_t kMaxKeys = 1u << 20;
constexpr std::size_t kMaxDepth = 512;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines of a text, "\r" before the "\n" dropped.
class Lines {
 public:
  // Cuts only the end of the text, so the offsets given out count from the start of the whole
  // text. `parse` stores them as section bounds.
  Lines(std::string_view text, std::size_t begin, std::size_t end)
      : text_(text.substr(0, end)), pos_(begin) {}
  bool next(std::string_view& line, std::size_t& at) {
    if (pos_ >= text_.size()) return false;
    at = pos_;
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
  }
  // Where the next line begins.
  std::size_t pos() const { return std::min(pos_, text_.size()); }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// A quoted string as Wine writes it, from just after the opening quote up to `end_char`:
// C escapes, "\x" with up to four hex digits (one UTF-16 unit), octal with up to three, and
// any other escaped character as itself. `i` ends past `end_char`; none when it is missing.
std::optional<std::u16string> parse_string(std::string_view line, std::size_t& i, char end_char) {
  // Collected as UTF-16 because an escape gives a single unit: "\xd83d\xde00" is two escapes that
  // form one character, and neither half is valid UTF-8 alone.
  std::u16string out;
  while (i < line.size()) {
    const char c = line[i];
    if (c == end_char) {
      ++i;
      return out;
    }
    if (c != '\\') {
      append_utf16(out, next_code_point(line, i));
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    const char e = line[i++];
    switch (e) {
      case 'a':
        out += u'\a';
        break;
      case 'b':
        out += u'\b';
        break;
      case 'e':
        out += u'\x1b';
        break;
      case 'f':
        out += u'\f';
        break;
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case 'v':
        out += u'\v';
        break;
      // Stops at a non-hex character or after four digits: "\x41g" is "A" then "g", but "\x41b" is
      // the single unit 0x41B.
      case 'x': {
        unsigned v = 0;
        int n = 0;
        for (; n < 4 && i < line.size() && hex_digit(line[i]) >= 0; ++n) v = v * 16 + hex_digit(line[i++]);
        if (n == 0) return std::nullopt;
        out += static_cast<char16_t>(v);
        break;
      }
      default:
        // At most three octal digits: "\101" is 64 + 1 = 65, "A", and "\1012" is "A" then "2".
        if (e >= '0' && e <= '7') {
          unsigned v = e - '0';
          for (int n = 1; n < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++n)
            v = v * 8 + (line[i++] - '0');
          out += static_cast<char16_t>(v);
        } else {
          // Steps back to the escaped character, because it may be the first of several UTF-8
          // bytes and must be decoded whole. Escaped backslashes, quotes and brackets end up here
          // too.
          --i;
          append_utf16(out, next_code_point(line, i));
        }
    }
  }
  return std::nullopt;
}

// A "\r" left by a line end counts as blank, so CRLF files read as LF ones.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool only_blanks(std::string_view s) { return std::all_of(s.begin(), s.end(), is_blank); }

// Up to eight hex digits at `i` (none when there are none).
std::optional<std::uint32_t> parse_hex_number(std::string_view line, std::size_t& i) {
  // Eight digits fill 32 bits exactly. A ninth stays unread at `i`, where the caller's next check
  // refuses it, so "dword:123456789" gives no value.
  std::uint32_t v = 0;
  int n = 0;
  for (; n < 8 && i < line.size() && hex_digit(line[i]) >= 0; ++n) v = v * 16 + hex_digit(line[i++]);
  if (n == 0) return std::nullopt;
  return v;
}

// Comma-separated hex bytes; a line that ends in "\" goes on in the next one.
std::optional<std::string> parse_hex_bytes(std::string_view line, std::size_t i, Lines& lines) {
  std::string out;
  // Continuation lines come from the caller's `lines`, so `read_values` goes on after the last one
  // used here.
  while (true) {
    while (i < line.size() && (is_blank(line[i]) || line[i] == ',')) ++i;
    if (i >= line.size()) return out;
    // A backslash continues the value only when nothing but blanks follows it. If the section ends
    // there, the bytes so far are the value.
    if (line[i] == '\\' && only_blanks(line.substr(i + 1))) {
      std::size_t at = 0;
      if (!lines.next(line, at)) return out;
      i = 0;
      continue;
    }
    const int hi = hex_digit(line[i]);
    if (hi < 0) return std::nullopt;
    int v = hi;
    if (++i < line.size() && hex_digit(line[i]) >= 0) v = v * 16 + hex_digit(line[i++]);
    out += static_cast<char>(v);
  }
}

// The value a `"name"=` line gives, from just after the "=".
std::optional<RegValue> parse_data(std::string_view line, std::size_t i, Lines& lines) {
  const std::string_view rest = line.substr(i);
  // `from` is the lambda's own copy and ends after the closing quote, where only blanks may
  // follow. The NUL added below terminates the text, as in `reg_string_value`.
  auto string_value = [&](std::uint32_t type, std::size_t from) -> std::optional<RegValue> {
    auto s = parse_string(line, from, '"');
    if (!s || !only_blanks(line.substr(from))) return std::nullopt;
    *s += u'\0';
    return RegValue{type, utf16le_bytes(*s)};
  };
  if (rest.starts_with('"')) return string_value(reg_type::sz, i + 1);
  if (rest.starts_with("str(")) {
    std::size_t j = i + 4;
    auto type = parse_hex_number(line, j);
    if (!type || line.substr(j, 3) != "):\"") return std::nullopt;
    return string_value(*type, j + 3);
  }
  if (rest.starts_with("dword:")) {
    std::size_t j = i + 6;
    auto v = parse_hex_number(line, j);
    if (!v || !only_blanks(line.substr(j))) return std::nullopt;
    std::string bytes;
    // Stores the low byte first, as `reg_dword` expects: "dword:00000016" gives 16 00 00 00 and
    // reads back as 22.
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((*v >> (8 * k)) & 0xFF);
    return RegValue{reg_type::dword, std::move(bytes)};
  }
  std::uint32_t type = reg_type::binary;
  std::size_t j = i;
  if (rest.starts_with("hex:")) {
    j += 4;
  } else if (rest.starts_with("hex(")) {
    j += 4;
    auto t = parse_hex_number(line, j);
    if (!t || line.substr(j, 2) != "):") return std::nullopt;
    type = *t;
    j += 2;
  } else {
    return std::nullopt;
  }
  auto bytes = parse_hex_bytes(line, j, lines);
  if (!bytes) return std::nullopt;
  return RegValue{type, std::move(*bytes)};
}

// The key path of a section header line, pieces joined with "\"; none when malformed.
std::optional<std::string> header_path(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  std::size_t i = 1;
  // Reading stops at the first unescaped "]", so the rest of the header line is ignored. Doubled
  // separators become single: "[Software\\Wine] 5" gives "Software\Wine".
  auto name = parse_string(line, i, ']');
  if (!name) return std::nullopt;
  return join_pieces(utf16_to_utf8(*name), [](std::string_view p) { return std::string(p); });
}

// Adds one section's values to `into`. `open` calls this for a key's sections in file order, which
// is what lets a later section override an earlier one.
void read_values(std::string_view text, std::size_t begin, std::size_t end, WineRegStore::Values& into) {
  Lines lines(text, begin, end);
  std::string_view line;
  std::size_t at = 0;
  while (lines.next(line, at)) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) continue;
    std::string name;
    if (line[i] == '@') {
      ++i;
    } else if (line[i] == '"') {
      ++i;
      auto parsed = parse_string(line, i, '"');
      if (!parsed) continue;
      name = utf16_to_utf8(*parsed);
    } else {
      continue;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    auto value = parse_data(line, i, lines);
    if (!value) continue;
    // The index is the position the value gets if its name is new. For a name already seen only
    // the data is replaced; its place and first spelling stay.
    auto [it, fresh] = into.by_name.emplace(fold(name), into.list.size());
    if (fresh)
      into.list.emplace_back(std::move(name), std::move(*value));
    else
      into.list[it->second].second = std::move(*value);
  }
}

}  // namespace

WineRegStore::WineRegStore(std::shared_ptr<const Hive> hive, std::uint32_t node,
                           std::shared_ptr<const Values> values)
    : hive_(std::move(hive)), node_(node), values_(std::move(values)) {}

WineRegStore WineRegStore::load(const fs::path& path) {
  auto text = platform::read_small_file(path, kMaxWineRegBytes);
  // A failed read goes on as an empty text, which yields a store with just the root key.
  return parse(text ? std::move(*text) : std::string());
}

namespace {

// The node of a section's key, made with its parents as needed; none when over a limit.
std::optional<std::uint32_t> add_key(WineRegStore::Hive& hive, std::string_view path) {
  const std::size_t depth = depth_of(path);
  if (depth > kMaxDepth) return std::nullopt;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < depth; ++i) {
    const std::string_view piece = piece_at(path, 0);
    path.remove_prefix(std::min(path.size(), piece.size() + 1));
    const std::string folded = fold(piece);
    // Existing keys are reused, so "Software\A" and "software\B" hang under one node named
    // "Software".
    if (auto found = hive.find(node, folded)) {
      node = *found;
      continue;
    }
    // The root counts as one of the keys. A refused section gets no body, so its lines are passed
    // over.
    if (hive.nodes.size() >= kMaxKeys) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(hive.nodes.size());
    hive.nodes.push_back({std::string(piece), {}, {}});
    hive.nodes[node].children.push_back(id);
    hive.child.emplace(WineRegStore::Hive::child_key(node, folded), id);
    node = id;
  }
  return node;
}

}  // namespace

WineRegStore WineRegStore::parse(std::string text) {
  auto hive = std::make_shared<Hive>();
  hive->text = std::move(text);
  // The cap also keeps offsets within the 32 bits that `bodies` uses: 64 MiB is 67108864.
  if (hive->text.size() > kMaxWineRegBytes) hive->text.clear();
  Lines lines(hive->text, 0, hive->text.size());
  std::string_view line;
  std::size_t at = 0;
  // The section being read: its node; its body ends where the next header begins.
  std::optional<std::uint32_t> current;
  // Sets the end of the open section's body, which was added with its end equal to its begin.
  auto close = [&](std::size_t end) {
    if (current) hive->nodes[*current].bodies.back().second = static_cast<std::uint32_t>(end);
    current.reset();
  };
  while (lines.next(line, at)) {
    if (!line.starts_with('[')) continue;
    // Runs before the header is checked, so a malformed or refused header still ends the section
    // before it, and the lines below it belong to no key.
    close(at);
    auto path = header_path(line);
    if (!path || path->empty()) continue;
    current = add_key(*hive, *path);
    if (!current) continue;
    const auto begin = static_cast<std::uint32_t>(lines.pos());
    hive->nodes[*current].bodies.emplace_back(begin, begin);
  }
  // The last section has no header after it and runs to the end of the text. This must come before
  // `hive` is moved away, as the lambda uses it.
  close(hive->text.size());
  return WineRegStore(std::move(hive), 0, std::make_shared<Values>());
}

// Walks down piece by piece from this key and parses only the target's sections, not those of the
// keys on the way. Each call parses them anew, even for "".
std::unique_ptr<RegStore> WineRegStore::open(std::string_view path) const {
  std::uint32_t node = node_;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('\\'));
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    if (piece.empty()) continue;
    auto next = hive_->find(node, fold(piece));
    if (!next) return nullptr;
    node = *next;
  }
  auto values = std::make_shared<Values>();
  for (const auto& [begin, end] : hive_->nodes[node].bodies) read_values(hive_->text, begin, end, *values);
  // The constructor is private, so `make_unique` can't call it.
  return std::unique_ptr<RegStore>(new WineRegStore(hive_, node, std::move(values)));
}

// Children come in the order the file first named them, even if only as the parent of a deeper
// key.
std::vector<std::string> WineRegStore::subkeys() const {
  std::vector<std::string> names;
  for (std::uint32_t id : hive_->nodes[node_].children) names.push_back(hive_->nodes[id].name);
  return names;
}

std::vector<std::string> WineRegStore::value_names() const {
  std::vector<std::string> names;
  for (const auto& entry : values_->list) names.push_back(entry.first);
  return names;
}

std::string WineRegStore::text(std::string_view name) const {
  const RegValue* v = values_->find(name);
  return v ? reg_text(*v) : "";
}

// Numbers stored as text are not converted, unlike in the PuTTY store: an sz value "22" gives
// none.
std::optional<std::uint32_t> WineRegStore::dword(std::string_view name) const {
  const RegValue* v = values_->find(name);
  return v ? reg_dword(*v) : std::nullopt;
}

}  // namespace zarn
