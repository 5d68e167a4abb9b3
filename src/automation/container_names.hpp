// Name checks for containers and Kubernetes objects. A name that passes holds no shell
// character, so it may go into a remote command line unquoted. Lengths are bytes.
#pragma once

#include <string_view>

namespace zarn {

// Docker or Podman: 1 to 128 of [A-Za-z0-9_.-], the first a letter or digit.
bool valid_container_name(std::string_view name);
// Pod, namespace or container of a pod: 1 to 253 of [a-z0-9.-], both ends a letter or digit.
bool valid_k8s_name(std::string_view name);

}  // namespace zarn
