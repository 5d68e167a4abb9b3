#include "shell/window.hpp"

#include <string>
#include <vector>

#include "app/assets.hpp"
#include "platform/graphics.hpp"

namespace zarn::shell {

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
  webkit_web_context_register_uri_scheme(web, kScheme, &MainWindow::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(&MainWindow::automation_started), this);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The page may only ever be the program's own: other addresses leave through open_url.
  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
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
  g_object_unref(web);
  if (!platform::hardware_drawing()) {
    // Emulated OpenGL costs far more CPU than drawing the page directly, and the page's
    // terminals then keep their plain renderer too (told before its scripts run).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitUserScript* software =
        webkit_user_script_new("window.__zarnSoftwareDrawing = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), software);
    webkit_user_script_unref(software);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, ctx.window.title.c_str());
  gtk_window_set_default_size(window_, ctx.window.width, ctx.window.height);
  // The minimum belongs to the page, so the frame around it comes on top.
  gtk_widget_set_size_request(GTK_WIDGET(view_), ctx.window.min_width, ctx.window.min_height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // No system title bar: the page draws its own. An empty client-side title bar keeps the
  // window system's shadow and resize edges, which an undecorated window would lose.
  GtkWidget* no_titlebar = gtk_event_box_new();
  gtk_widget_set_no_show_all(no_titlebar, TRUE);
  gtk_window_set_titlebar(window_, no_titlebar);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  // The page asks for a window move after the press that started it; keep that press.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load), this);

  if (test_page) {
    // Before the page's own scripts: the page then loads its test-only module.
    WebKitUserScript* flag =
        webkit_user_script_new("window.__zarnTestBuild = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), flag);
    webkit_user_script_unref(flag);
  }
  webkit_web_view_load_uri(view_, kStartUri);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<MainWindow*>(self)->closed_ = true;
  gtk_main_quit();
}

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->last_press_.button = e->button;
  w->last_press_.root_x = static_cast<gint>(e->x_root);
  w->last_press_.root_y = static_cast<gint>(e->y_root);
  w->last_press_.time = e->time;
  return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    static_cast<MainWindow*>(self)->tell_maximized((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

void MainWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A reloaded page knows nothing yet.
  w->told_maximized_.reset();
  w->tell_maximized(gtk_window_is_maximized(w->window_));
}

void MainWindow::tell_maximized(bool maximized) {
  if (told_maximized_ == maximized || !maximized_listener_) return;
  told_maximized_ = maximized;
  maximized_listener_(maximized);
}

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
  gtk_window_close(window_);
  return {};
}

Result<void> MainWindow::start_drag() {
  if (auto ok = usable(); !ok) return ok;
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
                     return static_cast<MainWindow*>(w)->view_;
                   }),
                   self);
}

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
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace zarn::shell
