// The clipboard's picture through GTK, read on the main thread whichever thread asks.
#pragma once

#include <memory>

#include "platform/clipboard_image.hpp"

namespace zarn::shell {

std::shared_ptr<platform::ClipboardImageSource> gtk_clipboard_image_source();

}  // namespace zarn::shell
