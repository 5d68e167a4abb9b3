// Agent forwarding: a channel the server opens for "auth-agent@openssh.com" is joined to a
// connection of its own to the local agent, and bytes are copied both ways unchanged until
// both sides have ended or one fails. Nothing of it is reported anywhere.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>

#include "app/asio.hpp"
#include "ssh/connection.hpp"
#include "ssh/pump.hpp"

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

// Starts the relay between `channel` and `agent` and returns at once. Call it on the
// connection's strand with a channel of that connection that was just accepted (or is being
// accepted by the message hook that is running); from now on the relay owns the channel:
// it reads it through channel callbacks and frees it when done. Towards the server an end
// of the agent's stream becomes the channel's EOF; the channel's EOF shuts down the
// socket's sending side. The relay ends when both have happened, at the first error on
// either side, when the server closes the channel, or when the connection ends.
void agent_forward_pump(const std::shared_ptr<SshConnection>& connection, ssh_channel channel,
                        AgentSocket agent);

}  // namespace zarn
