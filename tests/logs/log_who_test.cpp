// Who opened a session: the who line, the local user and computer from the environment, and
// the local address toward a host on 127.0.0.1 and ::1, through a resolver that answers late.
#include "logs/log_who.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "auth/stored_session.hpp"
#include "reach/host_reach.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// Environment variables set or unset for one test, put back as they were at the end.
class EnvScope {
 public:
  EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name);
      saved_.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Runs log_who_collect on a context of its own. A lookup thread may hold a timer of the
// context a little after its answer; the tests wait for those threads before it goes.
class Collector {
 public:
  Who operator()(WhoSources sources, std::optional<std::string> seen, std::optional<std::string> host,
                 std::uint16_t port, std::optional<std::string> login) {
    io_.restart();
    auto done =
        asio::co_spawn(io_, log_who_collect(std::move(sources), seen, host, port, login), asio::use_future);
    io_.run();
    return done.get();
  }

 private:
  asio::io_context io_;
};

TEST(LogWhoText, HasItsPartsInOrderAndLeavesOutWhatIsUnknown) {
  struct Case {
    const char* what;
    Who who;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"everything known",
       {"ana@example.com", "Ана Коваль", "ana", "desk", "root", "10.0.0.5", "203.0.113.9"},
       "Ана Коваль <ana@example.com> · ПК desk (ana) · з 10.0.0.5 (сервер бачить 203.0.113.9) · вхід root"},
      {"an account without a name",
       {"ana@example.com", {}, "ana", "desk", {}, {}, {}},
       "ana@example.com · ПК desk (ana)"},
      {"nobody signed in", {{}, {}, "ana", "desk", "root", {}, {}}, "гість · ПК desk (ana) · вхід root"},
      {"the server sees our own address",
       {{}, {}, "", "", {}, "127.0.0.1", "127.0.0.1"},
       "гість · з 127.0.0.1"},
      {"only the server's view", {{}, {}, "", "", {}, {}, "::1"}, "гість · сервер бачить ::1"},
      {"only the local address", {{}, {}, "", "", "pi", "::1", {}}, "гість · з ::1 · вхід pi"},
      {"no computer name", {{}, {}, "ana", "", {}, {}, {}}, "гість · ПК  (ana)"},
      {"no user name", {{}, {}, "", "desk", {}, {}, {}}, "гість · ПК desk ()"},
      {"nothing at all", {}, "гість"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(log_who_text(c.who), c.text);
  }
}

TEST(LocalIdentity, TakesTheFirstVariableThatHoldsAName) {
  const std::string host_tool = trim(test::run_process({"hostname"}).out);
  struct Case {
    const char* what;
    std::optional<std::string> username, user, logname, computername, hostname;
    LocalIdentity expected;
  };
  const std::vector<Case> cases = {
      {"USERNAME first, trimmed", " ana ", "bob", "cy", " box\t", {}, {"ana", "box"}},
      {"a blank USERNAME is unset", "  ", "bob", "cy", {}, {}, {"bob", host_tool}},
      {"LOGNAME last", {}, {}, "cy", {}, {}, {"cy", host_tool}},
      {"not UTF-8 is unset", "\xff\xfe", "bob", {}, {}, {}, {"bob", host_tool}},
      {"none at all", {}, {}, {}, {}, "ignored", {"", host_tool}},
      {"cut to 64 characters",
       repeated("ж", 70),
       {},
       {},
       repeated("x", 100),
       {},
       {repeated("ж", 64), repeated("x", 64)}},
  };
  ASSERT_FALSE(host_tool.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope env{{"USERNAME", c.username},
                 {"USER", c.user},
                 {"LOGNAME", c.logname},
                 {"COMPUTERNAME", c.computername},
                 {"HOSTNAME", c.hostname}};
    const auto got = local_identity();
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.computer, c.expected.computer);
  }
}

TEST(AddrIpText, GivesTheAddressInItsShortFormAndNothingForTheUnspecified) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0.0.0.0", std::nullopt},  {"::", std::nullopt},
      {"192.0.2.7", "192.0.2.7"}, {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"fe80::1%1", "fe80::1"},   {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(addr_ip_text(asio::ip::make_address(in)), out);
  }
}

TEST(LogWhoCollect, FindsTheLocalAddressTowardLoopbackHostsOfEitherFamily) {
  Collector collect;
  auto store = std::make_shared<test::MemoryCredentialStore>();
  ASSERT_TRUE(store->set("zarn", "session", R"({"token":"T","account":{"email":"a@x.test","name":"Анна"}})"));
  const CredentialEntry session{store, "zarn", "session"};
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const auto who = collect({session, nullptr}, "198.51.100.4", host, 22, "root");
    EXPECT_EQ(who.local_ip, host);
    EXPECT_EQ(who.seen_ip, "198.51.100.4");
    EXPECT_EQ(who.login, "root");
    EXPECT_EQ(who.email, "a@x.test");
    EXPECT_EQ(who.name, "Анна");
    const auto identity = local_identity();
    EXPECT_EQ(who.os_user, identity.user);
    EXPECT_EQ(who.pc, identity.computer);
  }
  const auto no_host = collect({}, std::nullopt, std::nullopt, 0, std::nullopt);
  EXPECT_EQ(no_host.local_ip, std::nullopt);
  EXPECT_EQ(no_host.seen_ip, std::nullopt);
  EXPECT_EQ(no_host.login, std::nullopt);
}

TEST(LogWhoCollect, ProbesTheFirstAddressANameResolvesTo) {
  Collector collect;
  const auto v4 = tcp::endpoint(asio::ip::make_address("127.0.0.1"), 22);
  const auto v6 = tcp::endpoint(asio::ip::make_address("::1"), 22);
  struct Case {
    const char* what;
    ReachLookup answer;
    std::optional<std::string> local_ip;
  };
  const std::vector<Case> cases = {
      {"IPv6 first", std::vector<tcp::endpoint>{v6, v4}, "::1"},
      {"IPv4 first", std::vector<tcp::endpoint>{v4, v6}, "127.0.0.1"},
      {"no such name", std::unexpected(ReachLookupError::not_found), std::nullopt},
      {"no address", std::vector<tcp::endpoint>{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    auto resolver = std::make_shared<ReachResolver>([&](const std::string& host, std::uint16_t port) {
      asked.push_back(host + ":" + std::to_string(port));
      return c.answer;
    });
    EXPECT_EQ(collect({std::nullopt, resolver}, std::nullopt, "box.test", 2222, std::nullopt).local_ip,
              c.local_ip);
    EXPECT_EQ(asked, std::vector<std::string>{"box.test:2222"});
  }
}

TEST(LogWhoCollect, GivesUpOnANameLookupAfterTwoSeconds) {
  Collector collect;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  auto resolver = std::make_shared<ReachResolver>([&](const std::string&, std::uint16_t) -> ReachLookup {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    return std::vector<tcp::endpoint>{tcp::endpoint(asio::ip::make_address("127.0.0.1"), 22)};
  });
  const auto started = std::chrono::steady_clock::now();
  const auto who = collect({std::nullopt, resolver}, std::nullopt, "slow.test", 22, "root");
  const auto took = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(who.local_ip, std::nullopt);
  EXPECT_EQ(who.login, "root");
  EXPECT_GE(took, kWhoLookupLimit - 50ms);
  // Generous: a loaded machine may wake late, but never waits for the lookup itself.
  EXPECT_LT(took, kWhoLookupLimit + 5s);
  // The lookup thread ends once let go, with nothing left to answer.
  EXPECT_TRUE(test::eventually([&] { return resolver->threads() == 0; }));
}

}  // namespace
}  // namespace zarn
