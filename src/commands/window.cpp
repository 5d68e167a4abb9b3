// The window commands of the page's own title bar. None tests the lock: the window can be
// moved and closed while the lock screen shows.
#include "commands/registry.hpp"

namespace zarn {
namespace {

using json = Json;

template <Result<void> (WindowHandle::*Request)()>
Result<json> window_request(Invocation& call) {
  if (auto done = (call.window->*Request)(); !done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace

void register_window_commands(CommandRegistry& r) {
  r.add_sync("window_minimize", Mode::sync, {}, {StateKind::window}, window_request<&WindowHandle::minimize>);
  r.add_sync("window_toggle_maximize", Mode::inline_body, {}, {StateKind::window},
             window_request<&WindowHandle::toggle_maximize>);
  r.add_sync("window_close", Mode::sync, {}, {StateKind::window}, window_request<&WindowHandle::close>);
  r.add_sync("window_start_drag", Mode::sync, {}, {StateKind::window},
             window_request<&WindowHandle::start_drag>);
}

}  // namespace zarn
