// Host reachability against listeners, closed ports and black holes on 127.0.0.1: the probe's
// answers and time budget, the resolver that can be left behind, and `hosts_reach` as the page
// calls it (which hosts are probed, the reply's shape, the limit of probes at once).
#include "reach/host_reach.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/runtime.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/moved_clock.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;

const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();

// Accepts every connection on 127.0.0.1 (or `at`) and closes it, counting them.
class Listener {
 public:
  explicit Listener(asio::ip::address_v4 at = kLoopback) : acceptor_(io_, tcp::endpoint(at, 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Listener() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  tcp::endpoint endpoint() const { return {kLoopback, port()}; }
  int accepted() const { return accepted_; }
  // The count once the accepts of connects already made have come through.
  int settled(int expected) const {
    test::eventually([&] { return accepted_ >= expected; }, std::chrono::seconds(10));
    return accepted_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket) {
      if (ec) return;
      ++accepted_;
      accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A port bound on 127.0.0.1 with no listener: connects are refused, and no one else can take it.
class ClosedPort {
 public:
  ClosedPort() : socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind({kLoopback, 0});
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  tcp::endpoint endpoint() const { return {kLoopback, port()}; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

// A listener that never accepts, its queue of one already full: the system drops every further
// handshake, so a connect to it hangs as to a black-holed address.
class BlackHole {
 public:
  BlackHole() : acceptor_(io_), filler_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({kLoopback, 0});
    acceptor_.listen(0);
    filler_.connect(endpoint());
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  tcp::endpoint endpoint() const { return {kLoopback, port()}; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket filler_;
};

// This process's connects to 127.0.0.1:`port` still waiting for the handshake's answer. Only
// sockets still open count: the system may list a closed one a moment longer, so the open ones
// are read first.
int connects_waiting_on(std::uint16_t port) {
  std::set<std::string> open;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) open.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  // By inode: a table that changes while it is read can list one socket twice.
  std::set<std::string> waiting;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (rem == remote && state == "02" && open.contains(inode)) waiting.insert(inode);  // SYN_SENT
  }
  return static_cast<int>(waiting.size());
}

// The answers of the tests' own lookup, by name, so no lookup leaves this computer. "slow.invalid"
// does not answer until released. Shared with the lookup threads, which may outlive a wait.
struct Names {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<std::string> asked;
  std::map<std::string, std::function<ReachLookup(std::uint16_t)>> answers;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  std::vector<std::string> asked_so_far() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

ReachResolver::Lookup lookup_of(const std::shared_ptr<Names>& names) {
  return [names](const std::string& host, std::uint16_t port) -> ReachLookup {
    std::function<ReachLookup(std::uint16_t)> answer;
    {
      std::unique_lock lock(names->mutex);
      names->asked.push_back(host);
      if (host == "slow.invalid") names->released_cv.wait(lock, [&] { return names->released; });
      if (auto it = names->answers.find(host); it != names->answers.end()) answer = it->second;
    }
    if (!answer) return reach_lookup_outcome(asio::error::host_not_found, {});
    return answer(port);
  };
}

ReachLookup addresses(std::vector<tcp::endpoint> list) { return reach_lookup_outcome({}, std::move(list)); }

std::string closed_text(std::uint16_t port) { return "порт " + std::to_string(port) + " закритий"; }

class HostReach : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing may still be looking up once the runtime goes.
    names->release();
    EXPECT_TRUE(test::eventually([&] { return resolver->threads() == 0; }));
  }

  std::map<std::string, ReachResult> run(std::vector<ReachTarget> targets, ReachLimits limits,
                                         std::shared_ptr<Clock> clock = system_clock()) {
    ReachSetup setup{resolver, std::move(clock), limits};
    auto future = asio::co_spawn(runtime.executor(),
                                 hosts_reach_run(runtime.executor(), std::move(targets), std::move(setup)),
                                 asio::use_future);
    std::map<std::string, ReachResult> by_id;
    for (auto& r : future.get()) {
      EXPECT_NE(r.ms.has_value(), r.error.has_value()) << r.id;
      by_id[r.id] = r;
    }
    return by_id;
  }

  std::shared_ptr<Names> names = std::make_shared<Names>();
  std::shared_ptr<ReachResolver> resolver = std::make_shared<ReachResolver>(lookup_of(names), 4);
  Runtime runtime{2, 1};
};

TEST(ReachMs, WholeMillisecondsAtLeastOneAndCapped) {
  const struct {
    std::chrono::nanoseconds elapsed;
    std::uint32_t ms;
  } rows[] = {
      {0ns, 1},
      {-5ms, 1},
      {999us, 1},
      {1ms, 1},
      {1999us, 1},
      {2ms, 2},
      {std::chrono::milliseconds(4294967295LL), 4294967295u},
      {std::chrono::milliseconds(4294967296LL), 4294967295u},
      {std::chrono::hours(24 * 365 * 100), 4294967295u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.elapsed.count());
    EXPECT_EQ(reach_ms(row.elapsed), row.ms);
  }
}

// Every way the system's lookup can fail reads as "not found"; only the wait running out
// says the name server did not answer.
TEST(ReachLookupOutcome, FailuresAndEmptyAnswersAreNotFound) {
  const boost::system::error_code failures[] = {
      asio::error::host_not_found,
      asio::error::host_not_found_try_again,
      asio::error::no_data,
      asio::error::no_recovery,
      asio::error::service_not_found,
      asio::error::socket_type_not_supported,
      asio::error::no_memory,
      asio::error::access_denied,
      {},
  };
  const tcp::endpoint a(kLoopback, 22);
  for (const auto& ec : failures) {
    SCOPED_TRACE(ec.message());
    const ReachLookup outcome = reach_lookup_outcome(ec, ec ? std::vector{a} : std::vector<tcp::endpoint>{});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(reach_lookup_text(outcome.error()), "адресу не знайдено");
  }
  EXPECT_EQ(reach_lookup_text(ReachLookupError::timed_out), "адресу не знайдено (DNS не відповів)");

  const tcp::endpoint b(asio::ip::make_address("::1"), 22);
  EXPECT_EQ(reach_lookup_outcome({}, {b, a}), (std::vector{b, a}));
}

TEST(ReachConnectError, RefusalNamesThePortAndTheRestIsTheNetwork) {
  EXPECT_EQ(reach_connect_error_text(asio::error::connection_refused, 2222), "порт 2222 закритий");
  for (const auto& ec : {asio::error::network_unreachable, asio::error::host_unreachable,
                         asio::error::address_family_not_supported, asio::error::connection_reset,
                         asio::error::access_denied}) {
    SCOPED_TRACE(boost::system::error_code(ec).message());
    EXPECT_EQ(reach_connect_error_text(ec, 2222), "мережа недоступна");
  }
}

// The system's own resolver, on a name the hosts file answers: no query leaves the computer.
TEST(ReachSystemLookup, LocalhostIsLoopback) {
  const ReachLookup found = reach_system_lookup("localhost", 2222);
  ASSERT_TRUE(found);
  bool loopback = false;
  for (const auto& e : *found) {
    EXPECT_EQ(e.port(), 2222);
    loopback = loopback || e.address().is_loopback();
  }
  EXPECT_TRUE(loopback);
}

TEST_F(HostReach, AnswersOfListenersClosedPortsHolesAndNames) {
  Listener open;
  ClosedPort closed;
  BlackHole hole;
  names->answers["missing.invalid"] = [](std::uint16_t) {
    return reach_lookup_outcome(asio::error::host_not_found, {});
  };
  names->answers["nothing.invalid"] = [](std::uint16_t) { return addresses({}); };
  // The system's real answer for localhost, kept to 127.0.0.1.
  names->answers["localhost"] = [](std::uint16_t port) {
    auto found = reach_system_lookup("localhost", port);
    std::vector<tcp::endpoint> v4;
    if (found)
      for (const auto& e : *found)
        if (e.address().is_v4()) v4.push_back(e);
    return addresses(v4);
  };
  names->answers["refused-then-hole.invalid"] = [&](std::uint16_t) {
    return addresses({closed.endpoint(), hole.endpoint()});
  };
  names->answers["hole-then-refused.invalid"] = [&](std::uint16_t) {
    return addresses({hole.endpoint(), closed.endpoint()});
  };
  names->answers["refused-then-open.invalid"] = [&](std::uint16_t) {
    return addresses({closed.endpoint(), open.endpoint()});
  };
  // Only the first two addresses are tried: the listener third is never reached.
  names->answers["third-is-open.invalid"] = [&](std::uint16_t) {
    return addresses({closed.endpoint(), closed.endpoint(), open.endpoint()});
  };

  const struct {
    std::string id;
    std::string hostname;
    std::uint16_t port;
    std::optional<std::string> error;  // none: reached
  } rows[] = {
      {"listener", "127.0.0.1", open.port(), std::nullopt},
      {"by-name", "localhost", open.port(), std::nullopt},
      {"closed", "127.0.0.1", closed.port(), closed_text(closed.port())},
      {"hole", "127.0.0.1", hole.port(), "не відповідає"},
      {"missing", "missing.invalid", 22, "адресу не знайдено"},
      {"nothing", "nothing.invalid", 22, "адресу не знайдено"},
      {"slow", "slow.invalid", 22, "адресу не знайдено (DNS не відповів)"},
      {"refused-then-hole", "refused-then-hole.invalid", closed.port(), "не відповідає"},
      {"hole-then-refused", "hole-then-refused.invalid", closed.port(), closed_text(closed.port())},
      {"refused-then-open", "refused-then-open.invalid", closed.port(), std::nullopt},
      {"third-is-open", "third-is-open.invalid", closed.port(), closed_text(closed.port())},
      // The lookup would stop at the NUL and reach the listener; the probe never asks it.
      {"nul", std::string("127.0.0.1\0.evil.invalid", 23), open.port(), "адресу не знайдено"},
      {"nul-name", std::string("localhost\0.evil.invalid", 23), open.port(), "адресу не знайдено"},
  };
  std::vector<ReachTarget> targets;
  for (const auto& row : rows) targets.push_back({row.id, row.hostname, row.port});
  auto results = run(targets, {.probe = 400ms, .attempt_min = 100ms});

  ASSERT_EQ(results.size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const ReachResult& r = results[row.id];
    EXPECT_EQ(r.error, row.error);
    if (!row.error) {
      ASSERT_TRUE(r.ms);
      EXPECT_GE(*r.ms, 1u);
    }
  }
  // listener, by-name and refused-then-open; never the third address nor the names with a NUL.
  EXPECT_EQ(open.settled(3), 3);
  for (const auto& asked : names->asked_so_far()) {
    EXPECT_NE(asked, "127.0.0.1");
    EXPECT_EQ(asked.find('\0'), std::string::npos);
  }
}

// The lookup's time is left out of the connect time but taken from the attempts' budget; an
// answer after the limit still leaves the least budget, not the whole limit.
TEST_F(HostReach, LookupTimeCountsAgainstTheBudgetButNotTheConnectTime) {
  Listener open;
  BlackHole hole;
  auto clock = std::make_shared<test::MovedClock>();
  names->answers["late-open.invalid"] = [&](std::uint16_t) {
    clock->advance(2s);
    return addresses({open.endpoint()});
  };
  names->answers["late-hole.invalid"] = [&](std::uint16_t) {
    clock->advance(10s);
    return addresses({hole.endpoint()});
  };
  // One at a time: the other's lookup would move the shared clock during this one's connect.
  EXPECT_EQ(run({{"open", "late-open.invalid", 22}}, ReachLimits{}, clock)["open"].ms, 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({{"hole", "late-hole.invalid", 22}}, ReachLimits{}, clock)["hole"].error, "не відповідає");
  const auto took = std::chrono::steady_clock::now() - started;
  // 0.3 s after a lookup past the limit; the whole limit would be 3 s.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2500ms);
}

// A lookup past its limit keeps its thread until it ends; no more lookups run at once than the
// resolver allows, so one queued behind a hung lookup times out too, and never runs after its
// caller left.
TEST_F(HostReach, ResolverLeavesHungLookupsBehindWithinItsCap) {
  auto one_thread = std::make_shared<ReachResolver>(lookup_of(names), 1);
  names->answers["quick.invalid"] = [](std::uint16_t port) { return addresses({{kLoopback, port}}); };
  auto resolve = [&](const char* name, std::chrono::milliseconds limit) {
    auto task = [&, host = std::string(name)]() -> asio::awaitable<ReachLookup> {
      co_return co_await one_thread->resolve(host, 2222, limit);
    };
    return asio::co_spawn(runtime.executor(), task(), asio::use_future).get();
  };

  EXPECT_EQ(resolve("slow.invalid", 100ms), std::unexpected(ReachLookupError::timed_out));
  EXPECT_EQ(one_thread->threads(), 1u);
  EXPECT_EQ(resolve("quick.invalid", 100ms), std::unexpected(ReachLookupError::timed_out));

  names->release();
  EXPECT_TRUE(test::eventually([&] { return one_thread->threads() == 0; }));
  EXPECT_EQ(names->asked_so_far(), std::vector<std::string>{"slow.invalid"});

  EXPECT_EQ(resolve("quick.invalid", 10s), addresses({{kLoopback, 2222}}));
  EXPECT_EQ(names->asked_so_far(), (std::vector<std::string>{"slow.invalid", "quick.invalid"}));
  EXPECT_TRUE(test::eventually([&] { return one_thread->threads() == 0; }));
}

class HostsReachCommand : public test::CommandTest {
 protected:
  std::string host(const char* name, std::uint16_t port, json extra = json::object()) {
    json in = {{"name", name},       {"hostname", "127.0.0.1"}, {"port", port}, {"username", "ann"},
               {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", "ssh"}};
    in.update(extra);
    return ok("save_host", {{"input", in}})["id"];
  }
  // The reply's elements by id, each checked for its keys in order.
  std::multimap<std::string, json> reach(const std::vector<std::string>& ids) {
    auto a = call("hosts_reach", {{"hostIds", ids}});
    EXPECT_TRUE(a.ok) << a.value;
    std::multimap<std::string, json> out;
    for (const auto& e : nlohmann::ordered_json::parse(a.text)) {
      std::vector<std::string> keys;
      for (const auto& [k, v] : e.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "ms", "error"}));
      out.emplace(e["id"], json(e));
    }
    return out;
  }
};

TEST_F(HostsReachCommand, ProbesOnlyHostsItCanReachDirectly) {
  Listener ssh_peer, telnet_peer;
  ClosedPort closed;
  const std::string ssh = host("ssh", ssh_peer.port());
  const std::string telnet = host("telnet", telnet_peer.port(), {{"kind", "telnet"}});
  const std::string shut = host("shut", closed.port());
  const std::string serial = host("serial", 1, {{"kind", "serial"}, {"hostname", "/dev/ttyS0"}});
  const std::string jumped = host("jumped", ssh_peer.port(), {{"jump_host_id", ssh}});
  const std::string proxied =
      host("proxied", ssh_peer.port(), {{"proxy", {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", 1}}}});
  // A blank address can only come from elsewhere (a sync); the editor refuses one.
  const std::string blank = host("blank", ssh_peer.port());
  auto& app = *states.get<AppState>();
  app.db.with([&](Database& db) {
    auto st = db.prepare("UPDATE hosts SET hostname = ' \t ' WHERE id = ?1");
    ASSERT_TRUE(st);
    st->bind(1, blank);
    ASSERT_TRUE(st->run());
  });

  auto got = reach({ssh, telnet, shut, serial, jumped, proxied, blank, "no-such-host", ssh});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.count(ssh), 2u);
  for (auto [it, end] = got.equal_range(ssh); it != end; ++it) {
    EXPECT_GE(it->second["ms"].get<std::int64_t>(), 1);
    EXPECT_TRUE(it->second["error"].is_null());
  }
  ASSERT_EQ(got.count(telnet), 1u);
  EXPECT_GE(got.find(telnet)->second["ms"].get<std::int64_t>(), 1);
  ASSERT_EQ(got.count(shut), 1u);
  EXPECT_TRUE(got.find(shut)->second["ms"].is_null());
  EXPECT_EQ(got.find(shut)->second["error"], closed_text(closed.port()));
  // The telnet host on its own port; the jumped and proxied ones never on the ssh listener.
  EXPECT_EQ(telnet_peer.settled(1), 1);
  EXPECT_EQ(ssh_peer.settled(2), 2);
}

// The test build dials nothing outside loopback: a host saved with this computer's own outer
// address is not probed, though a listener waits there, and the log says why.
TEST_F(HostsReachCommand, TheTestBuildProbesOnlyLoopback) {
  const auto outer_text = test::own_outer_address();
  if (!outer_text) GTEST_SKIP() << "this computer has no address outside loopback";
  const auto outer = asio::ip::make_address_v4(*outer_text);
  Listener peer(outer);
  const struct {
    std::string hostname;
    std::string refused;                // what the log names
    std::optional<std::string> answer;  // none: the refusal itself
  } rows[] = {
      {*outer_text, *outer_text, std::nullopt},
      {"::ffff:" + *outer_text, "::ffff:" + *outer_text, std::nullopt},
      // Not even looked up: the lookup alone could leave the machine.
      {"nowhere.invalid", "a lookup of \"nowhere.invalid\"", "адресу не знайдено"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hostname);
    const std::string id = host("outer", peer.port(), {{"hostname", row.hostname}});
    testing::internal::CaptureStderr();
    auto got = reach({id});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.count(id), 1u);
    EXPECT_TRUE(got.find(id)->second["ms"].is_null()) << "probed";
    const std::string refusal = "the test build dials only loopback, not " + row.refused;
    EXPECT_EQ(got.find(id)->second["error"], row.answer.value_or(refusal));
    EXPECT_NE(log.find("zarn: " + refusal + "\n"), std::string::npos) << log;
  }
  EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(HostsReachCommand, TakesTheFirst64IdsAndRefusesWhileLocked) {
  Listener peer;
  const std::string first = host("first", peer.port());
  const std::string late = host("late", peer.port());
  std::vector<std::string> ids(63, "no-such-host");  // skipped ids still count
  ids.push_back(first);
  for (int i = 0; i < 6; ++i) ids.push_back(late);
  auto got = reach(ids);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, first);

  EXPECT_EQ(ok("hosts_reach", {{"hostIds", json::array()}}), json::array());

  APP_LOCKED = true;
  auto locked = call("hosts_reach", {{"hostIds", {first}}});
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.value.value("message", ""), "Zarn заблоковано");
  EXPECT_EQ(peer.settled(1), 1);
}

// Twenty hosts behind a black hole: never more than eight handshakes wait at once, so the
// request takes at least three rounds of the probe limit.
TEST_F(HostsReachCommand, NeverMoreThanEightProbesAtOnce) {
  BlackHole hole;
  const auto limit = 300ms;
  states.place(std::make_shared<ReachLimits>(ReachLimits{.probe = limit, .attempt_min = 100ms}));
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(host(("h" + std::to_string(i)).c_str(), hole.port()));

  auto port = std::make_shared<test::RecordingPort>();
  const auto started = std::chrono::steady_clock::now();
  dispatcher.dispatch("hosts_reach", {{"hostIds", ids}}, port);
  int most = 0;
  while (!port->answer() && std::chrono::steady_clock::now() - started < 60s) {
    most = std::max(most, connects_waiting_on(hole.port()));
    std::this_thread::sleep_for(1ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  auto answer = port->wait(1s);
  ASSERT_TRUE(answer && answer->ok);
  ASSERT_EQ(answer->value.size(), 20u);
  for (const auto& e : answer->value) EXPECT_EQ(e["error"], "не відповідає");
  EXPECT_EQ(most, 8);
  EXPECT_GE(took, 3 * limit - 50ms);
}

}  // namespace
}  // namespace zarn
