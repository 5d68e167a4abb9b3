// The window commands of the page's own title bar.
#include "commands/registry.hpp"

namespace zarn {
namespace {

using json = Json;

// The request is a template argument, so each command registered below gets a plain function of
// its own. A refused request passes its error on unchanged.
template <Result<void> (WindowHandle::*Request)()>
Result<json> window_request(Invocation& call) {
  if (auto done = (call.window->*Request)(); !done) return std::unexpected(done.error());
  // Becomes JSON null, since these commands have nothing to report on success.
  return nullptr;
}

}  // namespace

void register_window_commands(CommandRegistry& r) {
  r.add_sync("window_minimize", window_request<&WindowHandle::minimize>);
  r.add_sync("window_toggle_maximize", window_request<&WindowHandle::toggle_maximize>);
  r.add_sync("window_close", window_request<&WindowHandle::close>);
  r.add_sync("window_start_drag", window_request<&WindowHandle::start_drag>);
}

}  // namespace zarn
