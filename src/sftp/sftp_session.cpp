/*
 * Gives callers an SFTP client on a session's SSH connection, either the one shared through the
 * session's slot or a fresh one. Lookup by id goes through the shared path, and both paths end in
 * open_client, which turns failures into text.
 */
#include "sftp/sftp_session.hpp"

#include "sessions/session_registry.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {
namespace {

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> open_client(
    std::shared_ptr<SshConnection> connection) {
  if (!connection || !connection->is_open()) co_return std::unexpected(std::string("З'єднання закрито"));
  auto opened = co_await SftpClient::open(connection);
  if (!opened) {
    const auto& f = opened.error();
    // The prefix is added only when the channel opened but SFTP did not start; earlier failures
    // keep their own text.
    co_return std::unexpected(f.started ? "SFTP недоступний: " + f.text : f.text);
  }
  co_return *opened;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> open_sftp_channel(
    SshSession& session) {
  // Both are copied before the first suspension; `session` is not touched after it.
  auto slot = session.sftp;
  auto connection = session.handle.client;
  // Held across the opening: a second caller waits here, then finds the client stored by the first
  // instead of opening another channel.
  co_await slot->lock.lock();
  AsyncMutex::Held held(slot->lock);
  if (slot->client && !slot->client->closed()) co_return slot->client;
  // Emptied first, so a failed opening leaves no closed client behind and the next call tries
  // again.
  slot->client.reset();
  auto opened = co_await open_client(connection);
  if (!opened) co_return std::unexpected(opened.error());
  slot->client = *opened;
  co_return slot->client;
}

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> new_sftp_client(
    SshSession& session) {
  co_return co_await open_client(session.handle.client);
}

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, AppError>> sftp_for_session(
    SessionRegistry& sessions, std::string id) {
  auto session = sessions.find<SshSession>(id);
  if (!session) co_return std::unexpected(AppError::not_found_error("сесію"));
  auto client = co_await open_sftp_channel(*session);
  if (!client) co_return std::unexpected(AppError::sftp_error(client.error()));
  co_return *client;
}

}  // namespace zarn
