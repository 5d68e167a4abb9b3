// The page's permissions in a real WebKit view under a private X server and session bus: the
// program's own origin may show notifications, which reach the desktop notification service on
// the bus; pages and frames of any other origin that ask are refused and show nothing.
#include "shell/page_permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/window.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace zarn {
namespace {

// Runs what is ready on the main context and returns without blocking. GTK and WebKit deliver
// their callbacks only while this context runs, so waits for the page call it again and again.
void pump() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// The desktop's notification service as seen on the bus: it keeps what it was asked to show.
// It answers on a thread and a bus connection of its own, since WebKit asks it some things
// synchronously from the main thread.
class NotificationService {
 public:
  // The thread starts in the body, not in the initialiser list: serve() uses members declared
  // after thread_, and they must be initialised first.
  explicit NotificationService(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { serve(); });
  }
  // Waits until serve() has published its loop, which happens even when the bus could not be
  // reached, so the wait ends either way.
  ~NotificationService() {
    while (loop_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The quit is queued on the service's own context and so runs from inside its loop. Called
    // directly from this thread, it could come before g_main_loop_run() and be lost, and join()
    // would then hang.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Set on the service thread and polled from the test's, hence atomic.
  bool owned() const { return owned_; }
  // The titles and bodies of the notifications shown, in order.
  std::vector<std::pair<std::string, std::string>> shown() const {
    // Returns a copy made under the lock, since a Notify call may append on the other thread at
    // any moment.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // The body of the service thread: connects, offers the object and the name, runs the loop until
  // the destructor quits it, then undoes the steps.
  void serve() {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>";
    context_ = g_main_context_new();
    // Must come before the connection is used: GDBus delivers method calls and name callbacks to
    // the context that is the thread's default when they are registered. Without it they would go
    // to the main context, which stands still while WebKit waits for an answer.
    g_main_context_push_thread_default(context_);
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    // A private connection, apart from the shared one that g_bus_get_sync() gives. On failure bus
    // stays null and owned_ false, which the suite's set-up notices.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationService::call, nullptr, nullptr, {}};
    guint object = 0, owner = 0;
    if (bus != nullptr) {
      // The object is registered before the name is requested, so whoever finds the name owned
      // also finds its methods in place.
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &NotificationService::acquired, nullptr, this, nullptr);
    }
    // Published last: a thread that sees loop_ set may also read context_, written earlier.
    loop_ = loop;
    g_main_loop_run(loop);
    if (bus != nullptr) {
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<NotificationService*>(self)->owned_ = true;
  }
  // Runs on the service thread and answers each call it gets, since a caller that waits
  // synchronously would otherwise block until its timeout.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<NotificationService*>(self);
    const std::string name = method;
    if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      // Children 3 and 4 are the fourth and fifth arguments of Notify, the summary and the body.
      // "&s" only borrows the text from params, so it is copied into shown_ before the reply.
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(s->mutex_);
        s->shown_.emplace_back(summary, body);
        // The size after the append serves as the id, so the first notification gets 1; the
        // notification protocol does not allow 0. An id to replace is ignored, and each call adds
        // an entry.
        id = static_cast<guint32>(s->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "zarn", "1", "1.2"));
    } else {
      // Of the methods declared in the XML only CloseNotification is left, and its reply is empty.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  const std::string address_;
  std::thread thread_;
  // Created by the service thread; other threads may read it once loop_ is set.
  GMainContext* context_ = nullptr;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<bool> owned_{false};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A web view set up as the main window's, showing `html` as if it came from `origin`.
class Page {
 public:
  // Prepares the context first, then creates the view and guards it, and only then loads, so the
  // page's scripts already run under the rules being tested. Returns when loading finishes or the
  // wait gives up; loaded() tells which.
  Page(const std::string& html, const char* origin) {
    // Kept on disk as the window's is: WebKit keeps no notification leave for a passing session.
    const std::string data = (dir_.path() / "web").string();
    const std::string cache = (dir_.path() / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, as the view does to the context below.
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, shell::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kScheme);
    shell::allow_page_notifications(web);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, nullptr));
    shell::guard_permission_requests(view_);
    g_object_unref(web);
    // An offscreen window realises and shows the view without a visible top-level window, though
    // GTK still needs a display.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer loaded) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                     }),
                     &loaded_);
    // The origin is passed as the base URI: the page gets its security origin from it, and nothing
    // is fetched from there.
    webkit_web_view_load_html(view_, html.c_str(), origin);
    test::eventually([&] {
      pump();
      return loaded_;
    });
  }
  // Destroying the window takes the contained view with it, so view_ is not released separately.
  ~Page() { gtk_widget_destroy(window_); }
  // The load handler holds the address of loaded_, so a Page must stay where it was built.
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool loaded() const { return loaded_; }

  // Runs the body of an async function in the page; its result as text, or the error's text.
  std::string run(const char* body) {
    struct Out {
      std::optional<std::string> text;
    } out;
    // If the function returns a promise, WebKit calls back once it settles. The callback comes
    // through the main context, so the wait below has to pump.
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          auto* o = static_cast<Out*>(data);
          // No value means that the script threw, its promise was rejected or it could not run;
          // the error's text becomes the answer.
          if (value == nullptr) {
            o->text = std::string("error: ") + (error ? error->message : "?");
            g_clear_error(&error);
            return;
          }
          gchar* s = jsc_value_to_string(value);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        },
        &out);
    test::eventually([&] {
      pump();
      return out.text.has_value();
    });
    return out.text.value_or("no answer");
  }

 private:
  test::TempDir dir_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false;
};

// Returns the permission before and after asking, such as "default denied". It tries to notify
// whatever the answer was, under a title starting with "from " that the test looks for later; the
// catch lets the answer through if the constructor throws.
constexpr const char* kAsk =
    "if (typeof Notification !== 'function') return 'no notifications';"
    "const before = Notification.permission;"
    "const asked = await Notification.requestPermission();"
    "try { new Notification('from ' + location.origin, { body: 'x' }); } catch (e) {}"
    "return before + ' ' + asked;";

// The tests share one bus, one X server and one service, so notifications pile up across them, and
// each test looks for titles of its own.
class PagePermissions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A bus of the test's own, with the notification service on it. Its start clears DISPLAY.
    bus_daemon_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also points DBUS_SESSION_BUS_ADDRESS at the new bus, so it must come before anything in this
    // process connects to the session bus.
    g_test_dbus_up(bus_daemon_);
    xvfb_ = new test::Xvfb();
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The process-wide session connection, which WebKit uses as well; it is held so that the
    // tear-down can change how its closing is handled.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    service_ = new NotificationService(g_test_dbus_get_bus_address(bus_daemon_));
    // Without this wait a page could notify before anyone owned the service's name. No pump is
    // needed, since the name arrives on the service's thread.
    ASSERT_TRUE(test::eventually([] { return service_->owned(); }));
  }
  static void TearDownTestSuite() {
    // Goes first, while the bus still runs, so that the service can give up its name and close its
    // connection in order.
    delete service_;
    // Null when set-up stopped before it had the bus; the steps below need it.
    if (bus_ == nullptr) return;
    // WebKit keeps the bus connection; its end must not end the test program.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    g_object_unref(bus_);
    // Stopped, not taken down: that would wait for WebKit to let go of the bus.
    g_test_dbus_stop(bus_daemon_);
    delete xvfb_;
  }

  static bool shown(const std::string& title) {
    for (const auto& n : service_->shown())
      if (n.first == title) return true;
    return false;
  }

  static test::Xvfb* xvfb_;
  static GTestDBus* bus_daemon_;
  static GDBusConnection* bus_;
  static NotificationService* service_;
};
// These stay null until SetUpTestSuite fills them, which lets the tear-down cope with a set-up
// that stopped early.
test::Xvfb* PagePermissions::xvfb_ = nullptr;
GTestDBus* PagePermissions::bus_daemon_ = nullptr;
GDBusConnection* PagePermissions::bus_ = nullptr;
NotificationService* PagePermissions::service_ = nullptr;

TEST(PageOrigin, OnlyTheProgramsOwnOriginIsThePage) {
  const struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"zarn://app/", true},        {"zarn://app/index.html?x#y", true},
      {"zarn://APP/", true},        {"zarn://app:0/", false},
      {"zarn://app:8080/", false},  {"zarn://app.evil/", false},
      {"zarn://evil.app/", false},  {"zarn://app@evil/", false},
      {"zarn://evil/", false},      {"zarn:app", false},
      {"zarn:///app/", false},      {"https://app/", false},
      {"http://localhost/", false}, {"file:///app/", false},
      {"about:blank", false},       {"data:text/html,zarn://app/", false},
      {"blob:zarn://app/1", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shell::is_page_origin(c.uri), c.own);
  }
}

TEST_F(PagePermissions, TheOwnPageMayNotifyAndItsNotificationsReachTheDesktop) {
  Page page("<html><body>zarn</body></html>", shell::kStartUri);
  ASSERT_TRUE(page.loaded());
  // Granted before the page has asked for anything, so the leave comes from the context's set-up
  // and not from an answered request.
  EXPECT_EQ(page.run("return Notification.permission;"), "granted");
  EXPECT_EQ(page.run("return await Notification.requestPermission();"), "granted");
  page.run("new Notification('Готово', { body: 'make' }); return '';");
  EXPECT_TRUE(test::eventually([] {
    pump();
    return !service_->shown().empty();
  }));
  ASSERT_FALSE(service_->shown().empty());
  // Title and body both crossed the bus unchanged, non-ASCII text included.
  EXPECT_EQ(service_->shown().back(), std::make_pair(std::string("Готово"), std::string("make")));
}

TEST_F(PagePermissions, PagesOfOtherOriginsAreRefused) {
  const char* origins[] = {
      "https://evil.example/", "zarn://evil/", "zarn://app.evil/", "zarn://app:8080/",
      "zarn://app@evil/",      "http://app/",  "file:///app/",
  };
  for (const char* origin : origins) {
    SCOPED_TRACE(origin);
    // Each origin gets a new Page with its own data folder, so no stored permission carries over
    // from the one before.
    Page page("<html><body>elsewhere</body></html>", origin);
    ASSERT_TRUE(page.loaded());
    const std::string answer = page.run(kAsk);
    // An answer such as "denied denied" passes, and so does "no notifications" where the origin
    // has no such function; "granted" on either side of the request fails.
    EXPECT_EQ(answer.find("granted"), std::string::npos) << answer;
  }
  // The own page's notification comes after whatever the others might have sent.
  Page own("<html><body>zarn</body></html>", shell::kStartUri);
  own.run("new Notification('barrier', { body: '' }); return '';");
  ASSERT_TRUE(test::eventually([] {
    pump();
    return shown("barrier");
  }));
  // Meaningful only after the barrier has arrived: a notification sent earlier by one of the other
  // pages would be in the list by now.
  for (const auto& n : service_->shown()) EXPECT_EQ(n.first.find("from "), std::string::npos) << n.first;
}

// The frame asks, tries to notify and then posts its result to the parent, whose listener is set
// up before the frame is parsed, so the message cannot be missed.
TEST_F(PagePermissions, AFrameOfAnotherOriginInTheOwnPageIsRefused) {
  // A sandboxed frame has an origin of its own, whatever its parent's is.
  Page page(
      "<html><body><script>window.addEventListener('message', (e) => { window.frameAnswer = String(e.data); "
      "});"
      "</script><iframe sandbox='allow-scripts' srcdoc=\"<script>"
      "(async () => { let r = 'no notifications'; if (typeof Notification === 'function') {"
      " r = Notification.permission + ' ' + await Notification.requestPermission();"
      " try { new Notification('from frame'); } catch (e) {} }"
      " parent.postMessage(r, '*'); })();</script>\"></iframe></body></html>",
      shell::kStartUri);
  ASSERT_TRUE(page.loaded());
  // Polls every 20 ms for the frame's message. The frame posts it after its own attempt to notify,
  // so the barrier sent here comes later than that attempt.
  const std::string answer = page.run(
      "while (window.frameAnswer === undefined) await new Promise((r) => setTimeout(r, 20));"
      "new Notification('frame barrier');"
      "return window.frameAnswer;");
  EXPECT_EQ(answer.find("granted"), std::string::npos) << answer;
  ASSERT_TRUE(test::eventually([] {
    pump();
    return shown("frame barrier");
  }));
  // The own page's barrier got through, so an absent "from frame" means a refusal and not a slow
  // service.
  EXPECT_FALSE(shown("from frame"));
}

}  // namespace
}  // namespace zarn
