#include "tunnels/local_forward.hpp"

#include <algorithm>

#include "net/transport.hpp"
#include "ssh/direct_tcpip.hpp"
#include "tunnels/socks.hpp"
#include "util/open_count.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kLocalCopyBuffer = 65536;
// After accept failures in a row (out of descriptors, say) the loop pauses, growing from the
// first to the last, so it never spins.
constexpr std::chrono::milliseconds kAcceptPauseFirst{50};
constexpr std::chrono::milliseconds kAcceptPauseLast{1000};

struct Cells {
  std::shared_ptr<Watch<TunnelConn>> conn;
  std::shared_ptr<std::atomic<std::uint64_t>> connections;
  std::shared_ptr<std::atomic<std::uint64_t>> total;
  std::shared_ptr<Guarded<std::optional<std::string>>> last_error;
  std::shared_ptr<Notify> stop;
};

void set_error(const Cells& cells, std::optional<std::string> text) {
  cells.last_error->with([&](auto& e) { e = std::move(text); });
}

std::string refusal_text(const DirectTcpipRefusal& refusal, const std::string& host, std::uint16_t port) {
  const std::string target = host + ":" + std::to_string(port);
  if (refusal.reason == 1u) return "Сервер забороняє тунелі (AllowTcpForwarding у налаштуваннях sshd)";
  if (refusal.reason == 2u)
    return "На сервері ніщо не приймає з'єднань на " + target + " — перевірте порт і чи запущено сервіс";
  return "Сервер не зміг з'єднатися з " + target + " (" + refusal.text + ")";
}

// Waits for the link to be up, at most `link_wait`; none when the tunnel stopped or the wait
// ran out (the latter noted in last_error).
asio::awaitable<SharedHandle> wait_for_link(const Cells& cells,
                                            std::chrono::steady_clock::duration link_wait) {
  const auto deadline = std::chrono::steady_clock::now() + link_wait;
  for (;;) {
    auto [value, version] = cells.conn->get();
    if (value.state == TunnelConn::State::up && value.handle) co_return value.handle;
    if (value.state == TunnelConn::State::stopped) co_return nullptr;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      set_error(cells, "З'єднання з хостом відновлюється — запит не дочекався");
      co_return nullptr;
    }
    co_await cells.conn->changed(version, left);
  }
}

// Runs on a strand of its own: a SOCKS handshake's time limit closes the socket from a timer.
asio::awaitable<void> tunnel_connection_task(tcp::socket socket, std::shared_ptr<const ForwardSpec> spec,
                                             Cells cells, std::chrono::steady_clock::duration link_wait) {
  ++*cells.total;
  auto counted = std::make_shared<OpenCount>(cells.connections);
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  std::string host = spec->remote_host;
  std::uint16_t port = spec->remote_port;
  std::optional<int> socks;  // a dynamic tunnel's request version: the form of its replies
  if (spec->kind == TunnelKind::dynamic) {
    auto served = co_await socks_serve_within(socket, kSocksHandshakeLimit);
    if (!served) co_return;  // out of time: nothing is written or recorded
    if (!*served) {
      set_error(cells, served->error().text);
      co_return;
    }
    host = std::move((*served)->host);
    port = (*served)->port;
    socks = (*served)->version;
  }
  auto handle = co_await wait_for_link(cells, link_wait);
  if (!handle || !handle->client) {
    if (socks) {
      const std::string reply = socks_reply(*socks, SocksOutcome::no_link);
      co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return;
  }
  OpenAnswers answers;
  if (socks)
    answers = {socks_reply(*socks, SocksOutcome::opened), socks_reply(*socks, SocksOutcome::open_failed)};
  auto copied = [counted, last_error = cells.last_error] { last_error->with([](auto& e) { e.reset(); }); };
  const std::string originator = peer.address().to_string();
  auto opened =
      co_await direct_tcpip_relay(handle->client, std::move(socket), host, port, originator, peer.port(),
                                  kLocalCopyBuffer, std::move(copied), std::move(answers));
  // A SOCKS client has its answer; only a local tunnel's refusal is the tunnel's news.
  if (!opened && !socks) set_error(cells, refusal_text(opened.error(), host, port));
}

asio::awaitable<void> tunnel_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, Strand strand,
                                         std::shared_ptr<const ForwardSpec> spec, Cells cells,
                                         std::chrono::steady_clock::duration link_wait) {
  auto executor = co_await asio::this_coro::executor;
  // The stop closes the port on its strand, which ends a pending accept.
  cells.stop->on_fire([strand, weak = std::weak_ptr(acceptor)] {
    asio::post(strand, [weak] {
      error_code ignored;
      if (auto a = weak.lock()) a->close(ignored);
    });
  });
  asio::steady_timer pause(executor);
  std::chrono::milliseconds next_pause{0};
  for (;;) {
    co_await resume_on(strand);
    if (!acceptor->is_open() || cells.stop->fired()) break;
    error_code ec;
    tcp::socket socket =
        co_await acceptor->async_accept(executor, asio::redirect_error(asio::use_awaitable, ec));
    if (cells.stop->fired()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      next_pause = next_pause.count() ? std::min(next_pause * 2, kAcceptPauseLast) : kAcceptPauseFirst;
      pause.expires_after(next_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    next_pause = std::chrono::milliseconds(0);
    asio::co_spawn(asio::make_strand(executor),
                   tunnel_connection_task(std::move(socket), spec, cells, link_wait), asio::detached);
  }
  co_await resume_on(strand);
  error_code ignored;
  acceptor->close(ignored);
}

}  // namespace

void tunnel_accept_loop_start(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor,
                              std::shared_ptr<const ForwardSpec> spec, const RunningTunnel& tunnel,
                              std::chrono::steady_clock::duration link_wait) {
  Cells cells{tunnel.conn, tunnel.connections, tunnel.total, tunnel.last_error, tunnel.stop};
  // The acceptor moves onto a strand of its own: the stop closes it from another thread.
  auto strand = asio::make_strand(executor);
  auto shared = std::make_shared<tcp::acceptor>(std::move(acceptor));
  asio::co_spawn(executor,
                 tunnel_accept_loop(std::move(shared), strand, std::move(spec), std::move(cells), link_wait),
                 asio::detached);
}

}  // namespace zarn
