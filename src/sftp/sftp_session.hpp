// The SFTP client of a live SSH session: opened on first use, kept with the session and
// shared by every file command on it.
#pragma once

#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"
#include "util/asio.hpp"
#include "util/async_mutex.hpp"

namespace zarn {

class SessionRegistry;
struct SshSession;

// The `sftp` member of a session record. Opening holds `lock`, so concurrent first uses share
// one client.
struct SftpSlot {
  AsyncMutex lock;
  std::shared_ptr<SftpClient> client;  // under `lock`
};

// The session's client, opened now when there is none yet, or when the one kept has ended
// (its channel closed or the server's sftp process went away): that one is dropped under the
// lock and a new one opened once. Failures: the SSH library's text for the channel, or
// "SFTP недоступний: " and the client's text when the subsystem did not start.
asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> open_sftp_channel(
    SshSession& session);

// A client of its own on the session's connection, not the one kept in the slot: for work
// that must not queue behind the file panel's requests. Failures as for open_sftp_channel.
asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> new_sftp_client(SshSession& session);

// The client of session `id`: "not_found" (сесію) when there is no such SSH session, "sftp"
// with the text of open_sftp_channel when it cannot be opened.
asio::awaitable<std::expected<std::shared_ptr<SftpClient>, AppError>> sftp_for_session(
    SessionRegistry& sessions, std::string id);

}  // namespace zarn
