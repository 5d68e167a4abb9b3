// One cloud machine as an import candidate, and the helpers the provider listings share to
// turn labels and image names into tags and an OS key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// A provider's key/value label or tag.
using Label = std::pair<std::string, std::string>;

// Port 22, `online` always present, no key, jump, group or kind; tags cleaned by the host
// store's `normalize_tags`, so an imported host keeps the tags it would be saved with.
Candidate cloud_candidate(std::string_view source, std::string name, std::string hostname,
                          std::string_view username, const std::vector<std::string>& tags,
                          std::optional<std::string> os, bool online);

// Ascending by key bytes, then by value bytes: labels arrive as unordered maps.
void labels_sort(std::vector<Label>& labels);
// The key alone when the trimmed value is empty, "1", "yes" or "true" (ASCII case ignored);
// otherwise "key=value" with the trimmed value as given.
std::string label_tag(const Label& label);
// The first of a fixed list of OS words contained in the lower-cased name ("windows" before
// every Linux word, "opensuse" before "suse"); none when no word is.
std::optional<std::string> image_os_key(std::string_view name);

}  // namespace zarn
