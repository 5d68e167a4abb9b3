// The one window "main": a GTK window holding the web view that shows the embedded front end
// from the program's own URI scheme. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"

namespace zarn::shell {

// The scheme and origin the page is served from; nothing else may talk to the back end.
inline constexpr const char* kScheme = "zarn";
inline constexpr const char* kStartUri = "zarn://app/";

class MainWindow : public WindowHandle {
 public:
  // `web_data_dir` keeps the page's local storage across restarts; empty: WebKit's default.
  MainWindow(const AppContext& ctx, const std::string& web_data_dir, bool automation, bool test_page = false);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  Result<void> minimize() override;
  Result<void> toggle_maximize() override;
  Result<void> close() override;
  Result<void> start_drag() override;

  // Told whether the window is maximised on every change the window system makes, and once
  // when the page has loaded, so the page's restore button follows snapping and double
  // presses as well as its own requests.
  void on_maximized(std::function<void(bool)> listener) { maximized_listener_ = std::move(listener); }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  };

  Result<void> usable() const;
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void tell_maximized(bool maximized);

  const AppContext& ctx_;
  Press last_press_;
  std::function<void(bool)> maximized_listener_;
  std::optional<bool> told_maximized_;
  bool closed_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zarn::shell
