// The IPC bridge between the page and the dispatcher. Calls arrive as script messages from
// the program's own origin only; answers, channel messages and events queue in one outbox that
// the main loop flushes as one script per turn, so order holds and many small messages cost
// one hop. Construct and attach on the main thread; everything else may come from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace zarn::shell {

class Bridge : public AppHandle {
 public:
  // `origin_prefix` is what the page's address must start with, e.g. "zarn://app/".
  Bridge(WebKitWebView* view, std::string origin_prefix);
  // Starts taking calls; before this, the page's calls wait in WebKit's queue.
  void attach(Dispatcher& dispatcher, WindowHandle* window);

  void emit(std::string_view event, Json payload) override;

  // Queues one outbox item (a JSON array text) for the page.
  void push(std::string item);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean flush(gpointer self);
  void handle(const std::string& text);

  WebKitWebView* view_;
  std::string origin_prefix_;
  Dispatcher* dispatcher_ = nullptr;
  WindowHandle* window_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> outbox_;
  bool flush_scheduled_ = false;
};

}  // namespace zarn::shell
