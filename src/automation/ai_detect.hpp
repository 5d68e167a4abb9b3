// Which AI coding agents (and tmux) the server behind a live SSH terminal has, kept on the
// host as `ai_seen`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

class AppHandle;
struct AppState;
struct SshSession;

// Runs the tools probe (4 s); nothing for a files-only session or when no complete answer
// came. A found list is stored with the time and announced with "zarn://hosts-changed"; a
// failed store is not an error.
asio::awaitable<std::optional<std::vector<std::string>>> detect_ai_tools(AppHandle& app, AppState& state,
                                                                         std::shared_ptr<Clock> clock,
                                                                         std::string host_id,
                                                                         std::shared_ptr<SshSession> session);

}  // namespace zarn
