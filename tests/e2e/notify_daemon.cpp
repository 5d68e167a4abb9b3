// A desktop notification service for browser tests: owns org.freedesktop.Notifications on the
// session bus, prints "ready" once it does, then one line per call ("notify <app>\t<summary>\t<body>"
// or "close <id>"), and ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Answers desktop notification calls over D-Bus with canned replies while reporting them on
// standard output. The XML is parsed in main into the interface description that GDBus uses to
// check incoming calls before on_call sees them, so argument types there must match it. Bus
// callbacks and the watch on standard input all run from one main loop, which is why the id
// counter needs no lock.
constexpr char kXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

guint32 last_id = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The & strings point into params and are not freed here; the null targets skip the actions,
    // hints and timeout.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  nullptr);
    std::printf("notify %s\t%s\t%s\n", app, summary, body);
    // Output to a pipe is block-buffered, so without the flush a reader would wait. Flushing
    // before the reply puts the line out before the caller gets its answer.
    std::fflush(stdout);
    // Incremented first, so the first call gets 1 and the second 2; 0 is not a valid notification
    // id.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++last_id));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    std::printf("close %u\n", id);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else {
    // Only GetServerInformation gets here, since GDBus rejects methods the XML does not declare.
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "zarn-test", "zarn", "1", "1.2"));
  }
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        // GLib runs this before it requests the name, so the object already answers when "ready"
        // is printed.
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, info, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  // A closed pipe can raise G_IO_HUP without G_IO_IN, so both are watched.
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer l) -> gboolean {
        gchar buf[64];
        gsize n = 0;
        // Input is read only to notice its end; the bytes are dropped.
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) != G_IO_STATUS_NORMAL || n == 0) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return FALSE;
        }
        return TRUE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
