#include "util/strict_json.hpp"

#include <cstdint>
#include <vector>

#include "util/secret_text.hpp"

namespace zarn::json_strict {
namespace {

// Builds the value like nlohmann's own parser, but stops at a repeated key or at nesting
// deeper than kMaxDepth. Iterative, whatever the depth of the text.
class DuplicateRefusingSax : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;
  // Set: a repeated key overwrites and is listed here instead of failing.
  std::vector<RepeatedKey>* repeats = nullptr;
  std::size_t max_values = SIZE_MAX;

  bool null() override { return put(json()); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  // The reader's own buffer keeps a short text once moved from: it is wiped as well.
  bool string(string_t& v) override {
    const bool ok = put(json(std::move(v)));
    secret_wipe(v);
    return ok;
  }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) {
      if (repeats == nullptr) {
        error = "duplicate field `" + k + "`";
        return false;
      }
      repeats->push_back({path_of_top(), k});
    }
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  json* place(json v) {
    ++values_;
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool put(json v) {
    if (!room()) return false;
    place(std::move(v));
    return true;
  }
  bool room() {
    if (values_ < max_values) return true;
    error = too_many_values(max_values);
    return false;
  }
  bool open(json v) {
    if (stack_.size() >= kMaxDepth) {
      error = kTooDeep;
      return false;
    }
    if (!room()) return false;
    std::string under;
    if (!stack_.empty()) under = stack_.back()->is_array() ? std::to_string(stack_.back()->size()) : key_;
    stack_.push_back(place(std::move(v)));
    keys_.push_back(std::move(under));
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // The way from the root to the innermost open container.
  std::vector<std::string> path_of_top() const {
    std::vector<std::string> path;
    for (std::size_t i = 1; i < keys_.size(); ++i) path.push_back(keys_[i]);
    return path;
  }
  std::size_t values_ = 0;
  std::vector<json*> stack_;
  // For each open container, the key (or array position) it sits under in its parent.
  std::vector<std::string> keys_;
  std::string key_;
};

}  // namespace

std::string too_many_values(std::size_t max_values) {
  return "Дані завеликі: понад " + std::to_string(max_values) + " значень";
}

std::expected<json, std::string> parse(std::string_view text) { return parse(text, SIZE_MAX); }

std::expected<json, std::string> parse(std::string_view text, std::size_t max_values) {
  DuplicateRefusingSax sax;
  sax.max_values = max_values;
  if (!json::sax_parse(text.begin(), text.end(), &sax)) {
    return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  return std::move(sax.root);
}

std::expected<ParsedKeepingLast, std::string> parse_keeping_last(std::string_view text) {
  return parse_keeping_last(text, SIZE_MAX);
}

std::expected<ParsedKeepingLast, std::string> parse_keeping_last(std::string_view text,
                                                                 std::size_t max_values) {
  ParsedKeepingLast out;
  DuplicateRefusingSax sax;
  sax.repeats = &out.repeated;
  sax.max_values = max_values;
  if (!json::sax_parse(text.begin(), text.end(), &sax)) {
    return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  out.value = std::move(sax.root);
  return out;
}

std::expected<json, RefusedCall> parse_call(std::string_view text) {
  auto parsed = parse(text);
  if (parsed) return std::move(*parsed);
  RefusedCall refused{parsed.error() == kTooDeep ? std::string(kTooDeep) : "invalid call: " + parsed.error(),
                      json()};
  // Only the top level's scalars are kept; every nested container is dropped as it starts.
  const json top = json::parse(
      text,
      [](int depth, json::parse_event_t event, json&) {
        return depth == 0 ||
               (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
      },
      false);
  if (top.is_object())
    if (auto it = top.find("id"); it != top.end() && !it->is_discarded()) refused.id = *it;
  return std::unexpected(std::move(refused));
}

namespace {

template <typename Json>
void wipe_texts_of(Json& v) noexcept {
  std::vector<Json*> open;
  open.reserve(32);
  open.push_back(&v);
  while (!open.empty()) {
    Json* at = open.back();
    open.pop_back();
    if (at->is_string()) secret_wipe(at->template get_ref<std::string&>());
    if (at->is_structured())
      for (auto& child : *at) open.push_back(&child);
  }
}

}  // namespace

void wipe_texts(json& v) noexcept { wipe_texts_of(v); }
void wipe_texts(nlohmann::ordered_json& v) noexcept { wipe_texts_of(v); }

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> allowed) {
  std::string out = "unknown variant `" + std::string(got) + "`, expected one of ";
  bool first = true;
  for (auto a : allowed) {
    if (!first) out += ", ";
    out += "`" + std::string(a) + "`";
    first = false;
  }
  return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> boolean(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint64_t, std::string> unsigned_int(const json& v, std::uint64_t max,
                                                       std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(invalid_value(v, expected));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return std::unexpected(invalid_value(v, expected));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(invalid_type(v, expected));
}

std::expected<std::int64_t, std::string> signed_int(const json& v) {
  // is_number_integer() also holds for unsigned numbers, so those are tested first.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::vector<std::string>, std::string> text_list(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const json& e : v) {
    auto t = text(e);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

std::expected<std::string, std::string> variant(const json& v,
                                                std::initializer_list<std::string_view> allowed,
                                                std::string_view expected) {
  std::string s;
  if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    s = v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, expected));
  }
  for (auto a : allowed)
    if (s == a) return s;
  return std::unexpected(unknown_variant(s, allowed));
}

std::expected<Record, std::string> Record::of(const json& v, std::string_view expected,
                                              std::initializer_list<std::string_view> fields) {
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, expected));
  Record r;
  r.value_ = &v;
  r.expected_ = std::string(expected) + " with " + std::to_string(fields.size()) +
                (fields.size() == 1 ? " element" : " elements");
  r.fields_ = fields;
  if (v.is_array() && v.size() > fields.size()) return std::unexpected(invalid_length(v.size(), r.expected_));
  return r;
}

const json* Record::get(std::string_view field) const {
  if (value_->is_object()) {
    auto it = value_->find(field);
    return it == value_->end() || it->is_null() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i < value_->size() && !(*value_)[i].is_null() ? &(*value_)[i] : nullptr;
  return nullptr;
}

const json* Record::find(std::string_view field) const {
  if (value_->is_object()) {
    auto it = value_->find(field);
    return it == value_->end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i < value_->size() ? &(*value_)[i] : nullptr;
  return nullptr;
}

std::expected<const json*, std::string> Record::required(std::string_view field) const {
  if (const json* v = get(field)) return v;
  if (value_->is_array()) return std::unexpected(invalid_length(value_->size(), expected_));
  return std::unexpected(missing_field(field));
}

}  // namespace zarn::json_strict
