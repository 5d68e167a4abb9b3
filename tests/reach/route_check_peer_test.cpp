// The route check against real servers on 127.0.0.1: OpenSSH servers as targets and as a
// chain of jump hosts, the scripted SSH server for sign-in answers, proxy commands, and plain
// listeners that stay silent, greet with another protocol or hang up. Every connection that
// signed in ends with the goodbye "bye", and a saved password or proxy password never goes to
// a server or proxy the form was moved to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "reach/route_check.hpp"
#include "secrets/secret_store.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_credential_store.hpp"
#include "support/program.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_log.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The words name 10 s whatever limit ran out: the silent-server test below cuts the probe to 500
// ms and still expects this exact text.
constexpr const char* kNoAnswer = "немає відповіді за 10 с";
constexpr const char* kNoPassword = "Сервер відповідає; пароль не збережено — спитаємо при підключенні";
constexpr const char* kNoPassphrase = "Сервер відповідає; фразу ключа спитаємо при підключенні";

using test::Listener;
using test::loopback;

// Stands for a target that refuses the connection. The cases that use it expect the "port is
// closed" message or, behind a jump host, the jump host's own refusal.
std::uint16_t closed_port() { return test::free_port(); }

// Reads exactly `n` bytes within 10 s; false on an end, an error or silence.
bool read_exactly(int fd, unsigned char* out, std::size_t n) {
  // Zero bytes succeed at once without touching the descriptor. The SOCKS5 login below relies on
  // this when the password sent has length 0.
  for (std::size_t got = 0; got < n;) {
    pollfd p{fd, POLLIN, 0};
    // The 10 s limit one wait, so a peer that sends its bytes in pieces gets a fresh 10 s for each
    // piece. A timeout (0) and a poll error (negative) both end the read.
    if (::poll(&p, 1, 10000) <= 0) return false;
    const ssize_t r = ::read(fd, out + got, n - got);
    // 0 is the peer's end of stream. Bytes already read stay in `out`, so a caller must not use
    // the buffer after false.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Serves every connection on one thread: `serve` gets the accepted descriptor and returns
// whether to keep it open until the service goes (a server that never answers).
class Service {
 public:
  // `serve` runs on the service's own thread, one connection at a time: while it blocks, later
  // clients wait in the listen queue. Whatever it captures must live until the destructor has
  // joined the thread. The thread starts in the body, when all members it uses are already built.
  explicit Service(std::function<bool(int)> serve) : serve_(std::move(serve)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 can still hand over a queued connection after the stop flag is set. That one is
        // closed here without being counted or served.
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        // Counted before `serve_` runs, so a client that has seen a greeting or a hang-up is
        // already included in accepted().
        ++accepted_;
        if (serve_(c)) {
          // The lock covers the append to the held descriptors, made on the service's thread.
          std::lock_guard l(mutex_);
          held_.push_back(c);
        } else {
          ::close(c);
        }
      }
    });
  }
  ~Service() {
    // The order matters. The flag goes first so that a woken loop sees it, then the shutdown wakes
    // the thread blocked in accept4, and join waits for it. Without the shutdown the join would
    // wait for one more client.
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    // Read without the lock: the joined thread was the other user of the list. Until this point
    // clients of a silent or greeting service see an open connection.
    for (int fd : held_) ::close(fd);
  }
  std::uint16_t port() const { return listener_.port; }
  int accepted() const { return accepted_; }

  // Returning true keeps the descriptor open with nothing sent, so a client can get past
  // connecting but gets neither bytes nor an end.
  static std::unique_ptr<Service> silent() {
    return std::make_unique<Service>([](int) { return true; });
  }
  // The text is captured by value because the service's thread uses it after this function has
  // returned. After a full write the connection stays open, so the client must judge by the bytes
  // it got, not by an end of stream. A short or failed write closes it.
  static std::unique_ptr<Service> greeting(std::string text) {
    return std::make_unique<Service>([text](int fd) {
      return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    });
  }
  // The connection is accepted and closed without a byte. That differs from a closed port, where
  // the connection itself is refused.
  static std::unique_ptr<Service> hanging_up() {
    return std::make_unique<Service>([](int) { return false; });
  }

 private:
  Listener listener_;
  std::function<bool(int)> serve_;
  // Atomic because the destructor sets it on the test's thread while the accept loop reads it on
  // its own.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// A SOCKS5 proxy that asks for a login, writes down the password it is given and refuses.
class RecordingSocks5 {
 public:
  // Plays the login part of SOCKS5 and no more: method choice, user name, password, refusal. No
  // connect request is ever read, so the address behind the proxy plays no part. Returning false
  // closes the connection on both the broken and the complete path.
  RecordingSocks5()
      : service_([this](int fd) {
          unsigned char greeting[4];
          // Version 5 and method 2, user name and password. It is chosen without looking at what
          // the client offered, so the client has to send a login.
          const unsigned char choose_login[] = {0x05, 0x02};
          if (!read_exactly(fd, greeting, 2) || !read_exactly(fd, greeting + 2, greeting[1]) ||
              ::write(fd, choose_login, 2) != 2)
            return false;
          // `head` takes the login's version byte and the length of the user name; `size` takes
          // the length of the password that follows the name.
          unsigned char head[2], size;
          // A one-byte length cannot exceed 255, so both strings are big enough for any name or
          // password that can be announced.
          std::string user(255, '\0'), password(255, '\0');
          if (!read_exactly(fd, head, 2) ||
              !read_exactly(fd, reinterpret_cast<unsigned char*>(user.data()), head[1]) ||
              !read_exactly(fd, &size, 1) ||
              !read_exactly(fd, reinterpret_cast<unsigned char*>(password.data()), size))
            return false;
          // Cuts the buffer to what was sent: for "proxy-pw" size is 8 and the 247 zero bytes
          // behind it go. Without this the comparison with the expected password would fail. A
          // length of 0 records an empty string, which is how a login without a password shows up.
          password.resize(size);
          std::lock_guard l(mutex_);
          // Recorded before the refusal is written, so a client that has read the refusal can
          // count on its password being in the list.
          passwords_.push_back(password);
          // Version 1 of the login exchange, then a status; any status but 0 means the login was
          // refused.
          const unsigned char refused[] = {0x01, 0x01};
          (void)::write(fd, refused, 2);
          return false;
        }) {}
  std::uint16_t port() const { return service_.port(); }
  // Returns a copy made under the lock, because the service's thread may append while the test
  // compares.
  std::vector<std::string> passwords() {
    std::lock_guard l(mutex_);
    return passwords_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> passwords_;
  // Must stay the last member. Its thread uses the mutex and the list, so they have to exist
  // before it starts, and members are destroyed in reverse order, so the thread is joined before
  // they go.
  Service service_;
};

// Of the connections that signed in to `peer`, how many have ended with the client's "bye",
// and whether every one of them has.
struct Goodbyes {
  // Everything is taken from one reading of the log, so the counts belong to the same moment even
  // while sshd keeps writing.
  explicit Goodbyes(const test::SshdPeer& peer) {
    const std::string text = peer.log_text();
    const test::SshdLog log(text);
    signed_in = test::SshdLog::total(log.signed_in);
    const std::regex bye("Received disconnect from 127\\.0\\.0\\.1 port (\\d+):11: bye");
    for (const auto& [port, times] : log.signed_in) {
      // The goodbye is tied to a sign-in by the client's port, and a port adds at most one to the
      // count. A disconnect line from a connection that did not sign in, or one with another text
      // than "bye", adds nothing.
      const std::regex this_port("Received disconnect from 127\\.0\\.0\\.1 port " + port + ":11: bye");
      if (std::regex_search(text, this_port)) ++said_bye;
    }
    all_ended = log.all_ended();
  }
  int signed_in = 0;
  int said_bye = 0;
  bool all_ended = false;
};

// Exact in both directions: a missing goodbye fails it, and so does one sign-in too many. sshd
// writes its log on its own time, so callers poll this instead of asking once.
bool all_said_bye(const test::SshdPeer& peer, int expected_sign_ins) {
  Goodbyes g(peer);
  return g.all_ended && g.signed_in == expected_sign_ins && g.said_bye == expected_sign_ins;
}

// The default message becomes JSON null, which is what a row with nothing to explain carries; an
// empty string would not compare equal. Comparing such objects ignores the order of fields, so the
// order is tested apart, on the raw text.
json row(const std::string& name, const std::string& address, const std::string& status,
         json message = nullptr) {
  return {{"name", name}, {"address", address}, {"status", status}, {"message", std::move(message)}};
}

class RouteCheckPeer : public ::testing::Test {
 protected:
  // The lock flag is global and outlives a test, so it is cleared both before and after. The
  // credential store in memory takes its place before any host is saved, so the secrets these
  // tests save go there.
  void SetUp() override {
    APP_LOCKED = false;
    program_.states.place<platform::CredentialStore>(store_);
  }
  void TearDown() override { APP_LOCKED = false; }

  AppState& app() { return *program_.states.get<AppState>(); }

  // A running sshd, or null once the test is marked skipped.
  std::unique_ptr<test::SshdPeer> start_sshd(test::SshdPeer::Options options = {}) {
    // Asked before the options are moved into the server. A skip mark does not leave the test's
    // function, so the caller must return on null. Tests check the first server they start; later
    // ones with the same options rest on that answer.
    if (auto why = test::SshdPeer::unavailable_reason(options)) {
      test::skip_test(*why);
      return nullptr;
    }
    return std::make_unique<test::SshdPeer>(std::move(options));
  }
  void trust(const std::string& known_hosts_line) {
    // Rewrites the file as the old content plus one line. Entries add up and none is replaced, so
    // a test must write the key it wants for a port the first time.
    test::write_file(app().known_hosts_path, known_hosts() + known_hosts_line + "\n");
  }
  std::string known_hosts() { return test::read_file(app().known_hosts_path); }

  // What the host dialog sends for a server on 127.0.0.1.
  static json form(std::uint16_t port, const std::string& user, const std::string& auth = "password") {
    return {{"name", "target"},   {"hostname", "127.0.0.1"}, {"port", port},    {"username", user},
            {"color", "#7aa2f7"}, {"auth_type", auth},       {"proxy", nullptr}};
  }
  static json key_form(const test::SshdPeer& peer, const std::filesystem::path& key) {
    // Takes the peer's own user, so whether the sign-in works depends on the key and its
    // passphrase, not on the name.
    json f = form(static_cast<std::uint16_t>(peer.port()), peer.user(), "key");
    f["key_path"] = key.string();
    return f;
  }
  static std::string address(const std::string& user, std::uint16_t port) {
    return user + "@127.0.0.1:" + std::to_string(port);
  }
  // The saved host's id.
  std::string save(json input) {
    // A failed save is recorded as a test failure but does not stop the test: the id is then
    // empty, and the checks that use it fail after it.
    auto a = program_.call("save_host", {{"input", std::move(input)}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value.value("id", "");
  }
  // The host signs in with the peer's key. A chain is built from the outermost hop inwards,
  // because `via` needs the id of a host that is already saved.
  std::string save_jump(const test::SshdPeer& peer, const std::string& name,
                        std::optional<std::string> via = std::nullopt) {
    json in = test::Program::key_host_input(peer, static_cast<std::uint16_t>(peer.port()), name);
    if (via) in["jump_host_id"] = *via;
    return save(in);
  }
  test::RecordingPort::Answer check(json input) {
    auto port = std::make_shared<test::RecordingPort>();
    program_.dispatcher.dispatch("route_check", {{"input", std::move(input)}}, port);
    // The wait is far longer than the 10 s the silence message speaks of, so a slow check still
    // answers by itself. If none comes, the test gets a failed answer to compare instead of
    // hanging.
    auto answer = port->wait(90s);
    return answer ? *answer : test::RecordingPort::Answer{false, "no answer"};
  }
  // For checks that should answer with rows. A hop that fails is still an ok answer with a
  // "failed" row; a not-ok answer means the check as a whole was refused.
  json rows(json input) {
    auto a = check(std::move(input));
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  // An ed25519 key at a new path, encrypted with `passphrase` unless it is empty.
  std::filesystem::path new_key(const std::string& name, const std::string& passphrase) {
    const auto path = keys_.path() / name;
    auto made = test::run_process(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", name, "-f", path.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
  }

  test::Program program_;
  // Shared with the program's states, so the store lives as long as either side still holds it.
  std::shared_ptr<test::MemoryCredentialStore> store_ = std::make_shared<test::MemoryCredentialStore>();
  test::TempDir keys_;
};

TEST_F(RouteCheckPeer, ADirectTargetGetsOneRowForWhatAnswersThere) {
  auto peer = start_sshd();
  // start_sshd has already marked the skip; without this return the lines below would use a null
  // server.
  if (!peer) return;
  auto stranger = start_sshd();  // its key is trusted nowhere
  auto changed = start_sshd();   // its port is trusted with the stranger's key
  const auto port = static_cast<std::uint16_t>(peer->port());
  const auto stranger_port = static_cast<std::uint16_t>(stranger->port());
  const auto changed_port = static_cast<std::uint16_t>(changed->port());
  trust(peer->known_hosts_line());
  const std::string stranger_key = stranger->known_hosts_line();
  trust("[127.0.0.1]:" + std::to_string(changed_port) + stranger_key.substr(stranger_key.find(' ')));
  const auto locked_key = new_key("locked", "correct horse");
  // The server lists the locked key, so in its three cases the passphrase alone decides. The
  // unlisted key has no passphrase, so there the server's list alone decides.
  peer->add_authorized_key(test::read_file(locked_key.string() + ".pub"));
  const auto unlisted_key = new_key("unlisted", "");
  auto greeter = Service::greeting("HTTP/1.0 400 Bad Request\r\n\r\n");
  auto hanger = Service::hanging_up();
  const auto closed = closed_port();
  const std::string user = peer->user();
  // Works on its own copy of the form. For a host that signs in with a key, the secret is the
  // key's passphrase.
  auto with_secret = [](json f, const char* secret) {
    f["secret"] = secret;
    return f;
  };
  auto at = [&](std::uint16_t p) { return form(p, user); };

  // `port` is where the row's address should point; it is kept apart from the form so that the
  // expected row is not read back out of the input.
  struct Case {
    const char* what;
    json input;
    std::uint16_t port;
    std::string status;
    json message;
  };
  const std::vector<Case> cases = {
      {"password without a secret: only the banner", at(port), port, "reachable", kNoPassword},
      {"nothing listens", at(closed), closed, "failed", "порт " + std::to_string(closed) + " закритий"},
      {"a web server's greeting", at(greeter->port()), greeter->port(), "failed",
       "на 127.0.0.1:" + std::to_string(greeter->port()) + " відповідає не SSH-сервер"},
      {"a service that hangs up at once", at(hanger->port()), hanger->port(), "failed",
       "на 127.0.0.1:" + std::to_string(hanger->port()) + " відповідає не SSH-сервер"},
      {"the key signs in", key_form(*peer, peer->client_key_path()), port, "ok", nullptr},
      {"a server nobody trusted yet", key_form(*stranger, stranger->client_key_path()), stranger_port,
       "unknown_key", "Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні"},
      {"a server whose key changed", key_form(*changed, changed->client_key_path()), changed_port, "failed",
       "Ключ сервера ЗМІНИВСЯ — підключення буде заблоковано"},
      {"a key the server does not list", key_form(*peer, unlisted_key), port, "failed",
       "Сервер відхилив вхід (користувач, пароль або ключ)"},
      {"an encrypted key without its passphrase", key_form(*peer, locked_key), port, "reachable",
       kNoPassphrase},
      {"an encrypted key with a wrong passphrase", with_secret(key_form(*peer, locked_key), "wrong"), port,
       "failed", "Неправильна фраза ключа"},
      {"an encrypted key with its passphrase", with_secret(key_form(*peer, locked_key), "correct horse"),
       port, "ok", nullptr},
  };
  // Taken after the last trust() call, so a difference at the end can come only from the checks,
  // among them the one that meets an unknown key.
  const std::string trusted_before = known_hosts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the whole array, so a second row for a direct target fails as well as a wrong
    // field.
    EXPECT_EQ(rows(c.input), json::array({row("target", address(user, c.port), c.status, c.message)}));
  }
  EXPECT_EQ(known_hosts(), trusted_before) << "a route check trusted a key";
  // Two sign-ins, each closed with the goodbye.
  EXPECT_TRUE(test::eventually([&] { return all_said_bye(*peer, 2); }, 15s)) << peer->log_text();
  // Both forms carried the server's own client key, so the host key is what kept them out. No
  // sign-in may have happened before the verdict on it.
  EXPECT_EQ(Goodbyes(*stranger).signed_in, 0);
  EXPECT_EQ(Goodbyes(*changed).signed_in, 0);

  // The page reads the fields in this order.
  EXPECT_EQ(check(at(closed)).text, R"([{"name":"target","address":")" + address(user, closed) +
                                        R"(","status":"failed","message":"порт )" + std::to_string(closed) +
                                        R"( закритий"}])");
}

TEST_F(RouteCheckPeer, AChainIsCheckedHopByHopAndEveryConnectionSaysBye) {
  auto first = start_sshd();
  if (!first) return;
  auto second = start_sshd();
  auto target = start_sshd();
  // Each of the three servers shows its own host key along the route, so all must be trusted or
  // the chain would stop at the first unknown one.
  for (auto* p : {first.get(), second.get(), target.get()}) trust(p->known_hosts_line());
  const auto outer = save_jump(*first, "outer");
  const auto inner = save_jump(*second, "inner", outer);
  const std::string user = target->user();
  const auto tport = static_cast<std::uint16_t>(target->port());
  auto greeter = Service::greeting("HTTP/1.0 200 OK\r\n\r\n");
  const auto closed = closed_port();
  // Names just the inner host. The outer one has to be found through the inner host's saved
  // settings, which is why three rows are expected.
  auto via = [&](json f) {
    f["jump_host_id"] = inner;
    return f;
  };
  // Expected for all the cases alike, since they differ in the target alone: trouble at the last
  // hop must not change what is said about the hops before it.
  const json outer_ok = row("outer", address(first->user(), first->port()), "ok");
  const json inner_ok = row("inner", address(second->user(), second->port()), "ok");

  struct Case {
    const char* what;
    json input;
    json last;
    // Whether this case leaves a sign-in in the target's log. A banner, a refused port or a web
    // server leaves none.
    bool signs_in;
  };
  json with_proxy = via(key_form(*target, target->client_key_path()));
  // A proxy beside a jump host is ignored: this one would fail every connection.
  with_proxy["proxy"] = {
      {"type", "command"}, {"command", "false"}, {"host", ""}, {"port", 0}, {"username", ""}};
  const std::vector<Case> cases = {
      {"the key signs in at the end", via(key_form(*target, target->client_key_path())),
       row("target", address(user, tport), "ok"), true},
      {"a proxy beside the jump host is ignored", with_proxy, row("target", address(user, tport), "ok"),
       true},
      {"password without a secret: the banner through the last hop", via(form(tport, user)),
       row("target", address(user, tport), "reachable", kNoPassword), false},
      {"the last hop cannot reach the port", via(form(closed, user)),
       row("target", address(user, closed), "failed", "?"), false},
      {"the last hop reaches a web server", via(form(greeter->port(), user)),
       row("target", address(user, greeter->port()), "failed",
           "на 127.0.0.1:" + std::to_string(greeter->port()) + " відповідає не SSH-сервер"),
       false},
  };
  // Counted when the servers, the greeter and the saved hosts are in place, so what comes on top
  // later belongs to the checks or to the greeter.
  const auto descriptors_before = test::open_descriptor_count();
  int target_sign_ins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json got = rows(c.input);
    // An assertion rather than an expectation, because the lines below index three rows.
    ASSERT_EQ(got.size(), 3u) << got;
    EXPECT_EQ(got[0], outer_ok);
    EXPECT_EQ(got[1], inner_ok);
    // "?" marks the case whose message is compared by its beginning: the reason in brackets comes
    // from the library and is not fixed here.
    if (c.last["message"] == "?") {
      // The refusal's own words are the SSH library's.
      EXPECT_EQ(got[2]["status"], "failed");
      EXPECT_TRUE(got[2]["message"].get<std::string>().starts_with(
          "посередник не зміг з'єднатися з 127.0.0.1:" + std::to_string(closed) + " ("))
          << got[2];
    } else {
      EXPECT_EQ(got[2], c.last);
    }
    target_sign_ins += c.signs_in ? 1 : 0;
  }
  // All the checks pass both jump hosts, whatever happens at the target. With five cases that
  // makes five sign-ins and five goodbyes on each jump host, but two on the target.
  const int checks = static_cast<int>(cases.size());
  EXPECT_TRUE(test::eventually(
      [&] {
        return all_said_bye(*first, checks) && all_said_bye(*second, checks) &&
               all_said_bye(*target, target_sign_ins);
      },
      20s))
      << first->log_text() << second->log_text() << target->log_text();
  // The web server keeps what it accepted; nothing else of the checks stays open.
  EXPECT_TRUE(test::eventually(
      [&] {
        // The greeter runs inside this process and holds accepted connections until it is
        // destroyed, so its share is allowed for: with one accepted, the limit is the earlier
        // count plus one. The comparison is "at most" because descriptors open at the first count
        // may have closed since.
        return test::open_descriptor_count() <=
               descriptors_before + static_cast<std::size_t>(greeter->accepted());
      },
      10s))
      << "a connection of the check is still open";
}

TEST_F(RouteCheckPeer, AJumpHostThatDoesNotPassStopsTheRoute) {
  auto first = start_sshd();
  if (!first) return;
  auto second = start_sshd();
  trust(second->known_hosts_line());  // the first server's key stays unknown
  // The snapshot holds the second server's key alone; the check that meets the first server must
  // leave it so.
  const std::string trusted_before = known_hosts();
  const auto outer = save_jump(*first, "outer");
  const auto inner = save_jump(*second, "inner", outer);
  json no_password = test::Program::key_host_input(*second, static_cast<std::uint16_t>(second->port()), "pw");
  // Turns the ready key host into a password host. No secret is given when it is saved, so the
  // check has nothing to sign in to this hop with.
  no_password["auth_type"] = "password";
  no_password.erase("key_path");
  const auto password_jump = save(no_password);
  const auto after_password = save_jump(*second, "after-pw", password_jump);
  // The same jump host without its password, on a port nobody listens on.
  const auto closed = closed_port();
  // Together with "pw" this fixes the order of the two findings: both lack a password, but here
  // the closed port is reported, so the connection has to be tried before the missing password
  // counts.
  json down = test::Program::key_host_input(*second, closed, "down");
  down["auth_type"] = "password";
  down.erase("key_path");
  const auto down_jump = save(down);

  auto target = [&](const std::string& jump) {
    // Nothing connects to port 22 in this test: the target comes after a hop that fails, so its
    // row is "skipped" in all the cases, whether or not something listens there.
    json f = form(22, "nobody");
    f["jump_host_id"] = jump;
    return f;
  };
  const json skipped_target = row("target", "nobody@127.0.0.1:22", "skipped");
  const std::string second_address = address(second->user(), second->port());
  struct Case {
    const char* what;
    std::string jump;
    json expected;
  };
  const std::vector<Case> cases = {
      {"the outer server's key is new", inner,
       json::array({row("outer", address(first->user(), first->port()), "unknown_key",
                        "Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні"),
                    row("inner", second_address, "skipped"), skipped_target})},
      {"the outer jump host's password is not saved", after_password,
       json::array({row("pw", second_address, "failed",
                        "Пароль посередника не збережено — збережіть його у вікні цього хоста або "
                        "використайте ключ"),
                    row("after-pw", second_address, "skipped"), skipped_target})},
      {"a jump host without its password is down", down_jump,
       json::array({row("down", address(second->user(), closed), "failed",
                        "порт " + std::to_string(closed) + " закритий"),
                    skipped_target})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The hops behind the failed one must still be listed, as "skipped" and without a message, so
    // the page can show the whole route.
    EXPECT_EQ(rows(target(c.jump)), c.expected);
  }
  EXPECT_EQ(known_hosts(), trusted_before) << "a route check trusted a key";
  EXPECT_EQ(Goodbyes(*first).signed_in, 0);
  EXPECT_EQ(Goodbyes(*second).signed_in, 0) << "a hop after a failed one was connected";
}

TEST_F(RouteCheckPeer, AChainThatCannotBeResolvedFailsTheWholeCheck) {
  auto listener = Service::silent();  // what a wrongly started check would reach
  // h[1] jumps through h[0], h[2] through h[1], h[3] through h[2].
  std::vector<std::string> h;
  for (const char* name : {"h1", "h2", "h3", "h4"}) {
    json in = form(listener->port(), "ann");
    in["name"] = name;
    // The first host has no jump host; each later one points at the host saved just before it.
    // Going through h[3] therefore means h4, h3, h2 and h1, four hops where three are allowed.
    if (!h.empty()) in["jump_host_id"] = h.back();
    h.push_back(save(in));
  }
  struct Case {
    const char* what;
    std::optional<std::string> id;
    std::string jump;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"four jump hosts", std::nullopt, h[3], "Забагато хостів-посередників (максимум 3)"},
      // The form of h1 going through h2, which goes through h1.
      {"a loop", h[0], h[1], "Ланцюжок хостів-посередників замкнений у коло"},
      {"a jump host that is not there", std::nullopt, "no-such-host", "Хост-посередник не знайдено"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json f = form(listener->port(), "ann");
    // The id says which saved host the form is an edit of. As saved, h1 has no jump host, so the
    // stored chain has no loop; it closes only when the unsaved form is taken in place of the
    // stored h1.
    if (c.id) f["id"] = *c.id;
    f["jump_host_id"] = c.jump;
    // Uses check() and not rows(): a chain that cannot be resolved gives one error for the whole
    // request and no rows.
    auto a = check(f);
    EXPECT_FALSE(a.ok) << a.value;
    // The extra parentheses keep the macro from splitting the braced JSON at its commas.
    EXPECT_EQ(a.value, (json{{"kind", "invalid"}, {"message", c.message}}));
  }
  // All the hosts point at this listener, so zero accepted connections shows that the chain is
  // resolved before anything is connected.
  EXPECT_EQ(listener->accepted(), 0);
}

TEST_F(RouteCheckPeer, ASilentServerRunsOutTheProbesOneDeadline) {
  auto jump = start_sshd();
  if (!jump) return;
  trust(jump->known_hosts_line());
  const auto via = save_jump(*jump, "via");
  auto silent = Service::silent();
  RouteCheckSettings settings;
  // The test calls route_check directly to be able to set this limit; through the dispatcher a
  // case would take the full default time.
  settings.probe_limit = 500ms;

  auto input = [&](std::optional<std::string> jump_id, json proxy) {
    json f = form(silent->port(), "ann");
    if (jump_id) f["jump_host_id"] = *jump_id;
    f["proxy"] = std::move(proxy);
    // Goes through the same conversion of the page's JSON, so the direct call gets a real
    // HostInput and not one put together by hand.
    auto in = host_input_from_arg(f);
    EXPECT_TRUE(in) << in.error();
    return *in;
  };
  // The target's port takes the place of %p. The accepted count below would not rise if the
  // command were run with the text as it stands.
  const json socat = {{"type", "command"},
                      {"command", "socat STDIO TCP:127.0.0.1:%p"},
                      {"host", ""},
                      {"port", 0},
                      {"username", ""}};
  struct Case {
    const char* what;
    HostInput in;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"directly", input(std::nullopt, nullptr), 1},
      {"through a jump host's channel", input(via, nullptr), 2},
      {"through a proxy command", input(std::nullopt, socat), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one silent service, so the count is compared with its value just before this
    // case.
    const auto accepted = silent->accepted();
    const auto started = std::chrono::steady_clock::now();
    auto got = route_check(program_.states, program_.runtime.connection_executor(), c.in, settings);
    const auto took = std::chrono::steady_clock::now() - started;
    // Both assertions guard the lines after them: got is dereferenced, and back() needs at least
    // one row.
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), c.rows);
    EXPECT_EQ(got->back().status, RouteHopStatus::failed);
    EXPECT_EQ(got->back().message, kNoAnswer);
    // A check that gave up early would report the same failure, so the time has to show that the
    // limit really ran. There is no upper bound here.
    EXPECT_GE(took, settings.probe_limit);
    EXPECT_EQ(silent->accepted(), accepted + 1) << "the probe never reached the server";
  }
  // One of the three cases goes through the jump host. Its connection must be closed with the
  // goodbye even though the target behind it ran out of time.
  EXPECT_TRUE(test::eventually([&] { return all_said_bye(*jump, 1); }, 15s)) << jump->log_text();
}

TEST_F(RouteCheckPeer, ProxyCommandsCarryTheCheckAndTheirLastWordsExplainAnEnd) {
  auto peer = start_sshd();
  if (!peer) return;
  trust(peer->known_hosts_line());
  const std::string user = peer->user();
  const auto port = static_cast<std::uint16_t>(peer->port());
  // Puts a command in the proxy field of a copy of the form, so the same target can be checked
  // through different commands.
  auto through = [](json f, const std::string& command) {
    f["proxy"] = {{"type", "command"}, {"command", command}, {"host", ""}, {"port", 0}, {"username", ""}};
    return f;
  };
  const std::string socat = "socat STDIO TCP:127.0.0.1:%p";
  // Counted with sshd already running. After the cases the number must come back to this or less,
  // including for commands that ended by themselves.
  const auto descriptors_before = test::open_descriptor_count();
  struct Case {
    const char* what;
    json input;
    std::string status;
    json message;
  };
  // The last two cases differ in what the command leaves on stderr: "no route to gw" is carried
  // into the message, while `true` leaves nothing and gets the general text about a connection
  // closed without an answer.
  const std::vector<Case> cases = {
      {"the key signs in through socat", through(key_form(*peer, peer->client_key_path()), socat), "ok",
       nullptr},
      {"the banner through socat", through(form(port, user), socat), "reachable", kNoPassword},
      {"a command that says why it ends", through(form(port, user), "echo no route to gw >&2; exit 1"),
       "failed", "Команда для підключення завершилась: no route to gw"},
      {"a command that ends in silence", through(form(port, user), "true"), "failed",
       "З'єднання закрилось без відповіді SSH-сервера"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows(c.input), json::array({row("target", address(user, port), c.status, c.message)}));
  }
  // The key case is the one sign-in; the banner case and the two ended commands add none.
  EXPECT_TRUE(test::eventually([&] { return all_said_bye(*peer, 1); }, 15s)) << peer->log_text();
  EXPECT_TRUE(test::eventually([&] { return test::open_descriptor_count() <= descriptors_before; }, 10s))
      << "a proxy command's stream is still open";

  // A team's host runs its command only once this computer confirmed it; the same form for a
  // host of nobody's team runs it.
  json saved = through(form(port, user), socat);
  // The same form is saved twice for two ids, so the only difference between the hosts is the team
  // set below.
  const auto team_host = save(saved);
  const auto own_host = save(saved);
  // The team is written straight into the database because the form has no field for it.
  ASSERT_TRUE(app().db.with([&](Database& db) {
    return db.exec_batch("UPDATE hosts SET team_id = 'team-1' WHERE id = '" + team_host + "'");
  }));
  // With the id the form counts as that saved host. The command itself is unchanged, so the answer
  // depends on whose host it is.
  saved["id"] = team_host;
  EXPECT_EQ(rows(saved), json::array({row("target", address(user, port), "needs_confirm",
                                          "Команду для підключення ще не підтверджено на цьому ПК — Zarn "
                                          "спитає при підключенні")}));
  saved["id"] = own_host;
  EXPECT_EQ(rows(saved), json::array({row("target", address(user, port), "reachable", kNoPassword)}));
}

// The scripted server: a password, or a password and then a one-time code.
json password_scenario(const std::string& password, bool then_code = false) {
  // The stages are passed in order, and each lists the methods accepted at that point. With
  // `then_code` the right password opens no session but leads to one hidden "Code: " prompt. The
  // user is fixed, so forms for this server must sign in as "alice".
  json stages = json::array();
  stages.push_back({{"methods", json::array({"password"})}, {"password", password}});
  if (then_code) {
    const json code = {{"prompt", "Code: "}, {"echo", false}};
    const json round = {{"prompts", json::array({code})}};
    stages.push_back({{"methods", json::array({"keyboard-interactive"})}, {"rounds", json::array({round})}});
  }
  return {{"user", "alice"}, {"stages", stages}};
}

TEST_F(RouteCheckPeer, TypedPasswordsSignInOrMeetTheServersNextQuestion) {
  test::SshTestServer plain(password_scenario("pw-1"));
  test::SshTestServer coded(password_scenario("pw-1", true));
  trust(plain.known_hosts_line());
  trust(coded.known_hosts_line());
  // The secret is in the form and no host is saved, so the password tried is the typed one.
  auto typed = [](test::SshTestServer& s, const char* secret) {
    json f = form(static_cast<std::uint16_t>(s.port()), "alice");
    f["secret"] = secret;
    return f;
  };
  struct Case {
    const char* what;
    json input;
    std::string status;
    json message;
  };
  const std::vector<Case> cases = {
      {"the right password", typed(plain, "pw-1"), "ok", nullptr},
      {"a wrong password", typed(plain, "pw-2"), "failed",
       "Сервер відхилив вхід (користувач, пароль або ключ)"},
      {"a code after the password", typed(coded, "pw-1"), "needs_2fa",
       "Сервер просить код 2FA — його спитаємо при підключенні"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The right password gives "ok" on the plain server but "needs_2fa" on the other, so an
    // accepted password must not count as a sign-in while the server still asks for something.
    const auto got = rows(c.input);
    ASSERT_EQ(got.size(), 1u) << got;
    EXPECT_EQ(got[0]["status"], c.status);
    EXPECT_EQ(got[0]["message"], c.message);
  }
}

TEST_F(RouteCheckPeer, ASavedPasswordGoesOnlyToTheServerItWasSavedFor) {
  const std::string password = "saved-" + std::to_string(::getpid());
  test::SshTestServer saved_server(password_scenario(password));
  // Another trusted server that would take the same password: what an edited port reaches.
  test::SshTestServer other_server(password_scenario(password));
  trust(saved_server.known_hosts_line());
  trust(other_server.known_hosts_line());
  const auto saved_port = static_cast<std::uint16_t>(saved_server.port());
  json saved = form(saved_port, "alice");
  saved["secret"] = password;
  // From here the password exists in the saved host and its store alone; the forms below bring the
  // id and no secret.
  const auto id = save(saved);
  // The key's passphrase is the saved password: used by mistake, it would open the key.
  const auto key = new_key("same-secret", password);

  // Plays an open dialog for the saved host with some fields changed. As no secret is sent, a
  // sign-in is possible only if the check takes the saved one.
  auto edited = [&](std::uint16_t port, const std::string& user, const std::string& auth) {
    json f = form(port, user, auth);
    f["id"] = id;
    if (auth == "key") f["key_path"] = key.string();
    return f;
  };
  const auto other_port = static_cast<std::uint16_t>(other_server.port());
  struct Case {
    const char* what;
    json input;
    std::string status;
    json message;
  };
  // Three cases change one thing the password was saved for: port, user or method. They end as if
  // nothing were saved. The unchanged form comes last and shows that the saved password is used
  // where it belongs.
  const std::vector<Case> cases = {
      {"another port", edited(other_port, "alice", "password"), "reachable", kNoPassword},
      {"another user", edited(saved_port, "mallory", "password"), "reachable", kNoPassword},
      {"another sign-in method", edited(saved_port, "alice", "key"), "reachable", kNoPassphrase},
      {"the server it was saved for", edited(saved_port, "alice", "password"), "ok", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = rows(c.input);
    ASSERT_EQ(got.size(), 1u) << got;
    EXPECT_EQ(got[0]["status"], c.status);
    EXPECT_EQ(got[0]["message"], c.message);
  }
  // Method 2 is the password: only the saved server heard one, once, for the saved user.
  const std::regex password_attempt("method 2");
  EXPECT_FALSE(std::regex_search(other_server.log_text(), password_attempt)) << other_server.log_text();
  const std::string log = saved_server.log_text();
  EXPECT_EQ(
      std::distance(std::sregex_iterator(log.begin(), log.end(), password_attempt), std::sregex_iterator()),
      1)
      << log;
  // Without a secret the check stops at the banner, before a user name is sent, so the changed
  // name must not show up in the log at all.
  EXPECT_EQ(log.find("mallory"), std::string::npos) << log;
}

TEST_F(RouteCheckPeer, ASavedProxyPasswordGoesOnlyToTheProxyItWasSavedFor) {
  // Both proxies refuse the login, so these checks cannot succeed. The test looks at what the
  // proxies were given, not at how the rows read.
  RecordingSocks5 saved_proxy, other_proxy;
  auto proxy_at = [](std::uint16_t port) {
    return json{
        {"type", "socks5"}, {"command", ""}, {"host", "127.0.0.1"}, {"port", port}, {"username", "ann"}};
  };
  json saved = form(22, "alice");
  saved["proxy"] = proxy_at(saved_proxy.port());
  saved["proxy_secret"] = "proxy-pw";
  const auto id = save(saved);
  // The password is dropped from the form and the id added, so the proxy password can come only
  // from what was saved.
  saved.erase("proxy_secret");
  saved["id"] = id;

  // Moves the proxy to another port of the same computer, with the same type and user name. The
  // port alone must be enough to hold the password back.
  json moved = saved;
  moved["proxy"] = proxy_at(other_proxy.port());
  ASSERT_EQ(rows(moved).size(), 1u);
  // The proxy records on its own thread, so the test waits for the entry before it compares.
  ASSERT_TRUE(test::eventually([&] { return other_proxy.passwords().size() == 1; }));
  // The login still takes place, with an empty password: one recorded entry shows that the proxy
  // was reached and the saved password was not sent.
  EXPECT_EQ(other_proxy.passwords(), std::vector<std::string>{""});

  ASSERT_EQ(rows(saved).size(), 1u);
  ASSERT_TRUE(test::eventually([&] { return saved_proxy.passwords().size() == 1; }));
  EXPECT_EQ(saved_proxy.passwords(), std::vector<std::string>{"proxy-pw"});
}

TEST_F(RouteCheckPeer, ALockedApplicationRefusesBeforeAnyConnection) {
  auto listener = Service::silent();
  // Set after the listener is up; TearDown clears it again, also when an expectation fails.
  APP_LOCKED = true;
  auto a = check(form(listener->port(), "ann"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, (json{{"kind", "invalid"}, {"message", "Zarn заблоковано"}}));
  // The refusal must come from the lock itself, before the address in the form is tried.
  EXPECT_EQ(listener->accepted(), 0);
}

}  // namespace
}  // namespace zarn
