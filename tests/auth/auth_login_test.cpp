// auth_login through the program's dispatcher against the service stand-in (its fake Google
// and its sign-in) and the session's real Secret Service: a test browser takes the address the
// program opens, asks the stand-in's Google for it, and brings the callback to the loopback
// port over plain TCP, as a browser would, or does something else a test names.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "auth/google_sign_in.hpp"
#include "auth/loopback_callback.hpp"
#include "auth/loopback_client.hpp"
#include "auth/stored_session.hpp"
#include "net/https_call.hpp"
#include "support/eventually.hpp"
#include "support/service_command_test.hpp"
#include "util/strict_json.hpp"

namespace zarn::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// What a browser gets back for `request`, or for a connection that sends nothing.
std::string tcp_visit(std::uint16_t port, std::string_view request, bool silent = false) {
  if (!silent) return visit(port, request);
  const int fd = dial(port);
  if (fd < 0) return "refused";
  auto reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The address the program opened, taken apart.
struct Opened {
  std::string url;
  std::map<std::string, std::string> query;
  std::vector<std::string> names;  // in their order
  std::uint16_t port = 0;          // of the redirect URI
};

Opened opened_parse(const std::string& url) {
  Opened o{url, {}, {}, 0};
  const std::string query = url.substr(url.find('?') + 1);
  o.query = form_decode(query);
  for (std::size_t at = 0; at <= query.size();) {
    const auto amp = std::min(query.find('&', at), query.size());
    const auto pair = query.substr(at, amp - at);
    o.names.push_back(pair.substr(0, pair.find('=')));
    at = amp + 1;
  }
  const std::string& redirect = o.query["redirect_uri"];
  if (redirect.starts_with("http://127.0.0.1:"))
    o.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
  return o;
}

// The user's browser: every address the program opens goes to `act` on a thread of its own,
// as a browser runs beside the program.
class TestBrowser : public platform::UrlOpener {
 public:
  using Act = std::function<void(const Opened&)>;

  std::expected<void, std::string> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    if (fail_) return std::unexpected(std::string("no browser on this desk"));
    opened_.push_back(opened_parse(url));
    if (act_) running_.push_back(std::async(std::launch::async, act_, opened_.back()));
    return {};
  }
  void act(Act a) {
    std::lock_guard lock(mutex_);
    act_ = std::move(a);
  }
  void fail(bool f) {
    std::lock_guard lock(mutex_);
    fail_ = f;
  }
  std::vector<Opened> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // Waits until every visit so far is over.
  void finish() {
    std::vector<std::future<void>> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(running_);
    }
    for (auto& r : running) r.get();
  }

 private:
  std::mutex mutex_;
  Act act_;
  bool fail_ = false;
  std::vector<Opened> opened_;
  std::vector<std::future<void>> running_;
};

class AuthLogin : public ServiceCommandTest {
 protected:
  void place_states() override {
    auth->authorize_url = standin_->base() + "/o/oauth2/v2/auth";
    auth->token_url = standin_->base() + "/oauth2/token";
    auth->client_id = kClientId;
    auth->client_secret = kClientSecret;
    states.place<platform::UrlOpener>(browser);
    states.place(limits);
  }
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    google(json::object());
    ASSERT_TRUE(stored_session_delete(states));
  }
  void TearDown() override {
    if (browser) browser->finish();
    ServiceCommandTest::TearDown();
  }

  // The stand-in's Google for this program's client, with `changes` on top.
  static void google(const json& changes) {
    json g = {{"client_id", kClientId}, {"client_secret", kClientSecret}, {"email", "a@x.test"}};
    g.update(changes);
    control("POST", "/_test/google", g);
  }
  static std::vector<json> logged(const std::string& path) {
    std::vector<json> out;
    const json all = control("GET", "/_test/requests", std::nullopt);
    for (const auto& r : all["requests"])
      if (r["path"].get<std::string>().starts_with(path)) out.push_back(r);
    return out;
  }

  // What the stand-in's Google answers the browser for `url`: where it sends it back.
  static std::string authorize(const std::string& url) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    const std::string ca = standin_->ca_file();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    if (curl_easy_perform(curl.get()) != CURLE_OK) return "";
    char* location = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    return location ? location : "";
  }
  // The callback request a browser makes for the address Google sent it back to.
  static std::string callback_request(const std::string& location) {
    const auto path = location.substr(location.find('/', std::string_view("http://").size()));
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
  }
  // A browser that goes through Google's page and brings the callback back, with `before`
  // sent to the loopback port first.
  void browser_signs_in(std::vector<std::string> before = {}) {
    browser->act([before](const Opened& o) {
      for (const auto& request : before) visits.push_back(tcp_visit(o.port, request, request.empty()));
      // The callback's request line in two writes, as a slow browser may send it.
      const auto request = callback_request(authorize(o.url));
      visits.push_back(visit_in_pieces(o.port, {request.substr(0, 20), request.substr(20)}));
    });
  }

  RecordingPort::Answer login() { return call("auth_login"); }
  std::optional<std::string> entry() {
    auto got = session_entry(states).get_secret();
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::nullopt;
  }
  // The session the stand-in issued at the last sign-in (after a reset, the only one).
  static std::string issued_token() {
    const auto sessions = control("GET", "/_test/state", std::nullopt)["sessions"];
    return sessions.size() == 1 ? sessions.begin().key() : "";
  }

  static constexpr const char* kClientId = "zarn-test-client.apps.invalid";
  static constexpr const char* kClientSecret = "zarn-test-secret";
  static inline std::vector<std::string> visits;  // the loopback port's replies, in order
  std::shared_ptr<TestBrowser> browser = std::make_shared<TestBrowser>();
  std::shared_ptr<CallbackLimits> limits = std::make_shared<CallbackLimits>(CallbackLimits{2s, 60s});
};

// The whole way through: the browser's other requests first (a site icon, a callback of another
// sign-in, a connection that says nothing, a request line in two writes), then Google's.
TEST_F(AuthLogin, SignsInThroughTheBrowserAndKeepsTheServicesSession) {
  ASSERT_TRUE(stored_session_save(states, {"OLD", {"b@x.test", "B"}}));
  visits.clear();
  browser_signs_in({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    "GET /?code=forged&state=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA HTTP/1.1\r\n\r\n", ""});
  const auto a = login();
  browser->finish();
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.text, R"({"email":"a@x.test","name":null})");
  const std::vector<std::string> replies = {reply_with(""), reply_with(callback_failure_page()), "",
                                            reply_with(callback_success_page())};
  EXPECT_EQ(visits, replies);
  const std::string token = issued_token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(entry(), R"({"token":")" + token + R"(","account":{"email":"a@x.test","name":null}})");

  // What went out: the address's parameters in order, the form and the login body as the
  // service and Google read them, no Google token in the store.
  const auto opened = browser->opened();
  ASSERT_EQ(opened.size(), 1u);
  const auto& o = opened[0];
  EXPECT_EQ(o.names,
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                      "code_challenge_method", "state", "prompt"}));
  EXPECT_EQ(o.query.at("redirect_uri"), "http://127.0.0.1:" + std::to_string(o.port));
  EXPECT_EQ(o.query.at("scope"), "openid email profile");
  EXPECT_EQ(o.query.at("state").size(), 32u);
  EXPECT_EQ(o.query.at("code_challenge").size(), 43u);
  EXPECT_EQ(o.query.at("prompt"), "select_account");
  const auto exchange = logged("/oauth2/token");
  ASSERT_EQ(exchange.size(), 1u);
  const std::string form = exchange[0]["body"];
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < form.size();) {
    const auto amp = std::min(form.find('&', at), form.size());
    fields.push_back(form.substr(at, form.find('=', at) - at));
    at = amp + 1;
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri",
                                              "grant_type", "code_verifier"}));
  const auto sent = form_decode(form);
  EXPECT_EQ(sent.at("redirect_uri"), o.query.at("redirect_uri"));
  EXPECT_EQ(sent.at("code_verifier").size(), 64u);
  EXPECT_EQ(pkce_challenge(sent.at("code_verifier")), o.query.at("code_challenge"));
  EXPECT_EQ(exchange[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(exchange[0]["headers"]["user-agent"], "Zarn/0.2.8");
  const auto service = logged("/v1/auth/google");
  ASSERT_EQ(service.size(), 1u);
  const std::string body = service[0]["body"];
  const auto login_body = json::parse(body);
  EXPECT_EQ(body, json({{"app_version", "0.2.8"},
                        {"device", sign_in_device_name()},
                        {"id_token", login_body["id_token"]},
                        {"os", "linux"}})
                      .dump());
  EXPECT_FALSE(service[0]["headers"].contains("authorization"));
  EXPECT_EQ(entry()->find(login_body["id_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(tcp_visit(o.port, callback_request("http://127.0.0.1/?x=1")), "refused");
}

// Every way a sign-in fails, each after a session was stored: the error the page gets, and the
// stored session as it was.
TEST_F(AuthLogin, AFailedSignInSaysWhyAndKeepsTheStoredSession) {
  const std::string kept = R"({"token":"OLD","account":{"email":"b@x.test","name":"B"}})";
  const auto canned = [](const std::string& path, int status, const json& body) {
    control("POST", "/_test/reply",
            json{{"method", "POST"}, {"path", path}, {"status", status}, {"body", body}});
  };
  const auto through_google = [] {
    return [](const Opened& o) { tcp_visit(o.port, callback_request(authorize(o.url))); };
  };
  const auto calls_back = [](const std::string& query) {
    return [query](const Opened& o) {
      tcp_visit(o.port, "GET /?" + query + "&state=" + o.query.at("state") + " HTTP/1.1\r\n\r\n");
    };
  };
  const std::string not_json = [] {
    auto parsed = json_strict::parse("<html>oops</html>");
    return parsed ? std::string() : parsed.error();
  }();
  const struct {
    std::string what;
    std::function<void()> arrange;
    TestBrowser::Act browser;
    json answer;
  } cases[] = {
      {"the user declines",
       [] {
         google({{"deny", true}});
       },
       through_google(),
       {{"kind", "cancelled"}}},
      {"Google refuses",
       [] {},
       calls_back("error=temporarily_unavailable&code=C"),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: temporarily_unavailable"}}},
      // A code issued for another sign-in's challenge: the verifier of this one does not fit.
      {"a code for another challenge",
       [] {},
       [](const Opened& o) {
         auto other = o.url;
         other.replace(other.find(o.query.at("code_challenge")), 43, pkce_challenge(random_token_b64url(48)));
         tcp_visit(o.port, callback_request(authorize(other)));
       },
       {{"kind", "auth"}, {"message", "Google відхилив вхід: Bad code verifier"}}},
      {"a code Google never gave",
       [] {},
       calls_back("code=forged"),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: Bad code"}}},
      {"another client secret",
       [] {
         google({{"client_secret", "other"}});
       },
       through_google(),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: The OAuth client was not found."}}},
      {"a 400 with a description",
       [&] {
         canned("/oauth2/token", 400, {{"error", "invalid_grant"}, {"error_description", "Bad code"}});
       },
       through_google(),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: Bad code"}}},
      {"only an error",
       [&] {
         canned("/oauth2/token", 401, {{"error", "invalid_client"}});
       },
       through_google(),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: invalid_client"}}},
      {"no ID token",
       [&] { canned("/oauth2/token", 200, json::object()); },
       through_google(),
       {{"kind", "auth"}, {"message", "Google відхилив вхід: немає id_token"}}},
      {"a token reply that is no JSON",
       [&] { canned("/oauth2/token", 200, "<html>oops</html>"); },
       through_google(),
       {{"kind", "auth"}, {"message", "Немає зв'язку: " + not_json}}},
      {"a member twice",
       [&] { canned("/oauth2/token", 200, R"({"id_token":"a","id_token":"b"})"); },
       through_google(),
       {{"kind", "auth"}, {"message", "Немає зв'язку: duplicate field `id_token`"}}},
      {"the service's 500 page",
       [&] { canned("/v1/auth/google", 500, "<html><body>Internal Server Error</body></html>"); },
       through_google(),
       {{"kind", "auth"}, {"message", "Сервер Zarn: HTTP 500 Internal Server Error"}}},
      {"the service's 502",
       [&] { canned("/v1/auth/google", 502, nullptr); },
       through_google(),
       {{"kind", "auth"}, {"message", "Сервер Zarn: HTTP 502 Bad Gateway"}}},
      {"the service refuses",
       [&] {
         canned("/v1/auth/google", 403, {{"error", "forbidden"}, {"detail", "x"}});
       },
       through_google(),
       {{"kind", "auth"}, {"message", "Сервер Zarn: forbidden"}}},
      {"the browser never comes back",
       [this] { limits->wait = 1s; },
       nullptr,
       {{"kind", "auth"}, {"message", "Час на вхід вичерпано — спробуйте ще раз"}}},
      {"no browser",
       [this] { browser->fail(true); },
       nullptr,
       {{"kind", "auth"},
        {"message", "Немає зв'язку: не вдалося відкрити браузер: no browser on this desk"}}},
      {"an endpoint that is no address",
       [this] { states.get<AuthState>()->authorize_url = "no address"; },
       nullptr,
       {{"kind", "auth"}, {"message", "Немає зв'язку: " + authorization_url("no address", {}).error()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("POST", "/_test/reset", json::object());
    google(json::object());
    ASSERT_TRUE(stored_session_save(states, {"OLD", {"b@x.test", "B"}}));
    c.arrange();
    browser->act(c.browser);
    const auto a = login();
    browser->finish();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.answer);
    EXPECT_EQ(entry(), kept);
    limits->wait = 60s;
    browser->fail(false);
    states.get<AuthState>()->authorize_url = standin_->base() + "/o/oauth2/v2/auth";
  }
}

// auth_cancel ends a run that waits for the browser, and its port closes; a second auth_login
// ends only the first, and the two never share a port, a verifier or a state.
TEST_F(AuthLogin, ACancelOrANewerSignInEndsOnlyTheWaitingRun) {
  auto first = std::make_shared<RecordingPort>();
  ASSERT_TRUE(dispatcher.dispatch("auth_login", json::object(), first));
  ASSERT_TRUE(eventually([&] { return browser->opened().size() == 1; }));
  const auto waiting = browser->opened()[0];
  EXPECT_EQ(tcp_visit(waiting.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), reply_with(""));
  EXPECT_TRUE(call("auth_cancel").ok);
  const auto cancelled = first->wait();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->value, (json{{"kind", "cancelled"}}));
  EXPECT_EQ(tcp_visit(waiting.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "refused");
  EXPECT_TRUE(call("auth_cancel").ok);  // nothing runs

  // The newer run holds the slot after the older one ended: a cancel still reaches it.
  const auto start = [&](std::size_t opens) {
    auto port = std::make_shared<RecordingPort>();
    EXPECT_TRUE(dispatcher.dispatch("auth_login", json::object(), port));
    EXPECT_TRUE(eventually([&] { return browser->opened().size() == opens; }));
    return port;
  };
  auto older = start(2);
  auto newer = start(3);
  auto superseded = older->wait();
  ASSERT_TRUE(superseded);
  EXPECT_EQ(superseded->value, (json{{"kind", "cancelled"}}));
  EXPECT_EQ(tcp_visit(browser->opened()[2].port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), reply_with(""));
  EXPECT_TRUE(call("auth_cancel").ok);
  auto cancelled_newer = newer->wait();
  ASSERT_TRUE(cancelled_newer);
  EXPECT_EQ(cancelled_newer->value, (json{{"kind", "cancelled"}}));

  // A newer run that completes while the older one is told it was cancelled.
  older = start(4);
  browser_signs_in();
  const auto signed_in = login();
  superseded = older->wait();
  ASSERT_TRUE(superseded);
  EXPECT_EQ(superseded->value, (json{{"kind", "cancelled"}}));
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  EXPECT_EQ(signed_in.text, R"({"email":"a@x.test","name":null})");
  ASSERT_TRUE(entry());

  const auto all = browser->opened();
  ASSERT_EQ(all.size(), 5u);
  // Runs at the same time listen on ports of their own; no two runs share a state or a
  // verifier (the challenge is the verifier's).
  EXPECT_NE(all[1].port, all[2].port);
  EXPECT_NE(all[3].port, all[4].port);
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      EXPECT_NE(all[i].query.at("state"), all[j].query.at("state"));
      EXPECT_NE(all[i].query.at("code_challenge"), all[j].query.at("code_challenge"));
    }
  // The slot is empty again: a cancel now finds nothing and the next run is not cut short.
  EXPECT_TRUE(call("auth_cancel").ok);
  EXPECT_TRUE(login().ok);
}

// A forgotten lock goes once its owner signs in again, the case of A to Z aside. A lock set up
// without an account opens no browser; another account, even one differing only in the case of
// a non-ASCII letter, leaves the lock and the owner's session as they were, and its new
// session is ended on the service.
TEST_F(AuthLogin, LockResetSignsInAsTheOwnerOrChangesNothing) {
  const auto set_up = [&] {
    ASSERT_TRUE(call("lock_setup", {{"secret", "1234"}, {"kind", "pin"}}).ok);
    ASSERT_TRUE(call("lock_set_auto", {{"minutes", 15}}).ok);
    ASSERT_TRUE(call("lock_engage").ok);
  };
  const auto status = [&] { return call("lock_status").value; };

  set_up();
  EXPECT_EQ(status()["owner_email"], nullptr);
  auto reset = call("lock_reset_google");
  EXPECT_EQ(reset.value, (json{{"kind", "invalid"}, {"message", "Блокування вмикали без Google-акаунта"}}));
  EXPECT_TRUE(browser->opened().empty());
  EXPECT_TRUE(logged("/o/oauth2").empty());
  ASSERT_TRUE(call("lock_unlock", {{"secret", "1234"}}).ok);
  ASSERT_TRUE(call("lock_disable", {{"current", "1234"}}).ok);

  // The owner is whoever is signed in when the lock is set up.
  const std::string owners = R"({"token":"OLD","account":{"email":"Ärzte@X.test","name":null}})";
  ASSERT_TRUE(session_entry(states).set_secret(owners));
  set_up();
  EXPECT_EQ(status()["owner_email"], "Ärzte@X.test");
  google({{"email", "ärzte@x.test"}});
  browser_signs_in();
  reset = call("lock_reset_google");
  browser->finish();
  EXPECT_EQ(reset.value,
            (json{{"kind", "invalid"}, {"message", "Блокування вмикав інший акаунт (Ärzte@X.test)"}}));
  EXPECT_EQ(entry(), owners);
  EXPECT_TRUE(status()["locked"]);
  const auto ended = logged("/v1/logout");
  ASSERT_EQ(ended.size(), 1u);
  // The stranger's session, and only it, is over.
  const std::string bearer = ended[0]["headers"]["authorization"];
  EXPECT_TRUE(bearer.starts_with("Bearer ") && bearer != "Bearer OLD") << bearer;
  EXPECT_TRUE(control("GET", "/_test/state", std::nullopt)["sessions"].empty());

  google({{"email", "Ärzte@x.TEST"}});
  browser_signs_in();
  reset = call("lock_reset_google");
  browser->finish();
  ASSERT_TRUE(reset.ok) << reset.value;
  EXPECT_EQ(reset.value, nullptr);
  const json after = status();
  EXPECT_FALSE(after["enabled"]);
  EXPECT_FALSE(after["locked"]);
  EXPECT_EQ(after["owner_email"], nullptr);
  EXPECT_EQ(after["auto_minutes"], 15);
  EXPECT_EQ(entry(),
            R"({"token":")" + issued_token() + R"(","account":{"email":"Ärzte@x.TEST","name":null}})");
}

}  // namespace
}  // namespace zarn::test
