// How a hop's connection ends, against a real OpenSSH server and sockets made here: every way
// a connect ends gives back each descriptor it took, exactly once, and the connection's
// libssh calls stay on its own strand while they wait for the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "ssh/connection.hpp"
#include "ssh/hop.hpp"
#include "support/command_test.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::SshdPeer;

// A listening socket on 127.0.0.1 that does one thing with every connection it accepts.
class Listener {
 public:
  enum class Then { stay_silent, hang_up };
  explicit Listener(Then then) : then_(then) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : accepted_) ::close(c);
  }
  std::uint16_t port() const { return port_; }
  // Closes what it kept open, so each cycle leaves the process as it found it.
  void drop_accepted() {
    std::lock_guard l(mutex_);
    for (int c : accepted_) ::close(c);
    accepted_.clear();
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (then_ == Then::hang_up) {
        ::close(c);
        continue;
      }
      std::lock_guard l(mutex_);
      accepted_.push_back(c);
    }
  }
  Then then_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

class HopLifetime : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    peer_ = std::make_unique<SshdPeer>();
  }
  AppState& app() { return *states.get<AppState>(); }

  HopContext context(std::chrono::milliseconds deadline = 10s) {
    HopContext c;
    c.executor = runtime.executor();
    c.known_hosts = app().known_hosts_path;
    c.settings.deadline = deadline;
    return c;
  }
  ConnectRequest request(std::uint16_t port, std::string key) {
    ConnectRequest r;
    r.hostname = "127.0.0.1";
    r.port = port;
    r.username = peer_->user();
    r.auth.method = HopAuth::Key{std::move(key), std::nullopt, std::nullopt};
    return r;
  }
  void trust(bool yes) {
    test::write_file(app().known_hosts_path, yes ? peer_->known_hosts_line() + "\n" : "");
  }

  std::unique_ptr<SshdPeer> peer_;
};

// Each way a connect can end, many times over: the descriptor count comes back to where it
// was, and no number that was closed and handed out again is closed a second time.
TEST_F(HopLifetime, EveryWayAConnectEndsGivesBackEachDescriptorOnce) {
  const auto stranger = app().data_dir / "stranger_ed25519";
  test::generate_ed25519_key(stranger);
  Listener silent(Listener::Then::stay_silent);
  Listener hangs_up(Listener::Then::hang_up);
  const int closed_port = [] {
    Listener gone(Listener::Then::hang_up);
    return gone.port();
  }();

  struct Case {
    const char* name;
    std::function<void()> once;
  };
  const auto peer_port = static_cast<std::uint16_t>(peer_->port());
  const auto key = peer_->client_key_path().string();
  const std::vector<Case> cases{
      {"signed in, then closed",
       [&] {
         trust(true);
         auto c = ssh_connect_hop(context(), request(peer_port, key), nullptr);
         ASSERT_TRUE(c) << c.error().display_text();
         std::promise<void> ended;
         (*c)->on_close([&](const std::string&) { ended.set_value(); });
         (*c)->close();
         ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
       }},
      {"host key not trusted",
       [&] {
         trust(false);
         auto c = ssh_connect_hop(context(), request(peer_port, key), nullptr);
         ASSERT_FALSE(c);
         EXPECT_TRUE(c.error().is<ConnectError::UnknownHostKey>()) << c.error().display_text();
       }},
      {"sign-in refused",
       [&] {
         trust(true);
         auto c = ssh_connect_hop(context(), request(peer_port, stranger.string()), nullptr);
         ASSERT_FALSE(c);
       }},
      {"server never speaks",
       [&] {
         auto c = ssh_connect_hop(context(300ms), request(silent.port(), key), nullptr);
         ASSERT_FALSE(c);
         EXPECT_EQ(c.error().display_text(), "Таймаут підключення");
         silent.drop_accepted();
       }},
      {"server hangs up at once",
       [&] {
         auto c = ssh_connect_hop(context(), request(hangs_up.port(), key), nullptr);
         ASSERT_FALSE(c);
       }},
      {"nothing listens",
       [&] {
         auto c = ssh_connect_hop(context(), request(static_cast<std::uint16_t>(closed_port), key), nullptr);
         ASSERT_FALSE(c);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first run may set up what the process keeps for good (the crypto library, the
    // runtime's own descriptors); from then on every run must give back all it took.
    c.once();
    ASSERT_FALSE(HasFatalFailure());
    test::Sentinels sentinels;
    const auto before = test::open_descriptor_count();
    for (int i = 0; i < 20; ++i) {
      c.once();
      ASSERT_FALSE(HasFatalFailure()) << "run " << i;
      sentinels.take(2);
    }
    EXPECT_TRUE(test::eventually([&] { return test::open_descriptor_count() <= before + sentinels.size(); }))
        << test::open_descriptor_count() - sentinels.size() << " open, " << before << " before";
    EXPECT_EQ(sentinels.lost(), 0u);
  }
}

// libssh calls that need the server's answer come back to the connection's strand after
// every pause: a call from anywhere else races with the strand's own reads of the session.
TEST_F(HopLifetime, WaitsForTheServerStayOnTheConnectionsStrand) {
  trust(true);
  auto c = ssh_connect_hop(
      context(), request(static_cast<std::uint16_t>(peer_->port()), peer_->client_key_path().string()),
      nullptr);
  ASSERT_TRUE(c) << c.error().display_text();
  auto connection = *c;
  struct Seen {
    int calls = 0, off_strand = 0;
    bool after_on_strand = false;
    int rc = SSH_ERROR;
  };
  auto task = [connection]() -> asio::awaitable<Seen> {
    Seen seen;
    co_await asio::post(connection->strand(), asio::use_awaitable);
    ssh_channel channel = connection->channel_new();
    seen.rc = co_await connection->until_done(
        [&](ssh_session) {
          ++seen.calls;
          if (!connection->strand().running_in_this_thread()) ++seen.off_strand;
          return ssh_channel_open_session(channel);
        },
        30s);
    seen.after_on_strand = connection->strand().running_in_this_thread();
    if (connection->is_open()) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
      connection->drive();
    }
    co_return seen;
  };
  // Several at once, as a terminal, a probe and a file panel may be.
  std::vector<std::future<Seen>> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(asio::co_spawn(runtime.executor(), task(), asio::use_future));
  for (auto& run : runs) {
    const Seen seen = run.get();
    EXPECT_EQ(seen.rc, SSH_OK);
    EXPECT_GE(seen.calls, 2) << "the channel opened without a wait; nothing was checked";
    EXPECT_EQ(seen.off_strand, 0) << "of " << seen.calls << " calls";
    EXPECT_TRUE(seen.after_on_strand);
  }
  connection->close();
}

}  // namespace
}  // namespace zarn
