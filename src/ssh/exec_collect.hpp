// One short command on a new exec channel of a live connection, beside whatever else runs
// on it: the output or nothing, never why.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

// Output past this is not kept: a chatty command can't fill the memory before its deadline.
inline constexpr std::size_t kExecCollectLimit = 4 * 1024 * 1024;

// Runs "sh -c '<command>'" and gives its standard output: until the channel ends, or what
// came by the deadline (one deadline for the open, the request and every read). Nothing when
// the command holds a single quote, or the channel or the request failed. Standard error and
// the exit status are dropped.
asio::awaitable<std::optional<std::vector<unsigned char>>> ssh_exec_collect(
    std::chrono::nanoseconds limit, std::shared_ptr<SshConnection> connection, std::string command);

}  // namespace zarn
