// The background work beside a new SSH terminal: what system the server runs (and which AI
// tools it has), and the state reports of AI agents running there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

struct AppState;
struct SshSession;

// Stores the host's OS key from the remote probe, or from the server's version text when the
// probe names nothing; a plain shell then has its AI tools detected. Nothing reaches the user.
asio::awaitable<void> ssh_os_detect_task(AppHandle& app, AppState& state, std::shared_ptr<Clock> clock,
                                         std::string host_id, std::shared_ptr<SshSession> session,
                                         bool plain_shell);

// Watches the agents' state files on the server over an exec channel of its own and sends
// "agent_state" and "agent_sessions" on `on_event` until that channel or the connection ends.
asio::awaitable<void> agent_watch_task(std::optional<std::string> attach_name,
                                       std::shared_ptr<SshSession> session,
                                       std::shared_ptr<Channel> on_event);

}  // namespace zarn
