/*
 * Builds GTK's native open and save choosers from the page's JSON options and answers with JSON.
 * Both entry points set up a chooser, attach a heap-allocated Pending to its "response" signal and
 * return while the dialog is still up. The shared response handler then collects the paths,
 * releases the dialog and the Pending, and calls `done` once.
 */
#include "shell/file_dialog.hpp"

#include <cctype>
#include <memory>
#include <string>

namespace zarn::shell {
namespace {

using nlohmann::json;

// A missing key, a value of another type, or options that are not an object at all give an empty
// string, since find() on a non-object returns end().
std::string text_of(const json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a real JSON true counts; 1 or "true" reads as false.
bool flag_of(const json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// GTK's patterns match case; "KEY" and "key" are one extension to the user. "*" alone is any file.
std::string any_case_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // Each ASCII letter becomes a two-letter set and other characters stay as they are: "mp3" gives
  // "*.[mM][pP]3". The unsigned char matters, as isalpha is undefined for negative values.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // The empty result tells add_filters to skip this extension, so page text cannot widen the
      // pattern.
      return "";  // a wildcard is not an extension
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  const auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    // A malformed entry is skipped on its own; the filters around it still apply.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
    for (const auto& e : f["extensions"])
      if (e.is_string())
        if (auto pattern = any_case_pattern(e.get<std::string>()); !pattern.empty())
          gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// What a dialog needs once its opener has returned. Allocated per dialog and owned by on_response
// from the moment it runs.
struct Pending {
  std::function<void(json)> done;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Stays null unless the user accepts, so cancelling and closing the dialog give the same answer.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    json paths = json::array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // push_back copies the name into a JSON string, so GTK's copy can be freed at once; the list
      // nodes go separately below.
      paths.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // With `multiple` the answer is a list even for one file: ["/a/x"] rather than "/a/x".
    if (pending->multiple)
      answer = paths.empty() ? json(nullptr) : paths;
    else if (!paths.empty())
      answer = paths[0];
  }
  // Drops the reference from gtk_file_chooser_native_new, which belongs to the caller and has kept
  // the dialog alive while it was shown. The paths are already copied, so `done` runs with the
  // dialog released.
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

}  // namespace

void file_dialog_open(GtkWindow* parent, const json& options, std::function<void(json)> done) {
  const bool directory = flag_of(options, "directory");
  const bool multiple = flag_of(options, "multiple");
  const std::string title = text_of(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Extension patterns describe files, so a folder chooser gets none.
  if (!directory) add_filters(chooser, options);
  if (const std::string start = text_of(options, "defaultPath"); !start.empty()) {
    // A folder is opened as the starting place; any other path is passed on as the file to select.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    else
      gtk_file_chooser_set_filename(chooser, start.c_str());
  }
  // Freed in on_response, which also releases the dialog; nothing here may touch either as if it
  // owned them after the dialog is shown.
  auto* pending = new Pending{std::move(done), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void file_dialog_save(GtkWindow* parent, const json& options, std::function<void(json)> done) {
  const std::string title = text_of(options, "title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  // Three cases: an existing folder is opened, an existing file is selected, and a path that does
  // not exist yet is split into folder and name.
  if (const std::string start = text_of(options, "defaultPath"); !start.empty()) {
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (g_file_test(start.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    } else {
      // A proposed name, alone or in a folder: the name goes into the entry as it stands.
      gchar* folder = g_path_get_dirname(start.c_str());
      gchar* name = g_path_get_basename(start.c_str());
      // For "/tmp/out.txt" with /tmp present, the chooser opens /tmp with "out.txt" in the entry.
      // A bare "out.txt" has the dirname ".", which is not absolute, so only the name is set and
      // the folder is left to GTK.
      if (g_path_is_absolute(start.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  // A save yields one path, so `multiple` is false and on_response answers with a plain string or
  // null.
  auto* pending = new Pending{std::move(done), false};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zarn::shell
