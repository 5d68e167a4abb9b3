// A loopback port of a session's server opened on 127.0.0.1 here (a development server an AI
// agent started, say): not a saved tunnel, no status, gone with its session.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

// The local port carrying `host`:`port` of the session's server (the same one again while it
// is open), or the refusal text. Only "localhost", "127.0.0.1" and "::1" are served, never
// port 0.
asio::awaitable<std::expected<std::uint16_t, std::string>> agent_port_open(
    asio::any_io_executor executor, std::shared_ptr<SshConnection> connection, std::string session_id,
    std::string host, std::uint16_t port);
// Closes the port opened for (session, remote port); connections already carried run on.
void agent_port_close(const std::string& session_id, std::uint16_t port);
// Closes every port of the session.
void agent_ports_close_session(const std::string& session_id);

}  // namespace zarn
