/*
 * Two coroutines that run beside an SSH terminal: one finds out and stores what system the host
 * runs, the other forwards agent events from a script's output to a channel until the stream ends.
 * Both hold the session by shared_ptr, so it stays alive while they wait. app and state are plain
 * references and must outlive the first task.
 */
#include "automation/session_tasks.hpp"

#include <variant>

#include "automation/agent_watch.hpp"
#include "automation/ai_detect.hpp"
#include "automation/remote_probe.hpp"
#include "core/state.hpp"
#include "sessions/device_detect.hpp"
#include "ssh/conn_info.hpp"
#include "ssh/exec_stream.hpp"
#include "ssh/files_only.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {

asio::awaitable<void> ssh_os_detect_task(AppHandle& app, AppState& state, std::shared_ptr<Clock> clock,
                                         std::string host_id, std::shared_ptr<SshSession> session,
                                         bool plain_shell) {
  const RemoteInfo info = co_await remote_probe(*session);
  std::string banner;
  if (session->handle.conn_info)
    banner = session->handle.conn_info->with([](const ConnInfo& c) { return c.server_banner; });
  auto key = os_key_from_probe(info);
  if (!key) key = server_banner_os_guess(banner);
  if (key) device_kind_store(app, state, host_id, *key);
  // A non-empty `un` shows that the probe script really ran there; without it, or without a plain
  // shell, no tools are looked for.
  if (plain_shell && !info.un.empty()) co_await detect_ai_tools(app, state, clock, host_id, session);
}

asio::awaitable<void> agent_watch_task(std::optional<std::string> attach_name,
                                       std::shared_ptr<SshSession> session,
                                       std::shared_ptr<Channel> on_event) {
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1500));
  co_await pause.async_wait(asio::use_awaitable);
  // Looked at after the pause, so the state at that moment decides; without a marker the session's
  // own events could not be told apart.
  if (!session->terminal || session->terminal->session_marker.empty()) co_return;
  const std::string own = "m-" + session->terminal->session_marker;
  // One parser serves the whole stream, since a chunk of bytes may end in the middle of a line.
  // The callback holds it and copies of the names, and so depends on no local of this coroutine.
  auto parser = std::make_shared<AgentWatchParser>();
  auto on_data = [parser, own, attach_name, on_event](std::span<const unsigned char> bytes) {
    for (auto& event : parser->feed(bytes)) {
      if (auto* sessions = std::get_if<AgentSessionsEvent>(&event)) {
        on_event->send(agent_sessions_event(sessions->names));
      } else {
        auto& file = std::get<AgentFileEvent>(event);
        auto name = agent_event_name(file.file, own, attach_name);
        // An event that gets no name is dropped, and the rest of the batch goes on.
        if (!name) continue;
        file.state.name = std::move(*name);
        on_event->send(agent_state_event(file.state));
      }
    }
  };
  auto stream = co_await ExecStream::start(session->handle.client, agent_watch_script(),
                                           std::chrono::seconds(10), std::move(on_data));
  // Waiting here keeps the stream and the session held until the watch ends; when the start
  // failed, the task simply finishes.
  if (stream) co_await stream->ended();
}

}  // namespace zarn
