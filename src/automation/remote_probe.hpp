// What the server behind a live SSH terminal is, asked over exec channels of its own
// connection: the OS, login shell and tools (once per session), and the shell's folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "automation/remote_info.hpp"
#include "ssh/connection.hpp"
#include "util/asio.hpp"
#include "util/async_mutex.hpp"

namespace zarn {

struct SshSession;

// The `probe` member of a session record: probes of one session queue on `lock`, and the first
// answer (an empty one too) is kept for the session's life.
struct RemoteProbeSlot {
  AsyncMutex lock;
  std::optional<RemoteInfo> info;  // under `lock`
};

// The script's standard output within 4 s, decoded with bad UTF-8 replaced; nothing when the
// exec gave nothing.
asio::awaitable<std::optional<std::string>> remote_script_run(std::shared_ptr<SshConnection> connection,
                                                              std::string script);

// Never fails: a session that cannot answer gets empty fields.
asio::awaitable<RemoteInfo> remote_probe(SshSession& session);

// The working folder of the session's own shell, found by its LC_ZARN_SESSION marker; nothing
// for a files-only session, an unusual marker or a server without /proc.
asio::awaitable<std::optional<std::string>> remote_session_cwd(SshSession& session);

}  // namespace zarn
