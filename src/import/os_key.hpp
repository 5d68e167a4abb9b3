// The host catalogue's OS key for a distribution id as os-release files and imported hosts
// name it ("rhel", "almalinux", "opensuse-leap").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The id trimmed, stripped of the double quotes around it and lower-cased (ASCII), then
// matched whole against the known ids; none for an empty or unknown id.
std::optional<std::string> os_key_from_distro(std::string_view id);

}  // namespace zarn
