// SOCKS5 and HTTP CONNECT against a scripted proxy on 127.0.0.1: the exact bytes sent, every
// reply and its text, the limits, and the server's first bytes left in the stream.
#include "proxy/proxy_dial.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <future>

#include "proxy/dial_loop.hpp"
#include "proxy/proxy_command.hpp"
#include "proxy/scripted_proxy.hpp"
#include "support/eventually.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::ProxyStep;
using test::ScriptedProxy;

// Runs the SOCKS5 and HTTP CONNECT dials against a proxy that replays prepared steps over
// loopback, and checks both ends of the exchange. The table tests start a fresh proxy for a row,
// dial it through the fixture's helper, then compare the failure text and, where the row gives
// them, the bytes the proxy received. On success this banner follows the proxy's last reply in the
// same step, so reading it back intact shows that the dial stopped exactly where the reply ended.
// Separate tests cover the size limit, the time limits, refused connects and cancelling.
const std::string kBanner = "SSH-2.0-OpenSSH_9.2p1 test\r\n";

// Takes ints so that values above 127, such as 0xFF, can be listed as they appear in the protocol.
// Zero bytes are kept because the string grows by push_back, whereas a string literal would be cut
// at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::optional<ProxyCredentials> login(std::string user, std::string password) {
  return ProxyCredentials{std::move(user), SecretText(std::move(password))};
}

// Without credentials the greeting offers one method and is 3 bytes long; with them it offers two
// and is 4 bytes long. The step sizes in the tables depend on this choice.
ProxyDial socks(int port, std::optional<ProxyCredentials> credentials = std::nullopt) {
  return ProxyDial{ProxyDial::Socks5{"127.0.0.1", std::uint16_t(port), std::move(credentials)}};
}
ProxyDial http(int port, std::optional<ProxyCredentials> credentials = std::nullopt) {
  return ProxyDial{ProxyDial::Http{"127.0.0.1", std::uint16_t(port), std::move(credentials)}};
}

// Fixture that turns a whole dial into one comparable string. Success and failure share the return
// value, so a table row needs a single expected text, and the empty string can stand for success
// because the failures tested here have a text.
class ProxyDialTest : public ::testing::Test {
 protected:
  // The dial's failure text, or "" with the first bytes of the stream in `first`.
  std::string dial(const ProxyDial& d, const std::string& host, std::uint16_t port,
                   std::string* first = nullptr, ProxyTimeouts timeouts = {}) {
    // Blocks the test until the dial has ended, either with an owned transport or with an error
    // text.
    auto got = loop.run(proxy_dial(loop.strand(), d, host, port, timeouts));
    if (!got) return got.error();
    // Only a dial through a command has a stderr to offer; a SOCKS or HTTP transport must report
    // none.
    EXPECT_EQ(proxy_command_stderr(**got), nullptr);
    // Asks for exactly the banner's 28 bytes. A dial that had read past the proxy's reply and
    // thrown the surplus away would leave this read short of them.
    if (first) *first = loop.read(**got, kBanner.size());
    // Hands the transport over to the loop for disposal, so the pointer must not be used after
    // this line.
    loop.drop(std::move(*got));
    return "";
  }
  test::DialLoop loop;
};

// Brackets are added only where a bare IPv6 literal would otherwise run into the port: fe80::1
// with port 22 would read as fe80::1:22. A literal that already has brackets is not wrapped a
// second time.
TEST(ProxyTargetAuthority, BracketsBareIpv6Literals) {
  EXPECT_EQ(proxy_target_authority("db1.corp", 22), "db1.corp:22");
  EXPECT_EQ(proxy_target_authority("10.0.0.5", 2222), "10.0.0.5:2222");
  EXPECT_EQ(proxy_target_authority("fe80::1", 22), "[fe80::1]:22");
  EXPECT_EQ(proxy_target_authority("[fe80::1]", 22), "[fe80::1]:22");
}

// Each row: what the proxy answers, and what goes over the wire in total.
struct SocksCase {
  const char* name;
  // Decides what is offered to the proxy, not what is used: the proxy may still pick the method
  // without a login.
  std::optional<ProxyCredentials> credentials;
  std::string target;
  // A step here gives the number of bytes to wait for, a flag for waiting until the blank line
  // instead, and the bytes to answer with. A count must match the client's message, or the answer
  // goes out at the wrong moment.
  std::vector<ProxyStep> steps;
  std::string sent;     // everything the proxy received
  std::string outcome;  // "" for success (then the banner follows the reply)
};

TEST_F(ProxyDialTest, Socks5Exchanges) {
  // Version 5, one method offered, method 0 (no login).
  const std::string greet = bytes({5, 1, 0});
  // Version 5, two methods offered: 0 (no login) and 2 (user name and password).
  const std::string greet_login = bytes({5, 2, 0, 2});
  // Ten bytes: version, connect command, reserved zero, address type 1, the four address bytes and
  // port 22 as two bytes, high byte first.
  const std::string request_v4 = bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 22});
  const std::string ok_v4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
  // The login message has its own version byte, 1, and a length byte before both texts: 1, 3,
  // "ann", 2, "pw", which makes 8 bytes.
  const std::string auth_ann = bytes({1, 3}) + "ann" + bytes({2}) + "pw";
  auto with_banner = [](std::string reply) { return reply + kBanner; };
  std::string request_v6 = bytes({5, 1, 0, 4});
  // Fifteen zero bytes and a 1 spell ::1, and 0, 22 is the port. With the 4 bytes of header that
  // makes the 22 bytes the IPv6 steps wait for.
  request_v6 += std::string(15, '\0') + bytes({1, 0, 22});
  const std::string ok_v6 = bytes({5, 0, 0, 4}) + std::string(16, '\x07') + bytes({0, 1});
  // Type 3 carries the name behind a length byte, here 8. The port bytes 0x08, 0xae are 2222, and
  // the total is 4 + 1 + 8 + 2 = 15 bytes.
  const std::string request_name = bytes({5, 1, 0, 3, 8}) + "db1.corp" + bytes({0x08, 0xae});
  // The length of a bound name is known only after its length byte has been read, so this reply
  // tests a different read path from the fixed 4 and 16 byte addresses.
  const std::string ok_name = bytes({5, 0, 0, 3, 4}) + "gate" + bytes({0, 1});
  const std::string authority = "10.0.0.5:22";

  std::vector<SocksCase> cases;
  cases.push_back({"ipv4 without login",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5, 0})}, {10, false, with_banner(ok_v4)}},
                   greet + request_v4,
                   ""});
  // The brackets are removed before the address type is chosen, so the request is byte for byte
  // the same as for the plain address.
  cases.push_back({"bracketed ipv4 goes as ipv4",
                   {},
                   "[10.0.0.5]",
                   {{3, false, bytes({5, 0})}, {10, false, with_banner(ok_v4)}},
                   greet + request_v4,
                   ""});
  cases.push_back({"ipv6, bound ipv6",
                   {},
                   "[::1]",
                   {{3, false, bytes({5, 0})}, {22, false, with_banner(ok_v6)}},
                   greet + request_v6,
                   ""});
  cases.push_back({"bare ipv6",
                   {},
                   "::1",
                   {{3, false, bytes({5, 0})}, {22, false, with_banner(ok_v6)}},
                   greet + request_v6,
                   ""});
  // The name goes to the proxy as text, so resolving it is left to the proxy.
  cases.push_back({"domain name, bound domain",
                   {},
                   "db1.corp",
                   {{3, false, bytes({5, 0})}, {15, false, with_banner(ok_name)}},
                   greet + request_name,
                   ""});
  cases.push_back(
      {"login asked and accepted",
       login("ann", "pw"),
       "10.0.0.5",
       {{4, false, bytes({5, 2})}, {auth_ann.size(), false, bytes({1, 0})}, {10, false, with_banner(ok_v4)}},
       greet_login + auth_ann + request_v4,
       ""});
  cases.push_back(
      {"login verdict's first byte is not checked",
       login("ann", "pw"),
       "10.0.0.5",
       {{4, false, bytes({5, 2})}, {auth_ann.size(), false, bytes({9, 0})}, {10, false, with_banner(ok_v4)}},
       greet_login + auth_ann + request_v4,
       ""});
  // The proxy's choice wins: after method 0 the request follows the greeting directly and the
  // login is never sent.
  cases.push_back({"no-auth chosen although a login is set",
                   login("ann", "pw"),
                   "10.0.0.5",
                   {{4, false, bytes({5, 0})}, {10, false, with_banner(ok_v4)}},
                   greet_login + request_v4,
                   ""});
  // Any status other than 0 would be a refusal under the protocol; this row uses 1. No connect
  // request may follow, so the expected bytes end with the login.
  cases.push_back({"login refused",
                   login("ann", "pw"),
                   "10.0.0.5",
                   {{4, false, bytes({5, 2})}, {auth_ann.size(), false, bytes({1, 1})}},
                   greet_login + auth_ann,
                   "SOCKS-проксі не прийняв логін або пароль"});
  cases.push_back({"FF without login",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5, 0xFF})}},
                   greet,
                   "SOCKS-проксі просить логін і пароль — вкажіть їх у вікні хоста"});
  // The proxy picks a method that was not offered. Without a login to send, the text asks for one,
  // just as it does for FF.
  cases.push_back({"02 without login",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5, 2})}},
                   greet,
                   "SOCKS-проксі просить логін і пароль — вкажіть їх у вікні хоста"});
  cases.push_back({"FF with login",
                   login("ann", "pw"),
                   "10.0.0.5",
                   {{4, false, bytes({5, 0xFF})}},
                   greet_login,
                   "SOCKS-проксі не підтримує такий вхід"});
  cases.push_back(
      {"GSSAPI", {}, "10.0.0.5", {{3, false, bytes({5, 1})}}, greet, "SOCKS-проксі не підтримує такий вхід"});
  cases.push_back(
      {"SOCKS4 answer", {}, "10.0.0.5", {{3, false, bytes({4, 0})}}, greet, "Це не SOCKS5-проксі"});
  // The length has to fit in one byte, so 255 is the longest possible. The check comes when the
  // proxy has asked for the login, which is why the greeting is still sent and nothing after it.
  cases.push_back({"user name of 256 bytes",
                   login(std::string(256, 'u'), "pw"),
                   "10.0.0.5",
                   {{4, false, bytes({5, 2})}},
                   greet_login,
                   "Логін або пароль проксі задовгий"});
  cases.push_back({"password of 256 bytes",
                   login("ann", std::string(256, 'p')),
                   "10.0.0.5",
                   {{4, false, bytes({5, 2})}},
                   greet_login,
                   "Логін або пароль проксі задовгий"});
  // With an unknown type the length of the address cannot be known, so the end of the reply cannot
  // be found and the dial has to fail.
  cases.push_back({"unknown bound address type",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5, 0})}, {10, false, bytes({5, 0, 0, 9, 1, 2, 3, 4, 5, 6})}},
                   greet + request_v4,
                   "SOCKS-проксі надіслав незрозумілу відповідь"});
  cases.push_back({"end of stream inside the method reply",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5})}},
                   greet,
                   "SOCKS-проксі обірвав з'єднання (early eof)"});
  cases.push_back({"end of stream inside the bound address",
                   {},
                   "10.0.0.5",
                   {{3, false, bytes({5, 0})}, {10, false, bytes({5, 0, 0, 1, 127, 0})}},
                   greet + request_v4,
                   "SOCKS-проксі обірвав з'єднання (early eof)"});
  // Codes 2 to 6 have a text of their own that names the target, while 1, 8 and 255 fall back to
  // the number. The 255 row also shows that the byte is read as unsigned; as a signed char it
  // would be -1.
  const std::pair<int, std::string> codes[] = {
      {1, "SOCKS-проксі відповів помилкою 1"},
      {2, "SOCKS-проксі заборонив з'єднання з " + authority},
      {3, "SOCKS-проксі: мережа " + authority + " недоступна"},
      {4, "SOCKS-проксі: хост " + authority + " недоступний"},
      {5, "SOCKS-проксі: " + authority + " відхилив з'єднання (порт закритий?)"},
      {6, "SOCKS-проксі: " + authority + " не відповідає"},
      {8, "SOCKS-проксі відповів помилкою 8"},
      {255, "SOCKS-проксі відповів помилкою 255"},
  };
  // These replies stop after four bytes, without an address. The code must therefore be judged
  // before the address is read, or the outcome would be the early end of stream instead.
  for (const auto& [code, text] : codes)
    cases.push_back({"reply code",
                     {},
                     "10.0.0.5",
                     {{3, false, bytes({5, 0})}, {10, false, bytes({5, code, 0, 1})}},
                     greet + request_v4,
                     text});

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.outcome);
    ScriptedProxy proxy(c.steps);
    std::string first;
    // The port follows the target because the request bytes above were built with 2222 for the
    // name and 22 for the numeric addresses.
    EXPECT_EQ(dial(socks(proxy.port(), c.credentials), c.target, c.target == "db1.corp" ? 2222 : 22, &first),
              c.outcome);
    if (c.outcome.empty()) {
      EXPECT_EQ(first, kBanner);
    }
    // Checked for failing rows too, where it shows that the dial sent nothing more after the
    // answer that ended it.
    EXPECT_EQ(proxy.received(), c.sent);
  }
}

TEST_F(ProxyDialTest, UnsendableTargetsAreRefusedBeforeAnyTraffic) {
  struct Case {
    bool socks;
    std::string target;
    std::string outcome;
  };
  // The SOCKS rows fail on length or a control character. In a CONNECT request a space or line
  // break in the target would end the address or the line early. The row with a zero byte passes
  // its length, 5, because the constructor would otherwise stop at that byte.
  const Case cases[] = {
      {true, std::string(256, 'h'), "Задовга адреса хоста"},
      {true, "db1\ncorp", "Некоректна адреса хоста"},
      {false, "db1:22 HTTP/1.1\r\nX-Evil: 1\r\n\r\nCONNECT x", "Некоректна адреса хоста"},
      {false, std::string("db1\0x", 5), "Некоректна адреса хоста"},
      {false, "db 1", "Некоректна адреса хоста"},
      {false, "", "Некоректна адреса хоста"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ScriptedProxy proxy({{1, false, ""}});
    EXPECT_EQ(dial(c.socks ? socks(proxy.port()) : http(proxy.port()), c.target, 22), c.outcome);
    // Not even a TCP connection may be opened, so the target has to be checked before the connect.
    EXPECT_EQ(proxy.connections(), 0);
  }
  // 255 bytes still fit.
  ScriptedProxy proxy({{3, false, bytes({5, 0})}, {7 + 255, false, bytes({5, 1, 0, 1})}});
  // The proxy answers only after 7 + 255 = 262 bytes: 4 of header, 1 of length, the name and 2 of
  // port. Getting its error 1 back therefore proves that the whole name was sent.
  EXPECT_EQ(dial(socks(proxy.port()), std::string(255, 'h'), 22), "SOCKS-проксі відповів помилкою 1");
}

TEST_F(ProxyDialTest, HttpConnectRequestsAndAnswers) {
  struct Case {
    std::optional<ProxyCredentials> credentials;
    std::string target;
    std::string reply;         // sent after the request's blank line
    std::string outcome;       // "" for success: then the banner followed the reply
    std::string request = {};  // expected exactly, when given
  };
  const std::string a = "db1.corp:22";
  // The status is the second word, whatever the first one is, and Unicode spaces separate words
  // too. A plus sign and leading zeros are accepted, so +200 and 0200 both count as 200, and 299
  // is a success like 200. Zero, a minus sign, a lone plus and 65536, one more than 16 bits hold,
  // are not a status. The logins are Base64 of "ann:pw" and, with an empty password, "ann:". A
  // head without its blank line counts as no answer, even if it says 200.
  const std::vector<Case> cases = {
      {{},
       "db1.corp",
       "HTTP/1.1 200 Connection established\r\n\r\n" + kBanner,
       "",
       "CONNECT db1.corp:22 HTTP/1.1\r\nHost: db1.corp:22\r\nUser-Agent: Zarn\r\n\r\n"},
      {login("ann", "pw"), "fe80::1", "HTTP/1.1 200 OK\r\nVia: x\r\n\r\n" + kBanner, "",
       "CONNECT [fe80::1]:22 HTTP/1.1\r\nHost: [fe80::1]:22\r\nUser-Agent: Zarn\r\n"
       "Proxy-Authorization: Basic YW5uOnB3\r\n\r\n"},
      {login("ann", ""), "[::1]", "HTTP/1.0 299 Whatever\r\n\r\n" + kBanner, "",
       "CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\nUser-Agent: Zarn\r\n"
       "Proxy-Authorization: Basic YW5uOg==\r\n\r\n"},
      {{}, "db1.corp", "HTTP/1.1 +200 OK\r\n\r\n" + kBanner, ""},
      {{}, "db1.corp", "HTTP/1.1\u00a0200\u2003OK\r\n\r\n" + kBanner, ""},
      {{}, "db1.corp", "HTTP/1.1 403 Forbidden\r\n\r\n", "Проксі заборонив з'єднання з " + a},
      {{}, "db1.corp", "HTTP/1.1 405 Nope\r\n\r\n", "Проксі заборонив з'єднання з " + a},
      {{},
       "db1.corp",
       "HTTP/1.1 407 Auth\r\n\r\n",
       "Проксі просить логін і пароль — вкажіть їх у вікні хоста"},
      {login("ann", "pw"), "db1.corp", "HTTP/1.1 407 Auth\r\n\r\n", "Проксі не прийняв логін або пароль"},
      {{}, "db1.corp", "HTTP/1.1 502 Bad Gateway\r\n\r\n", "Проксі не зміг з'єднатися з " + a},
      {{}, "db1.corp", "HTTP/1.1 503 x\r\n\r\n", "Проксі не зміг з'єднатися з " + a},
      {{}, "db1.corp", "HTTP/1.1 504 x\r\n\r\n", "Проксі не зміг з'єднатися з " + a},
      {{}, "db1.corp", "HTTP/1.1 500 Oops\r\n\r\n", "Проксі відповів 500"},
      {{}, "db1.corp", "HTTP/1.1 0200 Odd\r\n\r\n" + kBanner, ""},
      {{}, "db1.corp", "HTTP/1.1 0 Zero\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "SSH-2.0-OpenSSH\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "HTTP/1.1 abc\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "HTTP/1.1 65536 x\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "HTTP/1.1 + x\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "HTTP/1.1 -200 x\r\n\r\n", "Це не HTTP-проксі (незрозуміла відповідь)"},
      {{}, "db1.corp", "\xff\xfe 200\r\n\r\n" + kBanner, ""},
      {{}, "db1.corp", "HTTP/1.1 200 OK\r\n", "Проксі закрив з'єднання без відповіді"},
      {{}, "db1.corp", "", "Проксі закрив з'єднання без відповіді"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The length of a CONNECT request varies with target and login, so the step waits for the
    // blank line and its count stays 0.
    ScriptedProxy proxy({{0, true, c.reply}});
    std::string first;
    EXPECT_EQ(dial(http(proxy.port(), c.credentials), c.target, 22, &first), c.outcome);
    if (c.outcome.empty()) {
      EXPECT_EQ(first, kBanner);
    }
    if (!c.request.empty()) {
      EXPECT_EQ(proxy.received(), c.request);
    }
  }
}

TEST_F(ProxyDialTest, HttpResponsesUpTo16384BytesAreRead) {
  const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  const std::string at_limit = head + std::string(16384 - head.size() - end.size(), 'x') + end;
  ASSERT_EQ(at_limit.size(), 16384u);
  {
    // The banner takes the data past 16384 bytes, yet the dial succeeds: the limit counts the
    // response head, not what the server sends after it.
    ScriptedProxy proxy({{0, true, at_limit + kBanner}});
    std::string first;
    EXPECT_EQ(dial(http(proxy.port()), "db1", 22, &first), "");
    EXPECT_EQ(first, kBanner);
  }
  {
    // One more byte of padding makes 16385, the smallest head that is refused.
    ScriptedProxy proxy({{0, true, head + std::string(16384 - head.size() - end.size() + 1, 'x') + end}});
    EXPECT_EQ(dial(http(proxy.port()), "db1", 22), "Проксі надіслав завелику відповідь");
  }
}

TEST_F(ProxyDialTest, SilentProxiesAndUnreachableOnesHaveTheirTexts) {
  ProxyTimeouts quick;
  // Shortens only the limit for the talk with the proxy; the connect limit keeps its default.
  quick.exchange = 300ms;
  {
    // The connection has to stay open here. If the proxy closed it, the dial would report an end
    // of stream and the time limit would not be tested.
    ScriptedProxy proxy({{3, false, ""}}, /*hold=*/true);
    EXPECT_EQ(dial(socks(proxy.port()), "db1", 22, nullptr, quick), "SOCKS-проксі не відповідає");
  }
  {
    ScriptedProxy proxy({{0, true, "HTTP/1.1 200 OK\r\n"}}, /*hold=*/true);
    EXPECT_EQ(dial(http(proxy.port()), "db1", 22, nullptr, quick), "Проксі не відповів на запит CONNECT");
  }
  // The helper stores the port it was given, and closing the listener at once leaves a port where
  // nobody listens, so the connect is refused immediately.
  int port = 0;
  ::close(test::listen_loopback(port));
  EXPECT_EQ(dial(socks(port), "db1", 22),
            "Проксі 127.0.0.1:" + std::to_string(port) + " недоступний (Connection refused)");
  EXPECT_EQ(dial(http(port), "db1", 22),
            "Проксі 127.0.0.1:" + std::to_string(port) + " недоступний (Connection refused)");
}

// A listener whose accept queue is full drops new connection requests, so the connect
// waits; the limit ends it.
TEST_F(ProxyDialTest, AConnectThatHangsEndsAtItsLimit) {
  int port = 0;
  // A backlog of 0 keeps the accept queue as short as possible, and nothing in this test calls
  // accept, so the queue never drains.
  const int full = test::listen_loopback(port, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the test
    // itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Full once one of them is through its handshake and waits to be accepted.
  ASSERT_TRUE(test::eventually([&] {
    for (int fd : fillers) {
      pollfd p{fd, POLLOUT, 0};
      // A pending connect reports POLLOUT when it has finished. The zero timeout makes this a
      // glance; the repeating is left to the caller.
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) return true;
    }
    return false;
  }));
  ProxyTimeouts quick;
  quick.connect = 400ms;
  // A connect that runs out of time says the proxy does not answer, unlike a refused one, which
  // gives the system's reason in brackets.
  EXPECT_EQ(dial(socks(port), "db1", 22, nullptr, quick),
            "Проксі 127.0.0.1:" + std::to_string(port) + " не відповідає");
  // The fillers and the listener stay open until the dial has ended, since they are what keeps the
  // queue full.
  for (int fd : fillers) ::close(fd);
  ::close(full);
}

TEST_F(ProxyDialTest, ACancelledDialFails) {
  ScriptedProxy proxy({{3, false, ""}}, /*hold=*/true);
  auto dialer = std::make_shared<ProxyDialer>(loop.strand());
  // Carries the result from the loop to this thread, which waits for it with a time limit below.
  std::promise<std::expected<std::unique_ptr<Transport>, std::string>> done;
  auto result = done.get_future();
  asio::co_spawn(loop.strand(), dialer->dial(socks(proxy.port()), "db1", 22),
                 [&done](std::exception_ptr, std::expected<std::unique_ptr<Transport>, std::string> r) {
                   done.set_value(std::move(r));
                 });
  // Three bytes received mean that the greeting is out and the dial is waiting for a reply that
  // never comes, so the cancel hits a running exchange and not the connect.
  const bool greeted = test::eventually([&] { return proxy.received().size() >= 3; });
  // Called before the assertion on the greeting, so that the dial is told to stop even when that
  // assertion ends the test.
  dialer->cancel();
  ASSERT_TRUE(greeted);
  // The wait is bounded, so a cancel without effect shows up as a failure here and not as an
  // endless wait.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto got = result.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cancelled");
}

}  // namespace
}  // namespace zarn
