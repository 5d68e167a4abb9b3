// What a command body talks back to the page through: its channels (ordered message streams
// with flow control) and the handles of the application and of the calling window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zarn {

// What goes back to the page: answers, channel messages and events keep their keys in the
// order they were written.
using Json = nlohmann::ordered_json;

// What the page says back about a byte stream it is given.
struct ChannelWatch {
  // `n` more bytes were taken in by the page (for a terminal: parsed by the widget).
  std::function<void(std::uint64_t n)> acked;
  // The same, with the time the page spent parsing them, when it says; unset: `acked` hears it.
  std::function<void(std::uint64_t n, std::chrono::duration<double> parsing)> parsed;
  // Once: the page could not take a message, or the bridge would not queue more; nothing
  // sent afterwards arrives.
  std::function<void(const std::string& why)> failed;
};

// One ordered message stream of a call back to the page. Any thread may send. When the last
// holder lets go, the page is told the stream has ended.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(Json message) = 0;
  virtual void send_bytes(std::span<const unsigned char> bytes) = 0;
  // Set once, before the first send, by a sender that does flow control. The callbacks come
  // from the bridge's thread (or a test's) and must only queue work; a channel that never
  // reports anything ignores this.
  virtual void watch(ChannelWatch) {}
};

// What a body may need of the running application. Any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an application-wide event ("zarn://hosts-changed", "zarn://audit-pending").
  virtual void emit(std::string_view event, Json payload) = 0;
};

// The window that made a call; only the window commands use it, on the main thread. A
// request the window system refuses answers with its error text.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual Result<void> minimize() = 0;
  // Restores the window when it is maximised, maximises it otherwise.
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> close() = 0;
  // Moves the window with the pointer from the last button press, as a title bar drag does.
  virtual Result<void> start_drag() = 0;
};

// The caller's end of one call. resolve/reject are called exactly once, from any thread.
class CallPort {
 public:
  virtual ~CallPort() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json error) = 0;
  // The sender for the page's channel number `id`, bound to the calling page.
  virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
  // Null where there is no window (the headless driver).
  virtual WindowHandle* window() = 0;
};

}  // namespace zarn
