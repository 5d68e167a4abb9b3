// A server may open forwarded connections only for the ports this program asked it to listen
// on: the scripted server, once its remote tunnel is granted, offers a connection for a port
// nobody asked for (refused, nothing reaches this computer) and then one for the tunnel's port
// (carried to the tunnel's target).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "core/state.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/program.hpp"
#include "support/ssh_test_server.hpp"
#include "tunnels/tunnel_registry.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Two witnesses are compared: the scripted server's log says how each offered connection was
// answered, and the echo service's counter says how many reached this computer. Host and tunnel
// are saved and started through the program's own commands, then the test waits for the log line
// of the connection that must work and judges both from there.
TEST(ForwardRefusal, AServerCannotHandBackAConnectionForAPortNobodyAskedFor) {
  APP_LOCKED = false;
  test::Program program;
  program.states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
  // The tunnel's target: counts its connections and echoes.
  std::atomic<int> served{0};
  // Declared after the counter it captures by reference, so it is destroyed before the counter is.
  test::LoopbackService echo([&](int fd) {
    // Counted before the first read, so a connection that never sends a byte would show up too.
    ++served;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      if (::write(fd, buf, static_cast<std::size_t>(n)) != n) return;
  });
  const int stray = test::free_port();
  test::SshTestServer server({{"user", "alice"},
                              {"stages", json::array({{{"methods", {"password"}}, {"password", "pw-1"}}})},
                              {"stray_forward_port", stray}});
  // The server's key has to be known before the tunnel starts, since nothing here answers a
  // question about an unknown host.
  test::write_file(program.states.get<AppState>()->known_hosts_path, server.known_hosts_line() + "\n");
  auto host = program.call("save_host", {{"input",
                                          {{"name", "scripted"},
                                           {"hostname", "127.0.0.1"},
                                           {"port", server.port()},
                                           {"username", "alice"},
                                           {"color", "#7aa2f7"},
                                           {"auth_type", "password"}}}});
  ASSERT_TRUE(host.ok) << host.value;
  const auto remote_port = test::free_port();
  // For a remote tunnel the remote pair is where the server listens and the local pair is where
  // its connections are carried, here the echo service. The stray port appears in neither.
  auto tunnel = program.call("save_tunnel", {{"tunnel",
                                              {{"host_id", host.value["id"]},
                                               {"name", "back home"},
                                               {"kind", "remote"},
                                               {"remote_host", "127.0.0.1"},
                                               {"remote_port", remote_port},
                                               {"local_host", "127.0.0.1"},
                                               {"local_port", echo.port()}}}});
  ASSERT_TRUE(tunnel.ok) << tunnel.value;
  auto started = program.call("tunnel_start", {{"tunnelId", tunnel.value["id"]},
                                               {"secret", "pw-1"},
                                               {"remember", false},
                                               {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(started.ok) << started.value;

  // The stray offer comes first, so once the ping has been echoed its answer is already in the
  // log.
  ASSERT_TRUE(test::eventually([&] {
    return server.log_text().find("requested forward echoed ping") != std::string::npos;
  })) << server.log_text();
  const auto log = server.log_text();
  // Finding the refusal proves that the offer was made; the missing acceptance below would also
  // hold if the server had never tried.
  EXPECT_NE(log.find("stray forward refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("stray forward accepted"), std::string::npos) << log;
  // A stray connection let through would make this 2, and a tunnel that carried nothing would
  // leave it 0.
  EXPECT_EQ(served.load(), 1) << "only the asked-for connection reached the target";
  tunnels_stop_all(*program.states.get<TunnelRegistry>());
}

}  // namespace
}  // namespace zarn
