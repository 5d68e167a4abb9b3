// What the Ansible readers share: a reader of the small YAML subset that inventories use
// (nested block mappings, one-line flow mappings, comments; no sequences, multi-line scalars,
// anchors or escapes), the walk from a YAML group tree into an `Inventory`, and the expansion
// of host patterns such as web[01:10]. What it does not understand it passes over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/ansible.hpp"

namespace zarn {

// Mappings nest at most this deep (flow mappings included); a deeper block reads as Null and
// its lines are passed over, so neither reading nor freeing a value recurses further.
inline constexpr std::size_t kMaxYamlDepth = 64;
// A document keeps at most this many pairs, about 100 bytes each; later ones are dropped.
inline constexpr std::size_t kMaxYamlPairs = 1'000'000;
// Group trees are walked this many levels of children below a top-level group.
inline constexpr std::size_t kMaxInventoryGroupDepth = 16;
// One host pattern gives at most this many names, however many ranges it holds.
inline constexpr std::size_t kMaxPatternNames = 1000;

struct YamlPair;

struct YamlValue {
  enum class Kind { null, scalar, mapping };
  Kind kind = Kind::null;
  std::string text;             // scalar
  std::vector<YamlPair> pairs;  // mapping, in file order; a key may repeat
};

struct YamlPair {
  std::string key;
  YamlValue value;
};

// A line that holds something: the bytes of leading white space, and the text without them,
// a trailing comment and trailing white space. `text` points into the document.
struct YamlLine {
  std::size_t indent = 0;
  std::string_view text;
};

// The logical lines of a document, read one at a time; "---" and empty lines are skipped.
// The document must outlive the reader.
class YamlLines {
 public:
  explicit YamlLines(std::string_view text);
  // The line at the position; none at the end.
  const std::optional<YamlLine>& peek() const { return current_; }
  void advance();

  std::size_t pairs_left = kMaxYamlPairs;  // what the document may still hold

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<YamlLine> current_;
};

YamlLines yaml_lines(std::string_view text);

// The mapping of the lines from the position that are indented at least `min_indent`; the
// reader is left at the first line it did not use. `depth` is the nesting of the result.
YamlValue yaml_mapping(YamlLines& lines, std::size_t min_indent, std::size_t depth = 0);

// A one-line value: Null for "", "null" and "~"; "{a: 1, b: x}" a flow mapping; anything else
// a text with one pair of quotes removed. Flow pairs are drawn from `pairs_left` when given.
YamlValue yaml_scalar(std::string_view text, std::size_t depth = 0, std::size_t* pairs_left = nullptr);

// The text-valued pairs of a mapping (the last of a repeated name wins); empty for anything
// else.
InventoryVars scalar_vars(const YamlValue* node);

// Adds the hosts, variables and children of one group node to the inventory, and walks the
// children below it up to kMaxInventoryGroupDepth.
void walk_inventory_group(Inventory& inv, const std::string& group, const YamlValue& node, std::size_t depth);

// The host names of a pattern: ranges such as web[01:03], db[a:c] and node[0:10:5], any number
// of them, each numeric range at most 1000 values and the whole pattern at most
// kMaxPatternNames names; an invalid range gives none, text without a range itself. Each name
// built, finished or not, uses one unit of `budget` when given (at most 10 per name of the cap
// even without one), so a pattern of empty ranges cannot run long either.
std::vector<std::string> expand_host_pattern(std::string_view pattern, std::size_t* budget = nullptr);

}  // namespace zarn
