// The one window "main": a GTK window holding the web view that shows the embedded front end
// from the program's own URI scheme. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/app_context.hpp"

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

  // Files dragged onto the window from outside it: "enter", "over", "drop" and "leave" with
  // the dragged paths (known once the drag's data has come) and the pointer in the page's
  // pixels. The page gets no drag events of its own for them.
  using FileDragListener =
      std::function<void(std::string_view type, const std::vector<std::string>& paths, int x, int y)>;
  void on_file_drag(FileDragListener listener) { file_drag_listener_ = std::move(listener); }

  // The window system asked to close (Alt+F4, the task bar): a loaded page is told and decides,
  // since it may ask first; its `close()` then closes. Without a loaded page it closes at once.
  void on_close_request(std::function<void()> listener) { close_listener_ = std::move(listener); }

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
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  void tell_maximized(bool maximized);

  // One drag of files from another program over the view; WebKit keeps every other drag.
  struct FileDrag {
    GdkDragContext* context = nullptr;
    std::vector<std::string> paths;
    bool fetched = false;  // the paths have come
    bool dropped = false;  // released; the drop is told once the paths are here
    int x = 0, y = 0;
    guint leave_source = 0;
  };
  bool is_file_drag(GdkDragContext* context) const;
  static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* w, GdkDragContext* c, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);
  void tell_drag(std::string_view type);
  // A leave waiting to be told is not: the pointer is back, or the drop came.
  void keep_drag();
  void finish_drop(GdkDragContext* context, guint time);
  void end_drag();

  const AppContext& ctx_;
  Press last_press_;
  std::function<void(bool)> maximized_listener_;
  FileDragListener file_drag_listener_;
  std::function<void()> close_listener_;
  bool page_loaded_ = false;
  bool closing_ = false;
  FileDrag drag_;
  std::optional<bool> told_maximized_;
  bool closed_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zarn::shell
