// Our SFTP version 3 client: one "sftp" subsystem channel of a connection, served on that
// connection's strand. Any number of requests from any number of callers run at once and are
// matched to their answers by request id; each fails on its own after 10 s without an answer.
// Reads and writes of files are pipelined (SftpFileReader, SftpFileWriter).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/detail/sftp_packet.hpp"
#include "util/asio.hpp"

namespace zarn {

class SshConnection;

// What went wrong with one request, as the user reads it: a server status as one sentence
// naming the path ("Немає прав на «/srv/a»", "«Alpha» вже існує"), other codes as their code
// text, ": " and the server's message; "Timeout"; "Unexpected packet"; "I/O: " and the channel's
// failure; "Limit exceeded: " and the reason; or a protocol fault's own description.
struct SftpError {
  std::string text;
  std::optional<std::uint32_t> status;  // the server's status code, when it sent one
};
template <typename T>
using SftpResult = std::expected<T, SftpError>;

using SftpAttrs = sftp::Attrs;
using SftpName = sftp::NameEntry;

class SftpFileReader;
class SftpFileWriter;

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  static constexpr std::chrono::milliseconds kRequestLimit{10000};

  struct OpenFailure {
    // False: the channel could not be opened or the subsystem request not sent (the SSH
    // library's text); true: the subsystem was refused or did not start (the client's text).
    bool started = false;
    std::string text;
  };

  // Opens a session channel, starts "sftp" on it, exchanges versions and, when the server
  // offers it, reads its limits. Any executor; the answer comes back there.
  static asio::awaitable<std::expected<std::shared_ptr<SftpClient>, OpenFailure>> open(
      std::shared_ptr<SshConnection> connection, std::chrono::milliseconds limit = kRequestLimit);

  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // The channel or the connection has ended; every later request fails. Any thread.
  bool closed() const { return closed_.load(); }
  bool has_extension(std::string_view name) const;
  // The largest READ and WRITE lengths this client asks for on this server.
  std::size_t read_chunk() const { return read_chunk_; }
  std::size_t write_chunk(std::size_t handle_size) const;

  asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  asio::awaitable<SftpResult<SftpAttrs>> stat(std::string path);
  asio::awaitable<SftpResult<SftpAttrs>> lstat(std::string path);
  // LSTAT of each path, a bounded number in flight at once; the answers in the paths' order.
  asio::awaitable<std::vector<SftpResult<SftpAttrs>>> lstat_all(std::vector<std::string> paths);
  // With an empty attribute set: the server applies its own default mode.
  asio::awaitable<SftpResult<void>> mkdir(std::string path);
  asio::awaitable<SftpResult<void>> rmdir(std::string path);
  asio::awaitable<SftpResult<void>> remove(std::string path);
  // The plain version 3 rename.
  asio::awaitable<SftpResult<void>> rename(std::string from, std::string to);
  // posix-rename@openssh.com (replaces the target); "Operation unsupported" without it.
  asio::awaitable<SftpResult<void>> posix_rename(std::string from, std::string to);
  // OPENDIR, READDIR until end of file, CLOSE; all of it or the first failure. A listing of
  // more than kListingEntries entries or kListingBytes of answers fails; so does a raised
  // `cancel`, looked at before each READDIR.
  static constexpr std::size_t kListingEntries = 200000;
  static constexpr std::size_t kListingBytes = 64u << 20;
  asio::awaitable<SftpResult<std::vector<SftpName>>> read_dir(std::string path,
                                                              const std::atomic<bool>* cancel = nullptr);
  // The same read, each READDIR's names handed to `batch` as they come, in the server's order
  // (a few READDIRs are in flight at once); the count of names, or the first failure after
  // the batches before it.
  static constexpr std::size_t kReaddirsAhead = 3;
  asio::awaitable<SftpResult<std::size_t>> read_dir_each(
      std::string path, const std::atomic<bool>* cancel,
      const std::function<void(std::vector<SftpName>&&)>& batch);
  asio::awaitable<SftpResult<std::string>> open_file(std::string path, std::uint32_t flags,
                                                     SftpAttrs attrs = {});
  asio::awaitable<SftpResult<void>> close_handle(std::string handle);
  // CLOSE sent without waiting for the answer: for a handle given up after a failure or a
  // cancel. Any thread.
  void close_handle_later(std::string handle);
  // SETSTAT with the attributes that are set.
  asio::awaitable<SftpResult<void>> setstat(std::string path, SftpAttrs attrs);
  // fsync@openssh.com when offered; without it there is nothing to ask and it succeeds.
  asio::awaitable<SftpResult<void>> fsync(std::string handle);

  // `size`: the file's size as last seen, when known. Requests are cut at it, so a file that
  // kept that size ends without a short answer to ask again for.
  std::shared_ptr<SftpFileReader> reader(std::string handle, std::uint64_t offset = 0,
                                         std::optional<std::uint64_t> size = std::nullopt);
  std::shared_ptr<SftpFileWriter> writer(std::string handle, std::uint64_t offset = 0);

  // One raw request: the answer's type and its body after the request id, or `failure` set.
  struct Reply {
    std::uint8_t type = 0;
    sftp::Bytes body;
    std::optional<SftpError> failure;
  };
  asio::awaitable<Reply> request(std::uint8_t type, sftp::Bytes payload);

  // Strand only: sends one request; `done` runs on the strand exactly once.
  void send(std::uint8_t type, sftp::Bytes payload, std::function<void(Reply)> done);
  // Runs `start` on the strand with a completion that resumes the awaiting caller. Any
  // executor. Taken by reference: g++ 12 destroys a lambda temporary of a co_await
  // expression twice, so callers name the function first.
  template <typename T>
  using Start = std::function<void(std::function<void(T)>)>;
  template <typename T>
  asio::awaitable<T> on_strand(const Start<T>& start);
  asio::strand<asio::any_io_executor> strand_of() const;

 private:
  struct Pending;
  SftpClient(std::shared_ptr<SshConnection> connection);
  static void destroy(SftpClient* client);
  void install_callbacks();
  void on_bytes(const unsigned char* data, std::size_t length);
  void process();
  void complete(std::uint32_t id, Reply reply);
  void flush();
  void fail_all(const std::string& why);
  asio::awaitable<SftpResult<void>> status_request(std::uint8_t type, sftp::Bytes payload,
                                                   std::string_view path = {});
  asio::awaitable<SftpResult<void>> taken_or(SftpResult<void> done, std::string path);

  std::shared_ptr<SshConnection> connection_;
  struct Channel;
  std::unique_ptr<Channel> channel_;  // strand only
  sftp::PacketReader incoming_;
  sftp::Bytes outgoing_;
  std::size_t outgoing_at_ = 0;
  bool flush_posted_ = false;
  bool process_posted_ = false;
  std::uint32_t next_id_ = 1;
  std::vector<std::unique_ptr<Pending>> pending_;  // few at a time; searched by id
  std::function<void(sftp::Packet)> on_version_;
  std::atomic<bool> closed_{false};
  std::string closed_text_;
  std::vector<std::pair<std::string, std::string>> extensions_;
  sftp::Limits limits_;
  std::size_t read_chunk_ = 32768;
  std::size_t max_packet_ = 34000;
};

// Reads one open file from `offset` on, with many READ requests in flight: a short answer has
// the rest of its range asked for again at once, so the bytes come out in order and whole.
class SftpFileReader : public std::enable_shared_from_this<SftpFileReader> {
 public:
  // At most this many bytes are asked for and not yet taken by the caller: just under the
  // channel window libssh keeps open, so the server never waits on it for long.
  static constexpr std::size_t kAhead = 1200000;
  // The next bytes in order, at most `max` of them; empty at the end of the file.
  asio::awaitable<SftpResult<sftp::Bytes>> read(std::size_t max);

 private:
  friend class SftpClient;
  SftpFileReader(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset,
                 std::optional<std::uint64_t> size);
  void pump();
  void ask(std::uint64_t offset, std::size_t length);
  void answered(std::uint64_t offset, std::size_t length, SftpClient::Reply reply);
  void deliver();

  std::shared_ptr<SftpClient> client_;
  std::string handle_;
  std::uint64_t next_ = 0;       // next offset to ask for
  std::uint64_t delivered_ = 0;  // bytes before this went to the caller
  std::optional<std::uint64_t> size_;
  std::optional<std::uint64_t> eof_at_;
  std::vector<std::pair<std::uint64_t, sftp::Bytes>> ready_;  // answered, not yet in order
  std::size_t asked_bytes_ = 0, ready_bytes_ = 0;
  int in_flight_ = 0;
  std::optional<SftpError> error_;
  std::size_t want_ = 0;
  std::function<void(SftpResult<sftp::Bytes>)> waiting_;
};

// Writes one open file from `offset` on: each block is cut into WRITE requests that fit the
// server's limits, many in flight; `write` returns once the unanswered bytes are few enough
// again, `finish` once every write is answered. The first failure sticks.
class SftpFileWriter : public std::enable_shared_from_this<SftpFileWriter> {
 public:
  static constexpr std::size_t kAhead = 2u << 20;
  asio::awaitable<SftpResult<void>> write(sftp::Bytes data);
  asio::awaitable<SftpResult<void>> finish();
  // The end of the file in one round trip: fsync@openssh.com (when `sync` and the server offers
  // it) and CLOSE go out at once behind the writes; done when all of them are answered, with
  // the first failure among the writes, then the sync, then the close. The handle is closed
  // either way.
  asio::awaitable<SftpResult<void>> finish_and_close(bool sync);

 private:
  friend class SftpClient;
  SftpFileWriter(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset);
  void answered(std::size_t length, SftpClient::Reply reply);
  void wake();

  std::shared_ptr<SftpClient> client_;
  std::string handle_;
  std::uint64_t offset_ = 0;
  std::size_t unanswered_ = 0;
  std::optional<SftpError> error_;
  std::size_t wait_below_ = 0;
  std::function<void(SftpResult<void>)> waiting_;
  int tail_ = 0;  // sync and close requests not yet answered
  bool closing_ = false;
  std::optional<SftpError> tail_error_;
};

template <typename T>
asio::awaitable<T> SftpClient::on_strand(const Start<T>& start) {
  // Held by pointer: the initiation may be relocated byte by byte inside a coroutine frame.
  auto task = std::make_shared<Start<T>>(start);
  auto self = shared_from_this();
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [self, task](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(self->strand_of(), [self, task, h] {
          (*task)([h](T value) {
            auto home = asio::get_associated_executor(*h);
            asio::post(home, [h, value = std::move(value)]() mutable { std::move (*h)(std::move(value)); });
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace zarn
