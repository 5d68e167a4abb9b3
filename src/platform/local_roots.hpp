// The places the file manager starts from on this computer: the home folder, and the roots
// that stand in for drives: "/" and the drives a desktop mounts for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

// $HOME as text (ill-formed UTF-8 replaced); "/" when it is not set.
std::string local_home_text();

// The mount points in a /proc/self/mountinfo text that lie under /media/<user>,
// /run/media/<user> or /mnt (/mnt itself too), in the table's order, each once.
std::vector<std::string> mount_roots(std::string_view mountinfo, std::string_view user);

// "/" first, then this process's mount_roots for the current user; a root whose metadata
// cannot be read (a drive gone, no medium) is left out.
std::vector<std::string> local_roots();

}  // namespace zarn::platform
