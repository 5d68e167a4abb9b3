/*
 * Turns a JSON reply into a tree and then into typed fields. A SAX handler builds the tree in one
 * pass, appending each value to the innermost open array or object; RecordFields then matches one
 * node against a table of names and keeps a pointer per name; the readers in record check the kind
 * behind such a pointer and copy the value out. Those pointers lead into the tree, so the tree
 * must outlive each RecordFields made from it.
 */
#include "import/cloud/cloud_records.hpp"

#include <nlohmann/json.hpp>

namespace zarn {
namespace {

// Counts open arrays and objects: 64 nested arrays parse, while opening a 65th finds 64 entries on
// the stack and ends the parse.
constexpr std::size_t kMaxDepth = 64;

// Builds the tree without looking at keys: whether a repeat is wrong depends on the record.
class TreeSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonTree root;

  bool null() override { return put({}); }
  bool boolean(bool v) override {
    JsonTree t;
    t.kind = JsonTree::Kind::boolean;
    t.flag = v;
    return put(std::move(t));
  }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& v) override {
    JsonTree t;
    t.kind = JsonTree::Kind::string;
    t.text = std::move(v);
    return put(std::move(t));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonTree::Kind::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonTree::Kind::array); }
  bool end_array() override { return close(); }
  // Adds the member with a null value, which place() overwrites when the value arrives;
  // members.back() is therefore the member still waiting.
  bool key(string_t& k) override {
    stack_.back()->members.push_back({std::move(k), {}});
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Keeps only the kind and drops the digits: that is enough for the readers to refuse a number
  // where they want another kind.
  bool number() {
    JsonTree t;
    t.kind = JsonTree::Kind::number;
    return put(std::move(t));
  }
  // An element is only ever added to the innermost open value, so the pointers to the open
  // values further out stay valid.
  JsonTree* place(JsonTree v) {
    if (stack_.empty()) return &(root = std::move(v));
    JsonTree& parent = *stack_.back();
    if (parent.kind == JsonTree::Kind::array) return &parent.items.emplace_back(std::move(v));
    return &(parent.members.back().value = std::move(v));
  }
  bool put(JsonTree v) {
    place(std::move(v));
    return true;
  }
  bool open(JsonTree::Kind kind) {
    if (stack_.size() >= kMaxDepth) return false;
    JsonTree t;
    t.kind = kind;
    // The stack needs the address where the value now lives in the tree, since t has been moved
    // from.
    stack_.push_back(place(std::move(t)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<JsonTree*> stack_;
};

}  // namespace

std::optional<JsonTree> json_tree_parse(std::string_view text) {
  TreeSax sax;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
  return std::move(sax.root);
}

std::optional<RecordFields> RecordFields::of(const JsonTree& v,
                                             std::initializer_list<std::string_view> fields) {
  RecordFields r;
  r.values_.assign(fields.size(), nullptr);
  if (v.kind == JsonTree::Kind::array) {
    if (v.items.size() > fields.size()) return std::nullopt;
    // A short array leaves the remaining slots null, as if those keys were missing: one element
    // against two fields fills slot 0 and leaves slot 1 null.
    for (std::size_t i = 0; i < v.items.size(); ++i) r.values_[i] = &v.items[i];
    return r;
  }
  if (v.kind != JsonTree::Kind::object) return std::nullopt;
  for (const auto& [key, value] : v.members) {
    std::size_t i = 0;
    for (std::string_view f : fields) {
      if (f == key) break;
      ++i;
    }
    if (i == fields.size()) continue;
    // The slot holds a pointer, so a first value of JSON null also counts as taken.
    if (r.values_[i]) return std::nullopt;
    r.values_[i] = &value;
  }
  return r;
}

namespace record {

bool text(const JsonTree* v, std::string& out, bool required) {
  // Missing and not required leaves out as the caller set it and still succeeds.
  if (!v) return !required;
  if (v->kind != JsonTree::Kind::string) return false;
  out = v->text;
  return true;
}

bool optional_text(const JsonTree* v, std::optional<std::string>& out) {
  if (!v || v->kind == JsonTree::Kind::null) return true;
  if (v->kind != JsonTree::Kind::string) return false;
  out = v->text;
  return true;
}

bool boolean(const JsonTree* v, bool& out) {
  if (!v) return true;
  if (v->kind != JsonTree::Kind::boolean) return false;
  out = v->flag;
  return true;
}

bool optional_bool(const JsonTree* v, std::optional<bool>& out) {
  if (!v || v->kind == JsonTree::Kind::null) return true;
  if (v->kind != JsonTree::Kind::boolean) return false;
  out = v->flag;
  return true;
}

bool text_map(const JsonTree* v, std::map<std::string, std::string>& out) {
  if (!v) return true;
  if (v->kind != JsonTree::Kind::object) return false;
  for (const auto& [key, value] : v->members) {
    if (value.kind != JsonTree::Kind::string) return false;
    out.insert_or_assign(key, value.text);
  }
  return true;
}

}  // namespace record
}  // namespace zarn
