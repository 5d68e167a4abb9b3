// JSON read strictly: duplicate object keys and deep nesting are refused at parse time, and
// record decoders report mismatches with one consistent wording (invalid type, unknown
// variant, missing or duplicate field, invalid length, invalid value).
#pragma once

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::json_strict {

using nlohmann::json;

// Arrays and objects nest at most this deep in a parsed value (the outermost counts as 1).
// Copying, comparing and writing a value recurse once per level, so a deeper text is refused
// before it is built rather than left to overflow the stack later.
inline constexpr std::size_t kMaxDepth = 64;
// The refusal of a text nested deeper than kMaxDepth.
inline constexpr std::string_view kTooDeep = "Дані вкладені надто глибоко: понад 64 рівні";

// The whole text as one JSON value (white space may follow); a key given twice in one object
// fails with "duplicate field `key`", nesting deeper than kMaxDepth with kTooDeep.
std::expected<json, std::string> parse(std::string_view text);
// The same, refusing a text of more than `max_values` values (every scalar, array and object
// counts) before it is built whole: what a peer sends is bounded by its count, not only its size.
std::expected<json, std::string> parse(std::string_view text, std::size_t max_values);
// The refusal of a text with more than `max_values` values.
std::string too_many_values(std::size_t max_values);

// A key given more than once in one object: the keys and array positions that lead to that
// object from the top (empty for the top-level object), and the key itself.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};
struct ParsedKeepingLast {
  json value;
  std::vector<RepeatedKey> repeated;
};
// Like `parse`, but a repeated key is no failure: its last value stands and the repeat is
// listed, for readers that refuse repeats in some parts of a text and not in others.
std::expected<ParsedKeepingLast, std::string> parse_keeping_last(std::string_view text);
std::expected<ParsedKeepingLast, std::string> parse_keeping_last(std::string_view text,
                                                                 std::size_t max_values);

// A call message as the page's bridge and the test driver receive it: {"id", "cmd", "args"}.
struct RefusedCall {
  std::string text;  // what the call is rejected with
  json id;           // the call's top-level "id" when the text still names one, else null
};
// The message read as `parse` reads it. A refused message gives its rejection text (kTooDeep
// as it stands, any other failure after "invalid call: ") and its id, found without building
// any nested value.
std::expected<json, RefusedCall> parse_call(std::string_view text);

// Overwrites every text value in `v` (keys are names, not values), whatever the depth: a call
// can carry a PIN, a password or a passphrase anywhere in its arguments.
void wipe_texts(json& v) noexcept;
// The same for a value tree written in insertion order (a payload on its way to be hashed).
void wipe_texts(nlohmann::ordered_json& v) noexcept;

std::string describe(const json& v);  // "string \"x\"", "integer `5`", "map", ...
std::string invalid_type(const json& v, std::string_view expected);
std::string invalid_value(const json& v, std::string_view expected);
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> allowed);
std::string missing_field(std::string_view name);
std::string invalid_length(std::size_t n, std::string_view expected);

// Readers of one field's value.
std::expected<std::string, std::string> text(const json& v);
std::expected<bool, std::string> boolean(const json& v);
// An unsigned integer no larger than `max`.
std::expected<std::uint64_t, std::string> unsigned_int(const json& v, std::uint64_t max,
                                                       std::string_view expected);
std::expected<std::int64_t, std::string> signed_int(const json& v);
std::expected<std::vector<std::string>, std::string> text_list(const json& v);
// An enumeration: its text, or an object with the text as its only key and null as value.
std::expected<std::string, std::string> variant(const json& v,
                                                std::initializer_list<std::string_view> allowed,
                                                std::string_view expected);

// A record given as an object (by key; unknown keys skipped) or as an array of its fields in
// declaration order.
class Record {
 public:
  // Fails with invalid type naming `expected` when `v` is neither an object nor an array, and
  // with invalid length when an array has more elements than `fields`.
  static std::expected<Record, std::string> of(const json& v, std::string_view expected,
                                               std::initializer_list<std::string_view> fields);
  // The field's value, or null when it is missing (or JSON null).
  const json* get(std::string_view field) const;
  // The field's value as given, null included; none only when it is missing.
  const json* find(std::string_view field) const;
  // The same as get, but a missing field fails (missing field, or invalid length for arrays).
  std::expected<const json*, std::string> required(std::string_view field) const;

 private:
  const json* value_ = nullptr;
  std::string expected_;
  std::vector<std::string_view> fields_;
};

// Reads an optional field of `r` with `read` into `out`; a missing field keeps the default.
// The failure is `read`'s text.
template <typename T, typename Read>
std::optional<std::string> field(const Record& r, std::string_view name, T& out, Read read) {
  if (const json* v = r.get(name)) {
    auto got = read(*v);
    if (!got) return got.error();
    out = static_cast<T>(*got);
  }
  return std::nullopt;
}

}  // namespace zarn::json_strict
