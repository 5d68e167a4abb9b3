// SSH terminal output and keystroke latency against the harness sshd on 127.0.0.1 (run by hand):
//   build/bench/zarn-bench-ssh-terminal [megabytes=200] [keystrokes=200]
// 1. OpenSSH `ssh -T host cat FILE >/dev/null`, whole process.
// 2. OpenSSH `ssh -tt host cat FILE` in a pty (script(1)), whole process, output to /dev/null.
// 3. Ours: ssh_connect through the dispatcher, `cat FILE` typed into the shell, every byte into
//    the onData channel; from the connect call to the end marker, and the cat alone, then the
//    same cat in a new session with session logs on.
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
#include <vector>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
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

int run(int megabytes, int keystrokes) {
  test::SshdPeer peer;
  const auto file = peer.dir() / "payload.txt";
  {
    // Text lines as a log would have them: 79 printable characters and a newline.
    std::string line;
    for (int i = 0; i < 79; ++i) line += static_cast<char>('!' + (i % 90));
    line += '\n';
    std::ofstream out(file, std::ios::binary);
    const std::uint64_t lines = std::uint64_t(megabytes) * 1'000'000 / line.size();
    for (std::uint64_t i = 0; i < lines; ++i) out << line;
  }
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
  Runtime runtime;
  test::NullApp app;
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
                        {{"hostId", saved.value["id"]},
                         {"cols", 200},
                         {"rows", 50},
                         {"secret", nullptr},
                         {"remember", false},
                         {"attachName", nullptr},
                         {"filesOnly", nullptr},
                         {"container", nullptr},
                         {"agent", nullptr},
                         {"onData", "__CHANNEL__:1"},
                         {"onEvent", "__CHANNEL__:2"}},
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
  auto cat = [&](const Session& s) -> std::optional<CatRun> {
    auto& data = *s.port->data;
    const auto cat_start = Clock::now();
    const double cpu_start = cpu_seconds();
    const std::uint64_t before = [&] {
      std::lock_guard l(data.mutex);
      data.tail.clear();
      return data.bytes;
    }();
    call("ssh_write", {{"sessionId", s.id}, {"data", "cat " + file.string() + "; echo BENCH\"\"END\n"}});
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

  // The same cat with session logs off, then on (a new session reads the setting at open).
  const auto start = Clock::now();
  auto off_session = connect();
  if (!off_session) return 1;
  auto off = cat(*off_session);
  if (!off) return 1;
  const double whole = seconds_since(start);
  report("ours: connect + cat into onData", whole, size);
  report("ours: cat alone into onData, logs off", off->secs, size);
  std::printf("  (%llu bytes arrived: the pty turns each LF into CR LF; this process used %.2f s of CPU)\n",
              static_cast<unsigned long long>(off->got), off->cpu);
  std::printf("ratios (ours connect+cat / OpenSSH): %.2fx of ssh -T, %.2fx of ssh -tt in a pty\n",
              whole / plain, whole / tty);

  if (!set_logs(true)) return 1;
  auto on_session = connect();
  if (!on_session) return 1;
  auto on = cat(*on_session);
  call("ssh_close", {{"sessionId", on_session->id}});
  if (!set_logs(false) || !on) return 1;
  report("ours: cat alone into onData, logs on", on->secs, size);
  std::uintmax_t logged = 0;
  for (const auto& e : std::filesystem::directory_iterator(states.get<AppState>()->log_state.logs_dir))
    logged += e.file_size();
  std::printf("  (this process used %.2f s of CPU; %ju bytes logged)\n", on->cpu, logged);
  std::printf("logs on / off: %.2fx the time (%+.1f %%), %.2fx the CPU\n", on->secs / off->secs,
              (on->secs / off->secs - 1) * 100, on->cpu / off->cpu);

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
  return zarn::run(megabytes, keystrokes);
}
