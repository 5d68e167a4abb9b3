// Local tunnels against a real OpenSSH server behind a relay that can cut, refuse and go
// silent: one shared SSH connection per host, bytes carried both ways, the link lost and won
// back on its own, given up when the server's key changes, and stopped with "bye".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "secrets/secret_store.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/moved_clock.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::free_port;
using test::Listener;
using test::loopback;

// Echoes every connection back on 127.0.0.1, one thread each.
struct EchoServer : test::LoopbackService {
  EchoServer()
      : LoopbackService([](int c) {
          char buf[4096];
          for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
            if (::write(c, buf, static_cast<std::size_t>(n)) != n) break;
        }) {}
};

// Byte `i` of a download: a pattern that shows a hole or a repeat, not only a short count.
unsigned char pattern_byte(std::uint64_t i) {
  return static_cast<unsigned char>((i * 2654435761u) >> 13 ^ (i >> 20));
}

// Sends `size` pattern bytes to each connection on 127.0.0.1 and closes it; `written` counts
// what its sockets took.
struct SourceServer : test::LoopbackService {
  explicit SourceServer(std::uint64_t size, std::shared_ptr<std::atomic<std::uint64_t>> taken =
                                                std::make_shared<std::atomic<std::uint64_t>>())
      : LoopbackService([size, taken](int c) {
          std::vector<unsigned char> chunk(1 << 20);
          for (std::uint64_t at = 0; at < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
            for (std::size_t k = 0; k < n; ++k) chunk[k] = pattern_byte(at + k);
            for (std::size_t off = 0; off < n;) {
              const ssize_t w = ::write(c, chunk.data() + off, n - off);
              if (w <= 0) return;
              off += static_cast<std::size_t>(w);
              *taken += static_cast<std::uint64_t>(w);
            }
            at += n;
          }
        }),
        written(std::move(taken)) {}
  std::shared_ptr<std::atomic<std::uint64_t>> written;
};

// Reads 127.0.0.1:`port` to its end, slowly for the first `slow` bytes (a client that lags the
// server), after `first` has run once connected (a client that reads nothing for a while);
// `each` is told how many bytes have come after every read. How many bytes came before the
// first one off the pattern (all of them when none is), or -1 when nothing connects.
std::int64_t download_intact(std::uint16_t port, std::uint64_t slow, const std::function<void()>& first = {},
                             const std::function<void(std::uint64_t)>& each = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (first) first();
  std::vector<unsigned char> buf(1 << 16);
  std::uint64_t at = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    if (at < slow) std::this_thread::sleep_for(2ms);
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; ++k, ++at)
      if (buf[static_cast<std::size_t>(k)] != pattern_byte(at)) {
        ::close(fd);
        return static_cast<std::int64_t>(at);
      }
    if (each) each(at);
  }
  ::close(fd);
  return static_cast<std::int64_t>(at);
}

// Sends `text` to 127.0.0.1:`port` and reads as much back; what came back before the end, a
// failure or 10 s of silence.
std::string round_trip(std::uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    char buf[4096];
    while (got.size() < text.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// `size` pseudo-random bytes written by one thread while this one reads the echo: true when
// every byte came back in order.
bool bulk_round_trip(std::uint16_t port, std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  std::thread writer([&] {
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::write(fd, data.data() + at, std::min<std::size_t>(65536, size - at));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  std::string got;
  char buf[65536];
  while (got.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return got == data;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class TunnelPeer : public test::SshdPeerTest {
 protected:
  void SetUp() override {
    APP_LOCKED = false;
    SshdPeerTest::SetUp();
    if (!peer_) return;
    relay_ = std::make_unique<test::TcpRelay>(static_cast<std::uint16_t>(peer().port()));
    program_.states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    program_.states.get<TunnelRegistry>()->link_backoff = {300ms, 600ms, 900ms};
    host_id_ = program_.save_host_at(peer(), relay_->port());
  }
  void TearDown() override {
    if (peer_) {
      relay_->refuse(false);
      relay_->resume();
      tunnels_stop_all(*program_.states.get<TunnelRegistry>());
      // The goodbyes go out on the connections' own threads; the runtime must outlive them.
      test::eventually([&] { return test::SshdLog(peer().log_text()).all_ended(); }, 10s);
    }
  }

  AppState& state() { return *program_.states.get<AppState>(); }

  // A local tunnel to the echo server as the server reaches it; its id.
  std::string save_tunnel(const std::string& name, std::uint16_t local_port, std::uint16_t target = 0) {
    auto a = program_.call("save_tunnel", {{"tunnel",
                                            {{"host_id", host_id_},
                                             {"name", name},
                                             {"local_port", local_port},
                                             {"remote_host", "127.0.0.1"},
                                             {"remote_port", target != 0 ? target : echo_.port()}}}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value["id"];
  }
  test::RecordingPort::Answer start(const std::string& id) {
    return program_.call(
        "tunnel_start",
        {{"tunnelId", id}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}});
  }
  json status_of(const std::string& id) {
    for (const auto& row : program_.call("tunnel_status", json::object()).value)
      if (row["tunnel_id"] == id) return row;
    return nullptr;
  }
  // A started tunnel and its local port.
  std::pair<std::string, std::uint16_t> started(const std::string& name) {
    const auto port = free_port();
    const auto id = save_tunnel(name, port);
    auto a = start(id);
    EXPECT_TRUE(a.ok) << a.value;
    return {id, port};
  }
  int sign_ins() { return test::SshdLog::total(test::SshdLog(peer().log_text()).signed_in); }

  test::Program program_;
  std::unique_ptr<test::TcpRelay> relay_;
  EchoServer echo_;
  std::string host_id_;
};

TEST_F(TunnelPeer, TunnelsOfAHostShareOneConnectionThatSaysByeWhenTheLastStops) {
  const auto port = free_port();
  const auto first = save_tunnel("first", port);
  auto a = start(first);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["link"], "up");
  EXPECT_EQ(a.value["waiting"], false);
  EXPECT_EQ(a.value["local_port"], port);
  EXPECT_EQ(a.value["remote_bound"], nullptr);
  EXPECT_EQ(round_trip(port, "through the tunnel"), "through the tunnel");
  EXPECT_TRUE(test::eventually([&] { return status_of(first)["connections"] == 0; }));
  EXPECT_EQ(status_of(first)["total"], 1);
  // Starting it again starts nothing and answers with what runs.
  EXPECT_EQ(start(first).value["total"], 1);

  auto [second, second_port] = started("second");
  EXPECT_EQ(sign_ins(), 1) << "the second tunnel made an SSH connection of its own";

  // A local port another program holds: the text names it, and the link stays up.
  Listener taken;
  const auto third = save_tunnel("third", taken.port);
  auto refused = start(third);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "connection");
  EXPECT_EQ(refused.value["message"],
            "Порт " + std::to_string(taken.port) + " на цьому комп'ютері вже зайнятий — оберіть інший");
  EXPECT_EQ(status_of(third), nullptr);
  EXPECT_EQ(status_of(first)["link"], "up");

  EXPECT_EQ(program_.call("tunnel_stop", {{"tunnelId", first}}).value, nullptr);
  EXPECT_TRUE(test::eventually([&] { return !accepts(port); }, 2s))
      << "the stopped tunnel's port is still open";
  EXPECT_EQ(round_trip(second_port, "still here"), "still here");
  EXPECT_FALSE(test::SshdLog(peer().log_text()).all_ended()) << "the link went with the first tunnel";

  program_.call("tunnel_stop", {{"tunnelId", second}});
  const std::regex bye("Received disconnect from 127\\.0\\.0\\.1 port \\d+:11: bye");
  EXPECT_TRUE(test::eventually([&] { return std::regex_search(peer().log_text(), bye); }, 10s))
      << peer().log_text();
  EXPECT_TRUE(program_.states.get<TunnelRegistry>()->with(
      [](TunnelMaps& m) { return m.links.empty() && m.running.empty(); }));
  EXPECT_EQ(program_.call("tunnel_status", json::object()).value, json::array());
}

// Bulk data intact both ways, and many clients at once, each on its own channel.
TEST_F(TunnelPeer, ALocalTunnelCarriesBulkDataAndManyClientsAtOnce) {
  auto [id, port] = started("db");
  EXPECT_TRUE(bulk_round_trip(port, 1 << 20));
  constexpr int kClients = 200;
  std::vector<std::thread> clients;
  std::atomic<int> echoed{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      const std::string text = "client " + std::to_string(i);
      if (round_trip(port, text) == text) ++echoed;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(echoed.load(), kClients);
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["connections"] == 0; }, 10s)) << status_of(id);
  EXPECT_EQ(status_of(id)["total"], kClients + 1);
  EXPECT_EQ(status_of(id)["last_error"], nullptr);
}

// The server sends faster than the tunnel passes bytes on: what waits must stay bounded, or
// past a few hundred MiB the stream loses a piece or the program falls over. A client that
// reads slowly holds the target back to a few windows and socket buffers ahead of it.
TEST_F(TunnelPeer, ALongDownloadArrivesWhole) {
  constexpr std::uint64_t kSize = std::uint64_t{320} << 20;
  constexpr std::uint64_t kAheadAtMost = std::uint64_t{64} << 20;
  struct Reader {
    const char* name;
    std::uint64_t slow;  // bytes read a little at a time first
  };
  for (const auto& reader : {Reader{"at full speed", 0}, Reader{"slowly for its first 24 MiB", 24 << 20}}) {
    SCOPED_TRACE(reader.name);
    SourceServer source(kSize);
    const auto port = free_port();
    const auto id = save_tunnel(reader.name, port, source.port());
    ASSERT_TRUE(start(id).ok);
    std::uint64_t most_ahead = 0;
    const auto ahead = [&](std::uint64_t arrived) {
      const std::uint64_t written = source.written->load();
      if (written > arrived) most_ahead = std::max(most_ahead, written - arrived);
    };
    EXPECT_EQ(download_intact(port, reader.slow, {}, ahead), static_cast<std::int64_t>(kSize));
    EXPECT_LT(most_ahead, kAheadAtMost);
  }
}

// A client that reads nothing holds the server back: what the target could send meanwhile is a
// few windows and socket buffers, not the stream, and the stream then arrives whole.
TEST_F(TunnelPeer, AClientThatStopsReadingHoldsTheServerBack) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  constexpr std::uint64_t kHeldAtMost = std::uint64_t{64} << 20;
  SourceServer source(kSize);
  const auto port = free_port();
  const auto id = save_tunnel("stalled", port, source.port());
  ASSERT_TRUE(start(id).ok);
  std::uint64_t held = 0;
  auto stall = [&] {
    // Until the target gets no further for half a second.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(500ms);
      const std::uint64_t now = source.written->load();
      if (now > 0 && now == held) break;
      held = now;
    }
  };
  EXPECT_EQ(download_intact(port, 0, stall), static_cast<std::int64_t>(kSize));
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, kHeldAtMost);
}

TEST_F(TunnelPeer, ACutLinkWaitsRetriesWithGrowingPausesAndComesBack) {
  auto [id, port] = started("db");
  relay_->refuse(true);
  const auto arrived_before = relay_->arrivals().size();
  relay_->cut();
  const auto cut_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "reconnecting"; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - cut_at, 1500ms) << "noticed late";
  EXPECT_EQ(status_of(id)["waiting"], true);

  // Three refused attempts after 0.3, 0.6 and 0.9 s (the last wait then repeats).
  ASSERT_TRUE(test::eventually([&] { return relay_->arrivals().size() >= arrived_before + 3; }, 10s));
  auto arrivals = relay_->arrivals();
  const auto gap = [&](std::size_t i) {
    return arrivals[arrived_before + i] - arrivals[arrived_before + i - 1];
  };
  EXPECT_GE(gap(1), 550ms);
  EXPECT_GE(gap(2), 850ms);
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["last_error"].is_string(); }, 5s)) << status_of(id);

  // A client that comes meanwhile is counted and waits for the link, then goes through.
  std::string waited;
  std::thread client([&] { waited = round_trip(port, "waited for the link"); });
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["connections"] == 1; }, 5s)) << status_of(id);
  relay_->refuse(false);
  client.join();
  EXPECT_EQ(waited, "waited for the link");
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "up"; }, 10s)) << status_of(id);
  EXPECT_EQ(status_of(id)["last_error"], nullptr);
  EXPECT_EQ(status_of(id)["waiting"], false);
  EXPECT_EQ(round_trip(port, "after the cut"), "after the cut");
}

// A link that went silent (sleep, a dead route) is found by the probe, not by waiting for the
// keepalive.
TEST_F(TunnelPeer, TheProbeFindsASilentLink) {
  auto [id, port] = started("db");
  relay_->pause();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program_.call("tunnel_links_probe", json::object()).value, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
  EXPECT_EQ(status_of(id)["link"], "reconnecting");
  relay_->resume();
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["link"] == "up"; }, 30s)) << status_of(id);
}

// Stopping a tunnel while a client waits for its link closes that client at once.
TEST_F(TunnelPeer, AStopEndsAClientWaitingForTheLink) {
  auto [id, port] = started("db");
  relay_->refuse(true);
  relay_->cut();
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "reconnecting"; }, 3s));
  std::string got = "unset";
  const auto began = std::chrono::steady_clock::now();
  std::thread client([&] { got = round_trip(port, "never carried"); });
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["connections"] == 1; }, 5s)) << status_of(id);
  program_.call("tunnel_stop", {{"tunnelId", id}});
  client.join();
  EXPECT_EQ(got, "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the client waited on";
}

TEST_F(TunnelPeer, AChangedServerKeyOnReconnectRemovesTheHostsTunnels) {
  auto [id, port] = started("db");
  const auto other = program_.home.home() / "other_host_key";
  test::generate_ed25519_key(other);
  const std::string pub = test::read_file(other.string() + ".pub");
  test::write_file(state().known_hosts_path, "[127.0.0.1]:" + std::to_string(relay_->port()) + " " +
                                                 pub.substr(0, pub.rfind(' ')) + "\n");
  relay_->cut();
  EXPECT_TRUE(test::eventually([&] { return status_of(id).is_null(); }, 10s)) << status_of(id);
  EXPECT_TRUE(test::eventually([&] { return !accepts(port); }, 2s));
  EXPECT_TRUE(program_.states.get<TunnelRegistry>()->with([](TunnelMaps& m) { return m.links.empty(); }));
}

TEST_F(TunnelPeer, ATunnelDownForMoreThanTenMinutesGoesAtTheNextPoll) {
  auto clock = std::make_shared<test::MovedClock>();
  program_.states.place<Clock>(clock);
  auto [id, port] = started("db");
  relay_->refuse(true);
  relay_->cut();
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "reconnecting"; }, 5s));
  clock->advance(599s);
  EXPECT_FALSE(status_of(id).is_null()) << "599 s down";
  clock->advance(2s);
  EXPECT_TRUE(status_of(id).is_null()) << "601 s down";
  EXPECT_TRUE(test::eventually([&] { return !accepts(port); }, 2s));
  EXPECT_TRUE(program_.states.get<TunnelRegistry>()->with(
      [](TunnelMaps& m) { return m.links.empty() && m.running.empty(); }));
}

// A host behind two jump hosts: stopping its tunnel says "bye" to the host and then to each
// jump host, every goodbye carried through the hops still open outside it.
TEST_F(TunnelPeer, StoppingATunnelThroughJumpHostsSaysByeToEveryServer) {
  test::SshdPeer first, second;
  const std::vector<const test::SshdPeer*> chain{&first, &second, &peer()};
  host_id_ = program_.save_jump_chain(chain);
  auto [id, port] = started("chained");
  ASSERT_EQ(round_trip(port, "through three servers"), "through three servers");
  EXPECT_EQ(program_.call("tunnel_stop", {{"tunnelId", id}}).value, nullptr);
  const std::regex bye("Received disconnect from 127\\.0\\.0\\.1 port \\d+:11: bye");
  for (const auto* p : chain)
    EXPECT_TRUE(test::eventually([&] {
      const auto log = p->log_text();
      return test::SshdLog(log).all_said_goodbye() && std::regex_search(log, bye);
    })) << p->log_text();
}

TEST_F(TunnelPeer, DeletingTheHostAndWipingStopTunnels) {
  auto [id, port] = started("db");
  ASSERT_TRUE(program_.call("delete_host", {{"id", host_id_}}).ok);
  EXPECT_TRUE(status_of(id).is_null());
  EXPECT_TRUE(test::eventually([&] { return !accepts(port); }, 2s));

  host_id_ = program_.save_host_at(peer(), relay_->port());
  auto [again, again_port] = started("db");
  ASSERT_TRUE(accepts(again_port));
  ASSERT_TRUE(program_.call("lock_wipe", json::object()).ok);
  EXPECT_EQ(program_.call("tunnel_status", json::object()).value, json::array());
  EXPECT_TRUE(test::eventually([&] { return !accepts(again_port); }, 2s));
}

// What the server answers when it cannot carry a connection reaches the tunnel's status; the
// local client just sees its connection closed, and every connection counts.
TEST_F(TunnelPeer, ARefusedConnectionShowsTheServersReason) {
  const auto closed = free_port();
  const auto port = free_port();
  auto saved = program_.call("save_tunnel", {{"tunnel",
                                              {{"host_id", host_id_},
                                               {"name", "nothing there"},
                                               {"local_port", port},
                                               {"remote_host", "127.0.0.1"},
                                               {"remote_port", closed}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];
  ASSERT_TRUE(start(id).ok);
  EXPECT_EQ(round_trip(port, "anyone?"), "");
  const std::string why = "На сервері ніщо не приймає з'єднань на 127.0.0.1:" + std::to_string(closed) +
                          " — перевірте порт і чи запущено сервіс";
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["last_error"] == why; }, 10s)) << status_of(id);
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["connections"] == 0; }));
  EXPECT_EQ(status_of(id)["total"], 1);
}

class TunnelPeerWithoutForwarding : public TunnelPeer {
  test::SshdPeer::Options peer_options() override { return {.extra_config = {"AllowTcpForwarding no"}}; }
};

TEST_F(TunnelPeerWithoutForwarding, TheRefusalNamesTheServerSetting) {
  auto [id, port] = started("db");
  EXPECT_EQ(round_trip(port, "anyone?"), "");
  EXPECT_TRUE(test::eventually(
      [&] {
        return status_of(id)["last_error"] ==
               "Сервер забороняє тунелі (AllowTcpForwarding у налаштуваннях sshd)";
      },
      10s))
      << status_of(id);
}

// A remote tunnel: the server listens, hands each connection back to this computer's target,
// listens again on the new connection after a cut, and lets the port go at the stop.
TEST_F(TunnelPeer, ARemoteTunnelListensOnTheServerAcrossACutUntilItStops) {
  const auto remote_port = free_port();
  auto saved = program_.call("save_tunnel", {{"tunnel",
                                              {{"host_id", host_id_},
                                               {"name", "back home"},
                                               {"kind", "remote"},
                                               {"remote_host", "127.0.0.1"},
                                               {"remote_port", remote_port},
                                               {"local_host", "127.0.0.1"},
                                               {"local_port", echo_.port()}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const std::string id = saved.value["id"];
  auto a = start(id);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["remote_bound"], remote_port);
  EXPECT_EQ(a.value["waiting"], false);
  EXPECT_EQ(round_trip(remote_port, "from the server side"), "from the server side");

  relay_->cut();
  // One reading of the state while it reconnects: the next may already be bound again.
  nlohmann::json cut_state;
  ASSERT_TRUE(test::eventually(
      [&] {
        cut_state = status_of(id);
        return cut_state["link"] == "reconnecting";
      },
      3s));
  EXPECT_EQ(cut_state["remote_bound"], nullptr);
  EXPECT_EQ(cut_state["waiting"], true);
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["remote_bound"] == remote_port; }, 20s))
      << status_of(id);
  EXPECT_EQ(status_of(id)["waiting"], false);
  EXPECT_EQ(round_trip(remote_port, "after the cut"), "after the cut");

  program_.call("tunnel_stop", {{"tunnelId", id}});
  EXPECT_TRUE(test::eventually([&] { return !accepts(remote_port); }, 10s)) << "the server still listens";
}

TEST_F(TunnelPeer, ARemoteTunnelSaysWhyItCannotListenOrReachItsTarget) {
  Listener taken;
  auto remote = [&](const std::string& name, std::uint16_t remote_port, std::uint16_t local_port) {
    auto saved = program_.call("save_tunnel", {{"tunnel",
                                                {{"host_id", host_id_},
                                                 {"name", name},
                                                 {"kind", "remote"},
                                                 {"remote_host", "127.0.0.1"},
                                                 {"remote_port", remote_port},
                                                 {"local_host", "localhost"},
                                                 {"local_port", local_port}}}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value["id"].get<std::string>();
  };
  auto refused = start(remote("taken", taken.port, echo_.port()));
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "connection");
  EXPECT_EQ(refused.value["message"], "Сервер не відкрив порт " + std::to_string(taken.port) +
                                          ": він зайнятий, менший за 1024 або тунелі заборонено "
                                          "(AllowTcpForwarding у sshd_config)");

  const auto closed = free_port();
  const auto remote_port = free_port();
  const auto id = remote("nobody home", remote_port, closed);
  ASSERT_TRUE(start(id).ok);
  EXPECT_EQ(round_trip(remote_port, "anyone?"), "");
  EXPECT_TRUE(test::eventually(
      [&] {
        return status_of(id)["last_error"] ==
               "Сервер передав з'єднання, але localhost:" + std::to_string(closed) +
                   " на цьому ПК не відповідає — сервіс запущено?";
      },
      15s))
      << status_of(id);
  EXPECT_EQ(status_of(id)["total"], 1);
}

// A loopback port of a terminal's server opened here: the same port number when free, one
// open per (session, port) even when asked twice at once, gone when closed or when the
// session's connection drops.
TEST_F(TunnelPeer, AServersLoopbackPortOpensHereForItsSession) {
  test::TerminalTab tab(program_, host_id_);
  ASSERT_EQ(tab.wait_open(60s), "");
  auto open = [&](const std::string& host, std::uint16_t port) {
    return program_.call("agent_port_open", {{"sessionId", tab.id}, {"host", host}, {"port", port}});
  };
  for (const char* host : {"LOCALHOST", " localhost", "[::1]", "example.org"}) {
    SCOPED_TRACE(host);
    auto refused = open(host, echo_.port());
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["message"], "Непідтримувана адреса");
  }
  EXPECT_FALSE(open("localhost", 0).ok);
  EXPECT_EQ(open("localhost", 1).ok, true) << "a port nothing listens on still opens; its connections fail";
  program_.call("agent_port_close", {{"sessionId", tab.id}, {"port", 1}});

  // The echo server holds its port here too, so a port of the system's choice carries it.
  auto first = std::make_shared<test::RecordingPort>(), second = std::make_shared<test::RecordingPort>();
  const json args = {{"sessionId", tab.id}, {"host", "127.0.0.1"}, {"port", echo_.port()}};
  program_.dispatcher.dispatch("agent_port_open", args, first);
  program_.dispatcher.dispatch("agent_port_open", args, second);
  auto a = first->wait(10s), b = second->wait(10s);
  ASSERT_TRUE(a && b && a->ok && b->ok);
  EXPECT_EQ(a->value, b->value) << "two opens at once bound twice";
  const auto local = a->value.get<std::uint16_t>();
  EXPECT_NE(local, echo_.port());
  EXPECT_EQ(round_trip(local, "dev server"), "dev server");

  EXPECT_EQ(program_.call("agent_port_close", {{"sessionId", tab.id}, {"port", echo_.port()}}).value,
            nullptr);
  EXPECT_TRUE(test::eventually([&] { return !accepts(local); }, 2s));
  EXPECT_EQ(program_.call("agent_port_close", {{"sessionId", "nobody"}, {"port", 5}}).value, nullptr);

  // Open again, then the session's connection drops: the port follows within about 2 s.
  auto again = open("127.0.0.1", echo_.port());
  ASSERT_TRUE(again.ok) << again.value;
  const auto reopened = again.value.get<std::uint16_t>();
  ASSERT_TRUE(accepts(reopened));
  relay_->cut();
  EXPECT_TRUE(test::eventually([&] { return !accepts(reopened); }, 5s));
  program_.call("ssh_close", {{"sessionId", tab.id}});
}

// A password host: the password given to the start is kept for reconnects, unless it was
// remembered; with neither, the link waits for the user and a new start brings it back.
class PasswordTunnelPeer : public TunnelPeer {
 protected:
  test::SshdPeer::Options peer_options() override { return {.password_user = true}; }
  void SetUp() override {
    TunnelPeer::SetUp();
    if (!peer_) return;
    json input = test::Program::key_host_input(peer(), relay_->port(), "password host");
    input["id"] = host_id_;
    input["auth_type"] = "password";
    input["key_path"] = nullptr;
    auto saved = program_.call("save_host", {{"input", input}});
    ASSERT_TRUE(saved.ok) << saved.value;
  }
  test::RecordingPort::Answer start_with(const std::string& id, bool remember) {
    return program_.call("tunnel_start", {{"tunnelId", id},
                                          {"secret", peer().password()},
                                          {"remember", remember},
                                          {"onEvent", "__CHANNEL__:1"}});
  }
};

TEST_F(PasswordTunnelPeer, TheStartsPasswordCarriesReconnectsAndAMissingOneWaitsForTheUser) {
  if (!peer_) return;
  const auto port = free_port();
  const auto id = save_tunnel("db", port);
  ASSERT_TRUE(start_with(id, false).ok);
  relay_->cut();
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "reconnecting"; }, 3s));
  EXPECT_TRUE(test::eventually([&] { return status_of(id)["link"] == "up"; }, 10s)) << status_of(id);
  EXPECT_EQ(round_trip(port, "kept"), "kept");

  // Remembered: nothing is kept, so once the stored password is gone the link needs the user.
  program_.call("tunnel_stop", {{"tunnelId", id}});
  ASSERT_TRUE(start_with(id, true).ok);
  const auto entry = host_secret_key(host_id_);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(secret_store_delete(program_.states, *entry));
  relay_->cut();
  ASSERT_TRUE(test::eventually([&] { return status_of(id)["link"] == "needs_login"; }, 10s)) << status_of(id);
  EXPECT_EQ(status_of(id)["last_error"], "Потрібен вхід (пароль або код 2FA) — натисніть «Увійти»");
  EXPECT_EQ(status_of(id)["waiting"], true);

  // Starting it again signs in (it already runs) and brings the tunnel back up.
  auto again = start_with(id, false);
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["link"], "up");
  EXPECT_EQ(again.value["last_error"], nullptr);
  EXPECT_EQ(round_trip(port, "back"), "back");
}

}  // namespace
}  // namespace zarn
