/*
 * Builds the window and its web view in one constructor whose order matters: the web context and
 * its scheme first, then the view with its policy and start scripts, and the load near the end.
 * After that, GTK and WebKit signals drive static handlers that get the object as user data, so it
 * must stay alive at one address. State kept between signals decides what the page is told:
 * whether it has loaded, the last maximised value sent, and the file drag in progress. Requests to
 * the window return an error once it is destroyed.
 */
#include "shell/window.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "platform/graphics.hpp"
#include "shell/desktop_notify.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/page_permissions.hpp"
#include "shell/start_script.hpp"
#include "util/start_trace.hpp"

namespace zarn::shell {
namespace {

// The default theme's page background: the window shows it from its first frame, before the
// page has drawn anything, instead of the toolkit's light grey.
constexpr char kFirstFrameBackground[] = "#1a1b26";

// Colours both layers: the view's own background behind the page, and the GTK window around it. If
// the colour does not parse, both keep their defaults.
void paint_first_frame(GtkWindow* window, WebKitWebView* view) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, kFirstFrameBackground)) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kFirstFrameBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The window's icon, from the front end's own picture.
void set_window_icon(GtkWindow* window, const AppContext& ctx) {
  const auto png = asset_get(ctx, "/zarn-icon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  // The loader has to be closed before its last reference goes, also after a failed write. The
  // picture belongs to the loader, and the window takes its own reference, so dropping the loader
  // afterwards leaves the icon in place.
  if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

// `ctx` is kept by reference and read again for each asset served, so it must outlive the window.
MainWindow::MainWindow(const AppContext& ctx, const std::string& web_data_dir, bool automation,
                       bool test_page)
    : ctx_(ctx) {
  WebKitWebContext* web = nullptr;
  if (!web_data_dir.empty()) {
    const std::string cache = web_data_dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", web_data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    web = webkit_web_context_new();
  }
  start_trace("web context made");
  // Registered before the view exists, since the page and its assets are loaded through this
  // scheme.
  webkit_web_context_register_uri_scheme(web, kScheme, &MainWindow::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  allow_page_notifications(web);

  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(&MainWindow::automation_started), this);
  }

  // Both properties can be set only while the view is constructed, hence g_object_new. The view
  // keeps its own reference to the context, so the local one can be dropped below.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The page may only ever be the program's own: other addresses leave through open_url.
  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
            // Other decisions, such as what to do with a response, are left to WebKit's default.
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
              return FALSE;
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
                std::string_view(uri).starts_with(kStartUri))
              return FALSE;
            webkit_policy_decision_ignore(d);
            return TRUE;
          }),
      nullptr);
  start_trace("web view made");
  guard_permission_requests(view_);
  show_notifications_on_desktop(view_, ctx_.product_name.c_str());
  g_object_unref(web);
  if (!platform::hardware_drawing()) {
    // Emulated OpenGL costs far more CPU than drawing the page directly, and the page's
    // terminals then keep their plain renderer too (told before its scripts run).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    add_start_script(view_, "window.__zarnSoftwareDrawing = true;");
  }

  start_trace("drawing chosen");
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, ctx.window.title.c_str());
  gtk_window_set_default_size(window_, ctx.window.width, ctx.window.height);
  // The minimum belongs to the page, so the frame around it comes on top.
  gtk_widget_set_size_request(GTK_WIDGET(view_), ctx.window.min_width, ctx.window.min_height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // No system title bar: the page draws its own. An empty client-side title bar keeps the
  // window system's shadow and resize edges, which an undecorated window would lose.
  GtkWidget* no_titlebar = gtk_event_box_new();
  // Keeps the show_all at the end of the constructor from making the empty bar visible.
  gtk_widget_set_no_show_all(no_titlebar, TRUE);
  gtk_window_set_titlebar(window_, no_titlebar);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  paint_first_frame(window_, view_);
  use_native_dialogs(view_, window_, ctx_.product_name.c_str());
  set_window_icon(window_, ctx_);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_page_gone), this);
  // The page asks for a window move after the press that started it; keep that press.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load), this);
  // Ahead of WebKit's own handlers, which are the class's: a file drag stops there.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&MainWindow::on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&MainWindow::on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&MainWindow::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&MainWindow::on_drag_data), this);

  {
    // What the settings window's "about" card shows: the version and the maker's site, and
    // the feed's address, which the updates section names (empty: this build has no feed).
    const std::string about =
        "window.__zarnAbout = " +
        nlohmann::json{{"version", ctx.version}, {"site", ctx.maker_page}, {"updates", ctx.update_feed}}
            .dump() +
        ";";
    add_start_script(view_, about.c_str());
  }
  if (start_trace_on()) {
    // The page's own start-up marks then reach standard output beside the back end's.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
    add_start_script(view_, "window.__zarnStartTrace = true;");
  }
  if (test_page) {
    // Before the page's own scripts: the page then loads its test-only module.
    add_start_script(view_, "window.__zarnTestBuild = true;");
  }
  start_trace("window built");
  // Start scripts, settings and signal handlers must be in place by now, or the first page would
  // miss them. The caller sets its listeners after the constructor, before the main loop runs.
  webkit_web_view_load_uri(view_, kStartUri);
  start_trace("load asked");
  gtk_widget_show_all(GTK_WIDGET(window_));
}

// GTK lets go of the window here, so `closed_` is what keeps usable() from touching `window_`
// afterwards. Quitting the loop lets run() end the process.
void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<MainWindow*>(self)->closed_ = true;
  gtk_main_quit();
}

// Returns FALSE so that the press still reaches the page.
gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->last_press_.button = e->button;
  w->last_press_.root_x = static_cast<gint>(e->x_root);
  w->last_press_.root_y = static_cast<gint>(e->y_root);
  w->last_press_.time = e->time;
  return FALSE;
}

// The event also reports focus and other state changes; the mask lets through just those that
// touch maximising.
gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    static_cast<MainWindow*>(self)->tell_maximized((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

// Runs for every stage of a load. Each stage but the last marks the page as not loaded, so a close
// during a reload does not wait for a page that is going away.
void MainWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) start_trace("load committed");
  if (event == WEBKIT_LOAD_FINISHED) start_trace("load finished");
  // A page being replaced cannot answer a close.
  w->page_loaded_ = event == WEBKIT_LOAD_FINISHED;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A reloaded page knows nothing yet.
  w->told_maximized_.reset();
  w->tell_maximized(gtk_window_is_maximized(w->window_));
}

// FALSE lets GTK destroy the window, TRUE keeps it open. With a loaded page, Alt+F4 calls the
// listener and stops here; the page's later close() sets `closing_`, and the second delete event
// passes.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->closing_ || !w->page_loaded_ || !w->close_listener_) return FALSE;
  w->close_listener_();
  return TRUE;
}

// A dead web process cannot answer a close request, so the next one closes at once, until a load
// finishes again.
void MainWindow::on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<MainWindow*>(self)->page_loaded_ = false;
}

// Repeats are dropped: true, true, false gives two calls. An empty `told_maximized_` equals
// neither value, so the first report after a reset goes out. Without a listener nothing is
// recorded as told.
void MainWindow::tell_maximized(bool maximized) {
  if (told_maximized_ == maximized || !maximized_listener_) return;
  told_maximized_ = maximized;
  maximized_listener_(maximized);
}

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

// A drag from another program counts once it offers a URI list, even if that holds web links;
// those yield no paths later.
bool MainWindow::is_file_drag(GdkDragContext* context) const {
  // A drag that starts in the page (text, a link) stays the page's.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

// The listener gets a reference to the stored paths, which end_drag() empties, so it must copy
// what it wants to keep.
void MainWindow::tell_drag(std::string_view type) {
  if (file_drag_listener_) file_drag_listener_(type, drag_.paths, drag_.x, drag_.y);
}

void MainWindow::keep_drag() {
  if (drag_.leave_source == 0) return;
  g_source_remove(drag_.leave_source);
  drag_.leave_source = 0;
}

// The order matters: the listener and the success flag both need the paths, and end_drag() clears
// them. A drop without paths is reported to the source as failed. The FALSE tells the source not
// to delete its files.
void MainWindow::finish_drop(GdkDragContext* context, guint time) {
  tell_drag("drop");
  gtk_drag_finish(context, !drag_.paths.empty(), FALSE, time);
  end_drag();
}

// A pending leave has to go with the drag, or it would fire into the state of the next one.
void MainWindow::end_drag() {
  if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
  drag_ = FileDrag{};
}

// The context pointer tells one drag from the next. After a told leave it is null again, so the
// same drag coming back is told as a new "enter". Returning TRUE accepts the position and keeps
// the motion from WebKit.
gboolean MainWindow::on_drag_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time,
                                    gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  if (!win->is_file_drag(c)) return FALSE;
  auto& d = win->drag_;
  // Back over the view before the leave was told: one drag goes on.
  win->keep_drag();
  const bool fresh = d.context != c;
  if (fresh) {
    win->end_drag();
    d.context = c;
    // The answer arrives later in on_drag_data(), so "enter" normally goes out with no paths yet.
    gtk_drag_get_data(w, c, uri_list(), time);
  }
  const bool moved = d.x != x || d.y != y;
  d.x = x;
  d.y = y;
  // The source waits for an answer to each motion; this one says a drop here would copy.
  gdk_drag_status(c, GDK_ACTION_COPY, time);
  if (fresh)
    win->tell_drag("enter");
  else if (moved)
    win->tell_drag("over");
  return TRUE;
}

void MainWindow::on_drag_leave(GtkWidget* w, GdkDragContext* c, guint, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  if (win->drag_.context != c) return;
  // This signal has no return value to claim it with, so WebKit's handler is held off by stopping
  // the emission.
  g_signal_stop_emission_by_name(w, "drag-leave");
  // GTK leaves just before every drop: told a turn later, and not at all when a drop came.
  if (win->drag_.leave_source == 0)
    win->drag_.leave_source = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* me = static_cast<MainWindow*>(data);
          // Zeroed first, because this source is already running and end_drag() would otherwise
          // remove it.
          me->drag_.leave_source = 0;
          // A drop still waiting for its paths must survive a leave, since finish_drop() needs the
          // drag's state. Otherwise "leave" is told with no paths and position 0, 0.
          if (!me->drag_.dropped) {
            me->drag_.paths.clear();
            me->drag_.x = me->drag_.y = 0;
            me->tell_drag("leave");
            me->end_drag();
          }
          return G_SOURCE_REMOVE;
        },
        win);
}

// Drop and paths can come in either order. If the paths are here, the drop is told now; if not,
// `dropped` makes on_drag_data() tell it when they arrive.
gboolean MainWindow::on_drag_drop(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time,
                                  gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  if (!win->is_file_drag(c)) return FALSE;
  auto& d = win->drag_;
  win->keep_drag();
  // No motion was kept for this drag, so it starts from a clean state and its paths are asked for
  // below.
  if (d.context != c) {
    win->end_drag();
    d.context = c;
  }
  d.x = x;
  d.y = y;
  d.dropped = true;
  if (d.fetched) {
    win->finish_drop(c, time);
  } else {
    gtk_drag_get_data(w, c, uri_list(), time);
  }
  return TRUE;
}

void MainWindow::on_drag_data(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* data, guint,
                              guint time, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  auto& d = win->drag_;
  // Data for a drag not tracked here is left to WebKit. That also covers a second answer after the
  // drop was finished, since the context is then null.
  if (d.context != c) return;
  g_signal_stop_emission_by_name(w, "drag-data-received");
  d.paths.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    // Only files of this computer have paths; anything else dragged along is left out.
    for (gchar** u = uris; *u != nullptr; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        d.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  d.fetched = true;
  if (d.dropped) {
    win->finish_drop(c, time);
  } else {
    // Repeats the last position so that the page learns the paths even if the pointer rests.
    win->tell_drag("over");
  }
}

// `closed_` is tested first, so a destroyed window is never passed to GTK.
Result<void> MainWindow::usable() const {
  if (closed_ || !gtk_widget_get_realized(GTK_WIDGET(window_)))
    return std::unexpected(AppError::connection_error("the window is gone"));
  return {};
}

Result<void> MainWindow::minimize() {
  if (auto ok = usable(); !ok) return ok;
  gtk_window_iconify(window_);
  return {};
}

// Asks GTK for the present state instead of trusting the last value told. The page hears of the
// result through on_state(), once the window system has made the change.
Result<void> MainWindow::toggle_maximize() {
  if (auto ok = usable(); !ok) return ok;
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

Result<void> MainWindow::close() {
  if (auto ok = usable(); !ok) return ok;
  // Set before the close is asked for, so on_delete() lets the resulting event through instead of
  // asking the page again. It is not reset afterwards.
  closing_ = true;
  gtk_window_close(window_);
  return {};
}

Result<void> MainWindow::start_drag() {
  if (auto ok = usable(); !ok) return ok;
  // GTK numbers buttons from 1, so 0 means no press has been seen. The window system needs the
  // button, place and time of a real press to take over the move.
  if (last_press_.button == 0)
    return std::unexpected(AppError::connection_error("no pointer press to move the window with"));
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
  return {};
}

void MainWindow::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  // The driver's session drives this window's view instead of opening one of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer w) -> WebKitWebView* {
                     // Read when the driver asks: this handler's signal is connected before
                     // `view_` is created, so the window is passed along instead of the view.
                     return static_cast<MainWindow*>(w)->view_;
                   }),
                   self);
}

// Answers each request once, with an error or with a response. A missing asset fails as not found,
// so the page sees a failed load and not an empty file.
void MainWindow::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  const auto& ctx = static_cast<MainWindow*>(self)->ctx_;
  auto served = zarn::serve_asset(ctx, webkit_uri_scheme_request_get_path(request));
  if (!served) {
    const std::string text = std::string("asset not found: ") + webkit_uri_scheme_request_get_path(request);
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // WebKit may read the stream after this function returns, so the bytes move to the heap and are
  // deleted with the last reference to `bytes`. The stream holds one, which keeps `body_bytes`
  // valid below after the local reference is dropped.
  auto* body_bytes = new std::vector<unsigned char>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body_bytes->data(), body_bytes->size(),
      [](gpointer owner) { delete static_cast<std::vector<unsigned char>*>(owner); }, body_bytes);
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(body_bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  if (served->csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    // The response takes over the headers, so they are not released here, unlike the response and
    // the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  if (start_trace_on()) start_trace(("served " + served->key).c_str());
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace zarn::shell
