// The libsecret credential store against a real gnome-keyring (this executable runs inside
// tests/peers/with-keyring.sh), and its failures where the Secret Service cannot be used:
// those cases run this executable again as a child ("--child-ops") in such an environment.
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app_context.hpp"
#include "secrets/secret_store.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The failure cases expect a message to start with `kPrefix` followed by the case's own text. That
// text begins with `kUnreachable` except for writing to a locked collection, which is reported as
// a storage failure.
constexpr const char* kPrefix = "Системне сховище секретів недоступне: ";
constexpr const char* kUnreachable = "Couldn't access platform secure storage: ";

// Names the service after the running test, so the entries of different tests do not meet in the
// keyring they share. It needs a current test and therefore cannot be called from a global
// initialiser.
std::string service_for_test() {
  return std::string("zarn.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Fixture for tests on the real keyring. Names passed through `user` are noted with their service
// and removed in `TearDown`, which googletest also runs after a failed assertion has left the test
// body.
class Keyring : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is dropped on purpose: a test may have deleted the entry itself, and one failed
    // removal should not keep the rest from being tried.
    for (const auto& [s, u] : used_) (void)store->remove(s, u);
  }
  // Returns the name unchanged so that it can wrap the argument of a `set`. An empty `in` stands
  // for the test's own service; an entry put under another service has to name it, or the clean-up
  // would look in the wrong place.
  std::string user(std::string u, const std::string& in = {}) {
    used_.emplace_back(in.empty() ? service : in, u);
    return u;
  }

  std::shared_ptr<platform::CredentialStore> store = platform::system_credential_store();
  const std::string service = service_for_test();

 private:
  std::vector<std::pair<std::string, std::string>> used_;
};

// An item of the program's schema written by another keyring client: a second one for an
// entry (its extra attribute keeps the store's own write from replacing it), or the entry's
// only one holding bytes that are not text.
void put_foreign_item(const std::string& service, const std::string& user, bool beside,
                      std::string_view bytes) {
  // The attribute list ends at the null name. An item stored with "copy" as a third attribute
  // still matches a search by service and username, yet counts as a separate item; without it the
  // item carries the same two attributes as an ordinary entry.
  const SecretSchema schema = {"dev.zarnapp.zarn.Credential",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"copy", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = nullptr;
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  const bool stored = beside ? secret_password_store_binary_sync(
                                   &schema, SECRET_COLLECTION_DEFAULT, "copy", value, nullptr, &error,
                                   "service", service.c_str(), "username", user.c_str(), "copy", "2", nullptr)
                             : secret_password_store_binary_sync(
                                   &schema, SECRET_COLLECTION_DEFAULT, "bytes", value, nullptr, &error,
                                   "service", service.c_str(), "username", user.c_str(), nullptr);
  secret_value_unref(value);
  // A fatal assertion in a helper leaves only the helper: the calling test is marked as failed but
  // runs on.
  ASSERT_TRUE(stored) << (error ? error->message : "");
}

// What a read answered, as one text.
std::string said(const std::expected<std::optional<std::string>, std::string>& r) {
  if (!r) return "failed: " + r.error();
  // An empty secret gives "secret: " and a missing one "none", so the two stay distinct when texts
  // are compared.
  return *r ? "secret: " + **r : "none";
}

// The listing of a service says for each of its "host:" entries what get says of it, and
// holds nothing of other entries or of other services.
TEST_F(Keyring, ListingAnswersAsGetForEveryHostEntry) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  Entries many;
  for (int i = 0; i < 40; ++i) many.emplace_back("host:h" + std::to_string(i), "pw-" + std::to_string(i));
  struct Case {
    const char* name;
    Entries entries;
    std::vector<std::string> doubled;  // a second item beside the entry
    std::vector<std::string> listed;   // the user names the listing holds
    std::string failure;               // what get and the listing say of the doubled entries
  };
  // This text doubles as a switch: a case whose `failure` equals it gets a second item beside the
  // stored entry, while the other case with `doubled` names gets one item of bytes that are not
  // UTF-8.
  const std::string two = "Entry is matched by 2 credentials: ";
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"one", {{"host:h1", "pw1"}}, {}, {"host:h1"}},
      {"many", many, {}, {}},
      {"proxy", {{"host:h1", "a"}, {"host:h1#proxy", "b"}}, {}, {"host:h1", "host:h1#proxy"}},
      {"other entries",
       {{"host:h1", "a"}, {"session", "tok"}, {"vault:acc", "key"}, {"hosts", "x"}},
       {},
       {"host:h1"}},
      {"two items for one entry",
       {{"host:h1", "a"}, {"host:h2", "b"}},
       {"host:h1"},
       {"host:h1", "host:h2"},
       two},
      {"not text",
       {{"host:h2", "b"}},
       {"host:bytes"},
       {"host:bytes", "host:h2"},
       "Data is not UTF-8 encoded"},
  };
  const std::string other = service + ".other";
  // Bait for a listing that looks too widely. The other service's name begins with this test's,
  // and it holds both a user name that the cases use too and one that none of them has.
  ASSERT_TRUE(store->set(other, user("host:h1", other), "foreign"));
  ASSERT_TRUE(store->set(other, user("host:elsewhere", other), "foreign"));
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    // A service for each case, since entries stay until `TearDown`: the case at index 3 uses the
    // test's service with ".3" at the end and does not see what cases 0 to 2 stored.
    const std::string svc = service + "." + std::to_string(n);
    std::vector<std::string> listed = c.listed;
    // An empty `listed` stands for all the entries of the case: 40 names for "many", none for
    // "none".
    if (listed.empty())
      for (const auto& [u, t] : c.entries) listed.push_back(u);
    for (const auto& [u, text] : c.entries) ASSERT_TRUE(store->set(svc, user(u, svc), text));
    for (const auto& u : c.doubled) {
      // In the two-item case the name was already noted when its entry was set. The bytes case has
      // no such entry, so its name is noted here for the clean-up.
      if (c.failure != two) user(u, svc);
      put_foreign_item(svc, u, c.failure == two, c.failure == two ? "second" : "\xff\xfe");
    }

    auto listing = store->list(svc, "host:");
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_TRUE(*listing);
    // Counts entries, not items: with two items for host:h1 and one for host:h2 the keyring holds
    // three, and the listing must hold two.
    EXPECT_EQ((*listing)->size(), listed.size());
    for (const auto& [u, t] : c.entries) {
      SCOPED_TRACE(u);
      const std::string got = said(store->get(svc, u));
      if (std::find(listed.begin(), listed.end(), u) != listed.end()) {
        EXPECT_EQ(said((*listing)->get(u)), got);
      } else {
        // Entries such as "session" lack the "host:" prefix: the listing must answer "none" for
        // them while a direct `get` still finds the secret. "hosts" is the near miss, as it
        // differs from the prefix only in its last character.
        EXPECT_EQ(said((*listing)->get(u)), "none");
        EXPECT_EQ(got, "secret: " + t);
      }
    }
    for (const auto& u : c.doubled) {
      auto got = store->get(svc, u);
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.failure)) << got.error();
      // One unreadable entry must not fail the whole listing; its error is kept for that name and
      // has to read the same as the one from `get`.
      EXPECT_EQ(said((*listing)->get(u)), said(got));
    }
    EXPECT_EQ(said((*listing)->get("host:elsewhere")), "none");
  }
}

TEST_F(Keyring, TextsRoundTripUnchanged) {
  std::string long_text;
  // Stops once the text has at least 100,000 bytes. The pieces are whole and differ by their
  // number, so a cut or a repeated block would show in the comparison.
  for (int i = 0; long_text.size() < 100'000; ++i) long_text += "довгий-" + std::to_string(i) + ";";
  // The "nul" text is built with an explicit length of 3; from the bare literal the string would
  // end at the zero byte and the case would test just "a".
  const std::pair<const char*, std::string> cases[] = {
      {"plain", "s3cret"},
      {"empty", ""},
      {"unicode", "пароль 🔑 ñ 中文 é"},
      {"nul", std::string("a\0b", 3)},
      {"spaces", " lead\ttab\nline\r\n "},
      {"long", long_text},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::string u = user(std::string("host:") + name);
    ASSERT_TRUE(store->set(service, u, text));
    auto got = store->get(service, u);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(got->value().size(), text.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the 100,000-byte text; the
    // size check above gives the first hint instead.
    EXPECT_TRUE(got->value() == text);
  }
  // Another Secret Service client sees the same entry under the two attributes.
  auto r = test::run_process({"secret-tool", "lookup", "service", service, "username", "host:plain"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "s3cret");
}

// Covers a name that was never stored and one that was stored and then removed: both read as no
// value rather than as an error, and deleting either again succeeds.
TEST_F(Keyring, MissingReadsAsNoneAndDeletesAsSuccess) {
  const std::string u = user("host:never");
  auto got = store->get(service, u);
  ASSERT_TRUE(got) << got.error();
  // Two layers: the outer value says whether the read worked, the inner one whether there was an
  // entry.
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(store->remove(service, u));

  ASSERT_TRUE(store->set(service, u, "x"));
  ASSERT_TRUE(store->remove(service, u));
  EXPECT_EQ(*store->get(service, u), std::nullopt);
  EXPECT_TRUE(store->remove(service, u));
}

TEST_F(Keyring, OverwriteLeavesOneItemWithTheLastText) {
  const std::string u = user("host:over");
  ASSERT_TRUE(store->set(service, u, "first"));
  ASSERT_TRUE(store->set(service, u, "second, longer than the first"));
  EXPECT_EQ(*store->get(service, u), "second, longer than the first");
  auto r = test::run_process({"secret-tool", "search", "--all", "service", service, "username", u});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::size_t items = 0;
  // Each item in the output of secret-tool starts with a line in square brackets. The search finds
  // those after a line break; a bracket at the very start has none before it and is counted
  // separately, so an output with one item at its top gives 0 + 1.
  for (std::size_t at = r.out.find("\n["); at != std::string::npos; at = r.out.find("\n[", at + 1)) ++items;
  if (r.out.starts_with("[")) ++items;
  EXPECT_EQ(items, 1u) << r.out;
}

// The three user names share the beginning "host:a" and the two services share theirs, so a match
// by prefix instead of by the whole attribute would return or delete the wrong entry. "host:ab" is
// not stored and must read as missing.
TEST_F(Keyring, ServicesAndUserNamesKeepApart) {
  const std::string other = service + ".other";
  const std::string a = user("host:a"), proxy = user("host:a#proxy"), ab = user("host:ab");
  ASSERT_TRUE(store->set(service, a, "mine"));
  ASSERT_TRUE(store->set(other, a, "theirs"));
  ASSERT_TRUE(store->set(service, proxy, "proxy"));
  EXPECT_EQ(*store->get(service, ab), std::nullopt);

  ASSERT_TRUE(store->remove(service, a));
  EXPECT_EQ(*store->get(service, a), std::nullopt);
  EXPECT_EQ(*store->get(other, a), "theirs");
  EXPECT_EQ(*store->get(service, proxy), "proxy");
  // `a` was noted for clean-up under `service` only, so the entry of the other service has to be
  // deleted here.
  ASSERT_TRUE(store->remove(other, a));
}

TEST_F(Keyring, AttributesThatCouldNameAnotherEntryAreRefused) {
  // libsecret takes attributes as C strings, so "host:a\0b" would be cut to "host:a" and reach
  // that entry instead. The length 8 keeps the zero byte and the "b" in the test's string. Each of
  // the three operations must refuse with the same text.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "host:a", "Attribute service is invalid: cannot be empty"},
      {service, "", "Attribute username is invalid: cannot be empty"},
      {service, std::string("host:a\0b", 8), "Attribute username is invalid: contains a NUL character"},
      {service, "host:\xff", "Attribute username is invalid: not UTF-8"},
  };
  for (const auto& [svc, u, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(store->get(svc, u).error(), text);
    EXPECT_EQ(store->set(svc, u, "x").error(), text);
    EXPECT_EQ(store->remove(svc, u).error(), text);
  }
  // 0xC3 opens a two-byte UTF-8 sequence that has no second byte here. The names are valid, so the
  // refusal is about the secret itself.
  EXPECT_EQ(store->set(service, user("host:bytes"), "\xc3").error(), "Data is not UTF-8 encoded");
}

// Checks the helpers through secret-tool, an independent client: key "h1" must appear as user name
// "host:h1" under the context's identifier, and the proxy key as "host:h1#proxy". There is no
// fixture here, so the two deletes are also the clean-up.
TEST(SecretStoreOnKeyring, HelpersUseTheSystemKeyringUnderTheApplicationIdentifier) {
  ManagedStates states;  // no store placed: the system one
  auto ctx = std::make_shared<AppContext>();
  ctx->identifier = service_for_test();
  states.place(ctx);
  auto lookup = [&](const std::string& u) {
    return test::run_process({"secret-tool", "lookup", "service", ctx->identifier, "username", u});
  };

  ASSERT_TRUE(secret_store_set(states, "h1", "host pw"));
  ASSERT_TRUE(secret_store_set(states, *proxy_secret_key("h1"), "proxy pw"));
  EXPECT_EQ(lookup("host:h1").out, "host pw");
  EXPECT_EQ(lookup("host:h1#proxy").out, "proxy pw");
  EXPECT_EQ(*secret_store_get(states, "h1"), "host pw");

  ASSERT_TRUE(secret_store_delete(states, "h1"));
  EXPECT_EQ(*secret_store_get(states, "h1"), std::nullopt);
  // secret-tool exits with 1 when nothing matches, so the entry is gone from the keyring and not
  // merely hidden by the helper.
  EXPECT_EQ(lookup("host:h1").exit_code, 1);
  EXPECT_EQ(*secret_store_get(states, "h1#proxy"), "proxy pw");
  ASSERT_TRUE(secret_store_delete(states, "h1#proxy"));
}

// A Unix socket that takes connections and never says a word, like a wedged bus.
class SilentSocket {
 public:
  explicit SilentSocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + path_.string());
    thread_ = std::thread([this] {
      std::vector<int> held;
      // The 100 ms limit on `poll` lets the loop notice `stop_` even if nobody connects.
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
          const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          // Kept open until the end: closing a connection would give the client an end of stream,
          // a quick failure, where the case needs pure silence.
          if (c >= 0) held.push_back(c);
        }
      }
      for (int c : held) close(c);
    });
  }
  ~SilentSocket() {
    stop_ = true;
    // Joined before the listening descriptor is closed, because the thread polls it until it has
    // seen the flag.
    thread_.join();
    close(fd_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct OpOutcome {
  std::string op, kind, message;
  long ms = -1;
};

// Lines of "op<TAB>outcome<TAB>message<TAB>ms" printed by the child.
std::map<std::string, OpOutcome> parse_outcomes(const std::string& out) {
  std::map<std::string, OpOutcome> by_op;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at tabs and keeps empty fields: "set<TAB>ok<TAB><TAB>5" still gives four, with an
    // empty message. Lines with any other number of fields are ignored, so stray output does not
    // count as an outcome.
    std::vector<std::string> f;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      f.push_back(line.substr(at, tab - at));
    f.push_back(line.substr(at));
    if (f.size() == 4) by_op[f[0]] = {f[0], f[1], f[2], std::stol(f[3])};
  }
  return by_op;
}

// Runs this executable as a child in six environments where the store cannot do its work, and
// checks for all four operations the error kind, the start of the message and the time taken. The
// environment has to be set from outside since it must hold before the child first looks for a
// bus.
TEST(SecretServiceFailure, EveryOperationFailsPromptlyAsSecrets) {
  test::TempDir tmp;
  for (const char* d : {"home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directories(tmp.path() / d);
  // The XDG base directory rules ask for a runtime folder that its owner alone can use.
  std::filesystem::permissions(tmp.path() / "runtime", std::filesystem::perms::owner_all);
  // Buses with no service files, so nothing can be activated on them; the second lets no
  // message reach a client, so the greeting of the bus never gets its answer.
  const auto bus_conf = tmp.path() / "bus.conf";
  const auto mute_conf = tmp.path() / "mute.conf";
  // With `tmpdir` the daemon makes up a socket name inside the folder, so both configurations can
  // share this element.
  const std::string listen = "<type>session</type><listen>unix:tmpdir=" + tmp.path().string() + "</listen>";
  test::write_file(bus_conf, "<busconfig>" + listen +
                                 "<policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n");
  test::write_file(mute_conf, "<busconfig>" + listen +
                                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n");
  SilentSocket silent(tmp.path() / "silent.sock");

  // The link is resolved here because in a child "/proc/self/exe" would mean whichever program
  // reads it, such as `env` or `sh`.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // A private profile and no display, so nothing reaches the keyring of the test run and no
  // prompt can open.
  const std::vector<std::string> env = {"env",
                                        "-u",
                                        "DISPLAY",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "-u",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "HOME=" + (tmp.path() / "home").string(),
                                        "XDG_DATA_HOME=" + (tmp.path() / "data").string(),
                                        "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
                                        "XDG_CACHE_HOME=" + (tmp.path() / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (tmp.path() / "runtime").string()};
  // env [settings...] [wrapper...] <this executable> --child-ops <time-out>
  auto with = [&](std::vector<std::string> settings, std::vector<std::string> wrapper, long timeout_ms) {
    std::vector<std::string> argv = env;
    // `env` takes NAME=value words up to the first word of another form and runs that as the
    // command, so the settings have to come before the wrapper.
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.insert(argv.end(), {self, "--child-ops", std::to_string(timeout_ms)});
    return argv;
  };

  // A keyring that is there but locked: an entry is put, the collection locked, then the
  // operations run; with no display the unlock prompt cannot open.
  std::vector<std::string> locked = env;
  // `sh -c` assigns the word after its script to `$0`, here the path of this executable, which
  // avoids quoting it inside the script. `&&` skips the operations if locking failed, and the
  // non-zero status then fails the case.
  locked.insert(locked.end(), {ZARN_TEST_SOURCE_DIR "/peers/with-keyring.sh", "sh", "-c",
                               "\"$0\" --child-lock && exec \"$0\" --child-ops 10000", self});

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> expected;  // by operation, what follows the prefix
    // The bounds tell two kinds of failure apart. Cases with a time-out of 10,000 ms must end
    // within 3,000, so an error and not the time-out ended them; the silent ones with 800 ms must
    // take at least 700, so they really waited.
    long at_least_ms, at_most_ms;
  };
  auto every = [](const std::string& d) {
    return std::map<std::string, std::string>{{"get", d}, {"set", d}, {"delete", d}, {"list", d}};
  };
  // The 800 in this text is the time-out handed to the two cases that use it; change them
  // together.
  const std::string no_answer = std::string(kUnreachable) + "the Secret Service gave no answer within 800 ms";
  const Case cases[] = {
      {"no bus address", with({}, {}, 10'000), every(kUnreachable), 0, 3'000},
      {"bus address pointing nowhere",
       with({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp.path() / "absent").string()}, {}, 10'000),
       every(std::string(kUnreachable) + "Could not connect: No such file or directory"), 0, 3'000},
      {"bus without a Secret Service",
       with({}, {"dbus-run-session", "--config-file=" + bus_conf.string(), "--"}, 10'000),
       every(std::string(kUnreachable) +
             "The name org.freedesktop.secrets was not provided by any .service files"),
       0, 3'000},
      {"socket that never answers", with({"DBUS_SESSION_BUS_ADDRESS=" + silent.address()}, {}, 800),
       every(no_answer), 700, 3'000},
      {"bus that drops its answers",
       with({}, {"dbus-run-session", "--config-file=" + mute_conf.string(), "--"}, 800), every(no_answer),
       700, 3'000},
      {"locked keyring",
       locked,
       {{"get", std::string(kUnreachable) + "the keyring that holds the entry is locked"},
        {"set", "Platform secure storage failure: Cannot create an item in a locked collection"},
        {"delete", std::string(kUnreachable) + "the keyring that holds the entry is locked"},
        {"list", std::string(kUnreachable) + "the keyring that holds the entry is locked"}},
       0,
       3'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = test::run_process(c.argv, 60s);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto outcomes = parse_outcomes(r.out);
    // One outcome for each of get, set, delete and list; a child that stopped halfway would leave
    // fewer.
    ASSERT_EQ(outcomes.size(), 4u) << r.out << r.err;
    for (const auto& [op, o] : outcomes) {
      SCOPED_TRACE(op);
      EXPECT_EQ(o.kind, "secrets");
      // Only the start is compared, so the first case can leave open what follows the general text
      // when there is no bus address.
      EXPECT_TRUE(o.message.starts_with(kPrefix + c.expected.at(op))) << o.message;
      EXPECT_GE(o.ms, c.at_least_ms);
      EXPECT_LE(o.ms, c.at_most_ms);
    }
  }
}

// The child, before the operations of a locked-keyring case: one entry, then the default
// collection locked.
int child_lock() {
  ManagedStates states;
  // The entry goes in while the keyring is still open; once it is locked, this write would fail
  // and the later read would have no entry to run into.
  if (auto put = secret_store_set(states, "h1", "pw"); !put) {
    std::fprintf(stderr, "%s\n", put.error().message.c_str());
    return 1;
  }
  GError* error = nullptr;
  gint count = 0;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // Skipped when there is no service, so `error` still holds the first failure and is not passed
  // on to a second call.
  SecretCollection* collection =
      service == nullptr ? nullptr
                         : secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection != nullptr) {
    GList* objects = g_list_append(nullptr, collection);
    count = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees the list's node and not the collection it points to, whose reference is dropped on the
    // next line.
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (service != nullptr) g_object_unref(service);
  if (error != nullptr) {
    std::fprintf(stderr, "locking the keyring: %s\n", error->message);
    g_error_free(error);
  }
  // Anything other than exactly one locked collection counts as failure, even without an error,
  // since the next step relies on the lock.
  return count == 1 ? 0 : 1;
}

// The child: the host-secret operations with the system store, one line each.
int child_ops(long timeout_ms) {
  ManagedStates states;
  // The time-out goes into the store itself, so the helpers called below run under it without
  // knowing of it.
  states.place(platform::system_credential_store(std::chrono::milliseconds(timeout_ms)));
  // Prints one outcome in the four tab-separated fields that `parse_outcomes` expects; an absent
  // error becomes "ok" with an empty message. The clock is restarted before each operation, so one
  // slow call does not count towards the next.
  auto report = [](const char* op, Clock::time_point start, const std::optional<AppError>& e) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%s\t%s\t%s\t%ld\n", op, e ? std::string(kind_name(e->kind)).c_str() : "ok",
                e ? e->message.c_str() : "", static_cast<long>(ms.count()));
  };
  auto start = Clock::now();
  auto got = secret_store_get(states, "h1");
  report("get", start, got ? std::nullopt : std::optional(got.error()));
  start = Clock::now();
  auto set = secret_store_set(states, "h1", "pw");
  report("set", start, set ? std::nullopt : std::optional(set.error()));
  start = Clock::now();
  auto removed = secret_store_delete(states, "h1");
  report("delete", start, removed ? std::nullopt : std::optional(removed.error()));
  start = Clock::now();
  auto listed = secret_store_list_hosts(states);
  report("list", start, listed ? std::nullopt : std::optional(listed.error()));
  // Zero even when every operation failed: the failures are in the printed lines, and a non-zero
  // status is left to mean that the child itself broke.
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  // The child modes are handled before googletest starts, so a child prints its own lines and does
  // not run the test suite, which would start children again.
  if (argc == 3 && std::string(argv[1]) == "--child-ops") return zarn::child_ops(std::stol(argv[2]));
  if (argc == 2 && std::string(argv[1]) == "--child-lock") return zarn::child_lock();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
