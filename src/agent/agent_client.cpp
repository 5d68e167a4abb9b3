/*
 * Talks to an SSH agent over a Unix socket and turns its replies into keys, signatures and
 * listings. A connection sends one length-prefixed message and reads one back against a shared
 * deadline, with short sends, short reads and signals handled by poll loops underneath. The
 * parsers then check the type byte, the lengths and that nothing is left over before copying data
 * out of the reply. Low-level failures travel up as diagnostic texts, and the listing call words
 * them for the user by searching those texts, so their wording matters. Separate functions build
 * an identities answer, read a sign request and pick which identities to offer.
 */
#include "agent/agent_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "keys/certificate.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

using wire::Bytes;
using SteadyClock = std::chrono::steady_clock;

// The key's algorithm name, the blob's first string: printable ASCII, as every key type
// name is.
std::optional<std::string> blob_algorithm(Bytes blob) {
  wire::Reader w(blob);
  Bytes name;
  if (!w.bytes(name) || name.empty()) return std::nullopt;
  // The bounds shut out space and DEL as well as control bytes. Taking each byte as unsigned char
  // makes values from 0x80 up fail the upper bound instead of turning negative.
  if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; }))
    return std::nullopt;
  return std::string(name.begin(), name.end());
}

// The word "closed" in the reset text is what agent_io_error_text looks for, so rewording it would
// change which message the user gets.
std::string errno_text(int error) {
  // A reset Unix socket means the agent went away with our request unread.
  if (error == ECONNRESET) return "connection closed by the agent (reset)";
  return std::strerror(error);
}

// Waits until `fd` is ready for `events`; false with the text on a timeout or error.
std::expected<void, std::string> wait_ready(int fd, short events,
                                            std::optional<SteadyClock::time_point> deadline) {
  // The time left is worked out afresh on each turn, so a run of signals can't stretch the wait
  // past the deadline.
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounding up keeps a last fraction of a millisecond usable: 0.4 ms left becomes a 1 ms
      // wait, where truncation would give 0 and report a timeout early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0) return std::unexpected(std::string("no reply in time"));
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeout);
    // Poll also returns a positive count for a hang-up or socket error; the caller's next send or
    // recv then reports what happened.
    if (rc > 0) return {};
    if (rc == 0) return std::unexpected(std::string("no reply in time"));
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
}

std::expected<void, std::string> write_all(int fd, Bytes b, std::optional<SteadyClock::time_point> deadline) {
  while (!b.empty()) {
    // The descriptor is normally in blocking mode, so MSG_DONTWAIT is what hands waiting over to
    // wait_ready and its deadline. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a
    // SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      b = b.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
      continue;
    }
    // A send that returns 0 sets no errno, so a broken pipe is reported instead of a stale value.
    return std::unexpected(errno_text(n < 0 ? errno : EPIPE));
  }
  return {};
}

// Fills the whole span or fails; an end of stream part way through is an error too. Data already
// waiting is taken without looking at the deadline, which counts only once recv would block.
std::expected<void, std::string> read_exact(int fd, std::span<unsigned char> b,
                                            std::optional<SteadyClock::time_point> deadline) {
  while (!b.empty()) {
    const ssize_t n = ::recv(fd, b.data(), b.size(), MSG_DONTWAIT);
    if (n > 0) {
      b = b.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(std::string("unexpected eof (connection closed by the agent)"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return ready;
      continue;
    }
    return std::unexpected(errno_text(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> agent_message_write(int fd, std::span<const unsigned char> message,
                                                     std::optional<SteadyClock::time_point> deadline) {
  // The length and payload go into one buffer, so the one-byte identities request leaves as a
  // single five-byte frame.
  std::vector<unsigned char> frame;
  frame.reserve(4 + message.size());
  wire::put_bytes(frame, message);
  return write_all(fd, frame, deadline);
}

std::expected<std::vector<unsigned char>, std::string> agent_message_read(
    int fd, std::optional<SteadyClock::time_point> deadline) {
  unsigned char header[4];
  if (auto r = read_exact(fd, header, deadline); !r) return std::unexpected(r.error());
  std::uint32_t n = 0;
  wire::Reader(header).u32(n);
  // A reply needs at least its type byte, so a zero length is refused.
  if (n == 0) return std::unexpected(std::string("empty message"));
  // The length is the peer's claim, so it is checked before the buffer is allocated: 262144
  // passes, 262145 does not. The refused body stays unread, which leaves the stream unusable for
  // another message.
  if (n > kAgentMessageLimit) return std::unexpected("message too long (" + std::to_string(n) + " bytes)");
  std::vector<unsigned char> body(n);
  if (auto r = read_exact(fd, body, deadline); !r) return std::unexpected(r.error());
  return body;
}

namespace {

std::string unexpected_type(unsigned char type) { return "unexpected reply type " + std::to_string(type); }

}  // namespace

bool AgentKey::is_certificate() const { return is_certificate_algorithm(key.algorithm); }

std::optional<std::string> agent_pipe_path() {
  const char* value = std::getenv("SSH_AUTH_SOCK");
  if (value == nullptr || *value != '/') return std::nullopt;
  const std::string path(value);
  // The path must leave room for a terminating NUL, so a length equal to the size of sun_path is
  // already too long. An empty variable has failed the '/' test above.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  return path;
}

// ---- connection ----

AgentConn::AgentConn(Kind kind, int fd, std::chrono::milliseconds reply_timeout)
    : kind_(kind), fd_(fd), reply_timeout_(reply_timeout) {}

AgentConn::~AgentConn() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, which the destructor skips, so a descriptor has just one owner to
// close it.
AgentConn::AgentConn(AgentConn&& other) noexcept
    : kind_(other.kind_), fd_(std::exchange(other.fd_, -1)), reply_timeout_(other.reply_timeout_) {}

AgentConn& AgentConn::operator=(AgentConn&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    reply_timeout_ = other.reply_timeout_;
  }
  return *this;
}

// Afterwards the object holds -1: the destructor closes nothing and transact answers "connection
// closed".
int AgentConn::release() { return std::exchange(fd_, -1); }

std::expected<std::vector<unsigned char>, std::string> AgentConn::transact(
    std::span<const unsigned char> message) {
  if (fd_ < 0) return std::unexpected(std::string("connection closed"));
  // One deadline covers both directions, so time spent sending is taken from the time left for the
  // reply. After a timeout a late reply could still arrive and be taken for the answer to a later
  // request.
  const auto deadline = SteadyClock::now() + reply_timeout_;
  if (auto sent = agent_message_write(fd_, message, deadline); !sent) return std::unexpected(sent.error());
  return agent_message_read(fd_, deadline);
}

std::expected<std::vector<AgentKey>, std::string> AgentConn::identities() {
  const unsigned char request[] = {agent_message::request_identities};
  auto reply = transact(request);
  if (!reply) return std::unexpected(reply.error());
  return agent_identities_parse(*reply);
}

std::expected<int, std::string> agent_socket_connect(const std::string& path, int attempts) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path))
    return std::unexpected(std::string("bad socket path"));
  // The address was zeroed above and the path is shorter than sun_path, so the copy is always
  // followed by a NUL.
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (int attempt = 1;; ++attempt) {
    // Non-blocking mode makes a full listen queue return EAGAIN at once instead of stalling in
    // connect. Close-on-exec keeps the socket out of programs started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno_text(errno));
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      // Blocking from here on; the reads wait with poll and a deadline.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // Saved first because close may overwrite errno. Each retry starts with a new socket; the
    // default 20 attempts mean at most 19 pauses, about 950 ms.
    const int error = errno;
    ::close(fd);
    // A Unix socket whose listen queue is full answers EAGAIN: the agent is busy.
    if (error != EAGAIN || attempt >= attempts) return std::unexpected(errno_text(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::expected<AgentConn, std::string> agent_open() {
  // A failed connect drops its diagnostic text and falls through to the Pageant check, so the
  // caller sees the not-running text instead.
  if (auto path = agent_pipe_path()) {
    if (auto fd = agent_socket_connect(*path))
      return AgentConn(AgentConn::Kind::socket, *fd, kAgentReplyTimeout);
  }
  if (!pageant_running()) return std::unexpected(std::string(kAgentNotRunningText));
  return pageant_open();
}

bool pageant_running() { return false; }

std::expected<AgentConn, std::string> pageant_open() {
  return std::unexpected(std::string(kAgentNotRunningText));
}

std::string agent_io_error_text(std::string_view error) {
  // Only the copy is lowercased, so "Broken pipe" from strerror matches while the user still reads
  // the original text. "no reply in time" matches none of the words and gets the not-responding
  // prefix.
  std::string lower(error);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view word : {"eof", "broken pipe", "closed"})
    if (lower.find(word) != std::string::npos) return std::string(kAgentClosedText);
  return std::string(kAgentNotRespondingPrefix) + std::string(error);
}

// ---- messages ----

std::expected<std::vector<AgentKey>, std::string> agent_identities_parse(
    std::span<const unsigned char> reply) {
  if (reply.empty()) return std::unexpected(std::string("empty reply"));
  if (reply[0] == agent_message::failure) return std::unexpected(std::string("agent refused the request"));
  if (reply[0] != agent_message::identities_answer) return std::unexpected(unexpected_type(reply[0]));
  const std::string malformed = "malformed identities answer";
  wire::Reader w(reply.subspan(1));
  std::uint32_t count = 0;
  // An identity takes at least 8 bytes, the two length fields of its blob and comment. With 20
  // bytes left a count of 3 is refused, since 20 / 8 is 2, before reserve acts on a number the
  // data can't back.
  if (!w.u32(count) || count > kAgentIdentityLimit || count > w.left() / 8) return std::unexpected(malformed);
  std::vector<AgentKey> keys;
  keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes blob, comment;
    if (!w.bytes(blob) || !w.bytes(comment)) return std::unexpected(malformed);
    // One unreadable blob fails the whole answer; no partial list is returned.
    auto algorithm = blob_algorithm(blob);
    if (!algorithm) return std::unexpected(malformed);
    keys.push_back(
        {PublicKey{std::move(*algorithm), {blob.begin(), blob.end()}}, {comment.begin(), comment.end()}});
  }
  if (!w.done()) return std::unexpected(malformed);
  return keys;
}

std::expected<std::vector<unsigned char>, std::string> agent_signature_parse(
    std::span<const unsigned char> reply) {
  if (reply.empty()) return std::unexpected(std::string("empty reply"));
  if (reply[0] == agent_message::failure) return std::unexpected(std::string("agent refused to sign"));
  if (reply[0] != agent_message::sign_response) return std::unexpected(unexpected_type(reply[0]));
  wire::Reader w(reply.subspan(1));
  Bytes signature;
  // The signature is returned as the agent sent it; its inner format is not examined here.
  if (!w.bytes(signature) || signature.empty() || !w.done())
    return std::unexpected(std::string("malformed sign response"));
  return std::vector<unsigned char>(signature.begin(), signature.end());
}

std::optional<AgentSignRequest> agent_sign_request_parse(std::span<const unsigned char> message) {
  if (message.empty() || message[0] != agent_message::sign_request) return std::nullopt;
  wire::Reader w(message.subspan(1));
  Bytes blob, data;
  std::uint32_t flags = 0;
  if (!w.bytes(blob) || !w.bytes(data) || !w.u32(flags) || !w.done()) return std::nullopt;
  return AgentSignRequest{{blob.begin(), blob.end()}, {data.begin(), data.end()}, flags};
}

// Writes the layout agent_identities_parse reads. With no keys the answer is the type byte and a
// zero count, which that parser accepts as an empty list.
std::vector<unsigned char> agent_identities_answer(std::span<const AgentKey> keys) {
  std::vector<unsigned char> out{agent_message::identities_answer};
  wire::put_u32(out, static_cast<std::uint32_t>(keys.size()));
  for (const auto& k : keys) {
    wire::put_bytes(out, k.key.blob);
    wire::put_string(out, k.comment);
  }
  return out;
}

// ---- sign-in ----

std::vector<AgentKey> agent_offer_order(std::vector<AgentKey> identities, std::uint64_t now) {
  std::vector<AgentKey> certificates, plain;
  for (auto& identity : identities) {
    if (!identity.is_certificate()) {
      plain.push_back(std::move(identity));
      continue;
    }
    const auto cert = certificate_parse(identity.key.blob);
    // A certificate that fails this test is dropped, not offered as a plain key. With a window
    // from 100 to 200, a time of 100 is accepted and 200 is refused.
    if (cert && cert->type == CertType::user && cert->valid_after <= now && now < cert->valid_before)
      certificates.push_back(std::move(identity));
  }
  certificates.insert(certificates.end(), std::make_move_iterator(plain.begin()),
                      std::make_move_iterator(plain.end()));
  // Cutting after the merge makes plain keys go first: 4 certificates and 5 plain keys leave the 4
  // certificates and the first 2 plain keys.
  if (certificates.size() > kAgentOfferLimit) certificates.resize(kAgentOfferLimit);
  return certificates;
}

// ---- listing ----

nlohmann::ordered_json AgentKeyInfo::to_json() const {
  nlohmann::ordered_json j;
  j["algorithm"] = algorithm;
  j["fingerprint"] = fingerprint;
  j["comment"] = comment;
  return j;
}

nlohmann::ordered_json AgentInfo::to_json() const {
  nlohmann::ordered_json j;
  j["source"] = source;
  // Set up front so that an agent without keys gives an empty array; otherwise the field would be
  // missing.
  j["keys"] = nlohmann::ordered_json::array();
  for (const auto& k : keys) j["keys"].push_back(k.to_json());
  return j;
}

std::expected<AgentInfo, std::string> ssh_agent_keys() {
  auto agent = agent_open();
  // This error is already worded for the user and passes through unchanged, while the one from
  // identities() is a diagnostic and needs agent_io_error_text.
  if (!agent) return std::unexpected(agent.error());
  AgentInfo info;
  info.source = agent->kind() == AgentConn::Kind::pageant ? kAgentSourcePageant : kAgentSourceSocket;
  auto identities = agent->identities();
  if (!identities) return std::unexpected(agent_io_error_text(identities.error()));
  for (const auto& identity : *identities) {
    if (identity.is_certificate()) continue;
    // The page gets JSON text: a comment that is not UTF-8 shows with replacement marks.
    info.keys.push_back(
        {identity.key.algorithm, identity.key.fingerprint(), replace_invalid_utf8(identity.comment)});
  }
  return info;
}

}  // namespace zarn
