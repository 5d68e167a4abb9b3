/*
 * Builds the closed event, writing an explicit null when no exit status exists.
 */
#include "sessions/session_event.hpp"

namespace zarn {

Json closed_event(std::optional<std::uint32_t> exit_status) {
  Json e;
  e["type"] = "closed";
  if (exit_status)
    e["exit_status"] = *exit_status;
  else
    e["exit_status"] = nullptr;
  return e;
}

}  // namespace zarn
