/*
 * Keeps imported fonts as files named by id beside a JSON list, and reads that list from disk
 * again for each operation, so no cached copy can fall out of step. An import checks and reads its
 * source before taking the mutex, then under it loads the list, looks for a duplicate, picks an
 * id, writes the font file and saves the list. Lookup and deletion build the file name from the
 * entry found in the list. The stored type comes from the content alone; the source file's
 * extension has no say in it.
 */
#include "fonts/user_fonts.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include "platform/plain_files.hpp"
#include "platform/small_file.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempFile = "fonts.json.tmp";
constexpr std::size_t kMaxNameChars = 64;
// "fonts.json" of even thousands of fonts stays far below this.
constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024;

// Takes code points, not bytes: 0x80 to 0x9F are control characters here, but as bytes they are
// ordinary parts of UTF-8 sequences.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Folds only A to F, which is enough for hex ids: "AB12CDEF" becomes "ab12cdef".
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One element of the list: an object with the three texts (other keys ignored) or an array
// of exactly the three texts in field order. Anything else spoils the whole list.
std::optional<UserFont> element(const json_strict::json& e) {
  UserFont f;
  if (e.is_object()) {
    for (auto [key, field] : {std::pair{"id", &f.id}, {"name", &f.name}, {"ext", &f.ext}}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    return f;
  }
  if (e.is_array() && e.size() == 3 && e[0].is_string() && e[1].is_string() && e[2].is_string())
    return UserFont{e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<std::string>()};
  return std::nullopt;
}

AppError io_error(std::string text) { return AppError::connection_error(std::move(text)); }

// For failures on the file the user picked; failures inside the fonts folder go through io_error
// and so get a different kind of error.
AppError unreadable(std::string text) {
  return AppError::invalid_error("Не вдалося прочитати файл: " + std::move(text));
}

// The whole chosen file; a descriptor read, so a FIFO named by the path cannot hang the import.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
  auto file = platform::PlainFile::open_read(path);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  // The reservation is capped just above the limit, so a huge reported size cannot cause a huge
  // allocation.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kMaxFontBytes + 1)));
  std::array<char, 64 * 1024> buf;
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    bytes.append(buf.data(), *n);
    // The file grew after its size was checked.
    if (bytes.size() > kMaxFontBytes) break;
  }
  // The result can exceed the limit by up to one buffer, so the caller has to check the size
  // again.
  return bytes;
}

// The span borrows the bytes of `s`, which must outlive it.
std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

bool font_id_valid(std::string_view id) {
  return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool font_ext_valid(std::string_view ext) {
  return ext == "ttf" || ext == "otf" || ext == "woff" || ext == "woff2";
}

std::vector<UserFont> fonts_load(const fs::path& dir) {
  auto text = platform::read_small_file(dir / kFontListFile, kMaxListBytes);
  if (!text) return {};
  auto parsed = json_strict::parse(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<UserFont> out;
  for (const auto& e : *parsed) {
    auto f = element(e);
    // An element of the wrong shape empties the whole result, while a well-formed one with a bad
    // id or ext is only skipped. Import and delete write back what was loaded here, so skipped
    // entries leave the file at the next save.
    if (!f) return {};
    if (font_id_valid(f->id) && font_ext_valid(f->ext)) out.push_back(std::move(*f));
  }
  return out;
}

std::expected<void, std::string> fonts_save(const fs::path& dir, const std::vector<UserFont>& list) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  Json array = Json::array();
  for (const auto& f : list) array.push_back(user_font_to_json(f));
  const fs::path tmp = dir / kTempFile;
  fs::remove(tmp, ec);  // a leftover of a crash, or anything put in its place
  // With the `replace` handler, invalid UTF-8 in a name is written as U+FFFD; the default handler
  // would throw.
  if (auto written =
          platform::plain_file_replace(tmp, array.dump(2, ' ', false, Json::error_handler_t::replace));
      !written)
    return std::unexpected(written.error());
  // The temporary file is in the same folder, so the rename stays on one file system and replaces
  // the old list in one step.
  fs::rename(tmp, dir / kFontListFile, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

fs::path font_file(const fs::path& dir, const UserFont& font) { return dir / (font.id + "." + font.ext); }

Json user_font_to_json(const UserFont& font) {
  Json o;
  o["id"] = font.id;
  o["name"] = font.name;
  o["ext"] = font.ext;
  return o;
}

std::expected<std::string, FontFormatError> font_format(std::span<const unsigned char> bytes) {
  if (bytes.size() < 4) return std::unexpected(FontFormatError::unknown);
  const std::string_view magic(reinterpret_cast<const char*>(bytes.data()), 4);
  // The explicit length is needed because the tag holds NUL bytes: built from the bare literal,
  // the view would end at the first of them and be empty.
  if (magic == std::string_view("\x00\x01\x00\x00", 4) || magic == "true") return "ttf";
  if (magic == "OTTO") return "otf";
  if (magic == "wOFF") return "woff";
  if (magic == "wOF2") return "woff2";
  if (magic == "ttcf") return std::unexpected(FontFormatError::collection);
  return std::unexpected(FontFormatError::unknown);
}

std::string font_format_message(FontFormatError e) {
  switch (e) {
    case FontFormatError::collection:
      return "Це колекція шрифтів (.ttc) — виберіть окремий файл .ttf або .otf";
    case FontFormatError::unknown:
      break;
  }
  return "Це не файл шрифту (потрібен .ttf, .otf, .woff або .woff2)";
}

// Only the last extension goes: "Fira.Code.ttf" gives "Fira.Code".
std::string font_display_name(const fs::path& path) {
  const std::string stem = replace_invalid_utf8(path.stem().string());
  std::string kept;
  std::size_t count = 0;
  for (char32_t c : code_points(stem)) {
    if (is_control(c)) continue;
    // Control characters are skipped before this count, so they use up none of the 64 places; the
    // 65th kept character ends the loop. Trimming comes after the cut, so the result can be
    // shorter.
    if (count++ == kMaxNameChars) break;
    append_utf8(kept, c);
  }
  std::string name = trim(kept);
  return name.empty() ? "Мій шрифт" : name;
}

std::string font_new_id(const std::vector<UserFont>& list, const std::function<std::string()>& draw,
                        const std::function<bool(const std::string&)>& taken) {
  for (;;) {
    std::string id = lower(draw());
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const UserFont& f) { return lower(f.id) == id; });
    // A draw that is not 8 hex digits is rejected just like a used id. The loop has no limit, so
    // `draw` must sooner or later give a free id.
    if (font_id_valid(id) && !listed && !taken(id)) return id;
  }
}

std::string font_random_id() {
  // The first four bytes of a random UUID v4: none of its fixed bits fall in them.
  return uuid_v4().substr(0, 8);
}

std::vector<UserFont> fonts_list(const FontsState& fonts) { return fonts_load(fonts.fonts_dir); }

Result<std::string> font_data(const FontsState& fonts, std::string_view id) {
  if (!font_id_valid(id)) return std::unexpected(AppError::invalid_error("Невідомий шрифт"));
  const auto list = fonts_load(fonts.fonts_dir);
  // The match is exact, case included, unlike the comparison in font_new_id.
  auto it = std::find_if(list.begin(), list.end(), [&](const UserFont& f) { return f.id == id; });
  if (it == list.end()) return std::unexpected(AppError::not_found_error("шрифт"));
  auto bytes = platform::read_small_file(font_file(fonts.fonts_dir, *it), kMaxFontBytes);
  if (!bytes) return std::unexpected(io_error(bytes.error().text()));
  return std::move(*bytes);
}

Result<void> font_delete(FontsState& fonts, std::string_view id) {
  if (!font_id_valid(id)) return std::unexpected(AppError::invalid_error("Невідомий шрифт"));
  // Held from loading to saving, so a concurrent import cannot have its new entry overwritten by
  // this older list.
  std::lock_guard lock(fonts.lock);
  auto list = fonts_load(fonts.fonts_dir);
  auto it = std::find_if(list.begin(), list.end(), [&](const UserFont& f) { return f.id == id; });
  if (it != list.end()) {
    std::error_code ignored;  // a file already gone is what was wanted
    fs::remove(font_file(fonts.fonts_dir, *it), ignored);
  }
  std::erase_if(list, [&](const UserFont& f) { return f.id == id; });
  if (auto saved = fonts_save(fonts.fonts_dir, list); !saved) return std::unexpected(io_error(saved.error()));
  return {};
}

Result<UserFont> font_import(FontsState& fonts, const fs::path& path,
                             const std::function<std::string()>& draw) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file may be told by the type alone with `ec` clear; a code is set so that the
    // message has a text.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(unreadable(ec.message()));
  }
  if (!fs::is_regular_file(status)) return std::unexpected(AppError::invalid_error("Виберіть файл шрифту"));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(unreadable(ec.message()));
  const AppError too_large = AppError::invalid_error("Файл шрифту завеликий (до 30 МБ)");
  if (size > kMaxFontBytes) return std::unexpected(too_large);
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(unreadable(bytes.error()));
  // The size was taken before the file was opened, and it may have grown since.
  if (bytes->size() > kMaxFontBytes) return std::unexpected(too_large);
  auto ext = font_format(as_bytes(*bytes));
  if (!ext) return std::unexpected(AppError::invalid_error(font_format_message(ext.error())));

  // Taken only now, so reading a large or slow source does not hold up other font operations.
  std::lock_guard lock(fonts.lock);
  const fs::path& dir = fonts.fonts_dir;
  auto list = fonts_load(dir);
  const std::string name = font_display_name(path);
  for (const auto& f : list) {
    if (f.name != name) continue;
    auto held = platform::read_small_file(font_file(dir, f), kMaxFontBytes);
    // Both name and bytes must match. A listed font whose file cannot be read does not count as a
    // duplicate and is stored anew, and the same name with other bytes becomes a second entry.
    if (held && *held == *bytes) return f;
  }
  UserFont font{"", name, *ext};
  font.id = font_new_id(list, draw, [&](const std::string& id) {
    std::error_code e;
    // When the check itself fails, the id counts as taken, so a file that might exist is not
    // overwritten.
    return fs::exists(font_file(dir, UserFont{id, "", *ext}), e) || e;
  });
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec.message()));
  // The font file is written before the list names it, so a failed write leaves the list as it
  // was.
  if (auto written = platform::plain_file_replace(font_file(dir, font), *bytes); !written)
    return std::unexpected(io_error(written.error()));
  list.push_back(font);
  if (auto saved = fonts_save(dir, list); !saved) return std::unexpected(io_error(saved.error()));
  return font;
}

}  // namespace zarn
