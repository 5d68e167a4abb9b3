// The user's SSH agent: our own client of the agent protocol over the Unix socket named by
// SSH_AUTH_SOCK, the choice of identities a sign-in offers, and the sign-in itself. libssh
// 0.10 can talk to an agent but offers every identity in the agent's order, so it is given
// a filtered view of the agent instead of the agent itself.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/public_key.hpp"

namespace zarn {

// What the user reads when the agent can't be used.
inline constexpr std::string_view kAgentNotRunningText =
    "SSH-агент не запущено. Запустіть ssh-agent і додайте ключ (ssh-add)";
inline constexpr std::string_view kAgentNoKeysText = "В SSH-агенті немає ключів — додайте ключ (ssh-add)";
inline constexpr std::string_view kAgentClosedText =
    "SSH-агент закрив з'єднання — його не запущено або він заблокований "
    "(розблокуйте його чи запустіть ssh-agent)";
inline constexpr std::string_view kAgentNotRespondingPrefix = "SSH-агент не відповідає: ";
inline constexpr std::string_view kAgentSigningPrefix = "SSH-агент: ";

// At most this many identities are offered to a server in one sign-in.
inline constexpr std::size_t kAgentOfferLimit = 6;
// The largest agent message either side accepts (as OpenSSH's agent and client).
inline constexpr std::size_t kAgentMessageLimit = 256 * 1024;
// More identities than OpenSSH's own client takes make the reply malformed.
inline constexpr std::uint32_t kAgentIdentityLimit = 2048;

// Agent protocol message numbers.
namespace agent_message {
inline constexpr std::uint8_t failure = 5;
inline constexpr std::uint8_t request_identities = 11;
inline constexpr std::uint8_t identities_answer = 12;
inline constexpr std::uint8_t sign_request = 13;
inline constexpr std::uint8_t sign_response = 14;
}  // namespace agent_message

// One identity of the agent: a plain public key or an OpenSSH certificate, with the comment
// the agent gave it (any bytes, possibly empty).
struct AgentKey {
  PublicKey key;  // the algorithm is the name inside the blob
  std::string comment;

  bool is_certificate() const;
  bool operator==(const AgentKey&) const = default;
};

// The agent's socket: SSH_AUTH_SOCK when it is an absolute path that fits a Unix socket
// address, else nothing (no agent).
std::optional<std::string> agent_pipe_path();

// One open connection to the agent. Only a Unix socket is ever made here; `pageant` is the
// kind of a Pageant connection, which has no transport on this system. Closed when dropped.
// One thread at a time.
class AgentConn {
 public:
  enum class Kind { socket, pageant };

  AgentConn(Kind kind, int fd, std::chrono::milliseconds reply_timeout);
  ~AgentConn();
  AgentConn(AgentConn&& other) noexcept;
  AgentConn& operator=(AgentConn&& other) noexcept;
  AgentConn(const AgentConn&) = delete;
  AgentConn& operator=(const AgentConn&) = delete;

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();

  // Sends one message (its payload, without the length) and reads one reply of at most
  // kAgentMessageLimit bytes within the reply timeout. The error is a diagnostic text.
  std::expected<std::vector<unsigned char>, std::string> transact(std::span<const unsigned char> message);
  // The agent's identities, in its order.
  std::expected<std::vector<AgentKey>, std::string> identities();

 private:
  Kind kind_;
  int fd_;
  std::chrono::milliseconds reply_timeout_;
};

// How long the agent may take to answer one request (a key added with `ssh-add -c` waits
// for the user's confirmation).
inline constexpr std::chrono::milliseconds kAgentReplyTimeout{60000};

// One framed message (its payload, without the length) to or from the agent's socket, waiting
// until `deadline` (none: as long as it takes); a message read is at most kAgentMessageLimit
// bytes. The error is a diagnostic text.
std::expected<void, std::string> agent_message_write(
    int fd, std::span<const unsigned char> message,
    std::optional<std::chrono::steady_clock::time_point> deadline);
std::expected<std::vector<unsigned char>, std::string> agent_message_read(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

// Connects to the socket at `path`. While the agent's queue is full the connect is tried
// again every 50 ms, at most `attempts` times. The error is a diagnostic text.
std::expected<int, std::string> agent_socket_connect(const std::string& path, int attempts = 20);

// Pageant has no transport on this system, so it is never running here; the agent's users
// ask for it after the socket all the same. The error is the not-running text.
bool pageant_running();
std::expected<AgentConn, std::string> pageant_open();

// The agent of agent_pipe_path(), else Pageant; the error is the not-running text.
std::expected<AgentConn, std::string> agent_open();

// Words a failed agent conversation for the user: the closed-connection text for an end of
// stream, a broken pipe or a closed connection, else the not-responding text with `error`.
std::string agent_io_error_text(std::string_view error);

// Strict readers of the agent's replies (the message type byte first). Errors are texts.
std::expected<std::vector<AgentKey>, std::string> agent_identities_parse(
    std::span<const unsigned char> reply);
std::expected<std::vector<unsigned char>, std::string> agent_signature_parse(
    std::span<const unsigned char> reply);
// A sign request as libssh sends it: the key blob, the data and the flags, nothing after.
struct AgentSignRequest {
  std::vector<unsigned char> key_blob;
  std::vector<unsigned char> data;
  std::uint32_t flags = 0;
};
std::optional<AgentSignRequest> agent_sign_request_parse(std::span<const unsigned char> message);
// The identities answer holding exactly `keys`.
std::vector<unsigned char> agent_identities_answer(std::span<const AgentKey> keys);

// The identities a sign-in offers: every plain key and every user certificate valid at
// `now` (valid_after <= now < valid_before), certificates first, each group in the agent's
// order, at most kAgentOfferLimit. Host certificates and certificates that don't read are
// dropped.
std::vector<AgentKey> agent_offer_order(std::vector<AgentKey> identities, std::uint64_t now);

// One plain key as the agent listing shows it; JSON keys in this order.
struct AgentKeyInfo {
  std::string algorithm;
  std::string fingerprint;
  std::string comment;

  nlohmann::ordered_json to_json() const;
  bool operator==(const AgentKeyInfo&) const = default;
};

// Where the agent was found and its plain keys in its order (certificates are left out).
struct AgentInfo {
  std::string source;  // "ssh-agent" for the socket, "Pageant" for Pageant
  std::vector<AgentKeyInfo> keys;

  nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view kAgentSourceSocket = "ssh-agent";
inline constexpr std::string_view kAgentSourcePageant = "Pageant";

// Opens the agent and lists it; the error is the not-running text or agent_io_error_text.
// Blocks for at most the reply timeout.
std::expected<AgentInfo, std::string> ssh_agent_keys();

}  // namespace zarn
