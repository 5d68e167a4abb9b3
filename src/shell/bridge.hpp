// The IPC bridge between the page and the dispatcher. Calls arrive as script messages from
// the program's own origin only; answers, channel messages and events queue in one outbox that
// the main loop flushes as one script per turn, so order holds and many small messages cost
// one hop. Construct and attach on the main thread; everything else may come from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace zarn::shell {

// What the page reports about one of its channels; shared by the channel and the bridge's
// table, so a report for a channel that is gone finds nothing.
struct ChannelReports {
  std::mutex mutex;
  ChannelWatch watch;
  bool failed = false;
};

class Bridge : public AppHandle {
 public:
  // Queued text, in bytes, past which a channel's message is refused and the channel fails
  // (the page is told); answers and end markers always go.
  static constexpr std::size_t kOutboxLimit = 64 * 1024 * 1024;
  // One script carries at most about this much (a single bigger item goes alone).
  static constexpr std::size_t kMaxScript = 2 * 1024 * 1024;

  // `origin_prefix` is what the page's address must start with, e.g. "zarn://app/".
  Bridge(WebKitWebView* view, std::string origin_prefix);
  // Starts taking calls; before this, the page's calls wait in WebKit's queue.
  void attach(Dispatcher& dispatcher, WindowHandle* window);

  void emit(std::string_view event, Json payload) override;

  // Queues one outbox item (a JSON array text) for the page.
  void push(std::string item);
  // The same for a channel message, refused (false) while the outbox is over its limit.
  bool push_bounded(std::string item);

  void add_channel(std::uint64_t id, const std::shared_ptr<ChannelReports>& reports);
  void drop_channel(std::uint64_t id, const ChannelReports* reports);

 private:
  // {"ack": channel, "n": bytes} or {"fail": channel, "why": text}: the page's word on a
  // channel, handled here and never a command.
  void channel_report(const nlohmann::json& report);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean flush(gpointer self);
  static constexpr std::size_t kScriptStart = 256 * 1024;
  // A call past this size (the candidates of a big import, tens of MB) is parsed on a thread of
  // its own rather than on the window's; calls after it wait behind it, so order holds.
  static constexpr std::size_t kParseAside = 1024 * 1024;
  struct Incoming;
  void handle(const std::string& text);
  // Hands on the calls at the head that are parsed, in arrival order. Main thread.
  void drain();
  void handle_parsed(Incoming& in);

  WebKitWebView* view_;
  std::string origin_prefix_;
  Dispatcher* dispatcher_ = nullptr;
  WindowHandle* window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::string> outbox_;  // scripts being filled: '[' and items, the last growing
  std::size_t outbox_bytes_ = 0;
  bool flush_scheduled_ = false;
  std::deque<std::shared_ptr<Incoming>> incoming_;  // main thread only
  std::mutex channels_mutex_;
  std::map<std::uint64_t, std::weak_ptr<ChannelReports>> channels_;
};

}  // namespace zarn::shell
