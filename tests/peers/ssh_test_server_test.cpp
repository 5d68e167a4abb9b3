// The scripted SSH server against the stock OpenSSH client: banners, keyboard-interactive
// rounds (a round without prompts included), partial success and the echoing shell. The
// client's questions are answered by an SSH_ASKPASS script that also records them.
#include "support/ssh_test_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/sshd_peer.hpp"

namespace zarn::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One throwaway client machine: the host record, the key pair and the log of questions sit in a
// temporary folder of its own, so nothing of the real user's ssh set-up takes part. `ssh` is the
// entry point; it writes the files it needs and runs the stock client once.
struct Client {
  TempDir dir;
  fs::path known_hosts() const { return dir.path() / "known_hosts"; }
  fs::path key() const { return dir.path() / "id_ed25519"; }
  fs::path asked() const { return dir.path() / "asked.log"; }

  // Answers "Password" prompts with s3cret and "Code" prompts with 123456, noting each one.
  fs::path askpass() const {
    const fs::path script = dir.path() / "askpass.sh";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + asked().string() +
                           "'\ncase \"$1\" in\n  *assword*) echo s3cret ;;\n  *Code*) echo 123456 ;;\n"
                           "  *) echo nothing ;;\nesac\n");
    // ssh executes the askpass program directly, so without the execute bit no question would be
    // answered.
    chmod(script.c_str(), 0700);
    return script;
  }

  // Signs in as alice, sends one line to the remote shell and returns what the client printed.
  // `methods` is the client's order of preference. A test that passes `with_key` has to generate
  // the pair at `key()` first.
  ProcessResult ssh(const SshTestServer& server, const std::string& methods, bool with_key = false) {
    // Strict checking refuses a host that is not on record, and with `-T` and askpass nobody could
    // confirm it by hand, so this server's line has to be in place before ssh starts.
    write_file(known_hosts(), server.known_hosts_line() + "\n");
    // `-F /dev/null` shuts out the configuration files and `IdentityAgent=none` a running agent.
    // `SSH_ASKPASS_REQUIRE=force` sends questions to the script even though DISPLAY is empty. One
    // password prompt at most means a wrong password is asked for once, which the expected logs
    // count on.
    std::vector<std::string> argv = {"env",
                                     "SSH_ASKPASS=" + askpass().string(),
                                     "SSH_ASKPASS_REQUIRE=force",
                                     "DISPLAY=",
                                     "ssh",
                                     "-F",
                                     "/dev/null",
                                     "-T",
                                     "-o",
                                     "UserKnownHostsFile=" + known_hosts().string(),
                                     "-o",
                                     "GlobalKnownHostsFile=/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-o",
                                     "ConnectTimeout=10",
                                     "-o",
                                     "NumberOfPasswordPrompts=1",
                                     "-o",
                                     "PreferredAuthentications=" + methods,
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "IdentityAgent=none"};
    if (with_key) {
      argv.insert(argv.end(), {"-i", key().string()});
    } else {
      // Without this the client could offer default keys from the user's home folder, and the
      // server would see attempts the scenario does not mention.
      argv.insert(argv.end(), {"-o", "PubkeyAuthentication=no"});
    }
    argv.insert(argv.end(), {"-p", std::to_string(server.port()), "alice@127.0.0.1"});
    // Standard input carries the session's data and not the answers, so a shell that echoes must
    // give back exactly this line.
    return run_process(argv, 60s, "hello from the client\n");
  }
};

std::string report(const ProcessResult& r, const SshTestServer& server) {
  return "exit " + std::to_string(r.exit_code) + "\nstdout: " + r.out + "\nstderr: " + r.err +
         "\nserver log:\n" + server.log_text();
}

// A keyboard-interactive round with one prompt. In nlohmann's brace lists a list turns into an
// object when each element is a pair led by a string; the extra braces round the prompt therefore
// make an array holding one object, and `{answer}` an array of one string.
json code_round(const char* answer) {
  return {{"prompts", {{{"prompt", "Code: "}, {"echo", true}}}}, {"answers", {answer}}};
}

// One stage with two rounds: the first asks two questions at once, the second has an instruction
// and an empty prompt list, which the client must still acknowledge before the sign-in succeeds.
TEST(SshTestServer, BannersRoundsAndTheEchoingShell) {
  SshTestServer server(json{
      {"user", "alice"},
      {"banners", {"Authorized use only\n", "Second notice\n"}},
      {"stages",
       {{{"methods", {"keyboard-interactive"}},
         {"rounds",
          {{{"name", "Two-factor"},
            {"instruction", "Both, please"},
            {"banner", "Round banner\n"},
            {"prompts",
             {{{"prompt", "Password: "}, {"echo", false}}, {{"prompt", "Code: "}, {"echo", true}}}},
            {"answers", {"s3cret", "123456"}}},
           {{"instruction", "Welcome back"}, {"prompts", json::array()}}}}}}},
  });
  Client client;
  ProcessResult r = client.ssh(server, "keyboard-interactive");
  ASSERT_EQ(r.exit_code, 0) << report(r, server);
  // An exact match also shows that banners and instructions stayed out of standard output; they
  // are looked for in standard error below.
  EXPECT_EQ(r.out, "hello from the client\n") << report(r, server);
  for (const char* shown :
       {"Authorized use only", "Second notice", "Round banner", "Two-factor", "Both, please", "Welcome back"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown << "\n" << report(r, server);
  // Two lines and no third: the round without prompts put no question to the user. The bracketed
  // part in front is added by the client to keyboard-interactive prompts.
  EXPECT_EQ(read_file(client.asked()), "(alice@127.0.0.1) Password: \n(alice@127.0.0.1) Code: \n");
  EXPECT_NE(server.log_text().find("shell ended"), std::string::npos) << server.log_text();
}

// Each case runs against a server of its own, while the client and its key are shared. A case with
// two stages signs in only if the client goes on to the second method after the first one was
// accepted.
TEST(SshTestServer, StagesChainedByPartialSuccess) {
  struct Case {
    const char* what;
    json stages;
    std::string methods;
    bool with_key;
    bool signs_in;
    std::string asked;
  };
  Client client;
  generate_ed25519_key(client.key(), "zarn-test-client");
  const std::string pub = read_file(client.key().string() + ".pub");
  // The askpass script gives the same answers in every case, so the failing ones change what the
  // server expects: "000000" against the script's 123456, "other" against its s3cret.
  const Case cases[] = {
      {"password, then a code",
       {{{"methods", {"password"}}, {"password", "s3cret"}},
        {{"methods", {"keyboard-interactive"}}, {"rounds", {code_round("123456")}}}},
       "password,keyboard-interactive",
       false,
       true,
       "alice@127.0.0.1's password: \n(alice@127.0.0.1) Code: \n"},
      {"key, then a code",
       {{{"methods", {"publickey"}}, {"authorized_keys", {pub}}},
        {{"methods", {"keyboard-interactive"}}, {"rounds", {code_round("123456")}}}},
       "publickey,keyboard-interactive",
       true,
       true,
       "(alice@127.0.0.1) Code: \n"},
      {"a wrong code",
       {{{"methods", {"keyboard-interactive"}}, {"rounds", {code_round("000000")}}}},
       "keyboard-interactive",
       false,
       false,
       "(alice@127.0.0.1) Code: \n"},
      {"a wrong password",
       {{{"methods", {"password"}}, {"password", "other"}}},
       "password",
       false,
       false,
       "alice@127.0.0.1's password: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SshTestServer server(json{{"stages", c.stages}});
    // The script appends to the log, so questions of the previous case would otherwise show up in
    // front of this one's.
    fs::remove(client.asked());
    ProcessResult r = client.ssh(server, c.methods, c.with_key);
    if (c.signs_in) {
      EXPECT_EQ(r.exit_code, 0) << report(r, server);
      EXPECT_EQ(r.out, "hello from the client\n") << report(r, server);
    } else {
      // ssh uses 255 for its own errors; otherwise it passes on the status of the remote command.
      // The text check then tells a refused sign-in from a failed connection.
      EXPECT_EQ(r.exit_code, 255) << report(r, server);
      EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << report(r, server);
    }
    EXPECT_EQ(read_file(client.asked()), c.asked) << report(r, server);
  }
}

TEST(SshTestServer, RefusesABadScenarioAndStopsListening) {
  // The misspelt key "pasword" is the point: the constructor has to reject a field it does not
  // know instead of running a scenario that differs from the one written.
  EXPECT_THROW(SshTestServer(json{{"stages", {{{"methods", {"password"}}, {"pasword", "x"}}}}}),
               std::runtime_error);
  SshTestServer server(json{{"stages", {{{"methods", {"none"}}}}}});
  // The client is pointed at the same port after the stop. Status 255 alone would also fit a
  // failed sign-in, hence the search for "refused".
  server.stop();
  Client client;
  ProcessResult r = client.ssh(server, "none");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarn::test
