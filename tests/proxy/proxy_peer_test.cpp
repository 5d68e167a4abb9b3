// The dialers against real peers: OpenSSH's own SOCKS5 server (ssh -D), an HTTP proxy that
// relays to sshd, and socat as a proxy command; each ends at the harness sshd's banner.
#include <gtest/gtest.h>

#include "proxy/dial_loop.hpp"
#include "proxy/openssh_socks.hpp"
#include "proxy/proxy_command.hpp"
#include "proxy/proxy_dial.hpp"
#include "proxy/scripted_proxy.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

class ProxyPeer : public test::SshdPeerTest {
 protected:
  std::string banner_through(const ProxyDial& d, const std::string& host) {
    auto got = loop.run(proxy_dial(loop.strand(), d, host, std::uint16_t(peer().port())));
    if (!got) return "failed: " + got.error();
    auto first = loop.read(**got, 8);
    loop.drop(std::move(*got));
    return first;
  }
  test::DialLoop loop;
};

TEST_F(ProxyPeer, Socks5ThroughOpenSshDynamicForwarding) {
  test::OpenSshSocks socks(peer());
  ASSERT_TRUE(socks.up()) << socks.log();
  const int port = socks.port();

  const ProxyDial d{ProxyDial::Socks5{"127.0.0.1", std::uint16_t(port), std::nullopt}};
  EXPECT_EQ(banner_through(d, "127.0.0.1"), "SSH-2.0-");
  EXPECT_EQ(banner_through(d, "localhost"), "SSH-2.0-");  // a domain name, resolved by the proxy
  // A login offered to a proxy that wants none is simply not used.
  const ProxyDial with_login{
      ProxyDial::Socks5{"127.0.0.1", std::uint16_t(port), ProxyCredentials{"ann", SecretText("pw")}}};
  EXPECT_EQ(banner_through(with_login, "127.0.0.1"), "SSH-2.0-");
}

// The proxy answers 200 and the server's banner in one write, as busy proxies do.
TEST_F(ProxyPeer, HttpConnectKeepsTheBannerThatCameWithTheReply) {
  const int sshd_port = peer().port();
  test::ScriptedProxy proxy({{0, true, ""}}, false, [sshd_port](int client) {
    const int server = test::connect_loopback(sshd_port);
    std::string banner;
    while (server >= 0 && !banner.ends_with("\n")) {
      char c;
      if (::recv(server, &c, 1, 0) != 1) break;
      banner.push_back(c);
    }
    test::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n" + banner);
    if (server >= 0) ::close(server);
  });
  const ProxyDial d{ProxyDial::Http{"127.0.0.1", std::uint16_t(proxy.port()), std::nullopt}};
  EXPECT_EQ(banner_through(d, "127.0.0.1"), "SSH-2.0-");
  EXPECT_EQ(proxy.received(), "CONNECT 127.0.0.1:" + std::to_string(sshd_port) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(sshd_port) +
                                  "\r\nUser-Agent: Zarn\r\n\r\n");
}

TEST_F(ProxyPeer, SocatAsTheProxyCommand) {
  if (test::run_process({"sh", "-c", "command -v socat"}).exit_code != 0)
    GTEST_SKIP() << "socat is not installed";
  auto line = proxy_command_expand("socat - TCP:127.0.0.1:%p", "127.0.0.1", std::uint16_t(peer().port()), "");
  ASSERT_TRUE(line);
  const ProxyDial d{ProxyDial::Command{*line}};
  auto got = loop.run(proxy_dial(loop.strand(), d, "127.0.0.1", std::uint16_t(peer().port())));
  ASSERT_TRUE(got) << got.error();
  auto errors = proxy_command_stderr(**got);
  ASSERT_TRUE(errors);
  auto first = loop.read(**got, 8);
  EXPECT_EQ(first, "SSH-2.0-");
  // The client's side goes through too: sshd answers an identification with its key exchange.
  loop.write(**got, "SSH-2.0-zarn_test\r\n");
  EXPECT_FALSE(loop.read(**got, 64).empty());
  loop.drop(std::move(*got));
  EXPECT_EQ(proxy_stderr_lines(errors, 0ms), std::nullopt);
}

}  // namespace
}  // namespace zarn
