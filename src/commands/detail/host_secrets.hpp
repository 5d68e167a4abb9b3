// The turns of the commands that change hosts' entries in the credential store: saves and
// deletes of hosts and the wipe take them on threads of their own, so none writes flags for or
// removes entries another has just changed. Taken before the database mutex, never while
// holding it.
#pragma once

#include <mutex>

namespace zarn {

std::mutex& host_secrets_turn();

}  // namespace zarn
