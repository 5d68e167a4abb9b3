// The picture on the system clipboard, as tight 8-bit RGBA rows. The window's shell places
// the source that reads it; without one there is never a picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zarn::platform {

struct ClipboardImage {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;  // width × height × 4 bytes, rows from the top
};

class ClipboardImageSource {
 public:
  virtual ~ClipboardImageSource() = default;
  // Calls `done` once, on any thread: the picture, or nothing when the clipboard holds none
  // or it cannot be read.
  virtual void read_image(std::function<void(std::optional<ClipboardImage>)> done) = 0;
};

}  // namespace zarn::platform
