#include "ssh/detail/client_handler.hpp"

#include <libssh/callbacks.h>
#include <libssh/server.h>

#include "agent/agent_forward.hpp"
#include "keys/certificate.hpp"
#include "ssh/detail/channel_relay.hpp"
#include "ssh/remote_forward.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kBannerLimit = 4000;

// Length of the UTF-8 sequence starting with `lead` (the text is valid UTF-8 here).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string banner_text_for_page(std::string_view raw) {
  const std::string text = trim_end(replace_invalid_utf8(raw));
  std::string out;
  out.reserve(text.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kBannerLimit;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = sequence_length(lead);
    ++characters;
    if (n == 1) {
      if (lead == '\t' || lead == '\n' || (lead >= 0x20 && lead != 0x7F)) out.push_back(text[i]);
    } else {
      // U+0080..U+009F are C1 controls (0xC2 0x80..0x9F).
      const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
      if (!c1) out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

bool ClientHandler::check_server_key(const PublicKey& key) {
  auto decision = zarn::check_server_key(known_hosts, host, port, key, clock->unix_seconds());
  if (decision.accepted) {
    if (decision.host_ca) {
      host_ca = decision.host_ca;
      if (conn_info) conn_info->with([&](ConnInfo& info) { info.host_ca = decision.host_ca; });
    }
    return true;
  }
  if (decision.verdict) verdict->with([&](auto& slot) { slot = std::move(decision.verdict); });
  return false;
}

void ClientHandler::on_auth_banner(std::string_view text) {
  // libssh keeps only the latest banner, so the same text seen again is the same banner.
  if (text == last_banner_) return;
  last_banner_ = std::string(text);
  if (!prompt_callback) return;
  const std::string shown = banner_text_for_page(text);
  if (shown.empty()) return;
  AuthPrompt notice;
  notice.instructions = shown;
  // With no questions the callback only sends the notice; it does not wait.
  (*prompt_callback)(notice);
}

void ClientHandler::attach(ssh_session session) {
  ssh_set_message_callback(
      session,
      [](ssh_session s, ssh_message m, void* self) -> int {
        return static_cast<ClientHandler*>(self)->on_message(s, m);
      },
      this);
}

// Returns 0 when the message was answered here, 1 for libssh's default answer (a refusal).
int ClientHandler::on_message(ssh_session, ssh_message message) {
  const int type = ssh_message_type(message);
  if (type == SSH_REQUEST_GLOBAL) {
    // keepalive@openssh.com wants a success; everything else gets the default failure.
    if (ssh_message_subtype(message) == SSH_GLOBAL_REQUEST_KEEPALIVE) {
      ssh_message_global_request_reply_success(message, 0);
      return 0;
    }
    return 1;
  }
  if (type != SSH_REQUEST_CHANNEL_OPEN) return 1;
  if (ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP && forwards) {
    const auto bound_port =
        static_cast<std::uint32_t>(ssh_message_channel_request_open_destination_port(message));
    auto target = forwards->with([&](auto& map) -> std::shared_ptr<RemoteForwardTarget> {
      auto it = map.find(bound_port);
      return it == map.end() ? nullptr : it->second;
    });
    // A port no running tunnel asked for on this connection is refused.
    auto owner = connection.lock();
    if (!target || !owner) return 1;
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
    if (!channel) return 0;
    forwarded_connection_start(owner, channel, std::move(target));
    return 0;
  }
  if (ssh_message_subtype(message) == SSH_CHANNEL_AUTH_AGENT) return on_agent_channel(message);
  // Sessions, X11, direct-tcpip and unknown types are refused: an unsolicited channel
  // nobody serves would only leak.
  return 1;
}

int ClientHandler::on_agent_channel(ssh_message message) {
  // Without forwarding asked for, the local agent is not even looked at.
  if (!agent_forward) return 1;
  auto owner = connection.lock();
  if (!owner) return 1;
  auto agent = agent_forward_open(owner->strand());
  if (!agent) return 1;
  ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
  if (!channel) return 0;
  channel_socket_relay(owner, channel, std::move(*agent), kAgentRelayBuffer);
  return 0;
}

}  // namespace zarn
