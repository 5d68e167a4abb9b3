#include "ssh/agent_forward.hpp"

#include <unistd.h>

#include "ssh/agent_client.hpp"
#include "ssh/channel_relay.hpp"

namespace zarn {

using boost::system::error_code;

std::optional<AgentSocket> agent_forward_open(const Strand& strand, const std::string& path) {
  auto fd = agent_socket_connect(path, 20);
  if (!fd) return std::nullopt;
  AgentSocket socket(strand);
  error_code ec;
  socket.assign(asio::local::stream_protocol(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return std::nullopt;
  }
  return socket;
}

std::optional<AgentSocket> agent_forward_open(const Strand& strand) {
  auto path = agent_pipe_path();
  if (!path) return std::nullopt;
  return agent_forward_open(strand, *path);
}

void agent_forward_pump(const std::shared_ptr<SshConnection>& connection, ssh_channel channel, AgentSocket agent) {
  channel_socket_relay(connection, channel, std::move(agent), kAgentRelayBuffer);
}

}  // namespace zarn
