// Bytes through the program's tunnels (tunnel_start through the dispatcher) against one OpenSSH
// server on loopback, beside `ssh -N -L` and `ssh -N -D` on the same server and cipher: bulk
// MB/s each way to an in-process sink and source on 127.0.0.1, through a local tunnel and through
// a SOCKS5 one, and a burst of short echo connections at once; rounds interleaved, medians.
// Beside each rate, the CPU per GB of the server (sshd and its children) and of this side (this
// process, which holds the program and the targets, plus ssh for OpenSSH), from /proc.
//   zarn-bench-tunnels [MiB] [rounds] [cipher]    (default 1024 2 chacha20-poly1305@openssh.com)
// The server offers only the one cipher, so both clients end up on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_credential_store.hpp"
#include "support/process.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kSilenceMs = 30000;  // a transfer that stalls this long counts as failed
constexpr int kBurst = 200;
constexpr std::size_t kBurstBytes = 1024;
const char* const kSkipMark = "ще не підтримуються";

// ssh's process group, ended from a signal handler: when this process dies of a signal (a
// crash of the code under test, Ctrl-C, timeout(1)), no destructor runs and ssh -N would stay.
volatile sig_atomic_t ssh_group = 0;

void end_ssh_and_die(int sig) {
  if (ssh_group > 0) ::kill(-static_cast<pid_t>(ssh_group), SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

double seconds_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1 (port 0: any free one), closed when it goes. The backlog is
// deep so that the burst's targets never queue on it.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0)
      throw std::runtime_error("listen");
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// `n` distinct free ports: all are held until each is known, so none comes out twice.
std::vector<std::uint16_t> free_ports(std::size_t n) {
  std::vector<Listener> held(n);
  std::vector<std::uint16_t> ports;
  for (const auto& l : held) ports.push_back(l.port);
  return ports;
}

bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kSilenceMs) > 0;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    if (!wait_ready(fd, POLLOUT)) return false;
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t n) {
  while (n > 0) {
    if (!wait_ready(fd, POLLIN)) return false;
    const ssize_t r = ::read(fd, data, n);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Serves every connection on 127.0.0.1 with `serve(fd)` on a thread of its own.
class LoopbackService {
 public:
  explicit LoopbackService(std::function<void(int)> serve) : serve_(std::move(serve)) {
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        std::thread([this, c] {
          serve_(c);
          ::close(c);
        }).detach();
      }
    });
  }
  ~LoopbackService() {
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    acceptor_.join();
  }
  std::uint16_t port() const { return listener_.port; }

 private:
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::function<void(int)> serve_;
  std::thread acceptor_;
};

// What the sink counted on one connection, and when its end arrived.
struct Arrival {
  std::uint64_t bytes = 0;
  Steady::time_point at;
};

class Mailbox {
 public:
  void push(Arrival a) {
    std::lock_guard l(mutex_);
    arrivals_.push_back(a);
    cv_.notify_all();
  }
  std::optional<Arrival> pop(std::chrono::milliseconds limit) {
    std::unique_lock l(mutex_);
    if (!cv_.wait_for(l, limit, [&] { return !arrivals_.empty(); })) return std::nullopt;
    Arrival a = arrivals_.front();
    arrivals_.pop_front();
    return a;
  }
  void clear() {
    std::lock_guard l(mutex_);
    arrivals_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Arrival> arrivals_;
};

// Where a client connects: a forwarded port, or a SOCKS port and the target it asks for.
struct Route {
  std::uint16_t port = 0;
  std::optional<std::uint16_t> socks_target;
};

// A SOCKS5 CONNECT to 127.0.0.1:`target` without authentication; false when refused.
bool socks5_connect(int fd, std::uint16_t target) {
  const char greeting[] = {5, 1, 0};
  char chosen[2];
  if (!write_all(fd, greeting, sizeof greeting) || !read_exact(fd, chosen, 2) || chosen[0] != 5 ||
      chosen[1] != 0)
    return false;
  const char request[] = {
      5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xff)};
  char head[4];
  if (!write_all(fd, request, sizeof request) || !read_exact(fd, head, 4) || head[0] != 5 || head[1] != 0)
    return false;
  // The bound address: IPv4, IPv6 or a name, then the port.
  std::size_t rest = head[3] == 1 ? 4 + 2 : head[3] == 4 ? 16 + 2 : 0;
  if (head[3] == 3) {
    unsigned char len = 0;
    if (!read_exact(fd, reinterpret_cast<char*>(&len), 1)) return false;
    rest = len + 2u;
  }
  char bound[258];
  return rest > 0 && read_exact(fd, bound, rest);
}

// A connected socket on `route` (its SOCKS handshake done), or -1.
int connect_to(const Route& route) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(route.port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (route.socks_target && !socks5_connect(fd, *route.socks_target))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The targets every route leads to: a sink that counts and drops, a source that sends
// `source_bytes` and ends, and an echo.
struct Targets {
  std::string block;  // what the source and the uploads send, over and over
  Mailbox sink_arrivals;
  std::atomic<std::uint64_t> source_bytes{0};

  LoopbackService sink{[this](int fd) {
    std::vector<char> buf(256 * 1024);
    Arrival a;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) a.bytes += static_cast<std::uint64_t>(n);
    a.at = Steady::now();
    sink_arrivals.push(a);
  }};
  LoopbackService source{[this](int fd) {
    for (std::uint64_t left = source_bytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (!write_all(fd, block.data(), n)) return;
      left -= n;
    }
  }};
  LoopbackService echo{[](int fd) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      if (!write_all(fd, buf, static_cast<std::size_t>(n))) return;
  }};
};

// MB/s of one bulk transfer, or what went wrong; with the CPU seconds each side spent on it.
struct Rate {
  std::optional<double> mbps;
  std::string failure;
  double server_cpu = 0, client_cpu = 0;
};

// User and system CPU seconds of `pids` so far; a process gone meanwhile counts nothing.
double cpu_seconds(const std::vector<pid_t>& pids) {
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int i = 3; i < 14 && rest >> field; ++i) {
    }
    unsigned long long utime = 0, stime = 0;
    if (rest >> utime >> stime) total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

Rate short_stream(std::uint64_t got, std::uint64_t size) {
  return {std::nullopt,
          "the stream ended after " + std::to_string(got) + " of " + std::to_string(size) + " bytes"};
}

// `size` bytes from this side to the sink; MB/s from the connect to the sink's end of input.
Rate upload(Targets& targets, const Route& route, std::uint64_t size) {
  targets.sink_arrivals.clear();
  const auto start = Steady::now();
  const int fd = connect_to(route);
  if (fd < 0) return {std::nullopt, "no connection"};
  bool sent = true;
  for (std::uint64_t left = size; sent && left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, targets.block.size()));
    sent = write_all(fd, targets.block.data(), n);
    left -= n;
  }
  ::shutdown(fd, SHUT_WR);
  auto arrival = sent ? targets.sink_arrivals.pop(std::chrono::milliseconds(kSilenceMs)) : std::nullopt;
  ::close(fd);
  if (!sent) return {std::nullopt, "the tunnel stopped taking bytes"};
  if (!arrival) return {std::nullopt, "the sink saw no end"};
  if (arrival->bytes != size) return short_stream(arrival->bytes, size);
  return {static_cast<double>(size) / seconds_between(start, arrival->at) / 1e6, {}};
}

// `size` bytes from the source to this side; MB/s from the connect to the end of the stream.
Rate download(Targets& targets, const Route& route, std::uint64_t size) {
  targets.source_bytes = size;
  const auto start = Steady::now();
  const int fd = connect_to(route);
  if (fd < 0) return {std::nullopt, "no connection"};
  std::vector<char> buf(256 * 1024);
  std::uint64_t got = 0;
  for (ssize_t n; wait_ready(fd, POLLIN) && (n = ::read(fd, buf.data(), buf.size())) > 0;)
    got += static_cast<std::uint64_t>(n);
  const auto end = Steady::now();
  ::close(fd);
  if (got != size) return short_stream(got, size);
  return {static_cast<double>(size) / seconds_between(start, end) / 1e6, {}};
}

struct BurstResult {
  double seconds = 0;
  int failed = 0;
};

// kBurst connections at once, each sending kBurstBytes and reading them back from the echo.
BurstResult burst(const std::string& block, const Route& route) {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kBurst; ++i)
    clients.emplace_back([&, i] {
      {
        std::unique_lock l(mutex);
        cv.wait(l, [&] { return go; });
      }
      const std::string sent = block.substr(static_cast<std::size_t>(i) * 7, kBurstBytes);
      std::string back(kBurstBytes, '\0');
      const int fd = connect_to(route);
      const bool ok = fd >= 0 && write_all(fd, sent.data(), sent.size()) &&
                      read_exact(fd, back.data(), back.size()) && back == sent;
      if (fd >= 0) ::close(fd);
      if (!ok) ++failed;
    });
  const auto start = Steady::now();
  {
    std::lock_guard l(mutex);
    go = true;
  }
  cv.notify_all();
  for (auto& c : clients) c.join();
  return {seconds_between(start, Steady::now()), failed.load()};
}

// OpenSSH's client with every forward on one connection, as the program's tunnels of one host
// share one; its output goes to a file that is shown only when something of it failed.
class OpenSshForwards {
 public:
  OpenSshForwards(const test::SshdPeer& peer, const std::string& cipher, const Targets& targets,
                  const std::vector<std::uint16_t>& ports)
      : sink(ports.at(0)),
        source(ports.at(1)),
        echo(ports.at(2)),
        socks(ports.at(3)),
        log_(peer.dir() / "ssh_forwards.log") {
    const auto known = peer.dir() / "bench_known_hosts";
    std::ofstream(known) << peer.known_hosts_line() << "\n";
    auto forward = [](std::uint16_t listen, std::uint16_t target) {
      return "127.0.0.1:" + std::to_string(listen) + ":127.0.0.1:" + std::to_string(target);
    };
    std::vector<std::string> argv{"ssh", "-N",
                                  "-F",  "none",
                                  "-c",  cipher,
                                  "-i",  peer.client_key_path().string(),
                                  "-p",  std::to_string(peer.port())};
    for (std::string option : {"BatchMode=yes", "ExitOnForwardFailure=yes", "StrictHostKeyChecking=yes"})
      argv.insert(argv.end(), {"-o", option});
    argv.insert(argv.end(), {"-o", "UserKnownHostsFile=" + known.string()});
    // The SOCKS port comes last: once it takes connections, so do the others.
    argv.insert(argv.end(), {"-L", forward(sink, targets.sink.port()), "-L",
                             forward(source, targets.source.port()), "-L", forward(echo, targets.echo.port()),
                             "-D", "127.0.0.1:" + std::to_string(socks), peer.user() + "@127.0.0.1"});
    process_ = std::make_unique<test::ChildProcess>(argv, std::map<std::string, std::string>{}, log_);
    ssh_group = process_->pid();
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGINT, SIGTERM}) ::signal(sig, end_ssh_and_die);
  }
  ~OpenSshForwards() { ssh_group = 0; }
  bool wait_up() {
    return test::eventually([&] { return !process_->running() || accepts(socks); }, 30s) &&
           process_->running();
  }
  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool running() { return process_->running(); }
  pid_t pid() const { return process_->pid(); }

  std::uint16_t sink = 0, source = 0, echo = 0, socks = 0;

 private:
  std::filesystem::path log_;
  std::unique_ptr<test::ChildProcess> process_;
};

// The program's tunnels to the targets through one saved host: a local one per target and a
// SOCKS one.
struct OurTunnels {
  std::uint16_t sink = 0, source = 0, echo = 0, socks = 0;
  std::optional<std::string> socks_skipped;  // why the SOCKS part does not run
};

// A refusal's text: the message of an error record, or the answer as it came.
std::string refusal_text(const json& answer) {
  if (answer.is_object() && answer.contains("message")) return answer["message"].get<std::string>();
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

bool start_tunnel(test::Program& program, json tunnel, std::uint16_t port, std::string& error) {
  tunnel["local_port"] = port;
  auto saved = program.call("save_tunnel", {{"tunnel", tunnel}});
  if (!saved.ok) {
    error = refusal_text(saved.value);
    return false;
  }
  auto started = program.call("tunnel_start", {{"tunnelId", saved.value["id"]},
                                               {"secret", nullptr},
                                               {"remember", false},
                                               {"onEvent", "__CHANNEL__:1"}});
  if (!started.ok) {
    error = refusal_text(started.value);
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The figures of one measure for both clients, one entry per round that succeeded, and the
// failures of the others.
struct Pair {
  std::vector<double> ours, theirs;
  std::vector<std::string> ours_failed, theirs_failed;
  // CPU seconds per GB of the rounds that succeeded.
  std::vector<double> ours_server, theirs_server, ours_client, theirs_client;
  void add(const Rate& o, const Rate& t, std::uint64_t size) {
    const double gb = static_cast<double>(size) / 1e9;
    o.mbps ? ours.push_back(*o.mbps) : ours_failed.push_back(o.failure);
    t.mbps ? theirs.push_back(*t.mbps) : theirs_failed.push_back(t.failure);
    if (o.mbps) {
      ours_server.push_back(o.server_cpu / gb);
      ours_client.push_back(o.client_cpu / gb);
    }
    if (t.mbps) {
      theirs_server.push_back(t.server_cpu / gb);
      theirs_client.push_back(t.client_cpu / gb);
    }
  }
};

void print_rate(const std::string& what, const char* openssh, const Pair& p) {
  auto figure = [](const std::vector<double>& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%8.1f MB/s", median(v));
    return v.empty() ? std::string("     failed  ") : std::string(text);
  };
  std::printf("%-42s zarn %s   %-6s %s", what.c_str(), figure(p.ours).c_str(), openssh,
              figure(p.theirs).c_str());
  if (!p.ours.empty() && !p.theirs.empty())
    std::printf("   zarn/ssh %.2f", median(p.ours) / median(p.theirs));
  std::printf("\n");
  if (!p.ours.empty() && !p.theirs.empty())
    std::printf("%-42s CPU s/GB: server %.2f, this side %.2f   %-6s server %.2f, this side %.2f\n", "",
                median(p.ours_server), median(p.ours_client), openssh, median(p.theirs_server),
                median(p.theirs_client));
  for (const auto& f : p.ours_failed) std::printf("  zarn failed a round: %s\n", f.c_str());
  for (const auto& f : p.theirs_failed) std::printf("  %s failed a round: %s\n", openssh, f.c_str());
}

int run(std::uint64_t mib, int rounds, const std::string& cipher) {
  if (auto why = test::SshdPeer::unavailable_reason()) {
    std::fprintf(stderr, "no sshd: %s\n", why->c_str());
    return 1;
  }
  test::SshdPeer::Options options;
  options.extra_config = {"Ciphers " + cipher};
  test::SshdPeer peer(options);
  Targets targets;
  targets.block.resize(1 << 20);
  std::mt19937 rng(1);
  for (auto& c : targets.block) c = static_cast<char>(rng());

  test::Program program;
  program.states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  const std::string host_id = program.save_peer_host(peer);
  auto local = [&](const char* name, std::uint16_t target) {
    return json{{"host_id", host_id}, {"name", name}, {"remote_host", "127.0.0.1"}, {"remote_port", target}};
  };
  // Ours and ssh's listening ports, picked at once so that none is handed out twice.
  const auto ports = free_ports(8);
  OurTunnels ours{ports[0], ports[1], ports[2], ports[3], {}};
  std::string error;
  for (auto [port, tunnel] : {std::pair{ours.sink, local("sink", targets.sink.port())},
                              std::pair{ours.source, local("source", targets.source.port())},
                              std::pair{ours.echo, local("echo", targets.echo.port())}}) {
    if (!start_tunnel(program, tunnel, port, error)) {
      std::fprintf(stderr, "local tunnel: %s\n", error.c_str());
      return 1;
    }
  }
  const json socks{
      {"host_id", host_id}, {"name", "socks"}, {"kind", "dynamic"}, {"remote_host", ""}, {"remote_port", 0}};
  if (!start_tunnel(program, socks, ours.socks, error)) ours.socks_skipped = error;

  auto forwards = std::make_unique<OpenSshForwards>(
      peer, cipher, targets, std::vector<std::uint16_t>(ports.begin() + 4, ports.end()));
  auto& openssh = *forwards;
  if (!openssh.wait_up()) {
    std::fprintf(stderr, "ssh -N -L/-D did not come up:\n%s\n", openssh.log().c_str());
    return 1;
  }

  const std::uint64_t size = mib << 20;
  // Ours first, then ssh's, in every row of every round.
  struct Row {
    const char* name;
    const char* openssh;
    Rate (*measure)(Targets&, const Route&, std::uint64_t);
    Route ours, theirs;
    Pair figures;
  };
  std::vector<Row> rows{
      {"local tunnel upload (client -> target)", "ssh -L", upload, {ours.sink, {}}, {openssh.sink, {}}, {}},
      {"local tunnel download (target -> client)",
       "ssh -L",
       download,
       {ours.source, {}},
       {openssh.source, {}},
       {}}};
  if (!ours.socks_skipped) {
    rows.push_back({"SOCKS5 tunnel upload (client -> target)",
                    "ssh -D",
                    upload,
                    {ours.socks, targets.sink.port()},
                    {openssh.socks, targets.sink.port()},
                    {}});
    rows.push_back({"SOCKS5 tunnel download (target -> client)",
                    "ssh -D",
                    download,
                    {ours.socks, targets.source.port()},
                    {openssh.socks, targets.source.port()},
                    {}});
  }
  // Each round's figures go to stderr as they come, so a run cut short still tells them.
  auto progress = [](int round, const char* what, const std::string& ours, const char* openssh,
                     const std::string& theirs) {
    std::fprintf(stderr, "round %d: %s: zarn %s, %s %s\n", round, what, ours.c_str(), openssh,
                 theirs.c_str());
  };
  auto text = [](const Rate& r) {
    return r.mbps ? std::to_string(static_cast<int>(*r.mbps)) + " MB/s" : "failed (" + r.failure + ")";
  };
  // Only one transfer runs at a time, so what the server spends meanwhile is its.
  auto measured = [&](Rate (*measure)(Targets&, const Route&, std::uint64_t), const Route& route,
                      const std::vector<pid_t>& client) {
    const auto server = peer.processes();
    const double server_before = cpu_seconds(server), client_before = cpu_seconds(client);
    Rate r = measure(targets, route, size);
    r.server_cpu = cpu_seconds(server) - server_before;
    r.client_cpu = cpu_seconds(client) - client_before;
    return r;
  };
  std::vector<BurstResult> burst_ours, burst_theirs;
  for (int round = 1; round <= rounds; ++round) {
    for (auto& row : rows) {
      const Rate o = measured(row.measure, row.ours, {::getpid()});
      const Rate t = measured(row.measure, row.theirs, {::getpid(), openssh.pid()});
      row.figures.add(o, t, size);
      progress(round, row.name, text(o), row.openssh, text(t));
    }
    burst_ours.push_back(burst(targets.block, {ours.echo, {}}));
    burst_theirs.push_back(burst(targets.block, {openssh.echo, {}}));
    auto burst_text = [](const BurstResult& b) {
      return std::to_string(b.seconds).substr(0, 5) + " s, " + std::to_string(b.failed) + " failed";
    };
    progress(round, "connection burst", burst_text(burst_ours.back()), "ssh -L",
             burst_text(burst_theirs.back()));
  }

  std::printf("cipher %s, %llu MiB each way, %d rounds interleaved, medians\n", cipher.c_str(),
              static_cast<unsigned long long>(mib), rounds);
  for (const auto& row : rows) print_rate(row.name, row.openssh, row.figures);
  if (ours.socks_skipped) {
    std::printf("SOCKS5 tunnel skipped: %s\n", ours.socks_skipped->c_str());
    if (ours.socks_skipped->find(kSkipMark) == std::string::npos)
      std::printf("  (not the expected refusal)\n");
  }
  auto burst_line = [](const std::vector<BurstResult>& runs) {
    std::vector<double> s;
    int failed = 0;
    for (const auto& r : runs) {
      s.push_back(r.seconds);
      failed += r.failed;
    }
    return std::pair{median(s), failed};
  };
  const auto [our_s, our_failed] = burst_line(burst_ours);
  const auto [their_s, their_failed] = burst_line(burst_theirs);
  const std::string burst_name = std::to_string(kBurst) + " connections at once, 1 KiB echo each";
  std::printf("%-42s zarn %7.3f s, %d failed   ssh -L %7.3f s, %d failed   zarn/ssh time %.2f\n",
              burst_name.c_str(), our_s, our_failed, their_s, their_failed,
              their_s > 0 ? our_s / their_s : 0.0);

  bool theirs_failed = their_failed > 0 || !openssh.running();
  for (const auto& row : rows) theirs_failed = theirs_failed || !row.figures.theirs_failed.empty();
  if (theirs_failed) std::fprintf(stderr, "ssh's output:\n%s\n", openssh.log().c_str());

  forwards.reset();
  tunnels_stop_all(*program.states.get<TunnelRegistry>());
  // The goodbye goes out on the connection's own thread; the runtime must outlive it.
  test::eventually([&] { return test::SshdLog(peer.log_text()).all_ended(); }, 10s);
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 2;
  const std::string cipher = argc > 3 ? argv[3] : "chacha20-poly1305@openssh.com";
  return zarn::run(mib, rounds, cipher);
}
