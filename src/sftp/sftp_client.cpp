/*
 * Runs an SFTP version 3 client over one libssh channel, with many requests in flight and
 * coroutines waiting for the answers. A request goes through send, which gives it an id, a time
 * limit and a place in pending_, then through outgoing_ and flush to the channel. Bytes coming
 * back pass on_bytes, incoming_ and process to complete, which finds the request by id and calls
 * its handler. This state belongs to the connection's strand, so coroutines enter through
 * on_strand. Directory listing and the file reader ask ahead and put answers back in order; the
 * file writer counts its unanswered bytes.
 */
#include "sftp/sftp_client.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <map>

#include "ssh/connection.hpp"

namespace zarn {

using sftp::Bytes;

namespace {

constexpr std::size_t kDefaultChunk = 32768;    // every server takes this much
constexpr std::size_t kDefaultPacket = 34000;   // the draft's smallest packet a server must take
constexpr std::size_t kLargestRead = 261120;    // OpenSSH answers no more per READ
constexpr std::size_t kLargestPacket = 262144;  // OpenSSH drops the session above this
// Comes to 25 bytes. The handle's own bytes are not in it, as their number varies; write_chunk
// adds them.
constexpr std::size_t kWriteHeader =
    4 + 1 + 4 + 4 + 8 + 4;  // length, type, id, handle length, offset, data length

// The empty status marks an error found on this side (time-out, closed channel, malformed answer),
// so taken_or never mistakes it for a server's kFailure.
SftpError failure(std::string text) { return SftpError{std::move(text), std::nullopt}; }

Bytes string_payload(std::string_view s) {
  Bytes out;
  wire::put_string(out, s);
  return out;
}

// The user's sentence for the three statuses servers answer with, naming the path the request
// was about: OpenSSH's messages only repeat the code ("Failure: Failure"), so a message that
// says more is kept after it.
std::string status_sentence(const sftp::Status& status, std::string_view path) {
  const std::string p(path);
  std::string text;
  switch (status.code) {
    case sftp::kNoSuchFile:
      text = path.empty() ? "Файлу немає на сервері" : "«" + p + "» немає на сервері";
      break;
    case sftp::kPermissionDenied:
      text = path.empty() ? "Сервер не дав на це прав" : "Немає прав на «" + p + "»";
      break;
    case sftp::kFailure:
      text = path.empty() ? "Сервер не виконав запит" : "Сервер не виконав дію з «" + p + "»";
      break;
    // Other codes keep the protocol's wording and the server's message, without the path.
    default:
      return sftp::status_code_text(status.code) + ": " + status.message;
  }
  if (!status.message.empty() && status.message != sftp::status_code_text(status.code))
    text += ": " + status.message;
  return text;
}

// The status of an answer that should be one: a code other than 0 fails with its sentence.
SftpResult<void> as_status(const SftpClient::Reply& reply, std::string_view path = {}) {
  // A local failure comes first: such a reply carries no packet, so its type and body mean
  // nothing.
  if (reply.failure) return std::unexpected(*reply.failure);
  if (reply.type != sftp::kStatus) return std::unexpected(failure("Unexpected packet"));
  wire::Reader r(reply.body);
  sftp::Status status;
  if (!sftp::parse_status(r, status)) return std::unexpected(failure("Bad message"));
  if (status.code == sftp::kOk) return {};
  return std::unexpected(SftpError{status_sentence(status, path), status.code});
}

// A failed answer of a request that expects something other than a status.
SftpError not_expected(const SftpClient::Reply& reply, std::string_view path = {}) {
  if (reply.failure) return *reply.failure;
  if (reply.type == sftp::kStatus) {
    auto s = as_status(reply, path);
    if (!s) return s.error();
    // "Ok" where something else was due.
  }
  return failure("Unexpected packet");
}

}  // namespace

// One request waiting for its answer. Whoever ends it (complete or fail_all) first takes it out of
// pending_, so done runs once even when an answer and the time-out come close together.
struct SftpClient::Pending {
  std::uint32_t id = 0;
  std::function<void(Reply)> done;
  asio::steady_timer timer;
  explicit Pending(asio::any_io_executor ex) : timer(ex) {}
};

// libssh keeps the address of the callbacks struct rather than a copy, so this lives on the heap
// at a fixed place for as long as the callbacks are registered.
struct SftpClient::Channel {
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  asio::steady_timer retry;
  explicit Channel(asio::any_io_executor ex) : retry(ex) {}
};

SftpClient::SftpClient(std::shared_ptr<SshConnection> connection)
    : connection_(std::move(connection)), channel_(std::make_unique<Channel>(connection_->strand())) {}

SftpClient::~SftpClient() = default;

asio::strand<asio::any_io_executor> SftpClient::strand_of() const { return connection_->strand(); }

// The channel and its callbacks belong to the strand: the last reference, wherever it goes,
// hands the client back there to be taken apart.
void SftpClient::destroy(SftpClient* client) {
  // Captures the bare pointer because the last shared reference is already gone:
  // weak_from_this().lock() yields nothing from here on, and the delete at the end of this handler
  // is what frees the client.
  asio::post(client->connection_->strand(), [client] {
    auto& ch = *client->channel_;
    ch.retry.cancel();
    // Once the connection is no longer open the channel is not ours to free; the connection does
    // that itself.
    if (ch.channel && client->connection_->is_open()) {
      // Callbacks go first, since their userdata is this client and closing the channel can still
      // make libssh deliver packets.
      ssh_remove_channel_callbacks(ch.channel, &ch.callbacks);
      ssh_channel_close(ch.channel);
      ssh_channel_free(ch.channel);
      client->connection_->drive();
    }
    ch.channel = nullptr;
    delete client;
  });
}

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, SftpClient::OpenFailure>> SftpClient::open(
    std::shared_ptr<SshConnection> connection, std::chrono::milliseconds limit) {
  using Result = std::expected<std::shared_ptr<SftpClient>, OpenFailure>;
  // With destroy as the deleter, an early failure below is also taken apart on the strand,
  // whichever executor drops the last reference.
  std::shared_ptr<SftpClient> client(new SftpClient(connection), &SftpClient::destroy);
  // Remembers the caller's executor. The libssh calls below need the strand; the coroutine returns
  // to home before it reports anything.
  auto home = co_await asio::this_coro::executor;
  co_await resume_on(connection->strand());

  Result result = client;
  auto& ch = *client->channel_;
  if (!(ch.channel = connection->channel_new())) {
    result = std::unexpected(OpenFailure{false, connection->error_text()});
  } else {
    ssh_channel c = ch.channel;
    // SSH_AGAIN left over after until_done means the limit ran out with the server still silent,
    // so it is reported as a time-out and not with libssh's error text.
    int rc = co_await connection->until_done([c](ssh_session) { return ssh_channel_open_session(c); }, limit);
    if (rc != SSH_OK) {
      result = std::unexpected(
          OpenFailure{false, rc == SSH_AGAIN ? std::string("Timeout") : connection->error_text()});
    } else {
      // libssh waits for the server's word on the subsystem; a refusal is how a server
      // without SFTP answers, so it counts as a start that failed.
      rc = co_await connection->until_done(
          [c](ssh_session) { return ssh_channel_request_subsystem(c, "sftp"); }, limit);
      // The flag in OpenFailure is true here only if the connection outlived the refusal, which
      // separates a server without SFTP from a lost connection. A channel that could not be opened
      // gives false.
      if (rc != SSH_OK)
        result = std::unexpected(OpenFailure{
            connection->is_open(), rc == SSH_AGAIN ? std::string("Timeout") : connection->error_text()});
    }
    if (!result) {
      if (connection->is_open()) ssh_channel_free(ch.channel);
      // Cleared so that destroy, which runs when result drops the client, does not free the
      // channel a second time.
      ch.channel = nullptr;
      client->closed_ = true;
    }
  }
  if (result) {
    // Installed before INIT is sent, because the server's VERSION comes in through the data
    // callback like any other packet.
    client->install_callbacks();
    // The handler stays with the connection, so it holds the client weakly; a strong reference
    // would keep the client alive as long as the connection.
    std::weak_ptr<SftpClient> weak = client;
    connection->on_close([weak](const std::string& reason) {
      // The connection frees the channel itself after this.
      if (auto self = weak.lock()) {
        // Cleared before the waiting requests fail, so nothing they set off can write to a channel
        // about to be freed.
        self->channel_->channel = nullptr;
        self->fail_all(reason);
      }
    });
  }
  co_await asio::post(home, asio::use_awaitable);
  if (!result) co_return result;

  // Version exchange, with the same limit as every request.
  const Start<std::optional<sftp::Packet>> exchange =
      [client, limit](std::function<void(std::optional<sftp::Packet>)> done) {
        auto timer = std::make_shared<asio::steady_timer>(client->connection_->strand());
        // VERSION, the timer and a closed channel can each end the exchange. Copies of finish
        // share this one function, and the first to come moves it out; later ones find it empty
        // and return.
        auto once = std::make_shared<std::function<void(std::optional<sftp::Packet>)>>(std::move(done));
        auto finish = [once, timer](std::optional<sftp::Packet> p) {
          if (!*once) return;
          auto d = std::move(*once);
          *once = nullptr;
          timer->cancel();
          d(std::move(p));
        };
        // Has to be set before flush: if the write fails, fail_all ends the exchange through
        // on_version_.
        client->on_version_ = [finish](sftp::Packet p) { finish(std::move(p)); };
        timer->expires_after(limit);
        timer->async_wait([client, finish](const boost::system::error_code& e) {
          if (e) return;
          client->on_version_ = nullptr;
          finish(std::nullopt);
        });
        // INIT carries no request id, so it bypasses send and pending_. Its length is 5: one type
        // byte and four bytes of version number.
        Bytes init;
        wire::put_u32(init, 5);
        init.push_back(sftp::kInit);
        wire::put_u32(init, 3);
        client->outgoing_.insert(client->outgoing_.end(), init.begin(), init.end());
        client->flush();
        // Covers a channel that closed before this ran: fail_all had no version handler to call
        // then and flush writes nothing once closed_ is set, so without this the caller would wait
        // out the whole limit.
        if (client->closed_) {
          client->on_version_ = nullptr;
          finish(std::nullopt);
        }
      };
  auto version = co_await client->on_strand(exchange);
  auto start_failed = [&](std::string why) -> Result {
    client->closed_ = true;
    return std::unexpected(OpenFailure{true, std::move(why)});
  };
  // No packet means the timer fired or the channel was closed already; type 0 is the empty packet
  // fail_all hands over. closed_ tells a lost channel from a silent server.
  if (!version || version->type == 0)
    co_return start_failed(client->closed_ ? "I/O: " + client->closed_text_ : "Timeout");
  sftp::Version v;
  if (version->type != sftp::kVersion || !sftp::parse_version(version->body, v))
    co_return start_failed("Unexpected packet");
  // We offer 3 and a server may answer with a lower number; a server answering 2 is turned away
  // here, as the requests are laid out for version 3 only.
  if (v.version != 3) co_return start_failed("Unsupported version " + std::to_string(v.version));
  client->extensions_ = std::move(v.extensions);

  // The limits are a refinement, not a condition: if this request fails or its answer cannot be
  // parsed, open still succeeds and limits_ stays as it was.
  if (client->has_extension("limits@openssh.com")) {
    Bytes payload = string_payload("limits@openssh.com");
    auto reply = co_await client->request(sftp::kExtended, std::move(payload));
    wire::Reader r(reply.body);
    sftp::Limits limits;
    if (!reply.failure && reply.type == sftp::kExtendedReply && sftp::parse_limits(r, limits))
      client->limits_ = limits;
  }
  const auto& l = client->limits_;
  // A limit of 0 means the server named none, so the default applies. A server that names 1000000
  // is held to 262144, one that names 100000 gets 100000.
  client->max_packet_ = l.max_packet ? std::min<std::uint64_t>(l.max_packet, kLargestPacket) : kDefaultPacket;
  // With no limits known this gives 32768, which is under 34000 - 13 = 33987 and stays. With a
  // packet limit of 20000 and no read limit, the packet decides: 20000 - 13 = 19987.
  std::size_t chunk = l.max_read ? std::min<std::uint64_t>(l.max_read, kLargestRead) : kDefaultChunk;
  // The answer (length, type, id, data length, data) must fit the packet too.
  chunk = std::min(chunk, client->max_packet_ - 13);
  // Never 0: the reader's pump would otherwise ask for empty ranges without its budget ever
  // filling up.
  client->read_chunk_ = std::max<std::size_t>(chunk, 1);
  co_return result;
}

bool SftpClient::has_extension(std::string_view name) const {
  return std::any_of(extensions_.begin(), extensions_.end(), [&](const auto& e) { return e.first == name; });
}

// The most data one WRITE may carry with a handle of this size. For a 4-byte handle and the
// default packet the room is 34000 - 25 - 4 = 33971, so the chunk stays 32768; with a 2000-byte
// handle the room is 31975 and wins. The result is at least 1, as the writer's loop steps by it.
// If not even one byte fits, send refuses the packet with an error.
std::size_t SftpClient::write_chunk(std::size_t handle_size) const {
  std::size_t chunk =
      limits_.max_write ? std::min<std::uint64_t>(limits_.max_write, kLargestRead) : kDefaultChunk;
  const std::size_t room =
      max_packet_ > kWriteHeader + handle_size ? max_packet_ - kWriteHeader - handle_size : 1;
  return std::max<std::size_t>(1, std::min(chunk, room));
}

void SftpClient::install_callbacks() {
  auto& ch = *channel_;
  ch.callbacks = {};
  // A bare pointer, as libssh knows nothing of shared ownership. The callbacks therefore take a
  // reference through weak_from_this before they post work, and destroy unregisters them before
  // the client is deleted.
  ch.callbacks.userdata = this;
  // The return value tells libssh how many bytes were used up. It is the full length even for
  // stderr data and for a client on its way out; anything less would leave bytes in libssh's
  // buffer to be offered again.
  ch.callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t len,
                                          int is_stderr, void* self) -> int {
    // The server's diagnostics are not part of the protocol.
    if (!is_stderr) static_cast<SftpClient*>(self)->on_bytes(static_cast<const unsigned char*>(data), len);
    return static_cast<int>(len);
  };
  // Between the last reference going and the strand taking the client apart, libssh may still
  // hand the channel a packet (while another channel's close flushes): it is dropped then.
  ch.callbacks.channel_close_function = [](ssh_session, ssh_channel, void* self) {
    auto* c = static_cast<SftpClient*>(self);
    // Posted rather than called: fail_all runs the handlers of waiting requests, and those must
    // not run inside a libssh callback.
    if (auto keep = c->weak_from_this().lock())
      asio::post(c->connection_->strand(), [keep] { keep->fail_all("канал SFTP закрито"); });
  };
  // A server that has ended its stream can answer nothing more, so end of file fails the waiting
  // requests just as a close does. When both arrive, the second finds nothing left to fail.
  ch.callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
    auto* c = static_cast<SftpClient*>(self);
    if (auto keep = c->weak_from_this().lock())
      asio::post(c->connection_->strand(), [keep] { keep->fail_all("канал SFTP закрито"); });
  };
  ch.callbacks.channel_write_wontblock_function = [](ssh_session, ssh_channel, std::uint32_t,
                                                     void* self) -> int {
    auto* c = static_cast<SftpClient*>(self);
    auto keep = c->weak_from_this().lock();
    // Posts only if bytes are waiting and no flush is on its way, so a run of window adjustments
    // costs one flush. Writing from here directly would re-enter libssh.
    if (keep && !c->flush_posted_ && c->outgoing_at_ < c->outgoing_.size()) {
      c->flush_posted_ = true;
      asio::post(c->connection_->strand(), [keep] {
        keep->flush_posted_ = false;
        keep->flush();
      });
    }
    return 0;
  };
  // Fills in the struct's size, which libssh checks to see which callbacks exist, so it has to
  // come before the registration.
  ssh_callbacks_init(&ch.callbacks);
  ssh_set_channel_callbacks(ch.channel, &ch.callbacks);
}

void SftpClient::on_bytes(const unsigned char* data, std::size_t length) {
  auto keep = weak_from_this().lock();
  if (!keep) return;
  // Packets may arrive split or several at once; incoming_ gathers the bytes and process cuts them
  // up again. Bytes that come while a process call is posted are picked up by that same call.
  incoming_.feed({data, length});
  // Answers are handled after libssh's callback returns: they may send more.
  if (!process_posted_) {
    process_posted_ = true;
    asio::post(connection_->strand(), [keep] {
      keep->process_posted_ = false;
      keep->process();
    });
  }
}

// Drains the whole packets received so far. A part of a packet stays in incoming_ until more bytes
// arrive.
void SftpClient::process() {
  sftp::Packet p;
  for (;;) {
    const auto next = incoming_.next(p);
    if (next == sftp::PacketReader::Next::none) break;
    // Once a packet's framing is wrong there is no telling where the next one starts, so the
    // session ends instead of one request.
    if (next == sftp::PacketReader::Next::bad) {
      fail_all("Bad message");
      break;
    }
    // VERSION has no request id, so it must be picked out before the id is read. One that nobody
    // waits for is ignored.
    if (p.type == sftp::kVersion) {
      if (auto v = std::move(on_version_)) {
        // A moved-from std::function is in an unspecified state, so it is emptied by hand before
        // the call; the same step comes before the other one-time handlers.
        on_version_ = nullptr;
        v(std::move(p));
      }
      continue;
    }
    wire::Reader r(p.body);
    std::uint32_t id = 0;
    if (!r.u32(id)) {
      fail_all("Bad message");
      break;
    }
    Reply reply;
    reply.type = p.type;
    // Cuts off the four id bytes, so the parsers start at the answer's own fields.
    reply.body.assign(p.body.begin() + 4, p.body.end());
    complete(id, std::move(reply));
  }
}

void SftpClient::complete(std::uint32_t id, Reply reply) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [id](const auto& p) { return p->id == id; });
  // An answer after its time-out (or to nothing asked) is dropped.
  if (it == pending_.end()) return;
  // Taken out before its handler runs, since the handler may send again and change pending_. The
  // last entry fills the gap, which is cheap and harmless because the order of pending_ carries no
  // meaning.
  auto entry = std::move(*it);
  *it = std::move(pending_.back());
  pending_.pop_back();
  // If the timer's handler is already queued, the cancel comes too late for it; it then looks for
  // an id that is gone and nothing happens.
  entry->timer.cancel();
  entry->done(std::move(reply));
}

// Strand only. The payload is what follows the id; request_packet puts length, type and id in
// front. done may run before send returns (closed client, oversized packet, failed write), so
// callers must bring their own counters up to date first.
void SftpClient::send(std::uint8_t type, Bytes payload, std::function<void(Reply)> done) {
  if (closed_) {
    Reply r;
    r.failure = failure("I/O: " + closed_text_);
    done(std::move(r));
    return;
  }
  // The 9 bytes are length (4), type (1) and id (4). With the default limit of 34000 a payload of
  // 33991 still goes out and 33992 is refused here, without harm to the session, which a server
  // might otherwise drop.
  if (payload.size() + 9 > max_packet_) {
    Reply r;
    r.failure = failure("Limit exceeded: packet of " + std::to_string(payload.size() + 9) + " bytes");
    done(std::move(r));
    return;
  }
  const std::uint32_t id = next_id_++;
  // After 4294967295 the counter wraps, and id 0 is skipped.
  if (next_id_ == 0) next_id_ = 1;
  auto entry = std::make_unique<Pending>(connection_->strand());
  entry->id = id;
  entry->done = std::move(done);
  entry->timer.expires_after(kRequestLimit);
  // Holds the client weakly, so a request still waiting does not keep a client alive that nobody
  // uses.
  entry->timer.async_wait([weak = weak_from_this(), id](const boost::system::error_code& e) {
    if (e) return;
    if (auto self = weak.lock()) {
      Reply r;
      r.failure = failure("Timeout");
      self->complete(id, std::move(r));
    }
  });
  // Entered before flush, because a write error there calls fail_all, which can only tell requests
  // it finds in pending_.
  pending_.push_back(std::move(entry));
  const Bytes packet = sftp::request_packet(type, id, payload);
  outgoing_.insert(outgoing_.end(), packet.begin(), packet.end());
  flush();
}

void SftpClient::flush() {
  auto& ch = *channel_;
  while (!closed_ && ch.channel && outgoing_at_ < outgoing_.size()) {
    // At most 1 MiB per call, which also keeps the length well inside 32 bits.
    const auto want =
        static_cast<std::uint32_t>(std::min<std::size_t>(outgoing_.size() - outgoing_at_, 1u << 20));
    const int n = ssh_channel_write(ch.channel, outgoing_.data() + outgoing_at_, want);
    if (n == SSH_ERROR) {
      fail_all(connection_->error_text());
      return;
    }
    // Zero or SSH_AGAIN: libssh takes nothing more now. The rest stays in outgoing_ from
    // outgoing_at_ on.
    if (n <= 0) break;
    outgoing_at_ += static_cast<std::size_t>(n);
  }
  // Sent bytes are skipped by a cursor instead of being erased after each write. Only past 1 MiB
  // are they cut off: with the cursor at 1500000 of 2000000 bytes, the last 500000 move to the
  // front and the cursor returns to 0.
  if (outgoing_at_ == outgoing_.size()) {
    outgoing_.clear();
    outgoing_at_ = 0;
  } else if (outgoing_at_ > (1u << 20)) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoing_at_));
    outgoing_at_ = 0;
  }
  if (!closed_) connection_->drive();
  // The server's window is shut: it opens with a window adjustment (the wontblock callback);
  // a short timer covers a libssh that does not say so.
  if (!closed_ && outgoing_at_ < outgoing_.size()) {
    // Setting a new expiry cancels the wait before it, whose handler returns on the error, so
    // repeated flushes leave one retry outstanding.
    ch.retry.expires_after(std::chrono::milliseconds(2));
    ch.retry.async_wait([weak = weak_from_this()](const boost::system::error_code& e) {
      if (e) return;
      if (auto self = weak.lock()) self->flush();
    });
  }
}

// Ends the session for everyone waiting. May be called more than once: the first reason is kept,
// and later calls find no version handler and no requests.
void SftpClient::fail_all(const std::string& why) {
  if (!closed_) {
    closed_text_ = why;
    closed_ = true;
  }
  channel_->retry.cancel();
  if (auto v = std::move(on_version_)) {
    on_version_ = nullptr;
    v(sftp::Packet{});  // no packet: the start fails with why
  }
  // Moved aside because handlers run in the loop and may send again. closed_ is already set by
  // then, so such a send is answered at once and adds nothing to pending_.
  auto all = std::move(pending_);
  pending_.clear();
  for (auto& entry : all) {
    entry->timer.cancel();
    Reply r;
    r.failure = failure("I/O: " + closed_text_);
    entry->done(std::move(r));
  }
}

asio::awaitable<SftpClient::Reply> SftpClient::request(std::uint8_t type, Bytes payload) {
  auto self = shared_from_this();
  // Shared so that the lambda, which is not mutable, can still move the bytes out instead of
  // copying them. It is good for one call; a second would send an empty payload.
  auto shared = std::make_shared<Bytes>(std::move(payload));
  const Start<Reply> start = [self, type, shared](std::function<void(Reply)> done) {
    self->send(type, std::move(*shared), std::move(done));
  };
  co_return co_await on_strand(start);
}

// The path is only a view, used after the answer comes, so the caller's string has to live until
// then. The methods below pass their own by-value parameter, which stays in their coroutine frame.
asio::awaitable<SftpResult<void>> SftpClient::status_request(std::uint8_t type, Bytes payload,
                                                             std::string_view path) {
  auto reply = co_await request(type, std::move(payload));
  co_return as_status(reply, path);
}

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  auto reply = co_await request(sftp::kRealpath, string_payload(path));
  if (reply.failure || reply.type != sftp::kName) co_return std::unexpected(not_expected(reply, path));
  wire::Reader r(reply.body);
  std::vector<SftpName> names;
  // REALPATH answers with a NAME packet, the same as a listing, but here exactly one entry is
  // valid.
  if (!sftp::parse_names(r, names) || names.size() != 1) co_return std::unexpected(failure("Bad message"));
  co_return names.front().name;
}

namespace {
SftpResult<SftpAttrs> attrs_from(const SftpClient::Reply& reply, std::string_view path) {
  if (reply.failure || reply.type != sftp::kAttrs) return std::unexpected(not_expected(reply, path));
  wire::Reader r(reply.body);
  SftpAttrs a;
  if (!sftp::read_attrs(r, a)) return std::unexpected(failure("Bad message"));
  return a;
}

// Takes references although it is a coroutine, which holds because stat and lstat await it at once
// and keep both alive in their frames.
asio::awaitable<SftpResult<SftpAttrs>> attrs_of(SftpClient& c, std::uint8_t type, const std::string& path) {
  co_return attrs_from(co_await c.request(type, string_payload(path)), path);
}
}  // namespace

asio::awaitable<SftpResult<SftpAttrs>> SftpClient::stat(std::string path) {
  co_return co_await attrs_of(*this, sftp::kStat, path);
}

asio::awaitable<SftpResult<SftpAttrs>> SftpClient::lstat(std::string path) {
  co_return co_await attrs_of(*this, sftp::kLstat, path);
}

namespace {
// LSTATs of many paths with a bounded number in flight; strand only.
struct LstatBatch {
  static constexpr std::size_t kInFlight = 64;
  std::vector<std::string> paths;
  // Same index as paths: answers[i] belongs to paths[i], in whatever order the server replies.
  std::vector<SftpResult<SftpAttrs>> answers;
  std::size_t next = 0, pending = 0;
  bool pumping = false;
  std::function<void(std::vector<SftpResult<SftpAttrs>>)> done;

  // Sends until 64 requests are out or the paths are used up; each answer calls it again to fill
  // the freed place. With 100 paths, 64 go out at once and the other 36 follow one by one as
  // answers come.
  static void pump(const std::shared_ptr<SftpClient>& client, const std::shared_ptr<LstatBatch>& batch) {
    // An answer may come back inside send (a closed client answers at once): the loop goes
    // on here rather than a level deeper.
    if (batch->pumping) return;
    batch->pumping = true;
    while (batch->next < batch->paths.size() && batch->pending < kInFlight) {
      const std::size_t i = batch->next++;
      ++batch->pending;
      client->send(sftp::kLstat, string_payload(batch->paths[i]), [client, batch, i](SftpClient::Reply r) {
        batch->answers[i] = attrs_from(r, batch->paths[i]);
        --batch->pending;
        pump(client, batch);
      });
    }
    batch->pumping = false;
    // Also true at once for an empty list, which thus finishes with an empty result instead of
    // waiting for an answer that never comes. done is cleared, so the batch reports once.
    if (batch->next == batch->paths.size() && batch->pending == 0 && batch->done) {
      auto d = std::move(batch->done);
      batch->done = nullptr;
      d(std::move(batch->answers));
    }
  }
};
}  // namespace

asio::awaitable<std::vector<SftpResult<SftpAttrs>>> SftpClient::lstat_all(std::vector<std::string> paths) {
  using Answers = std::vector<SftpResult<SftpAttrs>>;
  auto batch = std::make_shared<LstatBatch>();
  batch->paths = std::move(paths);
  // Sized up front, since answers are stored by index and not appended.
  batch->answers.resize(batch->paths.size());
  auto self = shared_from_this();
  const Start<Answers> start = [self, batch](std::function<void(Answers)> done) {
    batch->done = std::move(done);
    LstatBatch::pump(self, batch);
  };
  co_return co_await on_strand(start);
}

namespace {
// The last part of a path, for messages: "/a/b/" gives "b", a name without slashes gives itself,
// and "/" stays "/". The view points into the caller's string.
std::string_view last_name_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}
}  // namespace

// SFTP v3 has no code for a name that is taken: OpenSSH answers "Failure", so a plain failure
// is asked about once more, and a name that is there is said to be taken.
asio::awaitable<SftpResult<void>> SftpClient::taken_or(SftpResult<void> done, std::string path) {
  if (done || done.error().status != sftp::kFailure) co_return done;
  // LSTAT and not STAT, so a symbolic link whose target is missing still counts as a taken name.
  // If nothing is there, the server's own failure is returned.
  if (auto there = co_await lstat(path); there)
    co_return std::unexpected(
        SftpError{"«" + std::string(last_name_of(path)) + "» вже існує", sftp::kFailure});
  co_return done;
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path) {
  Bytes payload = string_payload(path);
  sftp::put_attrs(payload, {});
  auto made = co_await status_request(sftp::kMkdir, std::move(payload), path);
  co_return co_await taken_or(std::move(made), path);
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  co_return co_await status_request(sftp::kRmdir, string_payload(path), path);
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  co_return co_await status_request(sftp::kRemove, string_payload(path), path);
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
  Bytes payload = string_payload(from);
  wire::put_string(payload, to);
  // Errors name the source, but the check for a taken name asks about the target, the one that
  // could be in the way.
  auto renamed = co_await status_request(sftp::kRename, std::move(payload), from);
  co_return co_await taken_or(std::move(renamed), to);
}

asio::awaitable<SftpResult<void>> SftpClient::posix_rename(std::string from, std::string to) {
  // Answered without a round trip, with the status code a server would use, so callers can handle
  // both cases alike.
  if (!has_extension("posix-rename@openssh.com"))
    co_return std::unexpected(SftpError{"Operation unsupported: posix-rename", sftp::kOpUnsupported});
  Bytes payload = string_payload("posix-rename@openssh.com");
  wire::put_string(payload, from);
  wire::put_string(payload, to);
  co_return co_await status_request(sftp::kExtended, std::move(payload), from);
}

asio::awaitable<SftpResult<std::string>> SftpClient::open_file(std::string path, std::uint32_t flags,
                                                               SftpAttrs attrs) {
  Bytes payload = string_payload(path);
  wire::put_u32(payload, flags);
  sftp::put_attrs(payload, attrs);
  auto reply = co_await request(sftp::kOpen, std::move(payload));
  if (reply.failure || reply.type != sftp::kHandle) co_return std::unexpected(not_expected(reply, path));
  wire::Reader r(reply.body);
  std::string handle;
  if (!sftp::parse_handle(r, handle)) co_return std::unexpected(failure("Bad message"));
  co_return handle;
}

asio::awaitable<SftpResult<void>> SftpClient::close_handle(std::string handle) {
  co_return co_await status_request(sftp::kClose, string_payload(handle));
}

// For callers that cannot wait: the answer, good or bad, is thrown away. The lambda holds the
// client until the CLOSE has been queued.
void SftpClient::close_handle_later(std::string handle) {
  asio::post(strand_of(), [self = shared_from_this(), handle = std::move(handle)] {
    self->send(sftp::kClose, string_payload(handle), [](Reply) {});
  });
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, SftpAttrs attrs) {
  Bytes payload = string_payload(path);
  sftp::put_attrs(payload, attrs);
  co_return co_await status_request(sftp::kSetstat, std::move(payload), path);
}

asio::awaitable<SftpResult<void>> SftpClient::fsync(std::string handle) {
  // Without the extension nothing is sent and the result is success, so success does not prove
  // that the server has synced the file.
  if (!has_extension("fsync@openssh.com")) co_return SftpResult<void>{};
  Bytes payload = string_payload("fsync@openssh.com");
  wire::put_string(payload, handle);
  co_return co_await status_request(sftp::kExtended, std::move(payload));
}

namespace {
// The READDIRs of one handle, a few asked ahead: answers are handed on in the order they were
// asked. The first answer that names nothing (end of file, a failure) stops the asking, and
// so does `quit` once the reader has gone. Strand only, but for `quit`.
struct ReaddirAhead {
  std::string handle;
  // Sequence numbers: asked is the next to give out, taken the next to hand on. Their difference
  // counts requests in flight plus answers not yet collected, and pump keeps it within
  // kReaddirsAhead.
  std::uint64_t asked = 0, taken = 0;
  std::map<std::uint64_t, SftpClient::Reply> arrived;
  bool stop = false;
  // Atomic because read_dir_each sets it from its own executor while pump reads it on the strand.
  std::atomic<bool> quit = false;
  std::function<void(SftpClient::Reply)> waiting;

  static void pump(const std::shared_ptr<SftpClient>& client, const std::shared_ptr<ReaddirAhead>& a) {
    while (!a->stop && !a->quit.load() && a->asked - a->taken < SftpClient::kReaddirsAhead) {
      const std::uint64_t seq = a->asked++;
      client->send(sftp::kReaddir, string_payload(a->handle), [client, a, seq](SftpClient::Reply r) {
        // Set before the nested pump below. On a closed client the answer comes inside send, and
        // this ends both loops instead of letting them recurse.
        if (r.failure || r.type != sftp::kName) a->stop = true;
        a->arrived.emplace(seq, std::move(r));
        // Handing on comes first: it raises taken, which gives pump room to ask for one more.
        a->hand_on();
        pump(client, a);
      });
    }
  }

  // Gives the waiting reader the answer numbered taken, if it is there. When answer 2 arrives
  // before answer 1, it stays in arrived until 1 has been handed on.
  void hand_on() {
    if (!waiting) return;
    auto it = arrived.find(taken);
    if (it == arrived.end()) return;
    auto reply = std::move(it->second);
    arrived.erase(it);
    ++taken;
    auto done = std::move(waiting);
    waiting = nullptr;
    done(std::move(reply));
  }
};
}  // namespace

asio::awaitable<SftpResult<std::size_t>> SftpClient::read_dir_each(
    std::string path, const std::atomic<bool>* cancel,
    const std::function<void(std::vector<SftpName>&&)>& batch) {
  auto opened = co_await request(sftp::kOpendir, string_payload(path));
  if (opened.failure || opened.type != sftp::kHandle) co_return std::unexpected(not_expected(opened, path));
  auto ahead = std::make_shared<ReaddirAhead>();
  {
    wire::Reader r(opened.body);
    if (!sftp::parse_handle(r, ahead->handle)) co_return std::unexpected(failure("Bad message"));
  }
  auto self = shared_from_this();
  // The answer may already lie in arrived, in which case hand_on delivers it at once; pump then
  // asks for more in its place.
  const Start<Reply> next = [self, ahead](std::function<void(Reply)> done) {
    ahead->waiting = std::move(done);
    ahead->hand_on();
    ReaddirAhead::pump(self, ahead);
  };
  std::optional<SftpError> error;
  std::size_t count = 0, bytes = 0;
  for (;;) {
    // Looked at once per answer, so a cancel set during a wait takes effect after that answer has
    // been handled. The handle is still closed below.
    if (cancel && cancel->load()) {
      error = failure("Скасовано");
      break;
    }
    auto reply = co_await on_strand(next);
    if (!reply.failure && reply.type == sftp::kName) {
      wire::Reader r(reply.body);
      std::vector<SftpName> names;
      if (!sftp::parse_names(r, names)) {
        error = failure("Bad message");
        break;
      }
      // A server may go on naming entries without end: the listing stops at its bounds.
      count += names.size();
      bytes += reply.body.size();
      // Checked before the batch is passed on, so the entries that break the bound never reach the
      // caller. Exactly kListingEntries is still allowed.
      if (count > kListingEntries) {
        error = failure("Тека завелика: понад " + std::to_string(kListingEntries) + " записів");
        break;
      }
      if (bytes > kListingBytes) {
        error = failure("Тека завелика: її список понад " + std::to_string(kListingBytes >> 20) + " МіБ");
        break;
      }
      batch(std::move(names));
      continue;
    }
    if (!reply.failure && reply.type == sftp::kStatus) {
      wire::Reader r(reply.body);
      sftp::Status s;
      // End of file is the only way out of the loop that leaves error empty.
      if (sftp::parse_status(r, s) && s.code == sftp::kEof) break;
    }
    error = not_expected(reply);
    break;
  }
  // Set before the CLOSE is queued on the strand. A pump that has just missed the flag still sends
  // its READDIR ahead of the CLOSE, and later ones send nothing, so no READDIR names a closed
  // handle.
  ahead->quit = true;
  // READDIRs still in flight are answered before the CLOSE, which the server takes in order.
  auto closed = co_await close_handle(ahead->handle);
  // The listing's own error outranks that of the CLOSE. Batches already passed on stay with the
  // caller either way.
  if (error) co_return std::unexpected(*error);
  if (!closed) co_return std::unexpected(closed.error());
  co_return count;
}

asio::awaitable<SftpResult<std::vector<SftpName>>> SftpClient::read_dir(std::string path,
                                                                        const std::atomic<bool>* cancel) {
  std::vector<SftpName> names;
  // Captures names by reference, which holds because this coroutine awaits read_dir_each to its
  // end. The first batch is taken over whole, so a small folder costs no copying.
  const std::function<void(std::vector<SftpName> &&)> keep = [&names](std::vector<SftpName>&& batch) {
    if (names.empty()) {
      names = std::move(batch);
      return;
    }
    names.insert(names.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  };
  auto read = co_await read_dir_each(std::move(path), cancel, keep);
  if (!read) co_return std::unexpected(read.error());
  co_return names;
}

std::shared_ptr<SftpFileReader> SftpClient::reader(std::string handle, std::uint64_t offset,
                                                   std::optional<std::uint64_t> size) {
  return std::shared_ptr<SftpFileReader>(
      new SftpFileReader(shared_from_this(), std::move(handle), offset, size));
}

std::shared_ptr<SftpFileWriter> SftpClient::writer(std::string handle, std::uint64_t offset) {
  return std::shared_ptr<SftpFileWriter>(new SftpFileWriter(shared_from_this(), std::move(handle), offset));
}

// Reader: every member below runs on the client's strand.

SftpFileReader::SftpFileReader(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset,
                               std::optional<std::uint64_t> size)
    : client_(std::move(client)),
      handle_(std::move(handle)),
      next_(offset),
      delivered_(offset),
      size_(size) {}

// Returns up to max bytes, in file order; an empty result means end of file. One read at a time: a
// second would overwrite waiting_ and the first would never be answered.
asio::awaitable<SftpResult<Bytes>> SftpFileReader::read(std::size_t max) {
  auto self = shared_from_this();
  const SftpClient::Start<SftpResult<Bytes>> start = [self,
                                                      max](std::function<void(SftpResult<Bytes>)> done) {
    // At least 1: with 0 wanted, deliver would collect nothing and, short of the end, never
    // answer.
    self->want_ = std::max<std::size_t>(max, 1);
    self->waiting_ = std::move(done);
    // Delivering first lowers ready_bytes_, so pump sees the room just gained.
    self->deliver();
    self->pump();
  };
  co_return co_await client_->on_strand(start);
}

// Asks ahead as long as bytes in flight plus bytes ready leave room for a full chunk under kAhead.
// A known size only trims the READ that would cross it: for 100000 bytes and chunks of 32768 it
// asks three full chunks, then 1696. After that it goes on with full chunks, since only the
// server's end of file stops it; a file that has grown is thus read to its real end.
void SftpFileReader::pump() {
  const std::size_t chunk = client_->read_chunk();
  while (!error_ && !eof_at_ && asked_bytes_ + ready_bytes_ + chunk <= kAhead) {
    std::size_t length = chunk;
    if (size_ && next_ < *size_)
      length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, *size_ - next_));
    ask(next_, length);
    next_ += length;
  }
}

// Used for new ranges and for the rest of a short answer: if a READ of 32768 at offset 0 brings
// 10000 bytes, the next call is ask(10000, 22768). The counters go up before send, because the
// answer may come inside it.
void SftpFileReader::ask(std::uint64_t offset, std::size_t length) {
  Bytes payload;
  wire::put_string(payload, handle_);
  wire::put_u64(payload, offset);
  wire::put_u32(payload, static_cast<std::uint32_t>(length));
  ++in_flight_;
  asked_bytes_ += length;
  client_->send(sftp::kRead, std::move(payload),
                [self = shared_from_this(), offset, length](SftpClient::Reply r) {
                  self->answered(offset, length, std::move(r));
                });
}

void SftpFileReader::answered(std::uint64_t offset, std::size_t length, SftpClient::Reply reply) {
  --in_flight_;
  asked_bytes_ -= length;
  if (!reply.failure && reply.type == sftp::kData) {
    wire::Reader r(reply.body);
    std::span<const unsigned char> data;
    // More data than was asked for would overlap the next range, so it counts as a broken answer.
    if (!sftp::parse_data(r, data) || data.size() > length) {
      error_ = failure("Bad message");
    } else if (data.empty()) {
      // Empty data is treated as end of file. READs answer in any order, so the lowest offset
      // wins: end reported at 65536 and then at 32768 leaves 32768.
      eof_at_ = std::min(eof_at_.value_or(offset), offset);
    } else {
      ready_.emplace_back(offset, Bytes(data.begin(), data.end()));
      ready_bytes_ += data.size();
      // The server gave less than asked: the rest of the range is asked for again now, so
      // nothing after it is handed on before it.
      if (data.size() < length && !eof_at_) ask(offset + data.size(), length - data.size());
    }
  } else if (!reply.failure && reply.type == sftp::kStatus) {
    wire::Reader r(reply.body);
    sftp::Status s;
    if (sftp::parse_status(r, s) && s.code == sftp::kEof)
      eof_at_ = std::min(eof_at_.value_or(offset), offset);
    else
      error_ = not_expected(reply);
  } else {
    error_ = not_expected(reply);
  }
  // Deliver before pump, as bytes handed on make room for new READs.
  deliver();
  pump();
}

// Gathers bytes in file order for the waiting read, if there is one. Called after each answer and
// at the start of each read.
void SftpFileReader::deliver() {
  if (!waiting_) return;
  // An error outranks bytes that are ready, so those are not handed on once something has failed.
  if (error_) {
    auto done = std::move(waiting_);
    waiting_ = nullptr;
    done(std::unexpected(*error_));
    return;
  }
  Bytes out;
  // ready_ is in order of arrival, so each round searches for the piece starting at delivered_.
  // The search starts afresh after each hit because changing ready_ invalidates the iterator.
  for (bool moved = true; moved && out.size() < want_;) {
    moved = false;
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      if (it->first != delivered_) continue;
      auto& bytes = it->second;
      std::size_t take = std::min(bytes.size(), want_ - out.size());
      // Nothing beyond the end is handed on: with the end at 50000 and 40000 delivered, a piece of
      // 32768 gives 10000. The inner min keeps the subtraction from wrapping when delivered_ is
      // already past the end.
      if (eof_at_)
        take = static_cast<std::size_t>(
            std::min<std::uint64_t>(take, *eof_at_ - std::min(*eof_at_, delivered_)));
      if (take == 0) break;
      out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      delivered_ += take;
      ready_bytes_ -= take;
      if (take == bytes.size()) {
        ready_.erase(it);
      } else {
        // The unread rest goes back under its new offset: taking 10000 of 32768 bytes at offset 0
        // leaves 22768 at 10000. Offset and bytes are copied out before the erase, since both are
        // read from the erased element.
        const auto rest_at = it->first + take;
        Bytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(take), bytes.end());
        ready_.erase(it);
        ready_.emplace_back(rest_at, std::move(rest));
      }
      moved = true;
      break;
    }
  }
  const bool at_end = eof_at_ && delivered_ >= *eof_at_;
  // Nothing in order yet, so the read goes on waiting for the next answer. If there is something,
  // even less than was wanted, it is returned now.
  if (out.empty() && !at_end) return;
  if (at_end) {
    // What lies past the end (a file that shrank) is let go.
    for (auto& [at, bytes] : ready_) ready_bytes_ -= bytes.size();
    ready_.clear();
  }
  auto done = std::move(waiting_);
  waiting_ = nullptr;
  done(std::move(out));
}

// Writer: every member below runs on the client's strand.

SftpFileWriter::SftpFileWriter(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset)
    : client_(std::move(client)), handle_(std::move(handle)), offset_(offset) {}

// Cuts the data into WRITEs, queues them all and returns once fewer than kAhead bytes are
// unanswered. Success therefore means queued, not stored: a failed WRITE may show only in a later
// write or in finish. As with the reader, one call at a time.
asio::awaitable<SftpResult<void>> SftpFileWriter::write(Bytes data) {
  auto self = shared_from_this();
  auto shared = std::make_shared<Bytes>(std::move(data));
  const SftpClient::Start<SftpResult<void>> start = [self,
                                                     shared](std::function<void(SftpResult<void>)> done) {
    const std::size_t chunk = self->client_->write_chunk(self->handle_.size());
    const Bytes& bytes = *shared;
    for (std::size_t at = 0; at < bytes.size() && !self->error_; at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      Bytes payload;
      // The 16 bytes are the handle's length (4), the offset (8) and the data's length (4).
      payload.reserve(self->handle_.size() + 16 + n);
      wire::put_string(payload, self->handle_);
      wire::put_u64(payload, self->offset_);
      wire::put_bytes(payload, std::span<const unsigned char>(bytes.data() + at, n));
      // Both counters move before send. On a closed client the answer comes inside send, and
      // answered would otherwise subtract bytes not yet added.
      self->offset_ += n;
      self->unanswered_ += n;
      self->client_->send(sftp::kWrite, std::move(payload),
                          [self, n](SftpClient::Reply r) { self->answered(n, std::move(r)); });
    }
    self->wait_below_ = kAhead;
    self->waiting_ = std::move(done);
    self->wake();
  };
  co_return co_await client_->on_strand(start);
}

asio::awaitable<SftpResult<void>> SftpFileWriter::finish() {
  auto self = shared_from_this();
  const SftpClient::Start<SftpResult<void>> start = [self](std::function<void(SftpResult<void>)> done) {
    // Fewer than 1 byte unanswered means none, so this waits for all the writes.
    self->wait_below_ = 1;
    self->waiting_ = std::move(done);
    self->wake();
  };
  co_return co_await client_->on_strand(start);
}

// Queues the sync and the CLOSE right behind the writes without waiting for them, which saves
// round trips and relies on the server taking requests in order. The CLOSE goes out even when a
// write has failed, so the handle is used up in either case.
asio::awaitable<SftpResult<void>> SftpFileWriter::finish_and_close(bool sync) {
  auto self = shared_from_this();
  const SftpClient::Start<SftpResult<void>> start = [self, sync](std::function<void(SftpResult<void>)> done) {
    auto& client = *self->client_;
    auto tail = [self](SftpClient::Reply r) {
      if (auto s = as_status(r); !s && !self->tail_error_) self->tail_error_ = s.error();
      --self->tail_;
      self->wake();
    };
    if (sync && client.has_extension("fsync@openssh.com")) {
      Bytes payload = string_payload("fsync@openssh.com");
      wire::put_string(payload, self->handle_);
      // Counted before send for the same reason as the bytes in write: tail may run inside the
      // call.
      ++self->tail_;
      client.send(sftp::kExtended, std::move(payload), tail);
    }
    ++self->tail_;
    client.send(sftp::kClose, string_payload(self->handle_), tail);
    self->closing_ = true;
    // Set after both sends, so a tail that ran inside them found nobody to wake; the wake below
    // then looks at the final counts.
    self->waiting_ = std::move(done);
    self->wake();
  };
  co_return co_await client_->on_strand(start);
}

void SftpFileWriter::answered(std::size_t length, SftpClient::Reply reply) {
  // Failed writes come off too, or the count would never reach 0 and the caller would wait
  // forever. Only the first error is kept.
  unanswered_ -= length;
  if (auto s = as_status(reply); !s && !error_) error_ = s.error();
  wake();
}

// Answers the waiting call when its condition holds: everything back, sync and CLOSE included,
// when closing; all writes back after an error; otherwise fewer unanswered bytes than wait_below_.
void SftpFileWriter::wake() {
  if (!waiting_) return;
  // A failure is told once every write before it has come back, so nothing stays in flight
  // behind the caller.
  const bool ready = closing_ ? unanswered_ == 0 && tail_ == 0
                     : error_ ? unanswered_ == 0
                              : unanswered_ < wait_below_;
  if (!ready) return;
  auto done = std::move(waiting_);
  waiting_ = nullptr;
  // A failed write is told before a failed sync or CLOSE, as it says that data is missing.
  if (error_)
    done(std::unexpected(*error_));
  else if (closing_ && tail_error_)
    done(std::unexpected(*tail_error_));
  else
    done({});
}

}  // namespace zarn
