#include "ssh/detail/agent_sign_in.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "agent/agent_client.hpp"
#include "keys/certificate.hpp"
#include "ssh/detail/library_error.hpp"
#include "util/base64.hpp"

namespace zarn {
namespace {

// Whether libssh can read the identity: it stops reading the list at the first one it
// can't, so such a key would hide every key after it.
bool libssh_reads(const AgentKey& identity) {
  const auto type = ssh_key_type_from_name(identity.key.algorithm.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return false;
  const std::string b64 = base64_encode(identity.key.blob);
  ssh_key key = nullptr;
  const int rc = identity.is_certificate() ? ssh_pki_import_cert_base64(b64.c_str(), type, &key)
                                           : ssh_pki_import_pubkey_base64(b64.c_str(), type, &key);
  ssh_key_free(key);
  return rc == SSH_OK;
}

// The agent as libssh sees it during one sign-in: one end of a socketpair, served on a
// thread of its own. It lists only the chosen identities, in our order, and passes sign
// requests for them on to the real agent unchanged; everything else is refused.
class FilteringAgent {
 public:
  FilteringAgent(AgentConn& agent, std::span<const AgentKey> offered)
      : agent_(agent), offered_(offered.begin(), offered.end()), answer_(agent_identities_answer(offered)) {}
  ~FilteringAgent() { stop(); }
  FilteringAgent(const FilteringAgent&) = delete;
  FilteringAgent& operator=(const FilteringAgent&) = delete;

  std::expected<void, std::string> start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return std::unexpected(std::string(std::strerror(errno)));
    ours_ = pair[0];
    library_ = pair[1];
    thread_ = std::thread([this] { serve(); });
    return {};
  }
  int library_fd() const { return library_; }

  // Ends the service. libssh keeps its end until the session is freed; it is shut down here
  // so that no later agent call of that session reaches any agent.
  void stop() {
    if (ours_ < 0) return;
    ::shutdown(ours_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(ours_);
    ours_ = -1;
    ::shutdown(library_, SHUT_RDWR);
  }
  // After stop(): why the last sign request failed, if one did.
  const std::optional<std::string>& sign_failure() const { return sign_failure_; }

 private:
  void serve() {
    for (;;) {
      auto message = agent_message_read(ours_, std::nullopt);
      if (!message) return;
      std::vector<unsigned char> reply{agent_message::failure};
      if ((*message)[0] == agent_message::request_identities && message->size() == 1) {
        reply = answer_;
      } else if ((*message)[0] == agent_message::sign_request) {
        reply = sign(*message);
      }
      if (!agent_message_write(ours_, reply, std::nullopt)) return;
    }
  }

  std::vector<unsigned char> sign(const std::vector<unsigned char>& message) {
    auto failure = why_refused(message);
    if (failure) {
      sign_failure_ = std::move(*failure);
      return {agent_message::failure};
    }
    sign_failure_.reset();
    return std::move(reply_);
  }
  // Passes the request on; nothing when the agent signed (its reply is in reply_).
  std::optional<std::string> why_refused(const std::vector<unsigned char>& message) {
    auto request = agent_sign_request_parse(message);
    if (!request) return "malformed sign request";
    const bool offered = std::any_of(offered_.begin(), offered_.end(),
                                     [&](const AgentKey& k) { return k.key.blob == request->key_blob; });
    if (!offered) return "sign request for a key that was not offered";
    auto reply = agent_.transact(message);
    if (!reply) return reply.error();
    if (auto signature = agent_signature_parse(*reply); !signature) return signature.error();
    reply_ = std::move(*reply);
    return std::nullopt;
  }

  AgentConn& agent_;
  std::vector<AgentKey> offered_;
  std::vector<unsigned char> answer_;
  int ours_ = -1;
  int library_ = -1;
  std::thread thread_;
  std::vector<unsigned char> reply_;
  std::optional<std::string> sign_failure_;
};

ConnectError other(std::string_view text) { return ConnectError::other(std::string(text)); }

}  // namespace

std::expected<int, ConnectError> agent_sign_in(ssh_session session, const std::string& user,
                                               std::int64_t now) {
  auto agent = agent_open();
  if (!agent) return std::unexpected(other(kAgentNotRunningText));
  auto identities = agent->identities();
  if (!identities) return std::unexpected(other(agent_io_error_text(identities.error())));
  std::erase_if(*identities, [](const AgentKey& k) { return !libssh_reads(k); });
  const auto offered = agent_offer_order(std::move(*identities), static_cast<std::uint64_t>(now));
  if (offered.empty()) return std::unexpected(other(kAgentNoKeysText));

  FilteringAgent filter(*agent, offered);
  if (auto started = filter.start(); !started)
    return std::unexpected(other(std::string(kAgentSigningPrefix) + started.error()));
  if (ssh_set_agent_socket(session, filter.library_fd()) != SSH_OK) {
    const std::string why = library_error(session);
    filter.stop();
    ::close(filter.library_fd());
    return std::unexpected(other(std::string(kAgentSigningPrefix) + why));
  }
  // libssh offers each listed identity in turn (asking the server first, then the agent
  // for the signature) and picks the RSA hash the server announced; it stops at a success,
  // a partial success or an error, and moves on after a refusal.
  const int rc = ssh_userauth_agent(session, user.empty() ? nullptr : user.c_str());
  filter.stop();
  if (rc == SSH_AUTH_ERROR) {
    const std::string why = filter.sign_failure() ? *filter.sign_failure() : library_error(session);
    return std::unexpected(other(std::string(kAgentSigningPrefix) + why));
  }
  return rc;
}

}  // namespace zarn
