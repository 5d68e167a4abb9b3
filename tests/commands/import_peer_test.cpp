// A host whose proxy command is socat to a real sshd, arriving from elsewhere (imported from
// another program's files, restored from a backup made with the age tool): its first connect
// stops at the proxy-command confirmation, and once the user confirms the shown line it signs
// in through it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/age_tool.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "vault/engine/payloads.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::SshdPeer;

// The .invalid top-level domain is reserved and never assigned. Both ways of arrival store this
// name as the hostname, and the known_hosts line is keyed on it.
constexpr std::string_view kName = "imported.invalid";

class ImportPeer : public test::CommandTest {
 protected:
  // The base set-up runs first because the later lines use states. GTEST_SKIP returns from here
  // and gtest then leaves out the test body, so a null peer_ is not reached there.
  void SetUp() override {
    CommandTest::SetUp();
    if (test::run_process({"sh", "-c", "command -v socat"}).exit_code != 0)
      GTEST_SKIP() << "socat is not installed";
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    states.place<platform::CredentialStore>(std::make_shared<test::MemoryCredentialStore>());
    peer_ = std::make_unique<SshdPeer>();
    // The name resolves nowhere: only the proxy command can reach the server.
    std::string line = peer_->known_hosts_line();
    line.replace(0, line.find(']'), "[" + std::string(kName));
    // Appending keeps lines already in the file. The unnamed stream closes at the end of the
    // statement, so the line is on disk before a connect reads it.
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << line << "\n";
  }

  // The result comes through the port, so this waits up to 30 seconds for it. A timeout records a
  // failure and returns an empty Answer; a refusal is returned as it is for the caller to examine.
  test::RecordingPort::Answer connect(const std::string& host_id) {
    auto port = std::make_shared<test::RecordingPort>();
    dispatcher.dispatch("ssh_connect",
                        {{"hostId", host_id},
                         {"cols", 80},
                         {"rows", 24},
                         {"secret", nullptr},
                         {"remember", false},
                         {"attachName", "zarn"},
                         {"filesOnly", nullptr},
                         {"container", nullptr},
                         {"agent", nullptr},
                         {"onData", "__CHANNEL__:1"},
                         {"onEvent", "__CHANNEL__:2"}},
                        port);
    auto a = port->wait(30s);
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : test::RecordingPort::Answer{};
  }

  void check_confirmed_first(const std::string& id, const std::string& origin);

  // Imports the host as another program's config names it; its id.
  std::string imported(const std::string& command) {
    const json item = {{"source", "ssh_config"},    {"name", "through-socat"},
                       {"hostname", kName},         {"port", peer_->port()},
                       {"username", peer_->user()}, {"key_path", peer_->client_key_path().string()},
                       {"jump", nullptr},           {"proxy_command", command}};
    auto applied = call("import_apply", {{"items", json::array({item})}});
    EXPECT_TRUE(applied.ok) << applied.value;
    auto listed = call("list_hosts");
    // Exactly one host must be stored, otherwise the empty id stops the caller. That is why the
    // test deletes the hosts before each arrival.
    return listed.value.size() == 1 ? listed.value[0]["id"].get<std::string>() : "";
  }

  // Restores a backup that someone made with `age -p` of a document naming the host; its id.
  std::string restored(const std::string& command) {
    // The document sets the id and the restore keeps it, so it can be returned without listing the
    // hosts.
    const std::string id = "5a0c2e4f-6b7d-4e9f-8a1b-3c5d7e9f1a2b";
    HostData h;
    h.name = "through-socat";
    h.hostname = std::string(kName);
    h.port = peer_->port();
    h.username = peer_->user();
    h.color = "#7aa2f7";
    h.auth_type = AuthType::key;
    // The key's text travels inside the backup, while the imported host names a key file by path.
    h.key = test::read_file(peer_->client_key_path());
    h.proxy = HostProxy{.type = "command", .command = command};
    const json doc = {{"format", "zarn-backup"},
                      {"version", 1},
                      {"created_at", 1'700'000'000},
                      {"items", json::array({{{"id", id}, {"kind", "host"}, {"data", payload_write(h)}}})}};
    const auto plain = dir_.path() / "doc.json";
    const auto file = dir_.path() / "their-backup.age";
    std::ofstream(plain) << doc.dump(2);
    const std::string phrase = "їхня-фраза-довга-7";
    // With -p, age asks for the passphrase on a terminal, so the tool needs a pty rather than a
    // plain pipe.
    const auto [code, seen] = test::age_tool_on_pty({"-p", "-o", file.string(), plain.string()}, phrase);
    EXPECT_EQ(code, 0) << seen;
    auto report = call("backup_restore", {{"path", file.string()}, {"passphrase", phrase}});
    EXPECT_TRUE(report.ok) << report.value;
    EXPECT_EQ(report.value["counts"], (json{{"host", 1}})) << report.value;
    return id;
  }

  // Made in SetUp once the skip checks pass. One server serves both cases of the test, so its log
  // and process list carry over from the first to the second.
  std::unique_ptr<SshdPeer> peer_;
  test::TempDir dir_;
};

TEST_F(ImportPeer, AProxyCommandFromElsewhereRunsOnlyOnceConfirmed) {
  struct Case {
    const char* how;
    std::function<std::string(const std::string&)> arrive;
    const char* origin;  // what the question is told of where the line came from
    bool needs_age = false;
  };
  const Case cases[] = {
      {"imported from another program's config", [this](const std::string& c) { return imported(c); },
       "import"},
      {"restored from a backup made with age -p", [this](const std::string& c) { return restored(c); },
       "backup", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The skip leaves the whole test, not just this turn of the loop. The case that needs age
    // stands last, so the import case has run by then.
    if (c.needs_age && !test::age_tool_installed())
      GTEST_SKIP() << "age is not installed (scripts/install-deps.sh installs it)";
    for (const json& h : call("list_hosts").value) ASSERT_TRUE(call("delete_host", {{"id", h["id"]}}).ok);
    const std::string id = c.arrive("socat - TCP:127.0.0.1:%p");
    ASSERT_FALSE(id.empty());
    check_confirmed_first(id, c.origin);
  }
}

void ImportPeer::check_confirmed_first(const std::string& id, const std::string& origin) {
  // The question shows the line with the port filled in, and the same text is handed back when it
  // is trusted.
  const std::string line = "socat - TCP:127.0.0.1:" + std::to_string(peer_->port());
  // A proxy command that ran would reach sshd and add a process for its connection, so an
  // unchanged count shows that nothing connected.
  const auto connections_before = peer_->processes().size();
  auto first = connect(id);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.value, (json{{"kind", "proxy_command_untrusted"},
                               {"host_id", id},
                               {"name", "through-socat"},
                               {"command", line},
                               {"origin", origin}}));
  EXPECT_EQ(peer_->processes().size(), connections_before) << "the command ran before it was confirmed";

  // Counts the successful key sign-ins in the server's log so far. The log is shared by both
  // cases, so the total must be compared with an earlier one, not with 1.
  auto signed_in = [&] {
    std::size_t n = 0;
    const std::string log = peer_->log_text();
    for (auto at = log.find("Accepted publickey"); at != std::string::npos;
         at = log.find("Accepted publickey", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = signed_in();
  // Trust is given for this host and this exact line; success answers null. Without it the second
  // connect would stop at the same question.
  ASSERT_EQ(call("proxy_command_trust", {{"hostId", id}, {"command", line}}).value, nullptr);
  auto second = connect(id);
  ASSERT_TRUE(second.ok) << second.value;
  // The server may write its log line after the client already has its session, hence the polling.
  EXPECT_TRUE(test::eventually([&] { return signed_in() > before; })) << peer_->log_text();
  EXPECT_TRUE(call("ssh_close", {{"sessionId", second.value.get<std::string>()}}).ok);
}

}  // namespace
}  // namespace zarn
