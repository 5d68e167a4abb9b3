#include "shell/native_dialogs.hpp"

#include "shell/start_script.hpp"

namespace zarn::shell {
namespace {

struct Owner {
  GtkWindow* parent;
  const char* title;
};

// Before the page's scripts: confirm answers through a promise, as the page expects of it.
constexpr char kConfirmScript[] =
    "(() => { const ask = window.confirm.bind(window);"
    " window.confirm = (message) => new Promise((resolve) => setTimeout(() => resolve(ask(String(message ?? "
    "''))), 0));"
    "})();";

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and the leave-page question keep WebKit's own handling; the page asks neither.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const auto* owner = static_cast<const Owner*>(data);
  GtkWidget* box = gtk_message_dialog_new(
      owner->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), owner->title);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // Answered later: the box does not hold the window's loop while it waits.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void use_native_dialogs(WebKitWebView* view, GtkWindow* parent, const char* title) {
  auto* owner = new Owner{parent, title};
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), owner,
      [](gpointer data, GClosure*) { delete static_cast<Owner*>(data); }, G_CONNECT_DEFAULT);
  add_start_script(view, kConfirmScript);
}

}  // namespace zarn::shell
