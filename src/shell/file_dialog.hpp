// The system's file dialogs behind the page's "plugin:dialog|open" and "plugin:dialog|save".
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace zarn::shell {

// Shows the dialog for `options` ({title, multiple, directory, filters: [{name, extensions}],
// defaultPath}; fields of another type count as absent) and returns at once. `done` gets the
// chosen path, a list of paths with `multiple`, or null when the user cancels.
void file_dialog_open(GtkWindow* parent, const nlohmann::json& options,
                      std::function<void(nlohmann::json)> done);

// The save dialog behind "plugin:dialog|save" ({title, filters, defaultPath}: a proposed file
// name, or a path). `done` gets the chosen path, or null when the user cancels; replacing an
// existing file is confirmed in the dialog.
void file_dialog_save(GtkWindow* parent, const nlohmann::json& options,
                      std::function<void(nlohmann::json)> done);

}  // namespace zarn::shell
