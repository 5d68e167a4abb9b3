/*
 * Moves the callback to the heap so it outlives the call, passes it through GTK as user data, and
 * frees it once it has run with the text or with nothing.
 */
#include "shell/clipboard_text.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace zarn::shell {

void clipboard_text_read(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  auto* owned = new Done(std::move(done));
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        (*finish)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
      },
      owned);
}

}  // namespace zarn::shell
