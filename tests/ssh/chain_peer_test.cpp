// Saved hosts connected through host_connect against real OpenSSH servers: jump chains of up
// to three hops, proxy commands, and one-shot commands on the connection that results.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "connect/host_connect.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "proxy/scripted_proxy.hpp"
#include "secrets/secret_store.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec_collect.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in zarn itself;
// inside the unnamed namespace below it would not be found. A failed comparison then shows the
// error's JSON.
void PrintTo(const AppError& e, std::ostream* os) { *os << e.to_json().dump(); }

namespace {

using test::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using test::SshdPeer;

// Fixture that saves hosts through the save_host command, reads their rows back from the database
// and runs host_connect on the runtime while the test thread blocks for the result. Servers are
// started per test, so cases that need none can run without sshd.
class ChainPeer : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    states.place<platform::CredentialStore>(memory);
  }

  AppState& app() { return *states.get<AppState>(); }

  // Callers check first that peers can run here.
  SshdPeer& start_peer(SshdPeer::Options options = {}, bool trusted = true) {
    // Peers are held by pointer so that the references handed to a test stay valid when a later
    // start_peer makes the vector grow.
    auto& p = *peers.emplace_back(std::make_unique<SshdPeer>(std::move(options)));
    // An untrusted peer runs normally, but its key is left out of known_hosts, so connecting to it
    // ends in an unknown_host_key error.
    if (trusted) {
      auto text = test::read_file(app().known_hosts_path);
      test::write_file(app().known_hosts_path, text + p.known_hosts_line() + "\n");
    }
    return p;
  }

  // A saved key host on `peer`, reached through `jump` when given.
  std::string save_key_host(const std::string& name, const SshdPeer& peer,
                            std::optional<std::string> jump = {}) {
    json input = {{"name", name},
                  {"hostname", "127.0.0.1"},
                  {"port", peer.port()},
                  {"username", peer.user()},
                  {"color", "#7aa2f7"},
                  {"auth_type", "key"},
                  {"key_path", peer.client_key_path().string()}};
    if (jump) input["jump_host_id"] = *jump;
    return save(input);
  }
  // An input that carries an "id" updates that saved host, which tests use to change a password or
  // proxy command between connects. The check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::string save(json input) {
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value.value("id", "");
  }
  // Straight into the table: saving refuses a loop, but one can arrive by sync.
  void set_jump(const std::string& id, const std::string& jump) {
    // Both ids are spliced into the SQL as literal text, so pass only ids that save returned.
    auto done = app().db.with([&](Database& db) {
      return db.exec_batch("UPDATE hosts SET jump_host_id = '" + jump + "' WHERE id = '" + id + "'");
    });
    ASSERT_TRUE(done);
  }

  // Blocks until host_connect finishes. An unknown id comes back as the database lookup's error,
  // before any coroutine is started. Must not be called on a runtime thread, since that thread may
  // be the one needed to finish the connect.
  std::expected<SshHandle, AppError> connect(const std::string& id, HostConnectOptions options = {}) {
    auto row = app().db.with([&](Database& db) { return host_get(db, id); });
    if (!row) return std::unexpected(row.error());
    std::promise<std::expected<SshHandle, AppError>> done;
    auto future = done.get_future();
    // The closure holds its own shared pointer, so the row stays at one address for as long as the
    // coroutine uses it.
    auto host = std::make_shared<HostRow>(std::move(*row));
    asio::co_spawn(
        runtime.executor(),
        [this, host,
         options = std::move(options)]() mutable -> asio::awaitable<std::expected<SshHandle, AppError>> {
          co_return co_await host_connect(runtime.executor(), states, *host, std::move(options));
        },
        [&done](std::exception_ptr e, std::expected<SshHandle, AppError> r) {
          // Each completion has to fulfil the promise, or future.get() would wait forever. An
          // exception therefore becomes an ordinary error that the test can report.
          if (e) r = std::unexpected(AppError::connection_error("exception"));
          done.set_value(std::move(r));
        });
    return future.get();
  }

  // The limit is generous: a loaded machine can take seconds to start a remote command.
  std::optional<std::string> run(const std::shared_ptr<SshConnection>& c, std::string command,
                                 std::chrono::milliseconds limit = 60s) {
    // The two empty results differ: nullopt means that no output could be collected, while an
    // empty string means that the command ran and wrote nothing to standard output.
    std::promise<std::optional<std::vector<unsigned char>>> done;
    auto future = done.get_future();
    // The exception is ignored on purpose: asio then passes a default-constructed result, which is
    // nullopt, so a throw reads as a failed command.
    asio::co_spawn(
        runtime.executor(), ssh_exec_collect(limit, c, std::move(command)),
        [&done](std::exception_ptr, std::optional<std::vector<unsigned char>> r) { done.set_value(r); });
    auto out = future.get();
    if (!out) return std::nullopt;
    return std::string(out->begin(), out->end());
  }

  std::shared_ptr<test::MemoryCredentialStore> memory = std::make_shared<test::MemoryCredentialStore>();
  // Servers belong to the fixture and so outlive the test body's locals: handles are released
  // while their servers still exist.
  std::vector<std::unique_ptr<SshdPeer>> peers;
};

TEST_F(ChainPeer, ThreeJumpHostsReachTheTargetAndCloseWithIt) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  auto& a = start_peer();
  auto& b = start_peer();
  auto& c = start_peer();
  // Hosts are saved from the first hop outwards because each one needs the id of its predecessor.
  // The target is on peer a again, so the path a, b, c, a makes four logins with three servers.
  const auto j1 = save_key_host("j1", a);
  const auto j2 = save_key_host("j2", b, j1);
  const auto j3 = save_key_host("j3", c, j2);
  const auto target = save_key_host("target", a, j3);

  auto handle = connect(target);
  ASSERT_TRUE(handle) << handle.error().display_text();
  // Only the hops in between are listed; the target's own connection is handle->client.
  EXPECT_EQ(handle->jump_hops.size(), 3u);
  // Standard error never reaches the caller; standard output does.
  EXPECT_EQ(run(handle->client, "echo out; echo err >&2"), "out\n");

  // The copied list keeps the hop objects reachable after the handle is gone. It shows that
  // destroying the handle closes them even though someone else still refers to them.
  auto hops = handle->jump_hops;
  { SshHandle gone = std::move(*handle); }
  for (const auto& hop : hops)
    EXPECT_TRUE(eventually([&] { return !hop->is_open(); })) << "a jump hop stayed open";
}

TEST_F(ChainPeer, ChainRulesAreCheckedBeforeAnyNetworkTraffic) {
  // Each case fails before a connect is tried (and nothing listens on port 1 anyway).
  auto host_at = [&](const std::string& name, std::optional<std::string> jump = {}) {
    json input = {{"name", name},      {"hostname", "127.0.0.1"}, {"port", 1},
                  {"username", "ann"}, {"color", "#7aa2f7"},      {"auth_type", "agent"}};
    if (jump) input["jump_host_id"] = *jump;
    return save(input);
  };
  // Host a is saved without a jump because b does not exist yet; set_jump then closes the circle
  // a, b, a.
  const auto a = host_at("a");
  const auto b = host_at("b", a);
  set_jump(a, b);
  EXPECT_EQ(connect(a).error(), AppError::invalid_error("Ланцюжок хостів-посередників замкнений у коло"));

  // From five the chain runs h4, h3, h2, h1, which is four jump hosts and one above the limit.
  const auto h1 = host_at("h1");
  const auto h2 = host_at("h2", h1);
  const auto h3 = host_at("h3", h2);
  const auto h4 = host_at("h4", h3);
  const auto five = host_at("five", h4);
  EXPECT_EQ(connect(five).error(), AppError::invalid_error("Забагато хостів-посередників (максимум 3)"));
  // A fourth link back into the chain is a loop, not one too many.
  set_jump(h2, h4);
  // The walk is now h4, h3, h2 and h4 again, with h1 cut out. The repeat turns up exactly where
  // the limit would also be exceeded, so the loop has to be recognised before the count is judged.
  EXPECT_EQ(connect(five).error(), AppError::invalid_error("Ланцюжок хостів-посередників замкнений у коло"));

  json serial = {{"name", "console"},  {"hostname", "/dev/ttyUSB0"}, {"port", 0},       {"username", ""},
                 {"color", "#7aa2f7"}, {"auth_type", "password"},    {"kind", "serial"}};
  const auto console = save(serial);
  EXPECT_EQ(connect(console).error(), AppError::invalid_error("Це не SSH-хост (serial-порт або Telnet)"));
}

TEST_F(ChainPeer, AnUnknownKeyOnTheSecondHopOffersThatHop) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  auto& a = start_peer();
  auto& b = start_peer({}, false);
  auto& c = start_peer();
  const auto j1 = save_key_host("j1", a);
  const auto j2 = save_key_host("j2", b, j1);
  const auto target = save_key_host("target", c, j2);

  auto first = connect(target);
  ASSERT_FALSE(first);
  auto offer = first.error().to_json();
  ASSERT_EQ(offer["kind"], "unknown_host_key") << offer;
  EXPECT_EQ(offer["host"], "127.0.0.1");
  EXPECT_EQ(offer["port"], b.port());
  // Accepting the offered key by its pending id is all that changes between the two connects. The
  // command takes "pendingId", while the error spells it "pending_id".
  ASSERT_TRUE(call("trust_host_key", {{"pendingId", offer["pending_id"]}}).ok);
  auto second = connect(target);
  ASSERT_TRUE(second) << second.error().display_text();
  EXPECT_EQ(second->jump_hops.size(), 2u);
}

TEST_F(ChainPeer, AJumpHostThatRefusesForwardingNamesTheTarget) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  // Signing in to this peer still works; sshd refuses only the forwarded channel to b. The failure
  // thus comes after the jump host's authentication, in the step that opens the way to the target.
  auto& a = start_peer({{"AllowTcpForwarding no"}});
  auto& b = start_peer();
  const auto j = save_key_host("j", a);
  const auto target = save_key_host("target", b, j);
  auto r = connect(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::connection);
  const std::string prefix =
      "Проміжний сервер не зміг відкрити з'єднання до 127.0.0.1:" + std::to_string(b.port()) + " (";
  // rfind with position 0 tests for a leading match. The reason inside the parentheses is not
  // compared, only that the message names the target's address and port.
  EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
}

TEST_F(ChainPeer, APasswordJumpHostIsAskedForAndAWrongSavedOneIsNamed) {
  SshdPeer::Options with_password;
  with_password.password_user = true;
  // The same options go to the availability check and to the peer, because a password login may
  // need more from the machine than a key login.
  if (auto why = SshdPeer::unavailable_reason(with_password)) GTEST_SKIP() << *why;
  auto& a = start_peer(with_password);
  auto& b = start_peer();
  json jump = {{"name", "gate"},       {"hostname", "127.0.0.1"}, {"port", a.port()},
               {"username", a.user()}, {"color", "#7aa2f7"},      {"auth_type", "password"}};
  const auto j = save(jump);
  const auto target = save_key_host("target", b, j);

  // Nobody to ask: refused before any traffic.
  EXPECT_EQ(connect(target).error(),
            AppError::invalid_error("Збережіть пароль хоста-посередника або використайте ключ"));

  std::vector<AuthPrompt> asked;
  HostConnectOptions options;
  const std::string password = a.password();
  // The callback records every question, and gives two answers to a single prompt so that a
  // connect using the first one would fail.
  options.prompt =
      std::make_shared<const PromptCallback>([&](const AuthPrompt& p) -> std::optional<PromptAnswers> {
        asked.push_back(p);
        return PromptAnswers{"not this one", password};  // the last answer is the password
      });
  auto through = connect(target, options);
  ASSERT_TRUE(through) << through.error().display_text();
  // One question in total: the jump host asks for its password, and the target signs in with its
  // key.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "gate");
  ASSERT_EQ(asked[0].prompts.size(), 1u);
  EXPECT_EQ(asked[0].prompts[0].prompt, "Password for " + a.user() + "@127.0.0.1");
  EXPECT_FALSE(asked[0].prompts[0].echo);
  // Typed for this connect only.
  EXPECT_FALSE(app().db.with([&](Database& db) { return host_get(db, j); })->has_secret);

  // Saving again under the same id stores a wrong password for the gate. No prompt is passed this
  // time, so the saved one is used, and the refusal arrives as a connection error that names the
  // jump host.
  jump["id"] = j;
  jump["secret"] = "wrong";
  save(jump);
  auto refused = connect(target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::connection_error("Хост-посередник «gate»: Сервер відхилив автентифікацію"));
}

TEST_F(ChainPeer, ProxyCommandsCarryTheHopOrSayWhyTheyEnded) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  if (test::run_process({"sh", "-c", "command -v socat"}).exit_code != 0)
    GTEST_SKIP() << "socat is not installed";
  auto& a = start_peer();
  json input = {{"name", "via socat"},
                {"hostname", "127.0.0.1"},
                {"port", a.port()},
                {"username", a.user()},
                {"color", "#7aa2f7"},
                {"auth_type", "key"},
                {"key_path", a.client_key_path().string()},
                {"proxy", {{"type", "command"}, {"command", "socat - TCP:%h:%p"}}}};
  const auto id = save(input);
  auto r = connect(id);
  ASSERT_TRUE(r) << r.error().display_text();
  EXPECT_EQ(run(r->client, "echo through"), "through\n");

  input["id"] = id;
  // Four lines go to standard error, but the expected message keeps just the last three, joined by
  // dots; "one" is dropped.
  input["proxy"]["command"] = "sh -c 'echo one >&2; echo two >&2; echo three >&2; echo four >&2; exit 1'";
  save(input);
  auto failed = connect(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            AppError::connection_error("Команда для підключення завершилась: two · three · four"));
}

TEST_F(ChainPeer, ASocks5ProxyCarriesTheHop) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  auto& a = start_peer();
  // OpenSSH's own SOCKS5 server in front of the same sshd.
  int port = 0;
  ::close(test::listen_loopback(port));
  // The port was released just above so that ssh can bind it. The options keep the user's own ssh
  // configuration and known hosts out of the test, forbid questions, and make ssh exit if it
  // cannot listen, which the wait below relies on.
  test::ChildProcess socks(
      {"ssh", "-N", "-D", "127.0.0.1:" + std::to_string(port), "-p", std::to_string(a.port()), "-i",
       a.client_key_path().string(), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
       "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-F", "/dev/null", a.user() + "@127.0.0.1"},
      {}, a.dir() / "ssh-D.log");
  json input = {{"name", "via socks"},
                {"hostname", "127.0.0.1"},
                {"port", a.port()},
                {"username", a.user()},
                {"color", "#7aa2f7"},
                {"auth_type", "key"},
                {"key_path", a.client_key_path().string()},
                {"proxy", {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", port}}}};
  const auto id = save(input);
  // Declared outside the wait so that the last attempt's handle or error is still there for the
  // checks after it.
  std::expected<SshHandle, AppError> r = std::unexpected(AppError{});
  // The forwarder needs a moment to listen; until then the proxy refuses.
  ASSERT_TRUE(eventually(
      [&] {
        r = connect(id);
        // A forwarder that has exited will never start listening, so its end stops the retries
        // early; the assertion below then fails with its log.
        return r.has_value() || !socks.running();
      },
      30s));
  ASSERT_TRUE(r) << r.error().display_text() << test::read_file(a.dir() / "ssh-D.log");
  EXPECT_EQ(run(r->client, "echo socks"), "socks\n");
}

TEST_F(ChainPeer, APasswordHostWithoutAPasswordIsAskedOrToldWhatTheServerTakes) {
  SshdPeer::Options with_password;
  with_password.password_user = true;
  if (auto why = SshdPeer::unavailable_reason(with_password)) GTEST_SKIP() << *why;
  auto& takes_passwords = start_peer(with_password);
  // Both methods are switched off because keyboard-interactive can also ask for a password; with
  // only one disabled the server might still accept one.
  auto& keys_only = start_peer({{"PasswordAuthentication no", "KbdInteractiveAuthentication no"}});
  auto password_host = [&](const SshdPeer& p) {
    return save({{"name", "pw"},
                 {"hostname", "127.0.0.1"},
                 {"port", p.port()},
                 {"username", p.user()},
                 {"color", "#7aa2f7"},
                 {"auth_type", "password"}});
  };
  // With no secret and no prompt, the result depends on what the server offers: need_password
  // where typing one could help, and advice to switch methods where it could not.
  EXPECT_EQ(connect(password_host(takes_passwords)).error(), AppError::of(AppError::Kind::need_password));
  EXPECT_EQ(
      connect(password_host(keys_only)).error(),
      AppError::connection_error("Сервер не приймає вхід паролем — оберіть для хоста ключ або SSH-агент"));
}

TEST_F(ChainPeer, RememberStoresATypedPasswordOnlyAfterItSignedIn) {
  SshdPeer::Options with_password;
  with_password.password_user = true;
  if (auto why = SshdPeer::unavailable_reason(with_password)) GTEST_SKIP() << *why;
  auto& a = start_peer(with_password);
  const auto id = save({{"name", "pw"},
                        {"hostname", "127.0.0.1"},
                        {"port", a.port()},
                        {"username", a.user()},
                        {"color", "#7aa2f7"},
                        {"auth_type", "password"}});
  auto has_secret = [&] { return app().db.with([&](Database& db) { return host_get(db, id); })->has_secret; };
  HostConnectOptions wrong;
  wrong.secret = "not the password";
  wrong.remember = true;
  auto refused = connect(id, wrong);
  ASSERT_FALSE(refused);
  // A direct host keeps the auth_failed kind, unlike a jump host, whose refusal is reported as a
  // connection error.
  EXPECT_EQ(refused.error().kind, AppError::Kind::auth_failed) << refused.error().to_json();
  EXPECT_TRUE(memory->entries().empty());
  EXPECT_FALSE(has_secret());

  HostConnectOptions right;
  right.secret = a.password();
  right.remember = true;
  auto r = connect(id, right);
  ASSERT_TRUE(r) << r.error().display_text();
  // The password itself lives in the credential store under "host:" plus the id, while the
  // database row only records that one exists. Both must change together.
  ASSERT_EQ(memory->entries().size(), 1u);
  EXPECT_EQ(memory->entries().begin()->first.second, "host:" + id);
  EXPECT_EQ(memory->entries().begin()->second, a.password());
  EXPECT_TRUE(has_secret());
  // Next time the stored password signs in alone.
  auto again = connect(id);
  EXPECT_TRUE(again) << again.error().display_text();
}

TEST_F(ChainPeer, OneShotCommandsGiveTheirOutputOrNothing) {
  if (SshdPeer::unavailable_reason()) GTEST_SKIP() << *SshdPeer::unavailable_reason();
  auto& a = start_peer();
  auto r = connect(save_key_host("a", a));
  ASSERT_TRUE(r) << r.error().display_text();
  const auto& c = r->client;
  EXPECT_EQ(run(c, "printf 'x'"), std::nullopt);  // a quote the wrapping can't carry: nothing sent
  EXPECT_EQ(run(c, "echo only >&2"), "");
  // The exit status is not passed on: a failing command without output looks the same as a
  // successful silent one.
  EXPECT_EQ(run(c, "exit 3"), "");
  // Several at once beside each other, each on its own channel.
  std::vector<std::future<std::optional<std::string>>> many;
  // run blocks its caller, so each call gets a thread of its own; without launch::async the calls
  // could be deferred and run one after another. The index is captured by value because the loop
  // goes on changing it.
  for (int i = 0; i < 4; ++i)
    many.push_back(std::async(std::launch::async, [&, i] { return run(c, "echo " + std::to_string(i)); }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(many[i].get(), std::to_string(i) + "\n");
  // A command still running at the deadline gives what came by then. It waits for input
  // that never comes, so releasing its channel (which closes that input) ends it, and
  // nothing is left running on the server after the test.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(c, "echo start; read never", 30s), "start\n");
  // The bound leaves ample room above the 30 s limit for a slow machine, yet still catches a run
  // that ignores its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 120s);
  // Arguments in /proc cmdline are separated by NUL bytes, so "read never" with a space matches
  // where the whole command was passed to a shell as one argument.
  const auto still_running = [&a] {
    for (pid_t pid : a.processes())
      if (test::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("read never") !=
          std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(test::eventually([&] { return !still_running(); })) << "the command outlived its channel";
  // A chatty one is cut at the limit.
  auto flood = run(c, "yes");
  ASSERT_TRUE(flood);
  // yes never stops by itself, so the size must equal the limit exactly. The connection staying
  // open shows that cutting a command off ends its channel alone.
  EXPECT_EQ(flood->size(), kExecCollectLimit);
  EXPECT_TRUE(c->is_open());
}

}  // namespace
}  // namespace zarn
