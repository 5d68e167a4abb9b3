// Dynamic tunnels against a real OpenSSH server: curl fetches a page from a loopback HTTP
// service through the SOCKS port (SOCKS5 with names resolved by the server, SOCKS4a), a target
// that speaks first gets its bytes behind the SOCKS answer, and refusals reach the client as
// SOCKS replies and the tunnel's status as texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/process.hpp"
#include "support/program.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::free_port;
using test::loopback;
using test::LoopbackService;

// A tiny HTTP/1.1 responder: the body names the path it was asked for.
void answer_http(int fd) {
  std::string request;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const auto path_at = request.find(' ') + 1;
  const std::string body = "page " + request.substr(path_at, request.find(' ', path_at) - path_at);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  (void)!::write(fd, reply.data(), reply.size());
}

// A service that speaks first, as SSH and SMTP servers do, then echoes.
constexpr std::string_view kBanner = "SSH-2.0-speaks-first\r\n";
void banner_then_echo(int fd) {
  if (::write(fd, kBanner.data(), kBanner.size()) != static_cast<ssize_t>(kBanner.size())) return;
  char buf[1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    if (::write(fd, buf, static_cast<std::size_t>(n)) != n) return;
}

// Sends `bytes` to 127.0.0.1:`port` and reads until the other side ends, `want` bytes came or
// 10 s of silence.
std::string converse(std::uint16_t port, const std::string& bytes, std::size_t want = SIZE_MAX) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    while (got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

std::string hex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += text[i] == ' ' ? 1 : 2)
    if (text[i] != ' ')
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string port_bytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// A SOCKS5 greeting without authentication and a CONNECT to 127.0.0.1:`port`.
std::string socks5_connect(std::uint16_t port) {
  return hex("05 01 00 05 01 00 01 7f 00 00 01") + port_bytes(port);
}
// A SOCKS4 CONNECT to 127.0.0.1:`port`.
std::string socks4_connect(std::uint16_t port) {
  return hex("04 01") + port_bytes(port) + hex("7f 00 00 01") + "ann" + '\0';
}

const std::string kChosen = hex("05 00");
const std::string kSucceeded = hex("05 00 00 01 00 00 00 00 00 00");

std::optional<std::filesystem::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return std::nullopt;
}

class SocksPeer : public test::SshdPeerTest {
 protected:
  void SetUp() override {
    APP_LOCKED = false;
    SshdPeerTest::SetUp();
    if (!peer_) return;
    relay_ = std::make_unique<test::TcpRelay>(static_cast<std::uint16_t>(peer().port()));
    program_.states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    program_.states.get<TunnelRegistry>()->link_backoff = {300ms, 600ms, 900ms};
    host_id_ = program_.save_host_at(peer(), relay_->port());
    port_ = free_port();
    auto saved = program_.call("save_tunnel", {{"tunnel",
                                                {{"host_id", host_id_},
                                                 {"name", "socks"},
                                                 {"kind", "dynamic"},
                                                 {"local_port", port_},
                                                 {"remote_host", ""},
                                                 {"remote_port", 0}}}});
    ASSERT_TRUE(saved.ok) << saved.value;
    id_ = saved.value["id"];
    auto started = program_.call(
        "tunnel_start",
        {{"tunnelId", id_}, {"secret", nullptr}, {"remember", false}, {"onEvent", "__CHANNEL__:1"}});
    ASSERT_TRUE(started.ok) << started.value;
    ASSERT_EQ(started.value["local_port"], port_);
  }
  void TearDown() override {
    if (peer_) {
      relay_->refuse(false);
      tunnels_stop_all(*program_.states.get<TunnelRegistry>());
      // The goodbyes go out on the connections' own threads; the runtime must outlive them.
      test::eventually([&] { return test::SshdLog(peer().log_text()).all_ended(); }, 10s);
    }
  }

  AppState& state() { return *program_.states.get<AppState>(); }
  json status() {
    for (const auto& row : program_.call("tunnel_status", json::object()).value)
      if (row["tunnel_id"] == id_) return row;
    return nullptr;
  }
  bool settled() { return status()["connections"] == 0; }

  test::Program program_;
  std::unique_ptr<test::TcpRelay> relay_;
  std::string host_id_, id_;
  std::uint16_t port_ = 0;
};

TEST_F(SocksPeer, CurlFetchesAPageThroughEachSocksForm) {
  const auto curl = on_path("curl");
  if (!curl) GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh installs it)";
  LoopbackService http(answer_http);
  const std::vector<std::string> forms = {"--socks5-hostname", "--socks4a", "--socks5", "--socks4"};
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    const auto body = program_.home.home() / ("body" + form);
    const auto log = program_.home.home() / ("curl" + form + ".log");
    test::ChildProcess run({curl->string(), "-sS", "--max-time", "30", "-o", body.string(), form,
                            "127.0.0.1:" + std::to_string(port_),
                            "http://127.0.0.1:" + std::to_string(http.port()) + "/via" + form},
                           {}, log);
    const auto exit = run.wait_for(60s);
    ASSERT_TRUE(exit && exit->exited() && exit->code == 0) << test::read_file(log);
    EXPECT_EQ(test::read_file(body), "page /via" + form);
  }
  EXPECT_TRUE(test::eventually([&] { return settled(); })) << status();
  EXPECT_EQ(status()["total"], forms.size());
  EXPECT_EQ(status()["last_error"], nullptr);
}

// The answer comes once the server has opened the channel, and before anything the target
// sends; what the client sent right behind its request reaches the target.
TEST_F(SocksPeer, ATargetThatSpeaksFirstIsHeardAfterTheAnswer) {
  LoopbackService target(banner_then_echo);
  const std::string early = "sent before the answer";
  for (const auto& [name, request, answer] :
       {std::tuple{"SOCKS5", socks5_connect(target.port()), kChosen + kSucceeded},
        std::tuple{"SOCKS4", socks4_connect(target.port()), hex("00 5a 00 00 00 00 00 00")}}) {
    SCOPED_TRACE(name);
    const std::string expected = answer + std::string(kBanner) + early;
    EXPECT_EQ(converse(port_, request + early, expected.size()), expected);
  }
}

// Refusals: the server's reaches the client as a SOCKS reply and leaves the status alone; the
// handshake's own become the status's text. A connection that then goes through clears it.
TEST_F(SocksPeer, RefusalsReachTheClientAndTheStatus) {
  const auto closed = free_port();
  const std::string not_socks = "Це не SOCKS-запит (тунель SOCKS — вкажіть його в програмі як проксі SOCKS5)";
  const std::string wants_auth =
      "SOCKS5: програма хоче автентифікацію — не потрібна, тунель лише для цього ПК";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
    std::optional<std::string> last_error;  // after it
  };
  const std::vector<Case> cases = {
      {"SOCKS5 to a closed port", socks5_connect(closed), kChosen + hex("05 04 00 01 00 00 00 00 00 00"),
       std::nullopt},
      {"HTTP to the SOCKS port", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", not_socks},
      // The server's refusal changes nothing in the status.
      {"SOCKS4 to a closed port", socks4_connect(closed), hex("00 5b 00 00 00 00 00 00"), not_socks},
      {"SOCKS5 wanting a password", hex("05 01 02"), hex("05 ff"), wants_auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converse(port_, c.request), c.reply) << "the connection stayed open or said more";
    EXPECT_TRUE(test::eventually([&] { return settled(); })) << status();
    if (c.last_error)
      EXPECT_EQ(status()["last_error"], *c.last_error);
    else
      EXPECT_EQ(status()["last_error"], nullptr);
  }
  EXPECT_EQ(status()["total"], cases.size());

  LoopbackService http(answer_http);
  const std::string got = converse(port_, socks5_connect(http.port()) + "GET /after HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(got.starts_with(kChosen + kSucceeded + "HTTP/1.1 200 OK")) << got;
  EXPECT_TRUE(test::eventually([&] { return status()["last_error"].is_null(); })) << status();
}

// A client waiting for the lost link gets the general failure when the tunnel stops.
TEST_F(SocksPeer, AStopWhileWaitingForTheLinkAnswersGeneralFailure) {
  relay_->refuse(true);
  relay_->cut();
  ASSERT_TRUE(test::eventually([&] { return status()["link"] == "reconnecting"; }, 5s)) << status();
  std::string got = "unset";
  std::thread client([&] { got = converse(port_, socks5_connect(free_port())); });
  ASSERT_TRUE(test::eventually([&] { return status()["connections"] == 1; }, 5s)) << status();
  program_.call("tunnel_stop", {{"tunnelId", id_}});
  client.join();
  EXPECT_EQ(got, kChosen + hex("05 01 00 01 00 00 00 00 00 00"));
}

}  // namespace
}  // namespace zarn
