/*
 * Forwards a web view's notifications to the desktop service over D-Bus. Showing one sends an
 * asynchronous Notify; the reply's id is stored on the WebKit notification object, and the
 * "closed" handler reads it back to send CloseNotification. That stored id is the only state
 * linking the two directions.
 */
#include "shell/desktop_notify.hpp"

#include <gio/gio.h>

namespace zarn::shell {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// The service's id for a shown notification, kept on the page's notification object.
constexpr char kIdKey[] = "zarn-desktop-id";

// The id reads as 0 when no reply has stored one, and then there is nothing to ask the service to
// close.
void on_closed_by_page(WebKitNotification* n, gpointer) {
  const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(n), kIdKey));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (id == 0 || bus == nullptr) {
    if (bus != nullptr) g_object_unref(bus);
    return;
  }
  g_dbus_connection_call(bus, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// Reply to Notify. A failed call gives null and stores no id; either way the reference taken in
// on_show is released here.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* n = static_cast<WebKitNotification*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    g_object_set_data(G_OBJECT(n), kIdKey, GUINT_TO_POINTER(id));
  }
  g_object_unref(n);
}

gboolean on_show(WebKitWebView*, WebKitNotification* n, gpointer app_name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // TRUE tells WebKit the notification is handled, so its own display stays out of it even when
  // there is no bus.
  if (bus == nullptr) return TRUE;
  const gchar* title = webkit_notification_get_title(n);
  const gchar* body = webkit_notification_get_body(n);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_signal_connect(n, "closed", G_CALLBACK(on_closed_by_page), nullptr);
  // 0 replaces no earlier notification and -1 leaves the expiry to the service. g_variant_new
  // consumes both builders, so they need no clearing. The extra reference on `n` keeps it alive
  // until on_shown runs.
  g_dbus_connection_call(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", static_cast<const char*>(app_name), 0u, "",
                    title != nullptr ? title : "", body != nullptr ? body : "", &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, g_object_ref(n));
  g_object_unref(bus);
  return TRUE;
}

}  // namespace

// Only the pointer to `app_name` is kept, and each notification reads it, so the string must
// outlive the signal connection.
void show_notifications_on_desktop(WebKitWebView* view, const char* app_name) {
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show), const_cast<char*>(app_name));
}

}  // namespace zarn::shell
