/*
 * Turns a raw descriptor from the agent's socket path, or failing that from Pageant, into an Asio
 * socket on the caller's strand; both routes end in agent_socket, which takes over the descriptor.
 */
#include "agent/agent_forward.hpp"

#include <unistd.h>

#include "agent/agent_client.hpp"

namespace zarn {
namespace {

using boost::system::error_code;

std::optional<AgentSocket> agent_socket(const Strand& strand, std::expected<int, std::string> fd) {
  if (!fd) return std::nullopt;
  AgentSocket socket(strand);
  error_code ec;
  socket.assign(asio::local::stream_protocol(), *fd, ec);
  // A failed assign leaves the descriptor unowned, so it is closed here or it would leak.
  if (ec) {
    ::close(*fd);
    return std::nullopt;
  }
  return socket;
}

}  // namespace

std::optional<AgentSocket> agent_forward_open(const Strand& strand, const std::string& path) {
  return agent_socket(strand, agent_socket_connect(path, 20));
}

std::optional<AgentSocket> agent_forward_open(const Strand& strand) {
  if (auto path = agent_pipe_path())
    if (auto socket = agent_forward_open(strand, *path)) return socket;
  if (!pageant_running()) return std::nullopt;
  auto pageant = pageant_open();
  if (!pageant) return std::nullopt;
  return agent_socket(strand, pageant->release());
}

}  // namespace zarn
