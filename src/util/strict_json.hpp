// JSON read strictly: duplicate object keys are refused at parse time, and record decoders
// report mismatches with one consistent wording (invalid type, unknown variant, missing or
// duplicate field, invalid length, invalid value).
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::json_strict {

using nlohmann::json;

// The whole text as one JSON value (white space may follow); a key given twice in one object
// fails with "duplicate field `key`".
std::expected<json, std::string> parse(std::string_view text);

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
  // The same, but a missing field fails (missing field, or invalid length for arrays).
  std::expected<const json*, std::string> required(std::string_view field) const;

 private:
  const json* value_ = nullptr;
  std::string expected_;
  std::vector<std::string_view> fields_;
};

}  // namespace zarn::json_strict
