// Provider replies read into typed records: a JSON value that keeps every object member in
// text order (repeated keys included), and field readers that decide per field what a
// missing key, null or a repeated key means.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct JsonMember;
struct JsonTree {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;
  std::string text;                 // a string's value
  std::vector<JsonTree> items;      // an array's elements
  std::vector<JsonMember> members;  // an object's members, in text order
};
struct JsonMember {
  std::string key;
  JsonTree value;
};

// The whole text as one value, only white space after it; nesting deeper than 64 fails.
std::optional<JsonTree> json_tree_parse(std::string_view text);

// One record's fields, given as an object (by key, unknown keys skipped) or as an array of
// the field values in table order.
class RecordFields {
 public:
  // None when `v` is neither, when an array has more elements than there are fields, or when
  // a field's key repeats in the object.
  static std::optional<RecordFields> of(const JsonTree& v, std::initializer_list<std::string_view> fields);
  // Field `i` of the table; null when its key is missing.
  const JsonTree* operator[](std::size_t i) const { return values_[i]; }

 private:
  std::vector<const JsonTree*> values_;
};

// The field readers, each given the field's value (null when missing). They answer false
// when the value makes the reply unreadable. "Default" kinds refuse JSON null; optional
// kinds read null as absent.
namespace record {

bool text(const JsonTree* v, std::string& out, bool required = false);
bool optional_text(const JsonTree* v, std::optional<std::string>& out);
bool boolean(const JsonTree* v, bool& out);
bool optional_bool(const JsonTree* v, std::optional<bool>& out);
// An object of strings; a key given twice keeps its later value.
bool text_map(const JsonTree* v, std::map<std::string, std::string>& out);

template <typename T, typename Read>
bool list(const JsonTree* v, std::vector<T>& out, Read read) {
  if (!v) return true;
  if (v->kind != JsonTree::Kind::array) return false;
  out.resize(v->items.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!read(v->items[i], out[i])) return false;
  return true;
}

template <typename T, typename Read>
bool object(const JsonTree* v, T& out, Read read) {
  return !v || read(*v, out);
}

template <typename T, typename Read>
bool optional_object(const JsonTree* v, std::optional<T>& out, Read read) {
  if (!v || v->kind == JsonTree::Kind::null) return true;
  return read(*v, out.emplace());
}

// An object whose values are each a record; a key given twice keeps its later value.
template <typename T, typename Read>
bool object_map(const JsonTree* v, std::map<std::string, T>& out, Read read) {
  if (!v) return true;
  if (v->kind != JsonTree::Kind::object) return false;
  for (const auto& [key, value] : v->members) {
    T item{};
    if (!read(value, item)) return false;
    out.insert_or_assign(key, std::move(item));
  }
  return true;
}

}  // namespace record
}  // namespace zarn
