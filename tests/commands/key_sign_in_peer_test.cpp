// Keys made by ssh_key_generate sign in to a real sshd: the private file is a working key, not
// only a public line that parses.
#include <gtest/gtest.h>

#include "support/program.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

class GeneratedKeySignIn : public test::SshdPeerTest {};

TEST_F(GeneratedKeySignIn, Ed25519AndRsaKeysSignIn) {
  if (!peer_) return;
  test::Program program;
  test::write_file(program.states.get<AppState>()->known_hosts_path, peer().known_hosts_line() + "\n");
  for (const char* kind : {"ed25519", "rsa"}) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("id_made_") + kind;
    auto made = program.call("ssh_key_generate",
                             {{"name", name}, {"kind", kind}, {"comment", "made"}, {"passphrase", nullptr}});
    ASSERT_TRUE(made.ok) << made.value.dump();
    peer().add_authorized_key(made.value["public_key"].get<std::string>());
    auto input = test::Program::key_host_input(peer(), static_cast<std::uint16_t>(peer().port()), name);
    input["key_path"] = made.value["path"];
    auto saved = program.call("save_host", {{"input", input}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    test::TerminalTab tab(program, saved.value["id"]);
    ASSERT_EQ(tab.wait_open(60s), "");
    EXPECT_EQ(tab.echo(program, "signed-in-" + std::string(kind), 30s), "");
    program.call("ssh_close", {{"sessionId", tab.id}});
    // A session still closing when the program goes holds its connection past the leak check.
    EXPECT_TRUE(test::eventually([&] { return tab.closed(); }, 60s));
  }
}

}  // namespace
}  // namespace zarn
