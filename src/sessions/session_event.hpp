// The events a terminal session sends on its onEvent channel that every kind shares.
#pragma once

#include <cstdint>
#include <optional>

#include "app/dispatcher.hpp"

namespace zarn {

// {"type":"closed","exit_status":N} or null when the other side named no status.
Json closed_event(std::optional<std::uint32_t> exit_status);

}  // namespace zarn
