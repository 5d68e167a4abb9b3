// SSH terminal output and keystroke latency against the harness sshd on 127.0.0.1 (run by hand):
//   build/bench/zarn-bench-ssh-terminal [megabytes=200] [keystrokes=200] [rounds=3]
// 1. OpenSSH `ssh -T host cat FILE >/dev/null`, whole process.
// 2. OpenSSH `ssh -tt host cat FILE` in a pty (script(1)), whole process, output to /dev/null.
// 3. Ours: ssh_connect through the dispatcher, `cat FILE` typed into the shell, every byte into
//    the onData channel; from the connect call to the end marker, and the cat alone.
// 3b. Session logs off against on, a new session for each cat, in interleaved rounds: with the
//    file above (a log stops at its 50 MB cap) and with one of 45 MB that is logged whole.
// 4. Keystroke round trip: ssh_write of one character until its echo arrives on onData.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "logs/session_log.hpp"
#include "support/connect_args.hpp"
#include "support/recording_port.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// CPU seconds of this process (every thread), user and system.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Counts what arrives and wakes a waiter when a wanted text has gone past.
struct CountingChannel : Channel {
  void send(Json) override {}
  void send_bytes(std::span<const unsigned char> b) override {
    std::function<void(std::uint64_t)> acked;
    {
      std::lock_guard l(mutex);
      bytes += b.size();
      tail.append(b.begin(), b.end());
      if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
      acked = watcher.acked;
      cv.notify_all();
    }
    // A reader that takes everything at once: only the back end's own path is measured.
    if (acked) acked(b.size());
  }
  void watch(ChannelWatch w) override {
    std::lock_guard l(mutex);
    watcher = std::move(w);
  }
  ChannelWatch watcher;
  // Waits until `text` arrives after the bytes seen so far (`from`, taken under the lock).
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, limit, [&] {
      if (tail.find(text) != std::string::npos) {
        tail.clear();
        return true;
      }
      return false;
    });
  }
  void forget() {
    std::lock_guard l(mutex);
    tail.clear();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t bytes = 0;
  std::string tail;
};

struct BenchPort : test::RecordingPort {
  std::shared_ptr<Channel> channel(std::uint64_t id) override {
    if (id == 1) return data;
    return test::RecordingPort::channel(id);
  }
  std::shared_ptr<CountingChannel> data = std::make_shared<CountingChannel>();
};

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double timed_shell(const std::string& line) {
  const auto t = Clock::now();
  auto r = test::run_process({"sh", "-c", line}, 600s);
  if (r.exit_code != 0) std::cerr << "failed: " << line << "\n" << r.err << "\n";
  return seconds_since(t);
}

void report(const char* what, double secs, std::uint64_t bytes) {
  std::printf("%-44s %8.3f s  %8.1f MB/s\n", what, secs, bytes / secs / 1e6);
}

// Text lines as a log would have them: 79 printable characters and a newline.
void write_payload(const std::filesystem::path& file, int megabytes) {
  std::string line;
  for (int i = 0; i < 79; ++i) line += static_cast<char>('!' + (i % 90));
  line += '\n';
  std::ofstream out(file, std::ios::binary);
  const std::uint64_t lines = std::uint64_t(megabytes) * 1'000'000 / line.size();
  for (std::uint64_t i = 0; i < lines; ++i) out << line;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run(int megabytes, int keystrokes, int rounds) {
  test::SshdPeer peer;
  const auto file = peer.dir() / "payload.txt";
  write_payload(file, megabytes);
  const auto whole_file = peer.dir() / "payload-45.txt";
  write_payload(whole_file, 45);
  const auto size = std::filesystem::file_size(file);
  const auto known = peer.dir() / "bench_known_hosts";
  test::write_file(known, peer.known_hosts_line() + "\n");
  const std::string ssh =
      "ssh -F none -o BatchMode=yes -o UserKnownHostsFile=" + shell_quote(known.string()) + " -i " +
      shell_quote(peer.client_key_path().string()) + " -p " + std::to_string(peer.port()) + " " +
      peer.user() + "@127.0.0.1";
  std::printf("file: %llu bytes; sshd on 127.0.0.1:%d\n", static_cast<unsigned long long>(size), peer.port());

  const double plain = timed_shell(ssh + " -T cat " + shell_quote(file.string()) + " >/dev/null");
  report("OpenSSH ssh -T cat >/dev/null", plain, size);
  const double tty =
      timed_shell("script -qfec " + shell_quote(ssh + " -tt cat " + shell_quote(file.string())) +
                  " /dev/null >/dev/null");
  report("OpenSSH ssh -tt cat, in a pty", tty, size);

  // Ours, through the dispatcher with the program's own setup.
  test::TempHome home;
  ManagedStates states;
  test::NullApp app;  // outlives the runtime's tasks
  Runtime runtime;
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};
  if (auto ok = app_setup(states, generate_context({})); !ok) {
    std::cerr << "setup: " << ok.error() << "\n";
    return 1;
  }
  test::write_file(states.get<AppState>()->known_hosts_path, peer.known_hosts_line() + "\n");
  auto saved = test::dispatch_and_wait(dispatcher, "save_host",
                                       {{"input",
                                         {{"name", "bench"},
                                          {"hostname", "127.0.0.1"},
                                          {"port", peer.port()},
                                          {"username", peer.user()},
                                          {"color", "#7aa2f7"},
                                          {"auth_type", "key"},
                                          {"key_path", peer.client_key_path().string()}}}});
  if (!saved.ok) {
    std::cerr << "save_host: " << saved.value << "\n";
    return 1;
  }
  auto call = [&](std::string_view name, json args) {
    return test::dispatch_and_wait(dispatcher, name, std::move(args));
  };

  struct Session {
    std::shared_ptr<BenchPort> port;
    std::string id;
  };
  auto connect = [&]() -> std::optional<Session> {
    auto port = std::make_shared<BenchPort>();
    dispatcher.dispatch("ssh_connect",
                        test::with_tab_channels(test::ssh_connect_args(saved.value["id"].get<std::string>(),
                                                                       {{"cols", 200}, {"rows", 50}})),
                        port);
    auto connected = port->wait(30s);
    if (!connected || !connected->ok) {
      std::cerr << "ssh_connect: " << (connected ? connected->value.dump() : "no answer") << "\n";
      return std::nullopt;
    }
    return Session{port, connected->value};
  };
  struct CatRun {
    double secs = 0;
    double cpu = 0;
    std::uint64_t got = 0;
  };
  auto cat = [&](const Session& s, const std::filesystem::path& what) -> std::optional<CatRun> {
    auto& data = *s.port->data;
    const auto cat_start = Clock::now();
    const double cpu_start = cpu_seconds();
    const std::uint64_t before = [&] {
      std::lock_guard l(data.mutex);
      data.tail.clear();
      return data.bytes;
    }();
    call("ssh_write", {{"sessionId", s.id}, {"data", "cat " + what.string() + "; echo BENCH\"\"END\n"}});
    if (!data.wait_for("BENCHEND", 600s)) {
      std::cerr << "the end marker never arrived\n";
      return std::nullopt;
    }
    CatRun r{seconds_since(cat_start), cpu_seconds() - cpu_start, 0};
    std::lock_guard l(data.mutex);
    r.got = data.bytes - before;
    return r;
  };
  auto set_logs = [&](bool on) {
    auto r = call("logs_set", {{"enabled", on}, {"days", 30}});
    if (!r.ok) std::cerr << "logs_set: " << r.value << "\n";
    return r.ok;
  };
  const auto logs_dir = states.get<LogState>()->logs_dir;

  const auto start = Clock::now();
  auto off_session = connect();
  if (!off_session) return 1;
  auto off = cat(*off_session, file);
  if (!off) return 1;
  const double whole = seconds_since(start);
  report("ours: connect + cat into onData", whole, size);
  report("ours: cat alone into onData, logs off", off->secs, size);
  std::printf("  (%llu bytes arrived: the pty turns each LF into CR LF; this process used %.2f s of CPU)\n",
              static_cast<unsigned long long>(off->got), off->cpu);
  std::printf("ratios (ours connect+cat / OpenSSH): %.2fx of ssh -T, %.2fx of ssh -tt in a pty\n",
              whole / plain, whole / tty);

  // Off and on in turns, each cat in a session of its own (a session reads the setting when it
  // opens); the logs of a round are removed before the next.
  auto compare_logs = [&](const std::filesystem::path& what, const char* label) -> bool {
    const auto bytes = std::filesystem::file_size(what);
    std::vector<double> secs[2], cpu[2];
    std::uintmax_t logged = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const bool on : {false, true}) {
        if (!set_logs(on)) return false;
        auto session = connect();
        if (!session) return false;
        auto r = cat(*session, what);
        call("ssh_close", {{"sessionId", session->id}});
        if (!r) return false;
        secs[on].push_back(r->secs);
        cpu[on].push_back(r->cpu);
      }
      // The log is finished once its session is gone.
      std::this_thread::sleep_for(500ms);
      logged = 0;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(logs_dir, ec)) {
        logged += e.file_size();
        std::filesystem::remove(e.path(), ec);
      }
    }
    if (!set_logs(false)) return false;
    const double off_s = median(secs[0]), on_s = median(secs[1]);
    std::printf(
        "%s, %d rounds, medians: logs off %.3f s (%.1f MB/s), on %.3f s (%.1f MB/s); "
        "%ju bytes logged of a run\n",
        label, rounds, off_s, bytes / off_s / 1e6, on_s, bytes / on_s / 1e6, logged);
    std::printf("  logs on / off: %.2fx the time (%+.1f %%), %.2fx the CPU\n", on_s / off_s,
                (on_s / off_s - 1) * 100, median(cpu[1]) / median(cpu[0]));
    return true;
  };
  if (!compare_logs(file, "the file above") || !compare_logs(whole_file, "45 MB, logged whole")) return 1;

  const std::string id = off_session->id;
  auto& data = *off_session->port->data;
  // Keystrokes: one character, then its echo by the remote line editor.
  std::vector<double> rtt;
  for (int i = 0; i < keystrokes; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    data.forget();
    const auto t = Clock::now();
    call("ssh_write", {{"sessionId", id}, {"data", std::string(1, c)}});
    if (!data.wait_for(std::string(1, c), 5s)) {
      std::cerr << "no echo for keystroke " << i << "\n";
      break;
    }
    rtt.push_back(seconds_since(t) * 1000);
  }
  if (!rtt.empty()) {
    std::sort(rtt.begin(), rtt.end());
    std::printf("keystroke write -> echo -> onData over %zu: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                rtt.size(), rtt[rtt.size() / 2], rtt[rtt.size() * 9 / 10], rtt.back());
  }
  call("ssh_close", {{"sessionId", id}});
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  return zarn::run(megabytes, keystrokes, rounds);
}
