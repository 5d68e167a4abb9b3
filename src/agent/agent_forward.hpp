// Agent forwarding: a channel the server opens for "auth-agent@openssh.com" is joined to a
// connection of its own to the local agent, and bytes are copied both ways unchanged until
// both sides have ended or one fails. Nothing of it is reported anywhere.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/transport.hpp"
#include "util/asio.hpp"

namespace zarn {

using AgentSocket = asio::local::stream_protocol::socket;

// Each direction copies through one buffer of this size.
inline constexpr std::size_t kAgentRelayBuffer = 8192;

// Connects to the local agent for one forwarded channel, the socket bound to `strand`: the
// socket of agent_pipe_path() (or `path`), tried at most 20 times 50 ms apart while the
// agent's queue is full, then Pageant. Nothing when no agent can be reached. Call on the
// strand.
std::optional<AgentSocket> agent_forward_open(const Strand& strand);
std::optional<AgentSocket> agent_forward_open(const Strand& strand, const std::string& path);

}  // namespace zarn
