// The clipboard's text through GTK, for pastes into the page: the web view's own clipboard
// reading needs a permission that is never granted.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zarn::shell {

// Asks GTK for the clipboard's text; `done` runs later on the main thread with the text, or
// nothing when the clipboard holds none. Main thread.
void clipboard_text_read(std::function<void(std::optional<std::string>)> done);

}  // namespace zarn::shell
