// Small text rules shared by the importers of other clients' stores, inventory files and cloud
// labels. Pure and total: none touches files or fails. "Trim" removes Unicode white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace zarn {

// Trimmed; then one pair of matching single or double quotes around it removed. No escapes.
std::string unquote(std::string_view text);
// Trimmed "+"? digits whose value (no overflow in 32 bits) is 1..65535; otherwise `fallback`.
std::uint16_t parse_port(std::string_view text, std::uint16_t fallback);
// A free label as a catalogue tag: leading "#"s gone, lower-cased, white space as "-",
// controls, "#" and "," dropped, at most 32 characters, no "-" at the ends; none when empty.
std::optional<std::string> normalize_tag(std::string_view label);
// "%XX" byte escapes decoded; a "%" without two hex digits after it kept; then read as UTF-8
// with U+FFFD for what is not.
std::string percent_decode(std::string_view text);
// A group name keeps at most this many characters; the catalogue takes no more of it.
inline constexpr std::size_t kImportGroupChars = 60;
// Pieces between "\" and "/", trimmed, empty ones dropped, joined with " / " and cut to
// kImportGroupChars characters; none when none.
std::optional<std::string> folder_group(std::string_view path);
// MobaXterm's escape words replaced in their fixed order; "_ProfileDir_" becomes `home`.
std::string moba_unescape(std::string_view text, std::string_view home);

// ASCII A..Z folded; every other byte kept.
std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing; text that is not UTF-8 keeps its bytes.
std::string unicode_lower(std::string_view text);

}  // namespace zarn
