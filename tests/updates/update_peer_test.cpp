// update_check and update_install in the headless driver against an HTTPS stand-in on
// 127.0.0.1: a CA made here with openssl that only this test's driver trusts, packages signed
// by the real minisign, and a server that tries to get a package past the checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kDriver = fs::path(ZARN_BINARY_DIR) / "tests/zarn-ipc-driver";
const fs::path kStandIn = fs::path(ZARN_TEST_SOURCE_DIR) / "peers/https_standin.py";
// Shared prefix of install failures. Cases that know the exact reason compare the whole text, the
// others just this beginning.
constexpr const char* kInstallFailed = "Не вдалося встановити оновлення: ";

// Returns void because ASSERT_EQ needs that. A failure leaves must() alone: the test is marked
// failed, but the caller runs on. `argv` needs at least two entries, since the message prints
// argv[1].
void must(const std::vector<std::string>& argv) {
  auto r = test::run_process(argv, 60s);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

// The driver as a child with its standard input and output on pipes, one JSON line each way.
class Driver {
 public:
  // Forks and execs `exe` with `env` laid over the inherited environment. The pipe ends are
  // close-on-exec, so the child keeps just the copies that dup2 puts on 0 and 1, as dup2 clears
  // that flag.
  Driver(const fs::path& exe, std::map<std::string, std::string> env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), nullptr);
      // Reached when execl failed. _exit skips the exit handlers and buffered output that the fork
      // copied from the test process.
      _exit(127);
    }
    // The parent must drop the child's ends. While it held out[1] open, read() on from_ would not
    // see end of file, and the join in the destructor would hang.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Started last and in the body: the thread uses from_, and also m_, cv_ and lines_, which are
    // declared after reader_ and so are not yet built when the initializers run.
    reader_ = std::thread([this] { read_lines(); });
  }
  // The order matters. Killing the child closes its end of the output pipe, read() then returns 0
  // and the thread can be joined. from_ is closed after the join, so the thread does not read a
  // descriptor that is gone or reused.
  ~Driver() {
    close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    close(from_);
  }

  // dump() without an indent escapes newlines inside strings, so one message is one line. A short
  // write counts as a failure.
  void send(const json& line) {
    const std::string text = line.dump() + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The answer of call `id`; null when none came in time.
  json answer(int id, std::chrono::seconds limit = 60s) {
    // contains() comes first because operator[] on a const json must not be given a missing key.
    return wait_for([&](const json& l) { return l.contains("id") && l["id"] == id; }, limit);
  }
  // Sends under a fresh id and blocks until the answer with that id is in, or returns null after
  // 60 seconds. Not for a call that replaces the program, where success shows as another line; use
  // send() and wait_for() there.
  json call(const std::string& cmd, json args = json::object()) {
    const int id = ++next_id_;
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return answer(id);
  }
  // The first line that `match` takes, waiting for it.
  template <typename Match>
  json wait_for(Match match, std::chrono::seconds limit = 60s) {
    // The predicate runs once before any waiting, so a line that is already in matches at once and
    // a limit of 0s is a plain poll. Lines are not consumed: a second call with the same `match`
    // finds the same line again. `match` runs under m_ and must not call back into methods that
    // lock it.
    std::unique_lock l(m_);
    json found;
    cv_.wait_for(l, limit, [&] {
      for (const auto& line : lines_)
        if (match(line)) return found = line, true;
      return false;
    });
    return found;
  }
  // The data of the lines on channel `name`, in order of arrival, as a snapshot. Lines are queued
  // in the order the child wrote them, so once a call is answered, the events written before that
  // answer are in.
  std::vector<json> channel(const std::string& name) {
    std::lock_guard l(m_);
    std::vector<json> out;
    for (const auto& line : lines_)
      if (line.value("channel", "") == name) out.push_back(line["data"]);
    return out;
  }
  // Takes an id without sending, for a caller that builds its own line for send().
  int next_id() { return ++next_id_; }

 private:
  // Runs on reader_ until end of file. A read may hold half a line or several, so buf keeps the
  // rest: after `{"a":1}\n{"b"` one line is queued and `{"b"` waits for the next chunk. A last
  // line without a newline is dropped.
  void read_lines() {
    std::string buf;
    char chunk[4096];
    for (ssize_t n; (n = read(from_, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        // With `false` a bad line gives a discarded value instead of an exception, which would end
        // the whole test process from this thread. The text is kept under "raw", so the queue
        // holds it in an object that value() and contains() can query.
        json line = json::parse(buf.substr(0, nl), nullptr, false);
        std::lock_guard l(m_);
        lines_.push_back(line.is_discarded() ? json{{"raw", buf.substr(0, nl)}} : line);
        cv_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // Touched by the test's thread alone, so it needs no lock. The first id handed out is 1.
  int next_id_ = 0;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  // Guarded by m_. Grows for the life of the Driver; nothing is removed.
  std::deque<json> lines_;
};

// The certificates, keys, stand-in and a package, made once for the suite.
class UpdatePeer : public ::testing::Test {
 protected:
  // When a tool is missing, dir_ stays null, and SetUp() takes that as the sign to skip each test.
  static void SetUpTestSuite() {
    if (test::run_process({"minisign", "-v"}).exit_code != 0 ||
        test::run_process({"openssl", "version"}).exit_code != 0)
      return;
    dir_ = new test::TempDir;
    const auto at = [](const std::string& n) { return (dir_->path() / n).string(); };
    fs::create_directories(dir_->path() / "www/updates");
    // Two separate self-signed CAs. "ca" signs the server's certificate below; "stranger" signs
    // nothing and serves as the wrong CA to trust.
    for (const char* ca : {"ca", "stranger"})
      must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", at(std::string(ca) + ".key"), "-out", at(std::string(ca) + ".pem"), "-days", "2",
            "-subj", std::string("/CN=zarn test ") + ca});
    // The client dials an IP address, so the certificate must carry it as an IP entry in
    // subjectAltName; the CN alone is not enough for that match.
    test::write_file(dir_->path() / "ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
          at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
    must({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
          "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("ext")});
    // -W makes keys without a password, so that neither this step nor the signing in publish()
    // stops at a prompt.
    for (const char* k : {"ours", "theirs"})
      must({"minisign", "-G", "-W", "-p", at(std::string(k) + ".pub"), "-s", at(std::string(k) + ".sec")});
    standin_ = new test::ChildProcess(
        {"python3", kStandIn.string(), at("www"), at("server.pem"), at("server.key"), at("port")}, {},
        dir_->path() / "standin.log");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir_->path() / "port"); }))
        << test::read_file(dir_->path() / "standin.log");
    base_ = "https://127.0.0.1:" + test::read_file(dir_->path() / "port");
  }
  // The child goes first because its log and the files it serves live in dir_. After a skipped
  // setup both pointers are null, and delete does nothing.
  static void TearDownTestSuite() {
    delete standin_;
    delete dir_;
    standin_ = nullptr, dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "minisign or openssl is not installed (scripts/install-deps.sh installs them)";
    fresh_program();
  }
  // A copy of the driver in a folder of its own, and no shaped routes.
  void fresh_program() {
    // Installing overwrites the running program, so each test works on a copy and kDriver stays as
    // built. Tests that loop over cases call this again: the assignment removes the previous
    // folder, so no Driver may still be using it. latest.json and pkg stay in www until the next
    // publish().
    bin_ = std::make_unique<test::TempDir>();
    fs::create_directories(bin_->path() / "bin");
    exe_ = bin_->path() / "bin/zarn";
    fs::copy_file(kDriver, exe_);
    // Fixed to 0700 so that the install test can check for these same permissions on the new
    // program.
    fs::permissions(exe_, fs::perms::owner_all);
    original_ = test::read_file(exe_);
    fs::remove(www() / "routes.json");
  }

  static fs::path www() { return dir_->path() / "www"; }
  static std::string at(const std::string& n) { return (dir_->path() / n).string(); }

  // Publishes `package` as "pkg" under version `version`, signed by key `by` (legacy: the
  // older minisign form) with the trusted comment `comment`, by default the one a release of
  // `version` for this platform carries; `signature` replaces the signature when given.
  void publish(const std::string& version, const std::string& package, const std::string& by = "ours",
               bool legacy = false, std::optional<std::string> signature = {}, std::string url = {},
               std::optional<std::string> comment = {}) {
    // Written first, since minisign signs the file on disk. A case that wants a package not
    // matching its signature overwrites pkg after publish() returns.
    test::write_file(www() / "pkg", package);
    std::vector<std::string> argv{
        "minisign",
        "-S",
        "-s",
        at(by + ".sec"),
        "-m",
        (www() / "pkg").string(),
        "-x",
        at("pkg.sig"),
        "-t",
        comment.value_or("timestamp:1750000000 file:pkg version:" + version + " platform:linux-x86_64")};
    // Position 2 is just after "-S", giving `minisign -S -l -s ...`.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    must(argv);
    // pkg.sig lies outside www, so the signature reaches the driver through the feed. With
    // `signature` given, minisign still runs and refreshes pkg.sig, but the feed carries the given
    // text.
    const std::string sig = signature.value_or(test::read_file(at("pkg.sig")));
    json feed = {
        {"version", version},
        {"notes", "Нове"},
        {"pub_date", "2025-06-01T09:05:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url.empty() ? base_ + "/pkg" : url}, {"signature", sig}}}}}};
    test::write_file(www() / "updates/latest.json", feed.dump());
  }
  // Replaces the whole set of routes; an empty object clears them. Call it after fresh_program(),
  // which deletes the file.
  void route(const json& routes) { test::write_file(www() / "routes.json", routes.dump()); }

  // Trusts key "ours" and, unless `trusted` is false, the test CA. Without ZARN_TEST_CA_FILE the
  // driver is left to its default trust.
  std::map<std::string, std::string> env(bool trusted = true) {
    std::map<std::string, std::string> e{{"HOME", home_.home().string()},
                                         {"XDG_DATA_HOME", home_.data_home().string()},
                                         {"ZARN_TEST_UPDATE_FEED", base_ + "/updates/latest.json"},
                                         {"ZARN_TEST_UPDATE_PUBKEY", test::read_file(at("ours.pub"))}};
    if (trusted) e["ZARN_TEST_CA_FILE"] = at("ca.pem");
    return e;
  }
  // A package that proves it ran: it says so, then becomes the driver again.
  std::string restarting_package() {
    // The exec names kDriver, not exe_: by then exe_ holds this very script, which would start
    // itself without end. The echo goes to the inherited stdout, where Driver reads it as a JSON
    // line.
    return "#!/bin/sh\necho '{\"restarted\": true}'\nexec " + kDriver.string() + "\n";
  }
  // No stray file beside the program, and the program as it was.
  void expect_untouched() {
    // The bin folder holds nothing but the program, so a count of 1 means no temporary or backup
    // file was left.
    EXPECT_EQ(test::read_file(exe_), original_) << "the executable was changed";
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(exe_.parent_path())) ++files, (void)e;
    EXPECT_EQ(files, 1u) << "something was written beside the executable";
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::ChildProcess* standin_ = nullptr;
  static inline std::string base_;
  std::unique_ptr<test::TempDir> bin_;
  test::TempHome home_;
  fs::path exe_;
  std::string original_;
};

// Empty when there is no "err", which includes the null of a timed-out call, so a comparison with
// an expected message fails then too.
std::string message_of(const json& answer) {
  return answer.contains("err") ? answer["err"].value("message", "") : "";
}

TEST_F(UpdatePeer, CheckFindsOnlyANewerRelease) {
  Driver d(exe_, env());
  publish("0.3.0", restarting_package());
  const json found = d.call("update_check");
  ASSERT_TRUE(found.contains("ok")) << found;
  // Object keys are sorted in both dumps, so their order in the literal is irrelevant. The date is
  // reshaped from the feed's 2025-06-01T09:05:00Z: the hour loses its leading zero, and a fraction
  // and a full offset are added.
  EXPECT_EQ(found["ok"].dump(), json::parse(R"({"version":"0.3.0","current":"0.2.8","notes":"Нове",
      "date":"2025-06-01 9:05:00.0 +00:00:00"})")
                                    .dump());
  // The same version as the running one: equal is not newer, so the check finds nothing.
  publish("0.2.8", restarting_package());
  EXPECT_EQ(d.call("update_check")["ok"], nullptr);
  // The check that found nothing forgot the earlier find.
  EXPECT_EQ(message_of(d.call("update_install", {{"onProgress", {{"channel", "p"}}}})),
            "Не вдалося перевірити оновлення: спершу перевірте оновлення");
  expect_untouched();
}

TEST_F(UpdatePeer, InstallWithoutACheckAsksForOne) {
  Driver d(exe_, env());
  EXPECT_EQ(message_of(d.call("update_install", {{"onProgress", {{"channel", "p"}}}})),
            "Не вдалося перевірити оновлення: спершу перевірте оновлення");
}

TEST_F(UpdatePeer, WithoutAFeedThereIsNeverAnUpdate) {
  auto e = env();
  e.erase("ZARN_TEST_UPDATE_FEED");
  Driver d(exe_, e);
  EXPECT_EQ(d.call("update_check")["ok"], nullptr);
}

TEST_F(UpdatePeer, AServerOutsideTheTrustedCaIsRefused) {
  Driver d(exe_, env(false));
  publish("0.3.0", restarting_package());
  EXPECT_TRUE(message_of(d.call("update_check")).starts_with("Не вдалося перевірити оновлення: "))
      << "system store";
  // Now a custom CA is set, but one that did not sign the server's certificate.
  auto e = env();
  e["ZARN_TEST_CA_FILE"] = at("stranger.pem");
  Driver other(exe_, e);
  EXPECT_TRUE(message_of(other.call("update_check")).starts_with("Не вдалося перевірити оновлення: "));
}

// A verified package replaces the program and runs in its place; the progress is exactly one
// "downloading" per chunk, then "installing".
TEST_F(UpdatePeer, InstallReplacesTheProgramAndRestartsIt) {
  struct Case {
    const char* name;
    const char* length;  // the route's Content-Length shape, or null for the true one
    bool legacy;
  };
  for (const Case c : {Case{"one chunk", nullptr, false}, Case{"no length", "none", false}}) {
    SCOPED_TRACE(c.name);
    fresh_program();
    const std::string package = restarting_package();
    publish("0.3.0", package, "ours", c.legacy);
    route(c.length ? json{{"/pkg", {{"length", c.length}}}} : json::object());
    Driver d(exe_, env());
    ASSERT_TRUE(d.call("update_check")["ok"].is_object());
    // send() rather than call(): success shows as the line the new program prints, not as an
    // answer to 99.
    d.send({{"id", 99}, {"cmd", "update_install"}, {"args", {{"onProgress", {{"channel", "p"}}}}}});
    ASSERT_FALSE(d.wait_for([](const json& l) { return l.value("restarted", false); }).is_null())
        << "the new program did not start";
    EXPECT_EQ(test::read_file(exe_), package);
    EXPECT_TRUE(fs::status(exe_).permissions() == fs::perms::owner_all);
    // Without a Content-Length the size is unknown in advance, so "total" is null while
    // "downloaded" still counts the real bytes.
    const json total = c.length ? json(nullptr) : json(package.size());
    EXPECT_EQ(json(d.channel("p")),
              json::parse(R"([{"kind":"downloading","downloaded":)" + std::to_string(package.size()) +
                          R"(,"total":)" + total.dump() + R"(},{"kind":"installing"}])"));
    // The restarted program answers, and knows of no update.
    const int id = d.next_id() + 100;
    d.send({{"id", id}, {"cmd", "update_install"}, {"args", {{"onProgress", {{"channel", "q"}}}}}});
    EXPECT_EQ(message_of(d.answer(id)), "Не вдалося перевірити оновлення: спершу перевірте оновлення");
  }
}

// Every way the server may try to get another file installed fails before anything is written,
// and the release is given up. What the signature's trusted comment does not vouch for is not
// even offered.
TEST_F(UpdatePeer, NothingButTheSignedPackageIsInstalled) {
  const std::string good = restarting_package();
  // Its "restarted" is a string, so the closing check asks whether the key is there at all and
  // thereby catches either package having run.
  const std::string evil = "#!/bin/sh\necho '{\"restarted\": \"evil\"}'\n";
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* check_refusal = nullptr;  // the check's failure; none: the install fails
    std::string install_refusal = {};     // the install's failure when it is known
  };
  // A redirect to this computer's outer address is no loopback, though it stays on the machine.
  const std::string outer = test::own_outer_address().value_or("");
  std::string forged;
  const Case cases[] = {
      {"package changed after signing",
       [&] { publish("0.3.0", good), test::write_file(www() / "pkg", evil); }},
      {"signed by another key", [&] { publish("0.3.0", evil, "theirs"); },
       "the package is signed by another key"},
      {"another key's signature under our key id",
       [&] {
         // Signed by both keys in turn, to get our key id from one signature and the rest from the
         // other.
         publish("0.3.0", evil, "ours");
         const std::string ours = test::read_file(at("pkg.sig"));
         publish("0.3.0", evil, "theirs");
         std::string sig = test::read_file(at("pkg.sig"));
         // The second line of a signature file, the base64 one. For "a\nbc\nd" the newlines are at
         // 1 and 4, so it takes 4 - 1 - 1 = 2 characters from position 2: "bc".
         auto line = [](const std::string& s) {
           return s.substr(s.find('\n') + 1, s.find('\n', s.find('\n') + 1) - s.find('\n') - 1);
         };
         auto raw = *base64_decode(line(sig));
         const auto id = *base64_decode(line(ours));
         // The decoded line is 2 bytes of algorithm, 8 bytes of key id, then the signature.
         // Copying bytes 2 to 9 makes the driver look up our key, so the refusal has to come from
         // verifying the signature itself.
         std::copy(id.begin() + 2, id.begin() + 10, raw.begin() + 2);
         sig.replace(sig.find(line(sig)), line(sig).size(), base64_encode(raw));
         publish("0.3.0", evil, "ours", false, sig);
       },
       "the signature does not match the package"},
      {"truncated download",
       [&] {
         publish("0.3.0", good), route({{"/pkg", {{"length", "wrong"}}}});
       }},
      {"truncated body, signed whole",
       [&] { publish("0.3.0", good), test::write_file(www() / "pkg", good.substr(0, 20)); }},
      // HTTP forbids answering such a length; the transfer is refused rather than guessed at.
      {"length not a number",
       [&] {
         publish("0.3.0", good), route({{"/pkg", {{"length", "bogus"}}}});
       }},
      {"not found",
       [&] {
         publish("0.3.0", good), route({{"/pkg", {{"status", 404}}}});
       }},
      {"redirect to plain http",
       [&] {
         publish("0.3.0", good), route({{"/pkg", {{"redirect", "http://127.0.0.1:1/pkg"}}}});
       }},
      {"package over plain http",
       [&] { publish("0.3.0", good, "ours", false, {}, "http://127.0.0.1:1/pkg"); }},
      {"garbage signature",
       [&] { publish("0.3.0", evil, "ours", false, std::string("untrusted comment: x\nAAAA\n")); },
       "the signature is not in minisign form"},
      // Our own genuine signature of an old release, offered as a newer one.
      {"old package replayed as newer",
       [&] {
         // The feed says 99.0.0 while the signed comment says 0.0.1. The signature does fit the
         // package, so comparing the two versions is what must stop it.
         publish("99.0.0", evil, "ours", false, {}, {},
                 "timestamp:1 file:pkg version:0.0.1 platform:linux-x86_64");
       },
       "the package is signed as version 0.0.1, not 99.0.0"},
      {"signed without a version",
       [&] { publish("0.3.0", evil, "ours", false, {}, {}, "timestamp:1 file:pkg hashed"); },
       "the package's signed comment names no version"},
      {"signed for another platform",
       [&] {
         publish("0.3.0", evil, "ours", false, {}, {},
                 "timestamp:1 file:pkg version:0.3.0 platform:windows-x86_64");
       },
       "the package is signed for windows-x86_64, not linux-x86_64"},
      {"legacy signature", [&] { publish("0.3.0", evil, "ours", true); }, "the signature is not prehashed"},
      {"redirect off loopback",
       [&] {
         // Still https, so the scheme is no reason to refuse and the expected message is about the
         // address.
         publish("0.3.0", good), route({{"/pkg", {{"redirect", "https://" + outer + ":1/pkg"}}}});
       },
       nullptr, "the test build dials only loopback, not " + outer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (outer.empty() && !c.install_refusal.empty()) continue;
    // fresh_program() deletes routes.json, so it must run before serve(). The driver starts last,
    // when feed, package and routes are in place.
    fresh_program();
    c.serve();
    Driver d(exe_, env());
    const json checked = d.call("update_check");
    if (c.check_refusal) {
      EXPECT_EQ(message_of(checked), "Не вдалося перевірити оновлення: " + std::string(c.check_refusal))
          << checked;
    } else {
      ASSERT_TRUE(checked["ok"].is_object()) << checked;
      const json failed = d.call("update_install", {{"onProgress", {{"channel", "p"}}}});
      EXPECT_TRUE(message_of(failed).starts_with(kInstallFailed)) << failed;
      if (!c.install_refusal.empty()) {
        EXPECT_EQ(message_of(failed), kInstallFailed + c.install_refusal);
      }
      // How many events arrive depends on how far the install got, so just their form is checked.
      for (const json& e : d.channel("p")) EXPECT_NE(e.value("kind", ""), "") << e;
    }
    expect_untouched();
    // A failed install drops the pending release, so a second try is told to check first. After a
    // refused check there was none to drop.
    EXPECT_EQ(message_of(d.call("update_install", {{"onProgress", {{"channel", "p2"}}}})),
              "Не вдалося перевірити оновлення: спершу перевірте оновлення");
    // A limit of 0s looks once at what has arrived. The call just answered ensures that earlier
    // output is already queued.
    EXPECT_TRUE(d.wait_for([](const json& l) { return l.contains("restarted"); }, 0s).is_null());
  }
}

TEST_F(UpdatePeer, LockedInstallKeepsThePendingRelease) {
  publish("0.3.0", restarting_package());
  Driver d(exe_, env());
  ASSERT_TRUE(d.call("lock_setup", {{"secret", "4821"}, {"kind", "pin"}}).contains("ok"));
  ASSERT_TRUE(d.call("lock_engage").contains("ok"));
  // The check works while locked; the install does not, and keeps what the check found.
  ASSERT_TRUE(d.call("update_check")["ok"].is_object());
  // The lock's own message, without the install prefix: the refusal comes before any progress
  // event or write.
  EXPECT_EQ(message_of(d.call("update_install", {{"onProgress", {{"channel", "p"}}}})), "Zarn заблоковано");
  EXPECT_TRUE(d.channel("p").empty());
  expect_untouched();
  ASSERT_TRUE(d.call("lock_unlock", {{"secret", "4821"}}).contains("ok"));
  // No new update_check after unlocking: the install must work from the release found while
  // locked.
  d.send({{"id", 99}, {"cmd", "update_install"}, {"args", {{"onProgress", {{"channel", "p"}}}}}});
  EXPECT_FALSE(d.wait_for([](const json& l) { return l.value("restarted", false); }).is_null());
}

}  // namespace
}  // namespace zarn
