#include "ssh/agent_forward.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <libssh/callbacks.h>

#include "ssh/agent_client.hpp"

namespace zarn {
namespace {

using boost::system::error_code;

// How often a write towards the server is tried again while the channel's window is full
// (libssh tells nothing when the server widens it).
constexpr std::chrono::milliseconds kWindowRetry{10};

// Everything here runs on the connection's strand: libssh's channel callbacks (inside the
// connection's polling) and the socket's completions. Callbacks only note what happened
// and start or post work; the channel is freed only from posted work, never from inside
// libssh.
class AgentRelay : public std::enable_shared_from_this<AgentRelay> {
 public:
  AgentRelay(const std::shared_ptr<SshConnection>& connection, ssh_channel channel, AgentSocket agent)
      : connection_(connection), strand_(connection->strand()), channel_(channel), agent_(std::move(agent)),
        retry_(strand_) {}

  void start() {
    keep_ = shared_from_this();
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &AgentRelay::on_data;
    callbacks_.channel_eof_function = &AgentRelay::on_eof;
    callbacks_.channel_close_function = &AgentRelay::on_close;
    ssh_callbacks_init(&callbacks_);
    if (ssh_set_channel_callbacks(channel_, &callbacks_) != SSH_OK) {
      finish_later();
      return;
    }
    // When the connection ends, libssh frees its channels: the relay must not touch this one
    // again.
    auto connection = connection_.lock();
    if (!connection) {
      channel_ = nullptr;
      finish_later();
      return;
    }
    connection->on_close([weak = weak_from_this()](const std::string&) {
      if (auto self = weak.lock()) self->connection_ended();
    });
    read_agent();
  }

 private:
  static AgentRelay& of(void* userdata) { return *static_cast<AgentRelay*>(userdata); }

  // ---- server to agent ----

  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* userdata) {
    auto& self = of(userdata);
    // An agent channel carries no extended data; what comes is dropped so it can't stall.
    if (self.ended_ || is_stderr) return static_cast<int>(len);
    // While a write to the agent is going, libssh keeps the rest and holds back the window.
    if (self.writing_agent_) return 0;
    const std::size_t n = std::min<std::size_t>(len, self.to_agent_.size());
    std::memcpy(self.to_agent_.data(), data, n);
    self.write_agent(n);
    return static_cast<int>(n);
  }

  static void on_eof(ssh_session, ssh_channel, void* userdata) {
    auto& self = of(userdata);
    self.server_eof_ = true;
    // Everything before the EOF has reached the agent unless a write is still going.
    if (!self.writing_agent_) self.pass_eof_to_agent();
  }

  static void on_close(ssh_session, ssh_channel, void* userdata) { of(userdata).finish_later(); }

  void write_agent(std::size_t n) {
    writing_agent_ = true;
    asio::async_write(agent_, asio::buffer(to_agent_.data(), n),
                      asio::bind_executor(strand_, [self = shared_from_this()](error_code ec, std::size_t) {
                        self->agent_written(ec);
                      }));
  }

  void agent_written(error_code ec) {
    if (ended_) return;
    if (ec || !channel_) {
      end();
      return;
    }
    // What libssh kept meanwhile; the data callback hands out nothing during this read.
    const int n =
        ssh_channel_read_nonblocking(channel_, to_agent_.data(), static_cast<std::uint32_t>(to_agent_.size()), 0);
    if (ended_ || !channel_) return;
    if (n > 0) {
      write_agent(static_cast<std::size_t>(n));
    } else if (n == SSH_ERROR) {
      end();
      return;
    } else {
      writing_agent_ = false;
      if (n == SSH_EOF) server_eof_ = true;
      if (server_eof_) pass_eof_to_agent();
    }
    drive();  // the read may have widened the window
  }

  void pass_eof_to_agent() {
    if (agent_shut_) return;
    agent_shut_ = true;
    error_code ec;
    agent_.shutdown(asio::socket_base::shutdown_send, ec);
    if (ec || channel_eof_sent_) finish_later();
  }

  // ---- agent to server ----

  void read_agent() {
    agent_.async_read_some(asio::buffer(to_channel_),
                           asio::bind_executor(strand_, [self = shared_from_this()](error_code ec, std::size_t n) {
                             self->agent_read(ec, n);
                           }));
  }

  void agent_read(error_code ec, std::size_t n) {
    if (ended_) return;
    if (!channel_) {
      end();
      return;
    }
    if (ec == asio::error::eof) {
      if (ssh_channel_send_eof(channel_) != SSH_OK) {
        end();
        return;
      }
      channel_eof_sent_ = true;
      drive();
      if (agent_shut_) finish_later();
      return;
    }
    if (ec || n == 0) {
      end();
      return;
    }
    pending_ = n;
    sent_ = 0;
    flush_channel();
  }

  void flush_channel() {
    if (ended_) return;
    if (!channel_) {
      end();
      return;
    }
    while (sent_ < pending_) {
      const int rc =
          ssh_channel_write(channel_, to_channel_.data() + sent_, static_cast<std::uint32_t>(pending_ - sent_));
      if (ended_ || !channel_) return;
      if (rc < 0) {
        end();
        return;
      }
      if (rc == 0) {
        drive();
        retry_.expires_after(kWindowRetry);
        retry_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](error_code e) {
          if (!e) self->flush_channel();
        }));
        return;
      }
      sent_ += static_cast<std::size_t>(rc);
    }
    drive();
    read_agent();
  }

  // ---- ending ----

  void drive() {
    if (!channel_) return;
    if (auto connection = connection_.lock(); connection && connection->is_open()) connection->drive();
  }

  void finish_later() {
    asio::post(strand_, [self = shared_from_this()] { self->end(); });
  }

  void connection_ended() {
    channel_ = nullptr;
    end();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    retry_.cancel();
    error_code ignored;
    agent_.close(ignored);
    if (channel_) {
      ssh_remove_channel_callbacks(channel_, &callbacks_);
      // Sends the channel's close first when it is still open.
      ssh_channel_free(channel_);
      channel_ = nullptr;
      if (auto connection = connection_.lock(); connection && connection->is_open()) connection->drive();
    }
    auto keep = std::move(keep_);
  }

  std::weak_ptr<SshConnection> connection_;
  Strand strand_;
  ssh_channel channel_;
  AgentSocket agent_;
  asio::steady_timer retry_;
  ssh_channel_callbacks_struct callbacks_{};
  std::array<unsigned char, kAgentRelayBuffer> to_agent_{};
  std::array<unsigned char, kAgentRelayBuffer> to_channel_{};
  std::size_t pending_ = 0;  // bytes of to_channel_ read from the agent
  std::size_t sent_ = 0;     // ... of which libssh took so far
  bool writing_agent_ = false;
  bool server_eof_ = false;
  bool agent_shut_ = false;        // the server's EOF was passed on to the agent
  bool channel_eof_sent_ = false;  // the agent's end was passed on to the server
  bool ended_ = false;
  std::shared_ptr<AgentRelay> keep_;  // the relay keeps itself alive until it ends
};

std::optional<AgentSocket> agent_socket(const Strand& strand, std::expected<int, std::string> fd) {
  if (!fd) return std::nullopt;
  AgentSocket socket(strand);
  error_code ec;
  socket.assign(asio::local::stream_protocol(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return std::nullopt;
  }
  return socket;
}

}  // namespace

std::optional<AgentSocket> agent_forward_open(const Strand& strand, const std::string& path) {
  return agent_socket(strand, agent_socket_connect(path, 20));
}

std::optional<AgentSocket> agent_forward_open(const Strand& strand) {
  if (auto path = agent_pipe_path())
    if (auto socket = agent_forward_open(strand, *path)) return socket;
  if (!pageant_running()) return std::nullopt;
  auto pageant = pageant_open();
  if (!pageant) return std::nullopt;
  return agent_socket(strand, pageant->release());
}

void agent_forward_pump(const std::shared_ptr<SshConnection>& connection, ssh_channel channel, AgentSocket agent) {
  std::make_shared<AgentRelay>(connection, channel, std::move(agent))->start();
}

}  // namespace zarn
