// Many SSH terminal sessions one after another against the harness sshd on 127.0.0.1, with
// CPU-burning processes beside them (run by hand):
//   build/bench/zarn-bench-session-loop [sessions=300] [burners=8] [openssh_runs=30]
// Each session: ssh_connect through the dispatcher, one line typed and its echo awaited on
// onData, ssh_close, the "closed" event awaited. Reports failures, the process's open
// descriptors and resident memory before and after, and how many closes sshd logged as the
// client's "Bye Bye"; then the time per session beside OpenSSH `ssh host echo` under the same load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// Busy children, killed when the object goes.
struct Burners {
  explicit Burners(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Burners() {
    for (pid_t p : pids) ::kill(p, SIGKILL);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

int run(int sessions, int burner_count, int openssh_runs) {
  test::SshdPeer::Options options;
  options.extra_config = {"MaxStartups 100:30:200"};
  test::SshdPeer peer(options);
  test::Program program;
  const std::string host_id = program.save_peer_host(peer, "bench");

  // One session: "" when it went as a user would see it, else what went wrong.
  auto one = [&](int i) -> std::string {
    test::TerminalTab tab(program, host_id);
    if (auto why = tab.wait_open(60s); !why.empty()) return why;
    if (auto why = tab.echo(program, "LOOP" + std::to_string(i), 60s); !why.empty()) return why;
    if (tab.closed()) return "closed before ssh_close";
    auto closed = program.call("ssh_close", {{"sessionId", tab.id}});
    if (!closed.ok) return "ssh_close: " + closed.value.dump();
    if (!test::eventually([&] { return tab.closed(); }, 60s)) return "no closed event";
    return "";
  };

  // A first session outside the count: what the process sets up once (threads, the runtime's
  // descriptors, the crypto library) is not a leak.
  const std::size_t fds_cold = test::open_descriptor_count();
  const long rss_cold = test::resident_kib();
  if (auto warm = one(-1); !warm.empty()) {
    std::cerr << "warm-up session: " << warm << "\n";
    return 1;
  }
  test::eventually([&] { return test::SshdLog(peer.log_text()).all_ended(); }, 30s);
  const std::size_t fds_before = test::open_descriptor_count();
  const long rss_before = test::resident_kib();
  const auto log_before = peer.log_text();

  Burners burners(burner_count);
  std::map<std::string, int> failures;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    auto why = one(i);
    if (!why.empty()) {
      ++failures[why.substr(0, 200)];
      std::fprintf(stderr, "session %d: %s\n", i, why.c_str());
      const auto log = peer.log_text();
      auto from = log.size();
      for (int lines = 0; lines < 12 && from > 0; ++lines) from = log.rfind('\n', from - 1);
      std::fprintf(stderr, "  sshd's last lines:\n%s\n",
                   log.substr(from == std::string::npos ? 0 : from).c_str());
    }
    if ((i + 1) % 25 == 0)
      std::fprintf(stderr, "%d sessions, %.1f s, %zu descriptors, %ld KiB resident\n", i + 1,
                   std::chrono::duration<double>(Clock::now() - start).count(), test::open_descriptor_count(),
                   test::resident_kib());
  }
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  // The last transports close a moment after their goodbye.
  test::eventually([&] { return test::open_descriptor_count() <= fds_before; }, 10s);
  const std::size_t fds_after = test::open_descriptor_count();
  const long rss_after = test::resident_kib();

  // The lines of this run's sessions only (the warm-up's are in log_before).
  std::string log;
  test::eventually(
      [&] {
        log = peer.log_text().substr(log_before.size());
        return test::SshdLog(log).all_ended();
      },
      30s);
  const test::SshdLog server(log);
  const int accepted = test::SshdLog::total(server.signed_in);
  const int byes = server.goodbyes();

  int failed = 0;
  for (const auto& [why, n] : failures) failed += n;
  std::printf("sessions: %d with %d CPU burners on %u cores\n", sessions, burner_count,
              std::thread::hardware_concurrency());
  std::printf("failures: %d\n", failed);
  for (const auto& [why, n] : failures) std::printf("  %4d x %s\n", n, why.c_str());
  std::printf("descriptors: %zu before the first session, %zu after the warm-up, %zu after the loop\n",
              fds_cold, fds_before, fds_after);
  std::printf(
      "resident memory: %ld KiB before the first session, %ld KiB after the warm-up, %ld KiB after the "
      "loop\n",
      rss_cold, rss_before, rss_after);
  std::printf(
      "sshd log: %d signed in, %d ended with \"Received disconnect ... 11: Bye Bye\", %d without it\n",
      accepted, byes, test::SshdLog::total(server.ended) - byes);

  // OpenSSH under the same load: one process per session, `echo` as the typed line.
  const auto known = peer.dir() / "bench_known_hosts";
  test::write_file(known, peer.known_hosts_line() + "\n");
  const std::vector<std::string> ssh{"ssh",
                                     "-F",
                                     "none",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "UserKnownHostsFile=" + known.string(),
                                     "-i",
                                     peer.client_key_path().string(),
                                     "-p",
                                     std::to_string(peer.port()),
                                     peer.user() + "@127.0.0.1",
                                     "echo",
                                     "x"};
  int openssh_failed = 0;
  const auto ssh_start = Clock::now();
  for (int i = 0; i < openssh_runs; ++i)
    if (test::run_process(ssh, 60s).exit_code != 0) ++openssh_failed;
  const double theirs = std::chrono::duration<double>(Clock::now() - ssh_start).count();
  if (openssh_runs > 0) {
    const double per_ours = ours / sessions, per_theirs = theirs / openssh_runs;
    std::printf(
        "time per session: ours %.1f ms (connect, type, echo, close), OpenSSH ssh host echo %.1f ms "
        "(%d runs, %d failed); ratio %.2fx\n",
        per_ours * 1000, per_theirs * 1000, openssh_runs, openssh_failed, per_ours / per_theirs);
  }
  return failed == 0 && fds_after <= fds_before && byes == sessions ? 0 : 2;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 300;
  const int burners = argc > 2 ? std::atoi(argv[2]) : 8;
  const int openssh_runs = argc > 3 ? std::atoi(argv[3]) : 30;
  return zarn::run(sessions, burners, openssh_runs);
}
