// SFTP throughput on loopback against the same OpenSSH server: our engine's pipelined upload
// and download of one large file, beside OpenSSH's own `sftp` doing the same, as ratios.
//   zarn-bench-sftp [MiB]   (default 256)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "sftp/sftp_client.hpp"
#include "ssh/terminal_session.hpp"
#include "support/program.hpp"

using namespace zarn;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

template <typename T>
T run(test::Program& p, asio::awaitable<T> task) {
  return asio::co_spawn(p.runtime.executor(), std::move(task), asio::use_future).get();
}

// OpenSSH's sftp with one batch command; the time it took.
double openssh_sftp(const test::SshdPeer& peer, const std::string& command) {
  const auto kh = peer.dir() / "bench_known_hosts";
  std::ofstream(kh) << peer.known_hosts_line() << "\n";
  const auto batch = peer.dir() / "bench_batch";
  std::ofstream(batch) << command << "\n";
  const auto t = Steady::now();
  auto r = test::run_process({"sftp", "-q", "-b", batch.string(), "-P", std::to_string(peer.port()), "-i",
                              peer.client_key_path().string(), "-o", "UserKnownHostsFile=" + kh.string(),
                              "-o", "StrictHostKeyChecking=yes", peer.user() + "@127.0.0.1"},
                             std::chrono::minutes(10));
  const double s = seconds_since(t);
  if (r.exit_code != 0) std::fprintf(stderr, "sftp failed: %s\n", r.err.c_str());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const std::size_t size = mib << 20;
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
  auto session = program.states.get<AppState>()->sessions.find<SshSession>(tab.id);
  auto client = run(program, SftpClient::open(session->handle.client));
  if (!client) return 1;

  sftp::Bytes block(262144);
  std::mt19937 rng(1);
  for (auto& b : block) b = static_cast<unsigned char>(rng());
  const auto ours = (peer.dir() / "ours.bin").string();
  const auto local = (peer.dir() / "local.bin").string();
  {
    std::ofstream out(local, std::ios::binary);
    for (std::size_t at = 0; at < size; at += block.size())
      out.write(reinterpret_cast<const char*>(block.data()), block.size());
  }

  auto t = Steady::now();
  run(program, [&]() -> asio::awaitable<int> {
    auto h = co_await (*client)->open_file(ours, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
    auto w = (*client)->writer(*h);
    for (std::size_t at = 0; at < size; at += block.size()) co_await w->write(block);
    co_await w->finish();
    co_await (*client)->close_handle(*h);
    co_return 0;
  }());
  const double up = seconds_since(t);

  t = Steady::now();
  std::size_t got = 0;
  run(program, [&]() -> asio::awaitable<int> {
    auto h = co_await (*client)->open_file(ours, sftp::kOpenRead);
    auto r = (*client)->reader(*h);
    for (;;) {
      auto chunk = co_await r->read(262144);
      if (!chunk || chunk->empty()) break;
      got += chunk->size();
    }
    co_await (*client)->close_handle(*h);
    co_return 0;
  }());
  const double down = seconds_since(t);

  const double their_up = openssh_sftp(peer, "put " + local + " " + (peer.dir() / "theirs.bin").string());
  const double their_down = openssh_sftp(peer, "get " + ours + " " + (peer.dir() / "back.bin").string());
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("%zu MiB  upload: zarn %.0f MB/s, sftp %.0f MB/s (zarn/sftp %.2f)\n", mib, mb / up,
              mb / their_up, their_up / up);
  std::printf("%zu MiB  download: zarn %.0f MB/s, sftp %.0f MB/s (zarn/sftp %.2f)%s\n", mib, mb / down,
              mb / their_down, their_down / down, got == size ? "" : "  SHORT READ");
  program.call("ssh_close", {{"sessionId", tab.id}});
  return 0;
}
