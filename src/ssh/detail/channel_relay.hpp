// A channel joined to a local stream socket: bytes are copied both ways unchanged until
// both sides have ended or one fails. Agent forwarding and jump hops are built on it.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

using LocalSocket = asio::local::stream_protocol::socket;
// Any stream socket: a local one (agent, jump hops) or TCP (tunnels).
using RelaySocket = asio::generic::stream_protocol::socket;

// Starts the relay between `channel` and `peer` and returns at once. Call it on the
// connection's strand with an open channel of that connection (or one being accepted by the
// message hook that is running); from now on the relay owns the channel: it reads it through
// channel callbacks and frees it when done. Towards the server an end of the peer's stream
// becomes the channel's EOF; the channel's EOF shuts down the socket's sending side. The
// relay ends when both have happened, at the first error on either side, when the server
// closes the channel (once what it sent before has reached the peer), or when the connection
// ends (the socket is then closed). Each direction copies through one buffer of `buffer`
// bytes. `on_end` runs once on the strand when the relay has ended, however it ended.
void channel_socket_relay(const std::shared_ptr<SshConnection>& connection, ssh_channel channel,
                          RelaySocket peer, std::size_t buffer, std::function<void()> on_end = {});

}  // namespace zarn
