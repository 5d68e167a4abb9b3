// What a files-only SSH tab needs beside its SFTP client: the guess of the server's system
// from its version text, and the watcher that notices when the connection has gone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "sessions/session_registry.hpp"
#include "util/asio.hpp"

namespace zarn {

// The OS key the server's version text names ("SSH-2.0-OpenSSH_9.2p1 Debian-2" → "debian"),
// first match of a fixed table, ASCII letters compared without case; none when nothing fits.
std::optional<std::string> server_banner_os_guess(std::string_view version);

// Once every `period`: ends when session `id` is no longer registered; when its connection
// has ended, removes it (closing it under the registry's lock) and, only if this removal was
// the one that took it out, sends "closed" with a null exit status on `on_event`.
asio::awaitable<void> files_only_watch_task(SessionRegistry& sessions, std::string id,
                                            std::shared_ptr<Channel> on_event,
                                            std::chrono::milliseconds period = std::chrono::seconds(1));

}  // namespace zarn
