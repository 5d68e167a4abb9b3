// One SFTP request's round trip on loopback (REALPATH of "."), awaited from a runtime task and
// from a task on the connection's own strand, and one hop to the blocking pool and back.
//   zarn-bench-sftp-round-trip [requests]   (default 5000)
#include <chrono>
#include <cstdio>
#include <string>

#include "sessions/session_registry.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/terminal_session.hpp"
#include "support/program.hpp"

using namespace zarn;
using namespace std::chrono_literals;

namespace {
// Mean microseconds per operation: 0.5 s over 5000 requests gives 100.
double micros_each(std::chrono::steady_clock::time_point since, int n) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() / n * 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 5000;
  if (auto why = test::SshdPeer::unavailable_reason()) {
    std::fprintf(stderr, "no sshd: %s\n", why->c_str());
    return 1;
  }
  test::SshdPeer peer;
  test::Program program;
  test::TerminalTab tab(program, program.save_peer_host(peer));
  if (auto e = tab.wait_open(60s); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  auto session = program.states.get<SessionRegistry>()->find<SshSession>(tab.id);
  // The main thread blocks on the future while the runtime's threads open the channel.
  auto client =
      asio::co_spawn(program.runtime.executor(), open_sftp_channel(*session), asio::use_future).get();
  if (!client) return 1;
  // Each request is awaited before the next is sent, so the mean is a round trip and not pipelined
  // throughput. The coroutine uses the lambda's captures by reference, so `requests` must outlive
  // both runs.
  auto requests = [&]() -> asio::awaitable<double> {
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) co_await (*client)->realpath(".");
    co_return micros_each(t, n);
  };
  const double from_runtime = asio::co_spawn(program.runtime.executor(), requests(), asio::use_future).get();
  // The same loop as above with only the executor changed, so the difference between the two
  // figures comes from where the task runs.
  const double on_strand = asio::co_spawn((*client)->strand_of(), requests(), asio::use_future).get();
  // The lambda is a temporary that lives until the end of this full expression. get() has to stay
  // inside it, or the coroutine would go on using destroyed captures.
  const double pool = asio::co_spawn(
                          program.runtime.executor(),
                          [&]() -> asio::awaitable<double> {
                            const auto t = std::chrono::steady_clock::now();
                            // The job itself does next to nothing, which leaves the hop as the
                            // cost measured.
                            for (int i = 0; i < n; ++i) co_await program.runtime.blocking([] { return 1; });
                            co_return micros_each(t, n);
                          }(),
                          asio::use_future)
                          .get();
  std::printf(
      "SFTP round trip: %.1f us from a runtime task, %.1f us on the connection's strand; "
      "blocking pool hop %.1f us\n",
      from_runtime, on_strand, pool);
  program.call("ssh_close", {{"sessionId", tab.id}});
  return 0;
}
