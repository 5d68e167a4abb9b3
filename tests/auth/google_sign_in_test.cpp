/*
 * Exercises the pieces of a sign-in that goes through the browser: token and challenge helpers,
 * form coding, the authorisation address, the loopback listener that receives the callback, the
 * two result pages and the system opener. The pure helpers are checked against tables of inputs
 * and exact results. The listener tests spawn the wait on a runtime, then talk to it over real
 * sockets and compare both the bytes sent back and the outcome in the future. The opener tests
 * point the process environment at a private folder whose scripts write down their arguments, so
 * what was launched can be read back from files.
 */
#include "auth/google_sign_in.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "auth/loopback_callback.hpp"
#include "auth/loopback_client.hpp"
#include "core/runtime.hpp"
#include "platform/open_url.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Flattens an outcome into one string, so that a table row can hold the expected end and a failed
// check prints it. The prefix keeps the cases apart: a code whose text is "cancelled" shows as
// "code cancelled", never as the cancelled end.
std::string shown(const std::expected<std::string, CallbackEnd>& end) {
  if (end) return "code " + *end;
  switch (end.error().kind) {
    case CallbackEnd::Kind::cancelled:
      return "cancelled";
    case CallbackEnd::Kind::timed_out:
      return "timed out";
    case CallbackEnd::Kind::google:
      return "google " + end.error().text;
    case CallbackEnd::Kind::network:
      return "network " + end.error().text;
  }
  return "?";
}

TEST(SignInTokens, VerifierStateAndChallengeHaveTheirSizesAndRfc7636sPairHolds) {
  // The verifier and challenge are the worked pair from RFC 7636, so this pins the S256 method:
  // SHA-256 of the verifier's ASCII text, then base64url without padding.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Unpadded base64url gives four characters for three bytes, rounded up: 48 bytes make 64
  // characters and 24 make 32, while a single byte makes 2 where padding would make 4.
  const struct { std::size_t bytes, chars; } sizes[] = {{48, 64}, {24, 32}, {1, 2}, {0, 0}};
  for (const auto& s : sizes) {
    const auto a = random_token_b64url(s.bytes);
    SCOPED_TRACE(a);
    EXPECT_EQ(a.size(), s.chars);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Two draws are compared only when they are long enough for a chance match to be out of the
    // question. One-byte tokens would collide once in 256 runs, and empty ones are always equal.
    if (s.bytes >= 24) {
      EXPECT_NE(a, random_token_b64url(s.bytes));
    }
  }
  // A SHA-256 digest has 32 bytes, which is 43 base64url characters without padding, whatever the
  // length of the verifier.
  EXPECT_EQ(pkce_challenge(random_token_b64url(48)).size(), 43u);
}

TEST(SignInForm, EncodesForFormsAndDecodesTheCallbacksQuery) {
  // A space becomes a plus, so a literal plus must become %2B or it would decode to a space. Text
  // is encoded byte by byte, which turns é into %C3%A9. The NUL row gives its length explicitly,
  // because a plain literal would end at the NUL.
  const struct {
    std::string text, encoded;
  } encoded[] = {
      {"openid email profile", "openid+email+profile"},
      {"http://127.0.0.1:40123", "http%3A%2F%2F127.0.0.1%3A40123"},
      {"a b/é", "a+b%2F%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"*&=+%#?", "%2A%26%3D%2B%25%23%3F"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : encoded) {
    EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
    // Decoding each encoded form must give the original text back, so the two functions are held
    // to be inverses on these rows.
    EXPECT_EQ(form_decode("x=" + c.encoded).at("x"), c.text) << c.encoded;
  }

  using Pairs = std::map<std::string, std::string>;
  // Rules for queries that form_encode would not produce: empty pieces between ampersands vanish,
  // the last of repeated names wins, only the first equals sign splits, and a name without one
  // gets an empty value. Broken escapes such as %zz stay as written, and a byte that is not UTF-8,
  // here %FF, becomes the replacement character U+FFFD.
  const struct {
    std::string query;
    Pairs pairs;
  } decoded[] = {
      {"", {}},
      {"&&", {}},
      {"code=4%2F0Ab&state=S", {{"code", "4/0Ab"}, {"state", "S"}}},
      {"state=one&state=two", {{"state", "two"}}},
      {"code", {{"code", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"=v&", {{"", "v"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"raw=%FF", {{"raw", "\xEF\xBF\xBD"}}},
  };
  for (const auto& c : decoded) EXPECT_EQ(form_decode(c.query), c.pairs) << c.query;
}

TEST(SignInForm, TheAuthorisationAddressCarriesItsParametersInOrder) {
  const AuthorizationRequest request{"id 1", "http://127.0.0.1:40123", "CH", "ST"};
  const std::string query =
      "client_id=id+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123&response_type=code&scope=openid+email+"
      "profile"
      "&code_challenge=CH&code_challenge_method=S256&state=ST&prompt=select_account";
  // The joining character depends on the endpoint: a question mark when there is no query yet, an
  // ampersand after an existing one such as hd=x.test, and nothing when the endpoint already ends
  // in a question mark. A fragment has to stay last, so the query goes in before #top.
  const struct {
    std::string endpoint, url;
  } cases[] = {
      {"https://127.0.0.1:9/o/oauth2/v2/auth", "https://127.0.0.1:9/o/oauth2/v2/auth?" + query},
      {"https://accounts.invalid/auth?hd=x.test", "https://accounts.invalid/auth?hd=x.test&" + query},
      {"https://accounts.invalid/auth?", "https://accounts.invalid/auth?" + query},
      {"https://accounts.invalid/auth#top", "https://accounts.invalid/auth?" + query + "#top"},
  };
  for (const auto& c : cases) {
    const auto url = authorization_url(c.endpoint, request);
    ASSERT_TRUE(url) << c.endpoint << ": " << url.error();
    EXPECT_EQ(*url, c.url);
  }
  // An endpoint that cannot be parsed as an address must come back as an error with some text, not
  // as a half-built address.
  for (const std::string endpoint : {"", "not a url", "https://exa mple.invalid/", "https://[::1/"}) {
    const auto url = authorization_url(endpoint, request);
    ASSERT_FALSE(url) << endpoint;
    EXPECT_FALSE(url.error().empty());
  }
}

// The callback's listener on a runtime of its own, as a sign-in run binds it.
class LoopbackWait : public ::testing::Test {
 protected:
  using Outcome = std::expected<std::string, CallbackEnd>;

  // Needs an open listener, since local_endpoint throws on a closed one. The port is noted before
  // the coroutine is spawned, because the wait may close the listener and the tests still dial
  // that port afterwards. A client may dial as soon as this returns: the acceptor is already
  // listening, so the system queues the connection until the wait accepts it.
  std::future<Outcome> start(CallbackLimits limits) {
    bound = listener.local_endpoint().port();
    return asio::co_spawn(runtime.executor(), loopback_callback_wait(listener, "S-1", cancel, limits),
                          asio::use_future);
  }
  // The port of the last wait started, also once its listener is closed.
  std::uint16_t port() const { return bound; }
  // A zero timeout only asks whether the result is there yet; it neither blocks nor consumes the
  // future.
  static bool waiting(std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::timeout; }

  tcp::acceptor bind_loopback() {
    // Port 0 lets the system choose a free port, so tests running side by side do not clash. This
    // constructor opens, binds and listens in one step.
    return tcp::acceptor(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }

  // Must stay declared before the listener, which is built on its executor. Members are destroyed
  // in reverse order, so the acceptor goes before the runtime it depends on.
  Runtime runtime{1, 1};
  tcp::acceptor listener = bind_loopback();
  std::shared_ptr<Notify> cancel = std::make_shared<Notify>();
  // Limits a loaded machine keeps within, and one that drops a quiet connection soon.
  const CallbackLimits roomy{10s, 30s};
  // The first limit is for reading one connection, the second for the whole wait.
  const CallbackLimits impatient{300ms, 30s};
  std::uint16_t bound = 0;
};

// Each request the browser (or anything else on this computer) may send, what it gets back,
// and whether the wait ends with it.
TEST_F(LoopbackWait, EachRequestGetsItsPageAndOnlyAFittingCallbackEndsTheWait) {
  const std::string empty = reply_with("");
  const std::string failure = reply_with(callback_failure_page());
  const std::string success = reply_with(callback_success_page());
  // The state must equal S-1 exactly, case included, before a request can end the wait. With
  // state=S-1&state=S-9 the last one counts, so it is refused. An error parameter outranks a code
  // in the same request, and access_denied is reported as a cancel rather than as an error from
  // Google.
  const struct {
    std::string request;
    std::string reply;
    std::string outcome;  // "" while the wait goes on
  } cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", empty, ""},
      {"GET /? HTTP/1.1\r\n", empty, ""},
      {"GET\t/?&&\r\n", empty, ""},
      {"GET /?code=C HTTP/1.1\r\n", failure, ""},
      {"GET /?code=C&state=S-2 HTTP/1.1\r\n", failure, ""},
      {"GET /?code=C&state=s-1 HTTP/1.1\r\n", failure, ""},
      {"GET /?state=S-1 HTTP/1.1\r\n", failure, ""},
      {"GET /?code=C&state=S-1&state=S-9 HTTP/1.1\r\n", failure, ""},
      // Only the request line counts: a state in the headers is no state.
      {"GET /?code=C HTTP/1.1\r\nX: ?state=S-1\r\n", failure, ""},
      {"GET /?" + std::string(9000, 'a') + "&code=C&state=S-1 HTTP/1.1\r\n", failure, ""},
      {"GET /?error=access_denied&state=S-1 HTTP/1.1\r\n", failure, "cancelled"},
      {"GET /?error=server_error&code=C&state=S-1 HTTP/1.1\r\n", failure, "google server_error"},
      {"GET /?error=invalid+scope%21&error_description=x&state=S-1 HTTP/1.1\r\n", failure,
       "google invalid scope!"},
      {"GET /?state=S-1&code=4%2F0Ab+c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", success, "code 4/0Ab c"},
      {"GET /?state=S-1&code=C", success, "code C"},  // the sender stopped before its line ended
      {"GET   /callback?code=C&state=S-1\n", success, "code C"},
  };
  // Holds the wait now running. Rows with an empty outcome leave it in place for the next row,
  // which shows that a refused request did no harm. A row that ends it resets it, and the next row
  // starts another on the same listener, which stays open after a callback.
  std::optional<std::future<Outcome>> wait;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    if (!wait) wait = start(roomy);
    const int fd = dial(port());
    ASSERT_GE(fd, 0);
    send_text(fd, c.request);
    // Closing only the sending side tells the server that no more is coming while the reply can
    // still be read. Without it the server would go on waiting for the line's end.
    if (!c.request.ends_with('\n')) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_end(fd), c.reply);
    ::close(fd);
    if (c.outcome.empty()) {
      EXPECT_TRUE(waiting(*wait));
      continue;
    }
    EXPECT_EQ(shown(wait->get()), c.outcome);
    wait.reset();
  }
  // The last row has to end its wait, so that none is still using the fixture's listener when the
  // fixture is torn down.
  ASSERT_FALSE(wait);
}

// A request line that comes in pieces is read to its end; a connection that sends nothing,
// or too little, is dropped after the read limit without a reply, and the wait goes on.
TEST_F(LoopbackWait, SlowSendersAreReadToTheLineEndOrDroppedAtTheLimit) {
  auto wait = start(roomy);
  // The cuts fall inside a parameter name, inside a value and between the carriage return and the
  // line feed, so neither a single read nor a lone carriage return may be taken for the whole
  // line.
  EXPECT_EQ(visit_in_pieces(port(), {"GET /?sta", "te=S-1&code=C&x=1", "2 HTTP/1.1\r", "\n"}).substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(shown(wait.get()), "code C");

  wait = start(impatient);
  const int silent = dial(port());
  const int partial = dial(port());
  // Code and state are both right, but the line is unfinished and the sending side stays open, so
  // this must be dropped. The same text followed by a half-close is accepted in the table test
  // above.
  send_text(partial, "GET /?code=C&state=S-1");
  EXPECT_EQ(read_to_end(silent), "");
  EXPECT_EQ(read_to_end(partial), "");
  ::close(silent);
  ::close(partial);
  EXPECT_TRUE(waiting(wait));
  EXPECT_EQ(visit(port(), "GET /?code=D&state=S-1 HTTP/1.1\r\n"), reply_with(callback_success_page()));
  EXPECT_EQ(shown(wait.get()), "code D");
}

// The wait's limit and the cancel end it whatever is being served, and close the port; a
// cancel fired before the wait ends it at once, one fired after it changes nothing.
TEST_F(LoopbackWait, TheLimitAndTheCancelEndTheWaitAndClosePort) {
  // The read limit is far longer than the limit of the whole wait, so only the latter can explain
  // an end after half a second.
  auto wait = start({20s, 500ms});
  const int stalled = dial(port());
  const int queued = dial(port());  // behind the stalled one, never served
  send_text(queued, "GET /?code=C&state=S-1 HTTP/1.1\r\n");
  EXPECT_EQ(shown(wait.get()), "timed out");
  EXPECT_EQ(read_to_end(stalled), "");
  EXPECT_EQ(read_to_end(queued), "");
  ::close(stalled);
  ::close(queued);
  EXPECT_EQ(dial(port()), -1);

  // The wait closed the listener when it timed out, so each further round needs a newly bound one
  // before start.
  listener = bind_loopback();
  wait = start({20s, 20s});
  const int held = dial(port());
  send_text(held, "GET /?code=C");
  // Holds the cancel back until the server has taken in the partial line, so that it strikes in
  // the middle of a read and not before the connection is accepted.
  EXPECT_TRUE(eventually([&] { return server_read_all(port(), local_port(held)); }, 10s));
  cancel->fire();
  EXPECT_EQ(shown(wait.get()), "cancelled");
  EXPECT_EQ(read_to_end(held), "");
  ::close(held);
  EXPECT_EQ(dial(port()), -1);

  listener = bind_loopback();
  // The same Notify is used again without a new fire. If it did not remember the earlier one, this
  // would run for 20 seconds and show "timed out".
  EXPECT_EQ(shown(start({20s, 20s}).get()), "cancelled");  // fired already

  // A fired Notify stays fired, so a round that should succeed needs a new one.
  cancel = std::make_shared<Notify>();
  listener = bind_loopback();
  wait = start(roomy);
  EXPECT_EQ(visit(port(), "GET /?code=E&state=S-1 HTTP/1.1\r\n"), reply_with(callback_success_page()));
  EXPECT_EQ(shown(wait.get()), "code E");
  cancel->fire();
  EXPECT_TRUE(listener.is_open());
}

TEST(SignInPages, BothPagesSayWhatHappenedInBothLanguages) {
  const std::vector<std::string> shared = {
      "<html lang=\"uk\">", "<title>Zarn</title>", "<meta charset=\"utf-8\">",
      "margin:0",           "height:100vh",        "font-family:Segoe UI,system-ui,sans-serif",
      "background:#1a1b26", "color:#737aa2"};
  const struct {
    std::string_view page;
    std::vector<std::string> holds;
  } pages[] = {
      {callback_success_page(),
       {"color:#c0caf5", "font-size:42px\">✓<", "<h2 style=\"margin:8px 0\">Signed in · Вхід виконано</h2>",
        "You can close this tab and return to Zarn.<br>Можна закрити цю вкладку й повернутися до Zarn."}},
      {callback_failure_page(),
       {"color:#f7768e", "<h2>Sign-in failed · Вхід не вдався</h2>",
        "Return to Zarn and try again.<br>Поверніться до Zarn і спробуйте ще раз."}},
  };
  for (const auto& p : pages) {
    auto holds = p.holds;
    holds.insert(holds.end(), shared.begin(), shared.end());
    for (const auto& part : holds) EXPECT_NE(p.page.find(part), std::string_view::npos) << part;
  }
}

// A desktop of the test's own in private XDG folders: a recording handler for https
// addresses and for folders, or none, and a recording xdg-open on PATH, or none. Set up before
// anything in the process asks GIO (each case runs in a process of its own).
class DesktopOfOurOwn {
 public:
  // The folders exist even without handlers, and the system-wide XDG paths point to a folder that
  // is never created, so the desktop's answer depends on the two flags alone.
  DesktopOfOurOwn(bool handlers, bool xdg_open) {
    namespace fs = std::filesystem;
    const auto apps = dir_.path() / "data" / "applications";
    fs::create_directories(apps);
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "config");
    if (handlers) {
      recorder("browser");
      // One entry claims both the https scheme and folders, and mimeapps.list names it the default
      // for both. %u is replaced by the single address being opened.
      write_file(apps / "zarn-fixture-browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=Fixture browser\nExec=" +
                     (dir_.path() / "bin/browser").string() +
                     " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
      write_file(dir_.path() / "config" / "mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=zarn-fixture-browser.desktop\n"
                 "inode/directory=zarn-fixture-browser.desktop\n");
    }
    if (xdg_open) recorder("xdg-open");
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_.path() / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_.path() / "none").c_str(), 1);
    // Nothing but the fixtures: the machine's own xdg-open must never be reached.
    setenv("PATH", (dir_.path() / "bin").c_str(), 1);
  }
  // The arguments of every start of `program`, a line each.
  std::string calls(const std::string& program) const {
    return read_file(dir_.path() / (program + ".calls"));
  }

 private:
  // Writes a script that appends its arguments as one line per start, so repeated starts add up
  // instead of overwriting each other. It names /bin/sh by its full path, because PATH holds only
  // the fixtures.
  void recorder(const std::string& name) {
    const auto path = dir_.path() / "bin" / name;
    write_file(path,
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_.path() / (name + ".calls")).string() + "'\n");
    ::chmod(path.c_str(), 0755);
  }
  TempDir dir_;
};

// The plus, the ampersand and the %2F would change if anything on the way decoded, re-encoded or
// passed the address through a shell unquoted.
const std::string kAddress = "https://127.0.0.1:1/o/oauth2/v2/auth?client_id=a+b&state=S%2F1";

// The desktop's handler comes first; xdg-open only where the desktop names none.
TEST(SystemOpener, GivesTheAddressToTheDesktopsHandlerElseToXdgOpen) {
  DesktopOfOurOwn desk(true, true);
  TempDir folder;
  const auto opener = platform::system_url_opener();
  ASSERT_TRUE(opener->open(kAddress));
  ASSERT_TRUE(opener->open(folder.path().string()));
  // The handler runs as a separate process, so its record can appear after open has returned. The
  // exact comparison that follows also shows that each target was handed over once and unaltered.
  EXPECT_TRUE(
      eventually([&] { return desk.calls("browser").find(folder.path().string()) != std::string::npos; }));
  EXPECT_EQ(desk.calls("browser"), kAddress + "\n" + folder.path().string() + "\n");
  // The fixture's entry does not claim mailto, so this address has to take the fallback.
  ASSERT_TRUE(opener->open("mailto:a@x.test"));
  EXPECT_TRUE(eventually([&] { return !desk.calls("xdg-open").empty(); }));
  EXPECT_EQ(desk.calls("xdg-open"), "mailto:a@x.test\n");
}

TEST(SystemOpener, WithoutHandlerOrXdgOpenTheFailureSaysWhy) {
  DesktopOfOurOwn desk(false, false);
  const auto opened = platform::system_url_opener()->open(kAddress);
  ASSERT_FALSE(opened);
  // Compares only the first 29 characters, which end inside a word, so the rest of the message is
  // free to differ. The next check wants the reason from xdg-open joined on after a semicolon, so
  // that both failed attempts are reported.
  EXPECT_EQ(opened.error().substr(0, 29), "no program for https addresse");
  EXPECT_NE(opened.error().find("; xdg-open: "), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace zarn::test
