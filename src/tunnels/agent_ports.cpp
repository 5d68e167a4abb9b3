/*
 * Opens loopback listeners that carry connections to a port on a session's server over its SSH
 * connection, one listener per session id and remote port. agent_port_open reserves a registry
 * entry, binds, publishes the port number through the entry's watch and spawns an accept loop.
 * That loop spawns a detached relay for each accepted socket, plus a periodic check of the SSH
 * connection. The close functions erase entries under the registry's mutex and fire their stop
 * signals after unlocking; the loop then closes its listener on its strand.
 */
#include "tunnels/agent_ports.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "net/transport.hpp"
#include "ssh/direct_tcpip.hpp"
#include "util/watch.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kAgentCopyBuffer = 65536;
// How often an open port looks whether its session's connection is still there.
constexpr std::chrono::seconds kSessionCheck{2};
// Longest a later open waits for the first one's bind; past it the caller gets the same refusal as
// for a failed bind.
constexpr std::chrono::seconds kReservationWait{10};

// 0 while the first open is still binding; the bound port; or kFailed.
constexpr int kFailed = -1;

// Shared by the registry, the accept loop and waiting opens, so an entry erased from the map stays
// valid for whoever still holds it.
struct AgentPort {
  std::shared_ptr<Watch<int>> local_port = std::make_shared<Watch<int>>(0);
  std::shared_ptr<Notify> stop = std::make_shared<Notify>();
};

using Key = std::pair<std::string, std::uint16_t>;

// The mutex guards the map and is released before a coroutine suspends.
struct Registry {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<AgentPort>> ports;
};

// Since the registry is not destroyed at exit, detached loops can still use its map and mutex
// during static destruction.
Registry& agent_ports() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

// Takes the entry out only while it is still this port's own.
void remove_if_own(const Key& key, const std::shared_ptr<AgentPort>& own) {
  auto& r = agent_ports();
  std::lock_guard lock(r.mutex);
  // Compares pointers, not just keys: after a close, a new open may have put another AgentPort
  // under the same key, and the old loop must not erase it.
  if (auto it = r.ports.find(key); it != r.ports.end() && it->second == own) r.ports.erase(it);
}

asio::awaitable<void> agent_port_connection(tcp::socket socket, std::shared_ptr<SshConnection> connection,
                                            std::string host, std::uint16_t port) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  // A refusal closes the local connection; there is nowhere to report it. Every argument is a
  // named local: g++ 12 moves temporaries of a co_await expression byte by byte.
  std::string originator = "127.0.0.1";
  std::function<void()> on_end;
  OpenAnswers answers;
  (void)co_await direct_tcpip_relay(std::move(connection), std::move(socket), std::move(host), port,
                                    std::move(originator), peer.port(), kAgentCopyBuffer, std::move(on_end),
                                    std::move(answers));
}

// Turns a lost SSH connection into a stop, which ends the accept loop. A stop from elsewhere does
// not cancel the timer, so this may hold the connection for up to 2 s more.
asio::awaitable<void> session_check(std::shared_ptr<SshConnection> connection, std::shared_ptr<Notify> stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop->fired()) {
    if (!connection->is_open()) {
      stop->fire();
      co_return;
    }
    timer.expires_after(kSessionCheck);
    error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> agent_port_accept(std::shared_ptr<tcp::acceptor> acceptor, Strand strand, Key key,
                                        std::shared_ptr<AgentPort> own,
                                        std::shared_ptr<SshConnection> connection, std::string host) {
  auto executor = co_await asio::this_coro::executor;
  // The stop can come from another thread, so the close is posted to the acceptor's strand, where
  // it aborts a pending accept. The weak pointer keeps this callback from prolonging the
  // acceptor's life.
  own->stop->on_fire([strand, weak = std::weak_ptr(acceptor)] {
    asio::post(strand, [weak] {
      error_code ignored;
      if (auto a = weak.lock()) a->close(ignored);
    });
  });
  asio::co_spawn(executor, session_check(connection, own->stop), asio::detached);
  for (;;) {
    // An accept resumes the coroutine on its own executor, so each round returns to the strand
    // before touching the acceptor.
    co_await resume_on(strand);
    // Also catches a stop fired before this loop began, for instance by a close while the port was
    // still binding.
    if (!acceptor->is_open() || own->stop->fired()) break;
    error_code ec;
    tcp::socket socket =
        co_await acceptor->async_accept(executor, asio::redirect_error(asio::use_awaitable, ec));
    if (own->stop->fired() || ec == asio::error::operation_aborted) break;
    if (ec) continue;
    asio::co_spawn(executor, agent_port_connection(std::move(socket), connection, host, key.second),
                   asio::detached);
  }
  // Needed when the session check ended the loop: the entry is still registered then, and a later
  // open would be handed a dead port. After a close function it finds nothing of its own.
  remove_if_own(key, own);
  co_await resume_on(strand);
  error_code ignored;
  acceptor->close(ignored);
}

// 127.0.0.1 on the same port number when free, else one the system picks.
std::expected<tcp::acceptor, std::string> listen_for(asio::any_io_executor executor, std::uint16_t port) {
  error_code ec;
  // Each try gets a fresh acceptor, as one left open by a failed bind cannot be opened again. With
  // 3000 taken, the second round binds port 0 and the system picks a number; if that fails too,
  // its error is the one reported.
  for (std::uint16_t want : {port, std::uint16_t{0}}) {
    tcp::acceptor acceptor(executor);
    ec.clear();
    const tcp::endpoint at(asio::ip::address_v4::loopback(), want);
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor;
  }
  return std::unexpected("Не вдалося відкрити порт на цьому ПК: " + ec.message());
}

}  // namespace

asio::awaitable<std::expected<std::uint16_t, std::string>> agent_port_open(
    asio::any_io_executor executor, std::shared_ptr<SshConnection> connection, std::string session_id,
    std::string host, std::uint16_t port) {
  if ((host != "localhost" && host != "127.0.0.1" && host != "::1") || port == 0)
    co_return std::unexpected(std::string("Непідтримувана адреса"));
  const Key key{session_id, port};
  auto& r = agent_ports();
  // The lookup reserves the key, so two opens at once never both bind: the later one waits for
  // the first one's port.
  std::shared_ptr<AgentPort> entry;
  bool mine = false;
  {
    std::lock_guard lock(r.mutex);
    // operator[] inserts a null pointer for an absent key, which marks this call as the first;
    // filling it under the same lock completes the reservation.
    auto& slot = r.ports[key];
    if (!slot) {
      slot = std::make_shared<AgentPort>();
      mine = true;
    }
    entry = slot;
  }
  if (!mine) {
    const auto until = std::chrono::steady_clock::now() + kReservationWait;
    for (;;) {
      // The value is checked before the deadline, so a port published at the last moment still
      // counts.
      auto [value, version] = entry->local_port->get();
      if (value > 0) co_return static_cast<std::uint16_t>(value);
      if (value == kFailed || std::chrono::steady_clock::now() >= until)
        co_return std::unexpected(std::string("Не вдалося відкрити порт на цьому ПК"));
      co_await entry->local_port->changed(version, until - std::chrono::steady_clock::now());
    }
  }
  auto acceptor = listen_for(executor, port);
  error_code ec;
  const auto bound = acceptor ? acceptor->local_endpoint(ec) : tcp::endpoint();
  if (!acceptor || ec) {
    // Erased before the failure is published, so a caller that retries on seeing it makes a new
    // reservation.
    remove_if_own(key, entry);
    entry->local_port->set(kFailed);
    co_return std::unexpected(acceptor ? ec.message() : acceptor.error());
  }
  // The socket is already listening, so a client that connects before the accept loop runs waits
  // in the backlog.
  entry->local_port->set(bound.port());
  auto strand = asio::make_strand(executor);
  asio::co_spawn(executor,
                 agent_port_accept(std::make_shared<tcp::acceptor>(std::move(*acceptor)), strand, key, entry,
                                   std::move(connection), std::move(host)),
                 asio::detached);
  co_return bound.port();
}

void agent_port_close(const std::string& session_id, std::uint16_t port) {
  std::shared_ptr<AgentPort> gone;
  {
    auto& r = agent_ports();
    std::lock_guard lock(r.mutex);
    if (auto it = r.ports.find({session_id, port}); it != r.ports.end()) {
      gone = std::move(it->second);
      r.ports.erase(it);
    }
  }
  // Fired outside the lock, so nothing it sets off runs with the registry locked.
  if (gone) gone->stop->fire();
}

void agent_ports_close_session(const std::string& session_id) {
  std::vector<std::shared_ptr<AgentPort>> gone;
  {
    auto& r = agent_ports();
    std::lock_guard lock(r.mutex);
    for (auto it = r.ports.begin(); it != r.ports.end();) {
      if (it->first.first == session_id) {
        gone.push_back(std::move(it->second));
        it = r.ports.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& port : gone) port->stop->fire();
}

}  // namespace zarn
