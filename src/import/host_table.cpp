#include "import/host_table.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kEmptyTable = "Таблиця порожня";
constexpr std::string_view kNoAddressColumn =
    "Перший рядок має бути заголовком з колонкою адреси (address, hostname або ip) — див. шаблон CSV";
constexpr std::string_view kNoHostsInTable = "У таблиці не знайдено SSH- чи Telnet-хостів";

// UTF-8 with each maximal ill-formed part (the longest start of a sequence that could still
// have been valid, at least one byte) as one U+FFFD, as browsers and Rust decode it.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    std::size_t k = 1;
    while (k < len && i + k < in.size()) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
      ++k;
    }
    if (len != 0 && k == len)
      out.append(in.substr(i, len));
    else
      out += "\xEF\xBF\xBD";
    i += k;
  }
  return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::u16string units(in.size() / 2, u'\0');
  const std::size_t high = big_endian ? 0 : 1;
  for (std::size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(in[2 * k + 1 - high]) |
                                     (static_cast<unsigned char>(in[2 * k + high]) << 8));
  return utf16_to_utf8(units);
}

std::string windows_1252(std::string_view in) {
  // 0x80..0x9F; the five bytes the code page leaves free stand for the C1 controls.
  static constexpr std::array<char16_t, 32> kHigh{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string out;
  out.reserve(in.size() * 2);
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Splits the text into rows and cells with the quoting removed, one pass over the whole text.
// `on_cell(index, cell)` gets every finished cell (it may take the text away); `on_row(blank)`
// ends each row, `blank` when all its cells are only white space, and returns false to stop.
template <class OnCell, class OnRow>
void read_rows(std::string_view text, char delimiter, OnCell on_cell, OnRow on_row) {
  std::string cell;
  bool cell_blank = true, row_blank = true, quoted = false;
  std::size_t index = 0;
  auto end_cell = [&] {
    on_cell(index++, cell);
    row_blank = row_blank && cell_blank;
    cell.clear();
    cell_blank = true;
  };
  auto end_row = [&] {
    end_cell();
    const bool go_on = on_row(row_blank);
    row_blank = true;
    index = 0;
    return go_on;
  };
  auto append = [&](std::size_t i, std::size_t len) {
    cell.append(text.substr(i, len));
    cell_blank = cell_blank && white_space_at(text, i, len);
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          append(i, 1);
          i += 2;
        } else {
          quoted = false;  // what follows is read as outside the quotes
          ++i;
        }
        continue;
      }
      const std::size_t len = utf8_char_length(text, i);
      append(i, len);
      i += len;
      continue;
    }
    if (c == '"' && cell_blank) {
      cell.clear();
      quoted = true;
      ++i;
    } else if (c == delimiter) {
      end_cell();
      ++i;
    } else if (c == '\n') {
      if (!end_row()) return;
      ++i;
    } else if (c == '\r') {
      ++i;
    } else {
      const std::size_t len = utf8_char_length(text, i);
      append(i, len);
      i += len;
    }
  }
  if (!cell.empty() || index > 0) end_row();
}

using Cells = std::array<std::optional<std::string>, 8>;

std::size_t slot(ColumnKind kind) { return static_cast<std::size_t>(kind); }

// Which column each kind is read from, learned from the header's cells one by one.
class HeaderColumns {
 public:
  void add(std::size_t index, std::string_view cell) {
    const auto kind = header_kind(cell);
    if (!kind) return;
    if (!first_[slot(*kind)]) first_[slot(*kind)] = index;
    if (*kind != ColumnKind::host) return;
    const std::string plain = unicode_lower(trim(cell));
    auto& first_of_its_sort = plain == "host" || plain == "хост" ? literal_host_ : other_host_;
    if (!first_of_its_sort) first_of_its_sort = index;
  }

  void clear() { *this = HeaderColumns{}; }

  // A column headed just "host" is the name column when another names the address (as in
  // Host, HostName, User); it is the address when no other does.
  std::array<std::optional<std::size_t>, 8> binding() const {
    auto out = first_;
    if (other_host_) {
      out[slot(ColumnKind::host)] = other_host_;
      if (!first_[slot(ColumnKind::name)]) out[slot(ColumnKind::name)] = literal_host_;
    }
    return out;
  }

 private:
  std::array<std::optional<std::size_t>, 8> first_;
  std::optional<std::size_t> literal_host_, other_host_;
};

// The text cut at every separator byte, pieces trimmed, empty ones dropped.
std::vector<std::string> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
    std::string piece = trim(text.substr(start, i - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = i + 1;
  }
  return out;
}

std::optional<Candidate> row_candidate(const Cells& row) {
  auto cell = [&](ColumnKind kind) { return trim(row[slot(kind)].value_or("")); };
  Candidate c;
  c.source = "csv";
  c.hostname = cell(ColumnKind::host);
  if (c.hostname.empty() || has_white_space(c.hostname)) return std::nullopt;
  const std::string protocol = unicode_lower(cell(ColumnKind::protocol));
  const bool telnet = protocol == "telnet";
  if (!telnet && !protocol.empty() && protocol != "ssh" && protocol != "ssh2" && protocol != "sftp")
    return std::nullopt;
  if (telnet) c.kind = "telnet";
  c.port = parse_port(cell(ColumnKind::port), telnet ? 23 : 22);
  std::string group;
  for (const std::string& piece : pieces(row[slot(ColumnKind::group)].value_or(""), "/\\>|"))
    group += (group.empty() ? "" : " / ") + piece;
  if (!group.empty()) c.group = std::move(group);
  c.tags = pieces(row[slot(ColumnKind::tags)].value_or(""), ",;|");
  if (std::string key = cell(ColumnKind::key); !telnet && !key.empty()) {
    std::error_code ec;
    c.key_exists = std::filesystem::exists(key, ec);
    c.key_path = std::move(key);
  }
  c.username = cell(ColumnKind::user);
  const std::string name = cell(ColumnKind::name);
  c.name = utf8_first_chars(name.empty() ? c.hostname : name, 80);
  return c;
}

// The letters and digits of the text (ill-formed bytes skipped), or "" when there are more
// than `cap` of them.
std::string alphanumerics(std::string_view text, std::size_t cap) {
  std::string out;
  std::size_t count = 0;
  for (const char *p = text.data(), *end = text.data() + text.size(); p < end;) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      if (g_ascii_isalnum(*p)) {
        if (++count > cap) return {};
        out += *p;
      }
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isalnum(c)) {
      if (++count > cap) return {};
      out.append(p, next);
    }
    p = next;
  }
  return out;
}

char choose_delimiter(std::string_view line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  for (char c : line) {
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  const auto [provisional, count] = commas > semicolons ? std::pair{',', commas} : std::pair{';', semicolons};
  return count > tabs ? provisional : '\t';
}

}  // namespace

std::string decode_import_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  // Some spreadsheet programs and editors save "Unicode" big-endian.
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return windows_1252(bytes);
}

std::optional<ColumnKind> header_kind(std::string_view cell) {
  static constexpr std::pair<std::string_view, ColumnKind> kNames[] = {
      {"name", ColumnKind::name},         {"label", ColumnKind::name},      {"title", ColumnKind::name},
      {"alias", ColumnKind::name},        {"імя", ColumnKind::name},        {"назва", ColumnKind::name},
      {"мітка", ColumnKind::name},        {"host", ColumnKind::host},       {"hostname", ColumnKind::host},
      {"address", ColumnKind::host},      {"ip", ColumnKind::host},         {"ipaddress", ColumnKind::host},
      {"hostip", ColumnKind::host},       {"hostnameip", ColumnKind::host}, {"server", ColumnKind::host},
      {"хост", ColumnKind::host},         {"адреса", ColumnKind::host},     {"сервер", ColumnKind::host},
      {"port", ColumnKind::port},         {"порт", ColumnKind::port},       {"user", ColumnKind::user},
      {"username", ColumnKind::user},     {"login", ColumnKind::user},      {"логін", ColumnKind::user},
      {"користувач", ColumnKind::user},   {"group", ColumnKind::group},     {"groups", ColumnKind::group},
      {"folder", ColumnKind::group},      {"path", ColumnKind::group},      {"група", ColumnKind::group},
      {"тека", ColumnKind::group},        {"папка", ColumnKind::group},     {"tag", ColumnKind::tags},
      {"tags", ColumnKind::tags},         {"тег", ColumnKind::tags},        {"теги", ColumnKind::tags},
      {"protocol", ColumnKind::protocol}, {"type", ColumnKind::protocol},   {"kind", ColumnKind::protocol},
      {"протокол", ColumnKind::protocol}, {"тип", ColumnKind::protocol},    {"key", ColumnKind::key},
      {"keypath", ColumnKind::key},       {"sshkey", ColumnKind::key},      {"privatekey", ColumnKind::key},
      {"identityfile", ColumnKind::key},  {"ключ", ColumnKind::key},
  };
  // The letters and digits are taken before lower-casing, which yields the same key for any
  // cell that can match: lower-casing maps letters to letters (plus, for some, marks that the
  // second pass drops) and nothing else to a letter or digit. White space and U+FEFF are
  // neither, so trimming and the mark fall out. A cell with more letters than any name in
  // the table is passed over at once, which keeps a 16 MiB header line cheap.
  std::string key = alphanumerics(cell, 16);
  if (key.empty()) return std::nullopt;
  key = alphanumerics(unicode_lower(key), 16);
  for (const auto& [text, kind] : kNames)
    if (key == text) return kind;
  return std::nullopt;
}

bool looks_like_host_table(std::string_view text) {
  const std::string_view line = first_line(text);
  for (const char delimiter : {',', ';', '\t'}) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && line[i] != delimiter) continue;
      if (header_kind(line.substr(start, i - start)) == ColumnKind::host) return true;
      start = i + 1;
    }
  }
  return false;
}

std::expected<std::vector<Candidate>, std::string> parse_host_table(std::string_view text) {
  HeaderColumns header;
  bool have_header = false;
  std::array<std::optional<std::size_t>, 8> columns;
  Cells row;
  std::vector<Candidate> out;
  auto on_cell = [&](std::size_t index, std::string& cell) {
    if (!have_header) return header.add(index, cell);
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (columns[k] == index) row[k] = std::move(cell);
  };
  auto on_row = [&](bool blank) {
    if (!have_header) {
      if (blank) {
        header.clear();
        return true;
      }
      have_header = true;
      columns = header.binding();
      return columns[slot(ColumnKind::host)].has_value();
    }
    if (auto c = row_candidate(row)) out.push_back(std::move(*c));
    row = Cells{};
    return out.size() < kMaxTableCandidates;
  };
  read_rows(text, choose_delimiter(first_line(text)), on_cell, on_row);
  if (!have_header) return std::unexpected(std::string(kEmptyTable));
  if (!columns[slot(ColumnKind::host)]) return std::unexpected(std::string(kNoAddressColumn));
  if (out.empty()) return std::unexpected(std::string(kNoHostsInTable));
  return out;
}

}  // namespace zarn
