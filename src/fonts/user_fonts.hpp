// The user's own terminal fonts: the list "fonts.json" and one file per font in the fonts
// folder, the checks an imported file must pass and the name and id it gets.
// Blocking file work; callers serialise writers with FontsState's mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"

namespace zarn {

// The fonts folder; a managed state.
struct FontsState {
  explicit FontsState(std::filesystem::path fonts) : fonts_dir(std::move(fonts)) {}
  const std::filesystem::path fonts_dir;
  std::mutex lock;  // serialises the font operations and "fonts.json"
};

struct UserFont {
  std::string id;    // 8 hex digits, lower case when this program made it
  std::string name;  // display name
  std::string ext;   // "ttf", "otf", "woff" or "woff2", from the file's content
  bool operator==(const UserFont&) const = default;
};

// The largest font file taken in (30 MiB).
inline constexpr std::uint64_t kMaxFontBytes = 31'457'280;
inline constexpr std::string_view kFontListFile = "fonts.json";

// Exactly 8 ASCII hex digits, either case.
bool font_id_valid(std::string_view id);
// One of the four extensions a font file is stored under.
bool font_ext_valid(std::string_view ext);

// The list in `dir`, in import order. Never fails: a missing, unreadable or damaged list is
// empty, and an entry whose id or ext is not one this program writes is left out, so an
// edited list cannot name a file outside the folder.
std::vector<UserFont> fonts_load(const std::filesystem::path& dir);
// Writes the whole list through "fonts.json.tmp" and a rename, creating the folder first; a
// reader sees the old list or the new one, never half of one. The failure is the system's text.
std::expected<void, std::string> fonts_save(const std::filesystem::path& dir,
                                            const std::vector<UserFont>& list);
// The file of `font` in `dir`: its id, a dot and its ext.
std::filesystem::path font_file(const std::filesystem::path& dir, const UserFont& font);

// {"id", "name", "ext"} in that order.
Json user_font_to_json(const UserFont& font);

// Why a file's first bytes are not taken as a font.
enum class FontFormatError {
  collection,  // a TrueType collection ("ttcf"): one face of it must be chosen instead
  unknown,     // not a font format this program knows
};
// The ext that the file's first four bytes name.
std::expected<std::string, FontFormatError> font_format(std::span<const unsigned char> bytes);
std::string font_format_message(FontFormatError e);

// The display name for the file at `path`: its name without the last extension, invalid
// UTF-8 replaced, control characters dropped, cut to 64 characters, trimmed; "Мій шрифт"
// when nothing is left.
std::string font_display_name(const std::filesystem::path& path);

// A new id: 8 lower-case hex digits from `draw` (4 random bytes as hex), drawn again while an
// entry of `list` has it (in either case) or `taken` says its file is there. A 32-bit id
// collides in earnest once a few thousand fonts are kept, and a collision would overwrite
// another font's file.
std::string font_new_id(const std::vector<UserFont>& list, const std::function<std::string()>& draw,
                        const std::function<bool(const std::string&)>& taken);
// 4 bytes of the system's random source as 8 lower-case hex digits.
std::string font_random_id();

// The operations behind the four commands. Each reads the list afresh; import and delete hold
// the state's mutex from reading the list until it is saved. Blocking.
std::vector<UserFont> fonts_list(const FontsState& fonts);
// The bytes of the font `id`, unchanged.
Result<std::string> font_data(const FontsState& fonts, std::string_view id);
// Removes the font `id` and its file; an unknown id still rewrites the list.
Result<void> font_delete(FontsState& fonts, std::string_view id);
// Takes in the font file at `path`; the same name with the same bytes gives the entry already
// there and writes nothing.
Result<UserFont> font_import(FontsState& fonts, const std::filesystem::path& path,
                             const std::function<std::string()>& draw = font_random_id);

}  // namespace zarn
