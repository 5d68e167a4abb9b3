// One contract for every Transport, run over each route a hop can take: TCP, SOCKS5
// (OpenSSH's ssh -D), HTTP CONNECT (a relaying proxy), a proxy command (socat) and a jump
// channel (a direct-tcpip channel of a real sshd), each to a peer on 127.0.0.1 made here.
// It sits with ssh/ because the jump channel is the one transport that lives there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/runtime.hpp"
#include "net/tcp_connector.hpp"
#include "proxy/openssh_socks.hpp"
#include "proxy/proxy_dial.hpp"
#include "proxy/scripted_proxy.hpp"
#include "ssh/connection.hpp"
#include "ssh/detail/jump_channel.hpp"
#include "ssh/exec_collect.hpp"
#include "ssh/hop.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Generous for a loaded machine; a transport that hangs uses all of it and fails.
constexpr auto kBound = 30s;

// The server at the far end of a route: every connection it accepts is served by `serve` on a
// thread of its own and closed when that returns.
class FarEnd {
 public:
  explicit FarEnd(std::function<void(int)> serve) : serve_(std::move(serve)) {
    listen_fd_ = test::listen_loopback(port_);
    thread_ = std::thread([this] { accept_all(); });
  }
  ~FarEnd() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    {
      std::lock_guard l(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : served_) t.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Connections served to the end and closed.
  int finished() const { return finished_.load(); }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard l(mutex_);
      open_.insert(fd);
      ++accepted_;
      served_.emplace_back([this, fd] {
        serve_(fd);
        std::lock_guard l(mutex_);
        open_.erase(fd);
        ::close(fd);
        ++finished_;
      });
    }
  }

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> served_;
  std::atomic<int> accepted_{0}, finished_{0};
};

std::string pattern(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

std::string count_line(std::size_t n) { return "\nend " + std::to_string(n) + "\n"; }

// Echoes every byte; at the end of the client's stream it says how many came, then closes.
void echo_then_count(int fd) {
  std::size_t total = 0;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    total += std::size_t(n);
    if (!test::send_all(fd, std::string(buf, std::size_t(n)))) return;
  }
  if (n == 0) test::send_all(fd, count_line(total));
}

constexpr std::size_t kSpoken = 100 * 1024;

// Speaks without reading, then closes.
void speak_then_close(int fd) { test::send_all(fd, pattern(kSpoken)); }

// Once the client has spoken (so every hop of the route stands), speaks, then aborts the
// connection: its close sends a reset.
void speak_then_vanish(int fd) {
  char c;
  if (::recv(fd, &c, 1, 0) != 1) return;
  test::send_all(fd, pattern(kSpoken));
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Reads until the client's stream ends.
void listen_to_the_end(int fd) {
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

// A relay in front of sshd that changes one byte of what the server sends: the one `at`
// bytes after it is armed.
class CorruptingRelay {
 public:
  explicit CorruptingRelay(int sshd_port)
      : far_([this, sshd_port](int client) {
          const int server = test::connect_loopback(sshd_port);
          if (server < 0) return;
          test::relay_bytes(client, server, [this](std::string& chunk) { corrupt(chunk); });
          ::close(server);
        }) {}
  void arm(std::size_t at) {
    std::lock_guard l(mutex_);
    armed_ = true;
    left_ = at;
  }
  bool flipped() const {
    std::lock_guard l(mutex_);
    return flipped_;
  }
  int port() const { return far_.port(); }

 private:
  void corrupt(std::string& chunk) {
    std::lock_guard l(mutex_);
    if (!armed_ || flipped_) return;
    if (left_ >= chunk.size()) {
      left_ -= chunk.size();
      return;
    }
    chunk[left_] = static_cast<char>(chunk[left_] ^ 0x01);
    flipped_ = true;
  }

  mutable std::mutex mutex_;
  bool armed_ = false, flipped_ = false;
  std::size_t left_ = 0;
  FarEnd far_;  // last: its threads stop before the state above goes
};

// How a stream ended: what came before the end, and the error if it failed.
struct ReadEnd {
  std::string bytes;
  std::optional<std::string> error;
};

asio::awaitable<ReadEnd> read_to_end(Transport& t) {
  ReadEnd out;
  std::vector<char> buf(64 * 1024);
  try {
    for (;;) {
      const std::size_t n = co_await t.read_some(asio::buffer(buf));
      if (n == 0) break;
      out.bytes.append(buf.data(), n);
    }
  } catch (const boost::system::system_error& e) {
    out.error = e.what();
  }
  co_return out;
}

asio::awaitable<int> say(Transport& t, std::string bytes) {
  co_await t.write_all(asio::buffer(bytes));
  co_return 0;
}

// In pieces of uneven size, as a pump writes whatever it has read, then the half-close.
asio::awaitable<int> write_then_shut(Transport& t, const std::string& bytes) {
  std::size_t at = 0, piece = 1;
  while (at < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    co_await t.write_all(asio::buffer(bytes.data() + at, n));
    at += n;
    piece = piece * 7 % 65521 + 1;
  }
  t.shutdown_send();
  co_return 0;
}

// Writes until the stream refuses: the error, or none when `limit` bytes all went.
asio::awaitable<std::optional<std::string>> write_until_refused(Transport& t, std::size_t limit) {
  const std::string chunk(64 * 1024, 'x');
  try {
    for (std::size_t sent = 0; sent < limit; sent += chunk.size()) co_await t.write_all(asio::buffer(chunk));
  } catch (const boost::system::system_error& e) {
    co_return e.what();
  }
  co_return std::nullopt;
}

// Where two strings first differ (their common length when one is a prefix of the other), so
// a failure does not print megabytes.
std::size_t first_difference(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  return std::size_t(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

enum class Route { tcp, socks5, http_connect, proxy_command, jump_channel };

std::string route_name(const testing::TestParamInfo<Route>& info) {
  static const char* const names[] = {"Tcp", "Socks5", "HttpConnect", "ProxyCommand", "JumpChannel"};
  return names[static_cast<int>(info.param)];
}

class TransportContract : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    if (auto why = test::SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    if (GetParam() == Route::proxy_command &&
        test::run_process({"sh", "-c", "command -v socat"}).exit_code != 0)
      GTEST_SKIP() << "socat is not installed";
    peer_ = std::make_unique<test::SshdPeer>();
    known_hosts_ = peer_->dir() / "known_hosts";
    trust(peer_->port());
    if (GetParam() == Route::socks5) {
      socks_ = std::make_unique<test::OpenSshSocks>(*peer_);
      ASSERT_TRUE(socks_->up()) << socks_->log();
    }
    if (GetParam() == Route::jump_channel) {
      auto hop = ssh_connect_hop(hop_context(), key_request(peer_->port()), nullptr);
      ASSERT_TRUE(hop) << hop.error().display_text();
      jump_ = *hop;
    }
  }
  void TearDown() override {
    if (transport_) {
      on_strand([this] { transport_->close(); });
      EXPECT_TRUE(eventually([&] { return running_ == 0; }, kBound)) << "a read or write outlived close";
      on_strand([this] { transport_.reset(); });
    }
    if (jump_) jump_->close();
  }

  // Starts a task on the transports' strand.
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    ++running_;
    asio::co_spawn(strand_, std::move(task), [this, done](std::exception_ptr e, T value) {
      if (e)
        done->set_exception(e);
      else
        done->set_value(std::move(value));
      --running_;
    });
    return result;
  }
  // Its result; a task still going after the bound hangs, which fails the test.
  template <typename T>
  T await(std::future<T>& task) {
    if (task.wait_for(kBound) != std::future_status::ready)
      throw std::runtime_error("no end within the bound");
    return task.get();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto started = spawn(std::move(task));
    return await(started);
  }
  void on_strand(std::function<void()> fn) {
    std::promise<void> done;
    asio::post(strand_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // The stream to 127.0.0.1:port over this test's route, kept as `transport_`.
  [[nodiscard]] bool open(int port) {
    std::expected<std::unique_ptr<Transport>, std::string> got;
    switch (GetParam()) {
      case Route::tcp: {
        auto connector = std::make_shared<TcpConnector>(strand_);
        got = run(connector->connect("127.0.0.1", std::uint16_t(port)));
        break;
      }
      case Route::jump_channel:
        got = run(jump_channel_open(jump_, strand_, "127.0.0.1", std::uint16_t(port), 10s));
        break;
      default:
        got = run(proxy_dial(strand_, *dial_to(port), "127.0.0.1", std::uint16_t(port)));
    }
    if (!got) {
      ADD_FAILURE() << got.error();
      return false;
    }
    transport_ = std::move(*got);
    return true;
  }

  // The proxy of this test's route towards `port`; none for TCP and jump channels.
  std::shared_ptr<const ProxyDial> dial_to(int port) {
    switch (GetParam()) {
      case Route::socks5:
        return std::make_shared<const ProxyDial>(
            ProxyDial{ProxyDial::Socks5{"127.0.0.1", std::uint16_t(socks_->port()), std::nullopt}});
      case Route::http_connect: {
        // Connects before it answers, as a real proxy does, then relays.
        auto& proxy = *proxies_.emplace_back(std::make_unique<test::ScriptedProxy>(
            std::vector<test::ProxyStep>{{0, true, ""}}, false, [port](int client) {
              const int server = test::connect_loopback(port);
              if (server < 0) return;
              if (test::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
                test::relay_bytes(client, server);
              ::close(server);
            }));
        return std::make_shared<const ProxyDial>(
            ProxyDial{ProxyDial::Http{"127.0.0.1", std::uint16_t(proxy.port()), std::nullopt}});
      }
      case Route::proxy_command:
        // socat's default of half a second for the other side after one ended is short for
        // a busy machine.
        return std::make_shared<const ProxyDial>(
            ProxyDial{ProxyDial::Command{"socat -t 5 - TCP:127.0.0.1:" + std::to_string(port)}});
      default:
        return nullptr;
    }
  }

  HopContext hop_context() {
    HopContext c;
    c.executor = runtime_.executor();
    c.known_hosts = known_hosts_;
    return c;
  }
  ConnectRequest key_request(int port) {
    ConnectRequest r;
    r.hostname = "127.0.0.1";
    r.port = std::uint16_t(port);
    r.username = peer_->user();
    r.auth.method = HopAuth::Key{peer_->client_key_path().string(), std::nullopt, std::nullopt};
    return r;
  }
  // A signed-in hop to 127.0.0.1:port (where sshd or a relay to it listens) over this route.
  std::expected<std::shared_ptr<SshConnection>, ConnectError> hop_to(int port) {
    auto request = key_request(port);
    request.proxy = dial_to(port);
    return ssh_connect_hop(hop_context(), request, jump_);
  }
  // sshd's key is trusted at `port` too (a relay in front of it).
  void trust(int port) {
    const std::string line = peer_->known_hosts_line();
    const std::string text = test::read_file(known_hosts_);
    test::write_file(known_hosts_,
                     text + "[127.0.0.1]:" + std::to_string(port) + line.substr(line.find(' ')) + "\n");
  }

  Runtime runtime_{2, 1};
  Strand strand_ = asio::make_strand(runtime_.executor());
  std::unique_ptr<test::SshdPeer> peer_;
  std::filesystem::path known_hosts_;
  std::unique_ptr<test::OpenSshSocks> socks_;
  std::vector<std::unique_ptr<test::ScriptedProxy>> proxies_;
  std::shared_ptr<SshConnection> jump_;
  std::unique_ptr<Transport> transport_;
  std::atomic<int> running_{0};
};

TEST_P(TransportContract, BytesCrossBothWaysInOrderAndEachEndIsPassedOn) {
  FarEnd far(echo_then_count);
  ASSERT_TRUE(open(far.port()));
  const std::string payload = pattern(4 * 1024 * 1024);
  auto reading = spawn(read_to_end(*transport_));
  auto writing = spawn(write_then_shut(*transport_, payload));
  await(writing);
  const auto got = await(reading);
  EXPECT_EQ(got.error, std::nullopt);
  // The count proves the far end saw our end and could still answer; the end of the read
  // is its close.
  const std::string expected = payload + count_line(payload.size());
  EXPECT_EQ(got.bytes.size(), expected.size());
  EXPECT_EQ(first_difference(got.bytes, expected), std::min(got.bytes.size(), expected.size()));
}

TEST_P(TransportContract, ThePeersCloseIsTheEndOfTheStream) {
  FarEnd far(speak_then_close);
  ASSERT_TRUE(open(far.port()));
  const auto got = run(read_to_end(*transport_));
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.bytes.size(), kSpoken);
  EXPECT_TRUE(got.bytes == pattern(kSpoken));
}

TEST_P(TransportContract, APeerThatVanishesMidStreamEndsItWithoutAHang) {
  FarEnd far(speak_then_vanish);
  ASSERT_TRUE(open(far.port()));
  run(say(*transport_, "?"));
  const auto got = run(read_to_end(*transport_));
  const std::string spoken = pattern(kSpoken);
  EXPECT_LE(got.bytes.size(), spoken.size());
  EXPECT_EQ(first_difference(got.bytes, spoken), got.bytes.size()) << "bytes that were never sent";
  // However the end came, writing on is refused, and soon.
  const auto refused = run(write_until_refused(*transport_, 64 * 1024 * 1024));
  EXPECT_NE(refused, std::nullopt) << "64 MiB went into a stream whose peer is gone";
}

TEST_P(TransportContract, AReadPendingAtCloseEndsAndThePeerIsLetGo) {
  FarEnd far(listen_to_the_end);
  ASSERT_TRUE(open(far.port()));
  // A proxy command connects in its own time.
  ASSERT_TRUE(eventually([&] { return far.accepted() == 1; }));
  auto reading = spawn(read_to_end(*transport_));
  EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout) << "a read ended while nothing came";
  on_strand([this] { transport_->close(); });
  const auto got = await(reading);
  EXPECT_EQ(got.bytes, "");
  // Whatever stood between (a proxy, a command, a channel) let go of the far end too.
  EXPECT_TRUE(eventually([&] { return far.finished() == 1; })) << "the far end is still connected";
}

// Each route carries a real SSH session; a byte changed on the wire must end it with the
// library's integrity error, never reach the caller as data.
TEST_P(TransportContract, AByteChangedOnTheWireIsAnIntegrityErrorNotData) {
  struct Case {
    const char* when;
    bool after_sign_in;
    std::size_t at;  // bytes after arming
  };
  const Case cases[] = {
      {"inside the server's key exchange offer", false, 300},
      {"inside a command's output", true, 40000},
  };
  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    CorruptingRelay relay(peer_->port());
    trust(relay.port());
    if (!c.after_sign_in) relay.arm(c.at);
    auto hop = hop_to(relay.port());
    if (!c.after_sign_in) {
      EXPECT_TRUE(relay.flipped());
      ASSERT_FALSE(hop) << "signed in over a changed key exchange";
      EXPECT_FALSE(hop.error().display_text().empty());
      continue;
    }
    ASSERT_TRUE(hop) << hop.error().display_text();
    auto conn = *hop;
    auto closed = std::make_shared<std::promise<std::string>>();
    auto reason = closed->get_future();
    conn->on_close([closed](const std::string& why) { closed->set_value(why); });
    relay.arm(c.at);
    auto output = run(ssh_exec_collect(kBound, conn, "seq 1 30000"));
    EXPECT_TRUE(relay.flipped());
    ASSERT_EQ(reason.wait_for(kBound), std::future_status::ready) << "the connection went on";
    const std::string why = reason.get();
    EXPECT_NE(why, "З'єднання закрито");
    EXPECT_NE(why, "Сервер закрив з'єднання");
    const std::string text = output ? std::string(output->begin(), output->end()) : "";
    EXPECT_LT(text.size(), expected.size());
    EXPECT_EQ(first_difference(text, expected), text.size()) << "changed bytes reached the command's output";
    EXPECT_FALSE(conn->is_open());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, TransportContract,
                         ::testing::Values(Route::tcp, Route::socks5, Route::http_connect,
                                           Route::proxy_command, Route::jump_channel),
                         route_name);

}  // namespace
}  // namespace zarn
