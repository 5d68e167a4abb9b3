// What an SSH terminal starts and what runs beside it, against a real OpenSSH server: shells
// in containers and pods (through engine shims on the server's PATH), tmux and screen
// sessions made and joined with the startup typed once, the AI agent launched in its own
// session and its state files reported, the OS probe, AI tool detection, the agent's hooks
// over SFTP and the container listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "automation/remote_probe.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "import/os_key.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/files_only.hpp"
#include "ssh/terminal_session.hpp"
#include "support/command_test.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::read_file;
using test::SshdPeer;
using test::write_file;
namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping hits all count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// An absent file reads as empty text, so a poll can start before the remote shell has created its
// log, and a comparison fails with a readable difference.
std::string file_or_empty(const fs::path& p) { return fs::exists(p) ? read_file(p) : std::string(); }

// The interpreter is an absolute path, so a script runs whatever PATH the session has, even when
// the script is itself named sh. The execute bits matter because the sessions find these files by
// name through PATH.
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

// The distribution of this machine, which the local sshd serves.
std::optional<std::string> local_os_key() {
  // If the file can't be opened, the loop never runs and the result is nullopt, which callers take
  // as a reason to skip their OS check.
  std::ifstream in("/etc/os-release");
  // Matching from the start of the line leaves out VERSION_ID= and ID_LIKE=. For ID=debian,
  // substr(3) passes on "debian".
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("ID=")) return os_key_from_distro(line.substr(3));
  return std::nullopt;
}

// Each test gets its own sshd, shims, logs and multiplexer sockets. SetUp builds the tools first,
// then starts the server with a PATH that leads to them, then saves a host row for it. Tests open
// tabs through the program's own commands and judge them from three sides: the tab's text and
// events, the stored host row, and what the shims or remote files recorded.
class ShellStartPeer : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip leaves SetUp here with peer_ still null. TearDown runs all the same, so it must not
    // rely on peer_ or on the folders made below.
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    fs::create_directories(bin());
    fs::create_directories(bare());
    fs::create_directories(logs());
    fs::create_directories(tools_.path() / "tmux");
    fs::create_directories(screen_dir());
    // screen refuses a socket directory that others can enter, so this one is open to its owner
    // alone.
    fs::permissions(screen_dir(), fs::perms::owner_all);
    // Each engine shim says how it was called, then stands in for the shell inside.
    for (const char* engine : {"docker", "podman", "kubectl"})
      write_script(bin() / engine, "printf '%s\\n' \"$@\" > " + (logs() / engine).string() +
                                       "\necho inside-" + engine + "\nexec /bin/sh\n");
    // It prints its folder and arguments into the terminal, so a test can check both from the
    // tab's text.
    write_script(bin() / "codex", "echo \"codex-ran pwd=$(pwd) args=$*\"\n");
    // Counts the OS probes: its script asks uname once per run.
    write_script(bin() / "uname",
                 "echo x >> " + (logs() / "uname").string() + "\nexec /usr/bin/uname \"$@\"\n");
    // A PATH with a shell and nothing else: no tmux, no screen.
    fs::create_symlink("/bin/sh", bare() / "sh");
    // home() reads peer_, so the server has to exist before anything is written into the account's
    // home.
    peer_ = start_peer(bin().string() + ":/usr/local/bin:/usr/bin:/bin");
    // Login shells (tmux starts them too) set their own PATH; the shims come back in front.
    write_file(home() / ".bash_profile", "PATH=" + bin().string() + ":$PATH\n");
    host_id = save_host(*peer_);
  }

  // tmux and screen servers detach from the SSH connection that began them, so stopping sshd would
  // leave them running. The two variables aim these commands at the test's own sockets and keep
  // sessions of the person running the tests out of reach. Exit codes are ignored because many
  // tests start neither tool.
  void TearDown() override {
    const std::string tmux_dir = "TMUX_TMPDIR=" + (tools_.path() / "tmux").string();
    test::run_process({"env", tmux_dir, "tmux", "kill-server"}, 10s);
    const std::string screens = "SCREENDIR=" + screen_dir().string();
    for (const char* name : {"zarn", "zarn-codex"})
      test::run_process({"env", screens, "screen", "-S", name, "-X", "quit"}, 10s);
    peer_.reset();
    CommandTest::TearDown();
  }

  fs::path bin() const { return tools_.path() / "bin"; }
  fs::path bare() const { return tools_.path() / "bare"; }
  fs::path logs() const { return tools_.path() / "logs"; }
  fs::path screen_dir() const { return tools_.path() / "screen"; }
  // This is the home on the fixture's main server; servers that a test starts for itself have
  // their own dir().
  fs::path home() const { return peer_->dir() / "home"; }

  // Every server made here shares one tmux and one screen socket directory, the same that TearDown
  // cleans up. Only PATH and the added sshd lines differ between servers.
  std::unique_ptr<SshdPeer> start_peer(const std::string& path, std::vector<std::string> config = {}) {
    SshdPeer::Options o;
    o.extra_config = {"AcceptEnv COLORTERM LC_*"};
    o.extra_config.insert(o.extra_config.end(), config.begin(), config.end());
    o.env = {"PATH=" + path, "TMUX_TMPDIR=" + (tools_.path() / "tmux").string(),
             "SCREENDIR=" + screen_dir().string()};
    // SFTP starts in the sessions' home, as a real account's would.
    o.sftp_subsystem.clear();
    // The subsystem line needs the server's own directory, which isn't known while the options are
    // being filled in, so it is built from the peer handed to the callback.
    o.prepare = [](const SshdPeer& p) {
      return std::vector<std::string>{"Subsystem sftp internal-sftp -d " + (p.dir() / "home").string()};
    };
    return std::make_unique<SshdPeer>(o);
  }

  // Stores a host through the save_host command and returns its id, or an empty string after a
  // recorded failure. The checks are EXPECT because an ASSERT can't be used in a function that
  // returns a value.
  std::string save_host(const SshdPeer& peer, const json& more = json::object()) {
    // The stream is a temporary, so the line is flushed and the file closed before any connect
    // reads it. Append mode keeps the keys of hosts saved earlier in the same test.
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
    json input = {{"name", "harness"},
                  {"hostname", "127.0.0.1"},
                  {"port", peer.port()},
                  {"username", peer.user()},
                  {"color", "#7aa2f7"},
                  {"auth_type", "key"},
                  {"key_path", peer.client_key_path().string()}};
    // Keys in more replace the defaults above: a test that passes a relay's port gets that port in
    // place of the server's, while attach, startup or ai are simply added.
    input.update(more);
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  // Reads the row afresh on each call, so it can be polled while background work stores the OS or
  // the found tools. An absent row records a failure and gives an empty HostRow rather than a
  // dereferenced null.
  HostRow host(const std::string& id) {
    auto h = states.get<AppState>()->db.with([&](Database& db) { return host_get(db, id); });
    EXPECT_TRUE(h);
    return h ? *h : HostRow{};
  }

  SessionOpen open(const std::string& host, const json& more = json::object()) {
    return open_session("ssh_connect", test::ssh_connect_args(host, more));
  }

  // Gives null once the registry no longer lists the id, which is how a test sees that an ended
  // tab was dropped.
  std::shared_ptr<SshSession> live(const std::string& id) {
    return states.get<SessionRegistry>()->find<SshSession>(id);
  }

  // Counts from the server's log, so an attempt that stops before login would show up as well.
  std::size_t connections(const SshdPeer& peer) { return count(peer.log_text(), "Connection from"); }

  test::TempDir tools_;
  std::unique_ptr<SshdPeer> peer_;
  std::string host_id;
};

TEST_F(ShellStartPeer, ContainerTabsRunTheEngineAndBadNamesNeverReachTheServer) {
  // The last three arguments, as the shim logs them one per line: sh, -c, and the whole script as
  // a single argument. A script split on its blanks would show as extra lines.
  const std::string sh = "sh\n-c\nif command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi\n";
  struct Case {
    json target;
    std::string engine, argv;
  };
  // The expected argv pins what each engine uses: docker drops namespace and container, kubectl
  // falls back to the namespace "default", and -c appears only when a container was named.
  const std::vector<Case> cases = {
      {{{"engine", "docker"}, {"name", "web-1"}, {"namespace", "ignored"}, {"container", "ignored"}},
       "docker",
       "exec\n-it\nweb-1\n" + sh},
      {{{"engine", "podman"}, {"name", "db.main"}}, "podman", "exec\n-it\ndb.main\n" + sh},
      {{{"engine", "kubectl"}, {"name", "api-5d9c"}},
       "kubectl",
       "exec\n-it\n-n\ndefault\napi-5d9c\n--\n" + sh},
      {{{"engine", "kubectl"}, {"name", "api-5d9c"}, {"namespace", "prod"}, {"container", "side"}},
       "kubectl",
       "exec\n-it\n-n\nprod\napi-5d9c\n-c\nside\n--\n" + sh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    // kubectl comes up twice, so a log left from its first case could be compared with the second
    // case's argv.
    fs::remove(logs() / c.engine);
    auto s = open(host_id, {{"container", c.target}});
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    // The shim writes its argument log before it prints this text, so once the text shows, the log
    // is complete and can be read without polling.
    ASSERT_TRUE(eventually([&] { return s.data->text().find("inside-" + c.engine) != std::string::npos; }))
        << s.data->text();
    EXPECT_EQ(file_or_empty(logs() / c.engine), c.argv);
    EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
  }

  const std::string pod = "Некоректна назва пода", box = "Некоректна назва контейнера";
  // The bad parts are an upper-case letter, a semicolon and a leading dash or underscore. For
  // kubectl a bad namespace or container gives the same pod message as a bad pod name.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"engine", "kubectl"}, {"name", "Api"}}, pod},
      {{{"engine", "kubectl"}, {"name", "api"}, {"namespace", "a;b"}}, pod},
      {{{"engine", "kubectl"}, {"name", "api"}, {"container", "-x"}}, pod},
      {{{"engine", "docker"}, {"name", "web;id"}}, box},
      {{{"engine", "podman"}, {"name", "_web"}}, box},
  };
  for (const auto& [target, text] : refused) {
    SCOPED_TRACE(target.dump());
    // The count is taken for each case because the good tabs above have already added their own
    // lines to the log.
    const auto before = connections(*peer_);
    auto s = open(host_id, {{"container", target}});
    EXPECT_EQ(s.answer.value, (json{{"kind", "invalid"}, {"message", text}}));
    EXPECT_EQ(connections(*peer_), before) << "the refused connect reached the server";
  }
}

// What the server sends in the same read as its answer to the shell request is shown at
// once, and an end that comes with it ends the tab: nothing more follows to bring them out.
TEST_F(ShellStartPeer, OutputAndEndThatComeWithTheShellsAnswerAreNotLeftWaiting) {
  // Replaces the shim from SetUp: this one prints and exits, while the docker shim goes on as a
  // shell. The two tabs below thus differ only in whether an end follows the text.
  write_script(bin() / "podman", "echo gone-at-once\n");
  test::TcpRelay relay(static_cast<std::uint16_t>(peer_->port()));
  std::string line = peer_->known_hosts_line();
  // The client connects to the relay's port, so the server's key must also be known under that
  // name. Everything before the first blank is swapped for the [address]:port form and the key
  // after it is kept.
  line = "[127.0.0.1]:" + std::to_string(relay.port()) + line.substr(line.find(' '));
  std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app) << line << "\n";
  const auto id = save_host(*peer_, {{"port", relay.port()}});
  relay.coalesce(250ms);

  // After its one line the shim's shell waits for input and prints no more, so text held back
  // until a next read would never appear.
  auto quiet = open(id, {{"container", {{"engine", "docker"}, {"name", "web"}}}});
  ASSERT_TRUE(quiet.answer.ok) << quiet.answer.value;
  EXPECT_TRUE(eventually([&] { return quiet.data->text().find("inside-docker") != std::string::npos; }))
      << quiet.data->text();

  auto gone = open(id, {{"container", {{"engine", "podman"}, {"name", "web"}}}});
  ASSERT_TRUE(gone.answer.ok) << gone.answer.value;
  EXPECT_TRUE(eventually([&] { return gone.data->text().find("gone-at-once") != std::string::npos; }))
      << gone.data->text();
  // Looks at the last event, so it also fails if something is reported after the close. The empty
  // check comes first because back() on an empty vector is undefined.
  EXPECT_TRUE(eventually([&] {
    const auto e = gone.events->events();
    return !e.empty() && e.back()["type"] == "closed";
  })) << json(gone.events->events()).dump();
  EXPECT_TRUE(eventually([&] { return live(gone.id()) == nullptr; })) << "the ended tab is still listed";
  EXPECT_TRUE(call("ssh_close", {{"sessionId", quiet.id()}}).ok);
}

// A container tab still learns the server's OS, but looks for no AI tools on it.
TEST_F(ShellStartPeer, AContainerTabStoresTheOsButDetectsNoTools) {
  // Without a key to expect, the wait below would compare the row with nullopt, which it may hold
  // from the start, and so prove nothing.
  const auto expected = local_os_key();
  if (!expected) GTEST_SKIP() << "this machine's distribution has no OS key";
  auto s = open(host_id, {{"container", {{"engine", "docker"}, {"name", "web"}}}});
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  ASSERT_TRUE(eventually([&] { return host(host_id).os == expected; })) << host(host_id).os.value_or("-");
  // The probe is done: detection would follow at once on a plain shell, so give it as long
  // as a plain shell's takes below.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(host(host_id).ai_seen);

  // The control for the check above: a plain tab on the same host must store its tools within the
  // same 2 s, which shows that the wait was long enough. It has to come second, since it fills
  // ai_seen in the row both tabs share.
  auto plain = open(host_id);
  ASSERT_TRUE(plain.answer.ok);
  EXPECT_TRUE(eventually([&] { return host(host_id).ai_seen.has_value(); }, 2s));
}

TEST_F(ShellStartPeer, TheOsProbeRunsOnceHoweverManyAskAtOnce) {
  auto s = open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  auto record = live(s.id());
  ASSERT_TRUE(record);
  // Two more askers while the session's own probe runs or just ran.
  auto ask = [&] {
    std::promise<RemoteInfo> done;
    auto f = done.get_future();
    asio::co_spawn(
        runtime.executor(),
        [record, p = std::move(done)]() mutable -> asio::awaitable<void> {
          p.set_value(co_await remote_probe(*record));
        },
        asio::detached);
    return f;
  };
  // Both are started before either is waited for, so they can overlap.
  auto a = ask(), b = ask();
  // A bounded wait turns a stuck probe into a failure; get() alone would block the whole run.
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  const auto first = a.get();
  EXPECT_EQ(first, b.get());
  EXPECT_EQ(first.un, "Linux");
  EXPECT_FALSE(first.id.empty());
  // Tool detection follows the tab's own OS probe, so a stored ai_seen means that probe is over
  // too and the count below is final.
  EXPECT_TRUE(eventually([&] { return host(host_id).ai_seen.has_value(); }));
  EXPECT_EQ(file_or_empty(logs() / "uname"), "x\n") << "the probe script ran more than once";
  if (auto key = local_os_key()) {
    EXPECT_EQ(host(host_id).os, key);
  }
}

TEST_F(ShellStartPeer, AttachSessionsAreMadeOnceJoinedLaterAndFallBackToALoginShell) {
  const std::string typed = (peer_->dir() / "home" / "typed.log").string();
  // Two lines with blanks and an empty line between them: each runs once, in order.
  const std::string startup = "echo one >> " + typed + "   \n\n   \necho two >> " + typed + "\t\n";
  for (const std::string tool : {"tmux", "screen"}) {
    SCOPED_TRACE(tool);
    fs::remove(typed);
    // A fresh row for each tool, since the attach choice is stored with the host.
    const auto id = save_host(*peer_, {{"attach", tool}, {"startup", startup}});
    auto first = open(id);
    ASSERT_TRUE(first.answer.ok) << first.answer.value;
    auto record = live(first.id());
    // The marker tells a session made now from one that was already there, and that decides
    // whether the startup is typed.
    ASSERT_TRUE(eventually([&] {
      return record->terminal->channel->attach_marker() == AttachMarker::created;
    })) << first.data->text();
    ASSERT_TRUE(eventually([&] { return file_or_empty(typed) == "one\ntwo\n"; })) << file_or_empty(typed);
    EXPECT_TRUE(call("ssh_close", {{"sessionId", first.id()}}).ok);

    // The session lives on on the server; joining it types nothing.
    auto again = open(id);
    ASSERT_TRUE(again.answer.ok) << again.answer.value;
    auto joined = live(again.id());
    ASSERT_TRUE(eventually([&] {
      return joined->terminal->channel->attach_marker() == AttachMarker::joined;
    })) << again.data->text();
    // That nothing is typed can't be polled for, so the test outwaits the period in which typing
    // could still happen.
    std::this_thread::sleep_for(5500ms);  // past the typer's last moment
    EXPECT_EQ(file_or_empty(typed), "one\ntwo\n");
    EXPECT_TRUE(call("ssh_close", {{"sessionId", again.id()}}).ok);
  }

  // Without the tools: the script says so and opens a login shell, which gets the startup.
  auto bare_peer = start_peer(bare().string());
  for (const std::string tool : {"tmux", "screen"}) {
    SCOPED_TRACE(tool);
    fs::remove(bare_peer->dir() / "home" / "typed.log");
    const std::string bare_typed = (bare_peer->dir() / "home" / "typed.log").string();
    const auto id = save_host(*bare_peer, {{"attach", tool}, {"startup", "echo one >> " + bare_typed}});
    auto s = open(id);
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    // Both sequences must come back to back: the tool is reported absent, then the fallback shell
    // is announced as new. The second makes the marker "created", so the startup is typed as it
    // would be into a new tmux session.
    ASSERT_TRUE(eventually([&] {
      return s.data->text().find("\x1b]6973;missing\x07\x1b]6973;new\x07") != std::string::npos;
    })) << s.data->text();
    EXPECT_EQ(live(s.id())->terminal->channel->attach_marker(), AttachMarker::created);
    ASSERT_TRUE(eventually([&] { return file_or_empty(bare_typed) == "one\n"; }));
    // The shell that answers is the account's login shell.
    ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()},
                                   {"data", "echo shell-$((6*7)) $(tr '\\0' ' ' < /proc/$$/cmdline)END\n"}})
                    .ok);
    EXPECT_TRUE(eventually([&] { return s.data->text().find("shell-42 ") != std::string::npos; }))
        << s.data->text();
    EXPECT_TRUE(eventually([&] { return s.data->text().find(" -l END") != std::string::npos; }))
        << s.data->text();
    EXPECT_TRUE(call("ssh_close", {{"sessionId", s.id()}}).ok);
  }
}

TEST_F(ShellStartPeer, AgentModeLaunchesTheAgentInItsTmuxSessionAndReportsItsState) {
  // The blank in the name makes the launch fail unless the folder is quoted, and the ~ in the
  // setting must still expand to the home.
  fs::create_directories(home() / "my app");
  const json ai = {{"agent", "codex"}, {"dir", "~/my app"}, {"resume", true}, {"yolo", true}};
  const auto id = save_host(*peer_, {{"ai", ai}});
  auto s = open(id, {{"agent", true}});
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // resume adds "resume --last" and yolo adds the long flag, in that order.
  const std::string ran = "codex-ran pwd=" + (home() / "my app").string() +
                          " args=resume --last --dangerously-bypass-approvals-and-sandbox";
  ASSERT_TRUE(eventually([&] { return s.data->text().find(ran) != std::string::npos; })) << s.data->text();
  const std::string tmux_dir = "TMUX_TMPDIR=" + (tools_.path() / "tmux").string();
  // The = asks tmux for an exact name; without it a longer name with the same beginning would
  // match. The command runs locally and still sees the server's session because both use the same
  // socket directory.
  EXPECT_EQ(test::run_process({"env", tmux_dir, "tmux", "has-session", "-t", "=zarn-codex"}).exit_code, 0);

  // The watcher reports what the hooks write: the tab's own session by its name, another
  // tmux session by its, and the server's zarn sessions as they come and go.
  auto agents = home() / ".zarn" / "agents";
  fs::create_directories(agents);
  // As the hooks write them: whole, through a ".tmp" file the watcher skips.
  const auto put = [&](const std::string& name, const std::string& text) {
    write_file(agents / (name + ".tmp"), text);
    fs::rename(agents / (name + ".tmp"), agents / name);
  };
  // The first line holds the state and its time, the rest is JSON. In this message the double
  // blank and the line break each come out as one blank: "a b c".
  put("zarn-codex", "wait 1700000000\n{\"message\":\"a  b\\nc\"}");
  // 200 characters are more than a report carries: the expected message is the first 160 followed
  // by an ellipsis.
  put("zarn-other", "work 1700000001\n{\"message\":\"" + std::string(200, 'x') + "\"}");
  put("m-0123456789abcdef0123456789abcdef", "done 1\n{}");
  // Waits for the count alone; the two reports may come in either order, so they are looked up by
  // value afterwards.
  ASSERT_TRUE(eventually([&] {
    auto e = s.events->events();
    return std::count_if(e.begin(), e.end(), [](const json& m) { return m["type"] == "agent_state"; }) >= 2;
  })) << json(s.events->events()).dump();
  std::vector<json> states_seen;
  for (const auto& e : s.events->events())
    if (e["type"] == "agent_state") states_seen.push_back(e);
  const json wait = {{"type", "agent_state"},
                     {"state",
                      {{"name", "zarn-codex"},
                       {"state", "wait"},
                       {"at", 1700000000},
                       {"message", "a b c"},
                       {"kind", nullptr}}}};
  const json work = {{"type", "agent_state"},
                     {"state",
                      {{"name", "zarn-other"},
                       {"state", "work"},
                       {"at", 1700000001},
                       {"message", std::string(160, 'x') + "…"},
                       {"kind", nullptr}}}};
  EXPECT_NE(std::find(states_seen.begin(), states_seen.end(), wait), states_seen.end());
  EXPECT_NE(std::find(states_seen.begin(), states_seen.end(), work), states_seen.end());
  EXPECT_EQ(states_seen.size(), 2u) << "another plain shell's file is not this tab's";

  // Made from outside the tab, to show that the list follows the tmux server. zarn-other has a
  // state file but no tmux session, so it must not be among the names.
  ASSERT_EQ(test::run_process({"env", tmux_dir, "tmux", "new", "-d", "-s", "zarn-a"}).exit_code, 0);
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : s.events->events())
      if (e == json{{"type", "agent_sessions"}, {"names", {"zarn-a", "zarn-codex"}}}) return true;
    return false;
  })) << json(s.events->events()).dump();
}

// claude in a per-user folder the probe adds to PATH, codex (a shim) and tmux on PATH.
TEST_F(ShellStartPeer, AiDetectionFindsTheAgentsAndTmuxAndStoresThem) {
  fs::create_directories(home() / ".local" / "bin");
  write_script(home() / ".local" / "bin" / "claude", "exit 0\n");
  auto s = open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  auto found = call("ai_detect", {{"sessionId", s.id()}});
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value, (json{"claude", "codex", "tmux"}));
  // The reply and the stored row are checked separately, since later tabs and the host list depend
  // on what was saved.
  const auto seen = host(host_id).ai_seen;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->tools, (std::vector<std::string>{"claude", "codex", "tmux"}));
  EXPECT_NEAR(static_cast<double>(seen->at), static_cast<double>(std::time(nullptr)), 60);

  EXPECT_EQ(call("ai_detect", {{"sessionId", "nope"}}).value,
            (json{{"kind", "not_found"}, {"what", "сесію"}}));

  // A server whose answer never reaches its end mark changes nothing.
  const fs::path cut_bin = tools_.path() / "cut";
  fs::create_directories(cut_bin);
  // This stands before the real sh on PATH. It ignores its input and prints one line that looks
  // like a find, then exits, so accepting partial output would store codex.
  write_script(cut_bin / "sh", "echo A=codex\n");
  auto cut_peer = start_peer(cut_bin.string() + ":/usr/bin:/bin");
  const auto cut_host = save_host(*cut_peer);
  auto cut = open(cut_host);
  ASSERT_TRUE(cut.answer.ok) << cut.answer.value;
  EXPECT_EQ(call("ai_detect", {{"sessionId", cut.id()}}).value,
            (json{{"kind", "invalid"}, {"message", "Сервер не відповів — спробуйте ще раз"}}));
  EXPECT_FALSE(host(cut_host).ai_seen);
  // Its OS probe named nothing either: the server's version text decides.
  const auto info = call("ssh_conn_info", {{"sessionId", cut.id()}});
  ASSERT_TRUE(info.ok) << info.value;
  // The version text may name no system, and then there is nothing to compare.
  const auto guess = server_banner_os_guess(info.value["server_id"].get<std::string>());
  if (guess) {
    EXPECT_TRUE(eventually([&] { return host(cut_host).os == guess; })) << *guess;
  }
}

TEST_F(ShellStartPeer, InstallCommandsFollowTheHostsSystem) {
  struct Case {
    std::optional<std::string> os;
    std::string tool;
    json reply;
  };
  const json unknown = {{"kind", "invalid"}, {"message", "Невідомий інструмент"}};
  // tmux goes by the system's package manager, with apt when the OS is unknown, while codex comes
  // from npm. Tool names are case-sensitive, so "Tmux" is refused.
  const std::vector<Case> cases = {
      {"manjaro", "tmux", "sudo pacman -S --noconfirm tmux"},
      {std::nullopt, "tmux", "sudo apt install -y tmux"},
      {"rocky", "tmux", "sudo dnf install -y tmux"},
      {"macos", "codex", "npm install -g @openai/codex"},
      {"debian", "Tmux", unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " on " + c.os.value_or("-"));
    // The OS is set straight in the database; the command works from the stored row and needs no
    // open session.
    ASSERT_TRUE(
        states.get<AppState>()->db.with([&](Database& db) { return host_set_os(db, host_id, c.os); }));
    auto got = call("ai_install_command", {{"hostId", host_id}, {"tool", c.tool}});
    EXPECT_EQ(got.value, c.reply);
  }
  // Both arguments are wrong here, and the answer names the host, so the host is looked up before
  // the tool is judged.
  EXPECT_EQ(call("ai_install_command", {{"hostId", "nope"}, {"tool", "nope"}}).value,
            (json{{"kind", "not_found"}, {"what", "хост"}}));
}

TEST_F(ShellStartPeer, AgentHooksKeepTheUsersSettingsAndChangeOnlyTheirOwnEntries) {
  auto s = open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  // null only asks, true installs and false removes; the reply is whether the hooks are in place
  // afterwards.
  const auto hooks = [&](const json& set) {
    return call("agent_hooks", {{"sessionId", s.id()}, {"set", set}});
  };
  const fs::path file = home() / ".claude" / "settings.json";
  const fs::path backup = home() / ".claude" / "settings.json.zarn-bak";

  EXPECT_EQ(hooks(nullptr).value, json(false));
  // Removing from an account with no settings file must not create one.
  EXPECT_EQ(hooks(false).value, json(false));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(hooks(true).value, json(true));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // There was no earlier text to save, so a first install leaves no backup.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(hooks(nullptr).value, json(true));
  EXPECT_EQ(json::parse(read_file(file))["hooks"].size(), 4u);

  // The user's own settings: kept byte for byte, the old text saved beside them.
  const std::string theirs = "{\"theme\":\"dark\"}";
  // A mode other than the 0600 of a new file, so the check below can tell a kept mode from a
  // default one.
  write_file(file, theirs);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(hooks(true).value, json(true));
  const std::string installed = read_file(file);
  // The hooks are inserted as text after the last member, not by printing the parsed JSON anew,
  // which could reorder or reformat the user's part.
  EXPECT_TRUE(installed.starts_with("{\"theme\":\"dark\",\n  \"hooks\": {")) << installed;
  EXPECT_EQ(read_file(backup), theirs);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(hooks(true).value, json(true));  // rewritten once more, without the final line break
  const std::string settled = read_file(file);
  // The backup holds the text from just before the last write, so after this second write it has
  // the first install and no longer the user's original.
  EXPECT_EQ(read_file(backup), installed);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(hooks(true).value, json(true));
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // A file replaced by rename gets a new inode and one written in place gets a new mtime, so the
  // two checks cover both ways of writing.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged install wrote the file";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(file), settled);
  EXPECT_FALSE(fs::exists(file.string() + ".zarn-tmp"));

  ASSERT_EQ(hooks(false).value, json(false));
  // Only the added member and its comma go; the line break before the closing brace stays from the
  // install.
  EXPECT_EQ(read_file(file), "{\"theme\":\"dark\"\n}");

  // A user's Stop hook stays when ours goes.
  const std::string user_stop =
      "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"command\":\"say done\",\"type\":\"command\"}]}]}}";
  write_file(file, user_stop);
  ASSERT_EQ(hooks(true).value, json(true));
  ASSERT_EQ(hooks(false).value, json(false));
  // Compared as parsed JSON, because here the content must survive and the layout may differ.
  EXPECT_EQ(json::parse(read_file(file)), json::parse(user_stop));

  // Files the program cannot edit safely are left alone.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{\"hooks\":[]}", "У ~/.claude/settings.json поле hooks — не об'єкт; Zarn його не змінює"},
      {"{\"hooks\":{},\"x\":1,\"hooks\":{\"Stop\":[]}}", "Zarn його не змінює"},
  };
  for (const auto& [text, refusal] : refused) {
    SCOPED_TRACE(text);
    write_file(file, text);
    auto got = hooks(true);
    EXPECT_EQ(got.value["kind"], "invalid");
    EXPECT_TRUE(got.value["message"].get<std::string>().ends_with(refusal)) << got.value;
    // The refusal must come before any write, so the text is still exactly the same.
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(ShellStartPeer, ContainerListingReadsTheEnginesOnTheServer) {
  auto s = open(host_id);
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto list = [&] { return call("containers_list", {{"sessionId", s.id()}}); };
  const std::string id64(64, 'a');
  // Fields are split at the first three bars, so the last status keeps its own: "Up | healthy". Of
  // "web,alias" the first name is taken, and the row with a slash in its name is dropped.
  write_script(bin() / "docker",
               "[ \"$1\" = ps ] || exit 1\nprintf '%s\\n' '" + id64 +
                   "|web,alias|nginx:1|Up 2 hours' 'bbb|bad/name|x|Up' 'ccc|db|pg|Up | healthy'\n");
  write_script(bin() / "kubectl",
               "printf '%s\\n' 'prod   api-1   Running   app,<none>' 'Prod  x  Running  app' 'kube-system  "
               "dns  Pending'\n");
  auto got = list();
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(
      got.value,
      (json{{"engine", "docker"},
            {"containers",
             {{{"id", std::string(12, 'a')}, {"name", "web"}, {"image", "nginx:1"}, {"status", "Up 2 hours"}},
              {{"id", "ccc"}, {"name", "db"}, {"image", "pg"}, {"status", "Up | healthy"}}}},
            {"engine_error", nullptr},
            {"kube", true},
            {"pods",
             {{{"namespace", "prod"}, {"name", "api-1"}, {"phase", "Running"}, {"containers", {"app"}}},
              {{"namespace", "kube-system"},
               {"name", "dns"},
               {"phase", "Pending"},
               {"containers", json::array()}}}},
            {"kube_error", nullptr}}));

  write_script(bin() / "docker",
               "echo 'permission denied while trying to connect to the Docker daemon socket' >&2\nexit 1\n");
  write_script(bin() / "kubectl", "echo 'error: no configuration has been provided' >&2\nexit 1\n");
  got = list();
  ASSERT_TRUE(got.ok) << got.value;
  // The podman shim is still on PATH, yet a docker that fails is reported with its own error text
  // instead of being passed over.
  EXPECT_EQ(got.value["engine"], "docker");
  EXPECT_EQ(got.value["containers"], json::array());
  EXPECT_EQ(got.value["engine_error"],
            "permission denied while trying to connect to the Docker daemon socket");
  // kube says that kubectl was found, so it stays true while kube_error carries the reason there
  // are no pods.
  EXPECT_EQ(got.value["kube"], true);
  EXPECT_EQ(got.value["pods"], json::array());
  EXPECT_EQ(got.value["kube_error"], "error: no configuration has been provided");

  // A server that allows one channel per connection: the terminal holds it, so the listing
  // gets no answer at all.
  auto one = start_peer(bin().string() + ":/usr/bin:/bin", {"MaxSessions 1"});
  const auto one_host = save_host(*one);
  auto t = open(one_host);
  ASSERT_TRUE(t.answer.ok) << t.answer.value;
  EXPECT_EQ(call("containers_list", {{"sessionId", t.id()}}).value,
            (json{{"kind", "invalid"}, {"message", "Сервер не відповів на запит списку контейнерів"}}));
}

}  // namespace
}  // namespace zarn
