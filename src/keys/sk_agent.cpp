/*
 * Speaks the SSH agent protocol over a socketpair for a single key. One thread reads a
 * length-prefixed request, has answer() build the reply and writes it back before it reads the
 * next, so signatures run one at a time. Other threads may call stop() meanwhile; the mutex guards
 * the flags by which the two sides agree on who shuts the socket down.
 */
#include "keys/sk_agent.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/wire.hpp"

namespace zarn {
namespace {

constexpr unsigned char kFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kSignRequest = 13;
constexpr unsigned char kSignResponse = 14;
constexpr std::uint32_t kMaxMessage = 256 * 1024;  // as libssh's own limit

bool read_all(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the other end has closed; inside a message that is as final as an error.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing after the other end has closed would raise SIGPIPE, which by
    // default ends the process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<SkAgent>, std::string> SkAgent::start(PublicKey key, SkKeyInfo info,
                                                                    std::string comment,
                                                                    std::shared_ptr<SkSigner> signer,
                                                                    SkPinPrompt ask_pin) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
  std::unique_ptr<SkAgent> agent(new SkAgent(std::move(key), std::move(info), std::move(comment),
                                             std::move(signer), std::move(ask_pin), fds[0], fds[1]));
  // Started only once the object is complete. The thread holds a bare pointer to it, which stays
  // good because the destructor joins before the members go.
  agent->thread_ = std::thread([a = agent.get()] { a->run(); });
  return agent;
}

SkAgent::SkAgent(PublicKey key, SkKeyInfo info, std::string comment, std::shared_ptr<SkSigner> signer,
                 SkPinPrompt ask_pin, int own_fd, int client_fd)
    : key_(std::move(key)),
      info_(std::move(info)),
      comment_(std::move(comment)),
      signer_(std::move(signer)),
      ask_pin_(std::move(ask_pin)),
      own_fd_(own_fd),
      client_fd_(client_fd) {}

SkAgent::~SkAgent() {
  // Stop, join, then close: closing first could let the descriptor's number be reused while the
  // thread still reads from it.
  stop();
  if (thread_.joinable()) thread_.join();
  ::close(own_fd_);
  if (client_fd_ >= 0) ::close(client_fd_);
}

int SkAgent::release_client_fd() {
  std::lock_guard lock(mutex_);
  const int fd = client_fd_;
  client_fd_ = -1;
  return fd;
}

std::optional<SkError> SkAgent::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

int SkAgent::signatures() const {
  std::lock_guard lock(mutex_);
  return signatures_;
}

void SkAgent::stop() {
  bool busy = false;
  {
    // stopping_ is set and signing_ read under one lock, and answer() does the reverse under the
    // same lock. So either this call sees the signature under way, or answer() sees the stop and
    // does not begin one.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    busy = signing_;
  }
  signer_->cancel();
  // A signature under way ends as cancelled and its answer goes out first; the thread then
  // closes its end itself. Otherwise this wakes the thread's read, and libssh, if it waits
  // on the other end, sees end of file.
  if (!busy) ::shutdown(own_fd_, SHUT_RDWR);
}

void SkAgent::run() {
  std::vector<unsigned char> request;
  for (;;) {
    unsigned char len_be[4];
    if (!read_all(own_fd_, len_be, 4)) return;
    std::uint32_t len = 0;
    wire::Reader(len_be).u32(len);
    // Checked before the resize, so a bad length cannot ask for up to 4 GiB.
    if (len == 0 || len > kMaxMessage) return;
    request.resize(len);
    if (!read_all(own_fd_, request.data(), len)) return;
    const std::vector<unsigned char> reply = answer(request);
    std::vector<unsigned char> framed;
    wire::put_bytes(framed, reply);
    if (!write_all(own_fd_, framed.data(), framed.size())) return;
    // Reached after the reply is out. When stop() found a signature running it left the socket
    // open, and this is where it gets shut down.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::shutdown(own_fd_, SHUT_RDWR);
      return;
    }
  }
}

std::vector<unsigned char> SkAgent::answer(std::span<const unsigned char> request) {
  const std::vector<unsigned char> failure{kFailure};
  wire::Reader r(request);
  std::uint8_t type = 0;
  r.u8(type);
  if (type == kRequestIdentities && r.done()) {
    std::vector<unsigned char> out{kIdentitiesAnswer};
    wire::put_u32(out, 1);
    wire::put_bytes(out, key_.blob);
    wire::put_string(out, comment_);
    return out;
  }
  if (type != kSignRequest) return failure;
  wire::Bytes key_blob, data;
  std::uint32_t flags = 0;
  // The flags must be present for the request to parse, but they are not handed to the signer.
  if (!r.bytes(key_blob) || !r.bytes(data) || !r.u32(flags) || !r.done()) return failure;
  if (!std::equal(key_blob.begin(), key_blob.end(), key_.blob.begin(), key_.blob.end())) return failure;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return failure;
    signing_ = true;
  }
  // Called without the mutex, since it may wait long for a touch or a PIN, and stop() and
  // last_error() must not wait with it.
  auto signature = signer_->sign(info_, data, ask_pin_);
  std::lock_guard lock(mutex_);
  signing_ = false;
  if (!signature) {
    // A later success does not clear this.
    last_error_ = signature.error();
    return failure;
  }
  ++signatures_;
  std::vector<unsigned char> out{kSignResponse};
  wire::put_bytes(out, *signature);
  return out;
}

}  // namespace zarn
