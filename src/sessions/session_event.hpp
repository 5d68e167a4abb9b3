// The session events every terminal kind sends on its onEvent channel, as the page reads them.
#pragma once

#include <cstdint>
#include <optional>

#include "core/channel.hpp"

namespace zarn {

// {"type":"closed","exit_status":N or null}: the session is over.
inline Json session_closed_event(std::optional<std::uint32_t> exit_status) {
  Json e;
  e["type"] = "closed";
  if (exit_status)
    e["exit_status"] = *exit_status;
  else
    e["exit_status"] = nullptr;
  return e;
}

}  // namespace zarn
