#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/graphics.hpp"

namespace zarn::platform {

bool hardware_drawing() {
  // Mesa's own switch for software rendering.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && std::string_view(forced) != "0")
    return false;
  // Every GPU driver that gives OpenGL to unprivileged programs offers a DRM render node.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace zarn::platform
