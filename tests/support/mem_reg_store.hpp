// A registry store held in memory, for the readers of other clients' stores: keys made on
// first use, values with their registry types and bytes, names matched ignoring ASCII case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/import_text.hpp"
#include "import/reg_store.hpp"

namespace zarn::test {

// Holds a registry tree in memory. Each object is a handle on one shared node, which keeps its
// subkeys and values in the order they were added. A test builds the tree with key and the set
// methods, and readers walk it through open and the queries. Handles on the same node see each
// other's changes, and a node lives as long as a parent node or a handle holds it.
class MemRegStore final : public RegStore {
 public:
  MemRegStore() : node_(std::make_shared<Node>()) {}

  // The key at `path`, made with its parents when missing; values are set through it.
  MemRegStore& key(std::string_view path) {
    auto node = node_;
    for (const std::string& piece : pieces(path)) {
      auto found = node->child(piece);
      if (!found) {
        node->children.emplace_back(piece, std::make_shared<Node>());
        found = node->children.back().second;
      }
      node = found;
    }
    // The new handle shares the node, so values set through it show in this tree. This object owns
    // the handle: the returned reference lasts as long as this object, and growth of made_ does
    // not move what it points to.
    made_.push_back(std::unique_ptr<MemRegStore>(new MemRegStore(node)));
    return *made_.back();
  }
  MemRegStore& set(std::string name, RegValue value) {
    // A name that differs only in ASCII case replaces the value but keeps the first spelling.
    for (auto& [n, v] : node_->values)
      if (ascii_lower(n) == ascii_lower(name)) {
        v = std::move(value);
        return *this;
      }
    node_->values.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  MemRegStore& set_text(std::string name, std::string_view text, std::uint32_t type = reg_type::sz) {
    return set(std::move(name), reg_string_value(text, type));
  }
  MemRegStore& set_dword(std::string name, std::uint32_t v) {
    std::string bytes;
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
    return set(std::move(name), RegValue{reg_type::dword, bytes});
  }

  std::unique_ptr<RegStore> open(std::string_view path) const override {
    auto node = node_;
    // Unlike in key, a missing piece ends the walk with null and creates nothing.
    for (const std::string& piece : pieces(path))
      if (!(node = node->child(piece))) return nullptr;
    return std::unique_ptr<RegStore>(new MemRegStore(node));
  }
  std::vector<std::string> subkeys() const override {
    std::vector<std::string> names;
    for (const auto& entry : node_->children) names.push_back(entry.first);
    return names;
  }
  std::vector<std::string> value_names() const override {
    std::vector<std::string> names;
    for (const auto& entry : node_->values) names.push_back(entry.first);
    return names;
  }
  std::string text(std::string_view name) const override {
    const RegValue* v = find(name);
    return v ? reg_text(*v) : "";
  }
  std::optional<std::uint32_t> dword(std::string_view name) const override {
    const RegValue* v = find(name);
    return v ? reg_dword(*v) : std::nullopt;
  }

 private:
  struct Node {
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;
    std::vector<std::pair<std::string, RegValue>> values;
    std::shared_ptr<Node> child(std::string_view name) const {
      for (const auto& [n, c] : children)
        if (ascii_lower(n) == ascii_lower(name)) return c;
      return nullptr;
    }
  };
  explicit MemRegStore(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      // The end of the path counts as a separator, so the last piece comes out too: A\B gives A at
      // i = 1 and B at i = 3. Empty pieces are dropped, so an empty path names this same node.
      if (i < path.size() && path[i] != '\\') continue;
      if (i > start) out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
    return out;
  }
  const RegValue* find(std::string_view name) const {
    for (const auto& [n, v] : node_->values)
      if (ascii_lower(n) == ascii_lower(name)) return &v;
    return nullptr;
  }

  std::shared_ptr<Node> node_;
  std::vector<std::unique_ptr<MemRegStore>> made_;  // the handles `key` gave out
};

}  // namespace zarn::test
