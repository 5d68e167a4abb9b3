#include "vault/remote/remote_client.hpp"

#include <gtest/gtest.h>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "support/https_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "vault/cloudlogs/cloud_log_wire.hpp"

namespace zarn::test {
namespace {

using json = nlohmann::json;

class RemoteClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HttpsStandIn::unavailable_reason()) standin_ = new HttpsStandIn(true, true);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    control("POST", "/_test/reset", json::object());
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
  }

  static std::unique_ptr<AuthState> auth(const std::string& base_suffix = "") {
    auto a = std::make_unique<AuthState>();
    a->service_base = standin_->base() + base_suffix;
    a->ca_file = standin_->ca_file();
    return a;
  }
  static json control(const std::string& method, const std::string& path, const std::optional<json>& body) {
    auto r = remote_request_now(remote_context_open(*auth(), ""), method, path, body);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : remote_error_display(r.error()));
    return r ? *r : json();
  }
  static std::vector<json> logged() { return control("GET", "/_test/requests", std::nullopt)["requests"]; }
  static std::string shown(const RemoteResult<json>& r) {
    return r ? r->dump() : remote_error_display(r.error());
  }

  static inline HttpsStandIn* standin_ = nullptr;
};

std::string parser_text(const std::string& text) {
  try {
    auto value = json::parse(text);
    (void)value;
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

// Each canned reply of GET /v1/vault as the caller sees it: a value, or the error's text.
TEST_F(RemoteClientTest, RepliesBecomeValuesOrErrorTexts) {
  const struct {
    int status;
    json body;
    std::string seen;
  } cases[] = {
      {204, nullptr, "null"},
      {200, " \n\r\n \t", "null"},
      {200, {{"version", 3}}, R"({"version":3})"},
      {200, "ok", "Сервер: " + parser_text("ok")},
      {401, {{"error", "token expired"}}, "Сесія недійсна — увійдіть знову"},
      {409, {{"error", "version mismatch"}}, "version mismatch"},
      {409, nullptr, "HTTP 409 Conflict"},
      {500, {{"error", 5}}, "Сервер: HTTP 500 Internal Server Error"},
      {500, "<html><body><h1>500</h1></body></html>", "Сервер: HTTP 500 Internal Server Error"},
      {403, {{"error", "forbidden"}, {"detail", "not yours"}}, "Сервер: forbidden"},
      {404, nullptr, "Сервер: HTTP 404 Not Found"},
      {502, "Bad Gateway", "Сервер: HTTP 502 Bad Gateway"},
      {599, nullptr, "Сервер: HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    control("POST", "/_test/reply",
            json{{"method", "GET"}, {"path", "/v1/vault"}, {"status", c.status}, {"body", c.body}});
    EXPECT_EQ(shown(remote_request_now(remote_context_open(*auth(), "T1"), "GET", "/v1/vault", std::nullopt)),
              c.seen)
        << c.status << " " << c.body.dump();
  }
}

// The bearer, the user agent and a JSON body reach the service; a base ending in "//" still
// asks for "/v1/vault"; without a body no content type goes.
TEST_F(RemoteClientTest, RequestCarriesTheBearerToTheBaseOnly) {
  const auto ctx = remote_context_open(*auth("//"), "T1");
  Runtime runtime{1, 1};
  auto vault = asio::co_spawn(
      runtime.executor(), remote_request(runtime, ctx, "GET", "/v1/vault", std::nullopt), asio::use_future);
  EXPECT_EQ(shown(vault.get()), R"({"account_id":"acct-1","exists":false,"version":0})");
  EXPECT_EQ(shown(remote_request_now(ctx, "POST", "/v1/ping", json{{"os", "linux"}})), "{}");
  const auto log = logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/v1/vault");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T1");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Zarn/0.2.8");
  EXPECT_FALSE(log[0]["headers"].contains("content-type"));
  EXPECT_EQ(log[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(json::parse(log[1]["body"].get<std::string>()), (json{{"os", "linux"}}));

  // The service's own refusals: an unknown token, a stale version.
  EXPECT_EQ(shown(remote_request_now(remote_context_open(*auth(), "T9"), "GET", "/v1/vault", std::nullopt)),
            "Сесія недійсна — увійдіть знову");
  EXPECT_EQ(shown(remote_request_now(ctx, "PUT", "/v1/vault", json{{"if_version", 5}})), "version mismatch");

  // A redirect, to another path of the service or to another host, is an error and is not
  // followed: the bearer goes nowhere else.
  for (const auto& to :
       std::vector<std::string>{standin_->base() + "/v1/elsewhere", "https://evil.invalid/take"}) {
    control("POST", "/_test/reset", json::object());
    control("POST", "/_test/reply",
            json{{"method", "GET"}, {"path", "/v1/vault"}, {"status", 302}, {"location", to}});
    EXPECT_EQ(shown(remote_request_now(ctx, "GET", "/v1/vault", std::nullopt)), "Сервер: HTTP 302 Found");
    const auto after = logged();
    ASSERT_EQ(after.size(), 1u) << to;
    EXPECT_EQ(after[0]["path"], "/v1/vault");
  }
  // A path that would move the host is not sent.
  control("POST", "/_test/reset", json::object());
  EXPECT_EQ(remote_request_now(ctx, "GET", ".evil.invalid/", std::nullopt).error().kind,
            RemoteError::Kind::network);
  EXPECT_TRUE(logged().empty());
}

// Headers of the caller's own go as given, and a name or value that holds a line break stops the
// request before anything is sent; a request's own time-out stands in for the client's.
TEST_F(RemoteClientTest, ExtraHeadersAndTimeOutBelongToOneRequest) {
  const auto ctx = remote_context_open(*auth(), "T1");
  RemoteCall call{"GET", "/v1/vault", std::nullopt, {}};
  call.headers = {{"x-zarn-meta", "bWV0YQ=="}, {"x-empty", ""}};
  ASSERT_TRUE(remote_response_check(remote_send(ctx, call)));
  const auto sent = logged();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["x-zarn-meta"], "bWV0YQ==");
  EXPECT_EQ(sent[0]["headers"]["x-empty"], "");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer T1");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"x-zarn-meta", "a\r\nx-admin: 1"}, {"x-zarn-meta", "a\nb"}, {"x-a\rb", "v"}, {"", "v"}};
  for (const auto& [name, value] : refused) {
    call.headers = {{name, value}};
    auto r = remote_response_check(remote_send(ctx, call));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, RemoteError::Kind::network);
  }
  EXPECT_EQ(logged().size(), 1u);

  // A reply that takes 1.5 s: too late for 300 ms of the request, in time for its 10 s over a
  // client of 300 ms.
  auto quick = std::make_shared<RemoteHttpClient>();
  quick->ca_file = standin_->ca_file();
  quick->timeout = std::chrono::milliseconds(300);
  const RemoteContext quick_ctx{ctx.base, ctx.token, quick};
  const std::pair<std::optional<std::chrono::milliseconds>, bool> timeouts[] = {
      {std::chrono::milliseconds(300), false}, {std::chrono::seconds(10), true}};
  RemoteCall slow{"GET", "/v1/vault", std::nullopt, {}};
  for (const auto& [timeout, answered] : timeouts) {
    control("POST", "/_test/reply",
            json{{"method", "GET"}, {"path", "/v1/vault"}, {"delay", 1.5}, {"body", json::object()}});
    slow.timeout = timeout;
    const auto ctx_of = answered ? quick_ctx : ctx;
    EXPECT_EQ(remote_response_check(remote_send(ctx_of, slow)).has_value(), answered);
  }
}

// The list of cloud logs as the reader takes it: both top-level keys required, each log's keys
// as named, team and key version absent or null for a personal log, integers exact, and a key
// given twice refused.
TEST_F(RemoteClientTest, TheCloudLogListIsReadStrictly) {
  const auto ctx = remote_context_open(*auth(), "T1");
  Runtime runtime{1, 1};
  const std::string log =
      R"({"id":"1a-2b","author":"a@x.test","mine":true,"size":120,"created_at":1700000000,"can_delete":true,"meta":"bWV0YQ==")";
  const struct {
    std::string body;
    std::string seen;
  } cases[] = {
      {R"({"logs":[)" + log + R"(}],"keep_days":30,"extra":1})", "1a-2b personal v- 120 30"},
      {R"({"logs":[)" + log + R"(,"team_id":null,"key_version":null}],"keep_days":30})",
       "1a-2b personal v- 120 30"},
      {R"({"logs":[)" + log + R"(,"team_id":"t1","key_version":9223372036854775807}],"keep_days":-1})",
       "1a-2b t1 v9223372036854775807 120 -1"},
      {R"({"logs":[],"keep_days":7})", "7"},
      {R"({"logs":[]})", R"(Сервер: missing key "keep_days")"},
      {R"({"keep_days":7})", R"(Сервер: missing key "logs")"},
      {R"({"logs":[{"id":"x"}],"keep_days":7})", R"(Сервер: missing key "author" in logs[0])"},
      {R"({"logs":[)" + log + R"(,"size":1.5}],"keep_days":7})", "Сервер: duplicate field `size`"},
      {R"({"logs":[{"id":"1a","author":"a","mine":true,"size":1.5,"created_at":1,"can_delete":true,"meta":""}],"keep_days":7})",
       "Сервер: invalid type: floating point `1.5`, expected an integer at logs[0].size"},
      {R"({"logs":[{"id":"1a","author":"a","mine":true,"size":9223372036854775808,"created_at":1,"can_delete":true,"meta":""}],"keep_days":7})",
       "Сервер: invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at "
       "logs[0].size"},
      {R"({"logs":[)" + log + R"(,"team_id":5}],"keep_days":7})",
       "Сервер: invalid type: integer `5`, expected a string at logs[0].team_id"},
      {R"({"logs":{},"keep_days":7})", "Сервер: invalid type: map, expected an array at logs"},
      {R"([1])", "Сервер: invalid type: sequence, expected an object"},
  };
  for (const auto& c : cases) {
    control("POST", "/_test/reply", json{{"method", "GET"}, {"path", "/v1/logs"}, {"body", c.body}});
    auto got = asio::co_spawn(runtime.executor(), cloud_logs_fetch(runtime, ctx), asio::use_future).get();
    std::string seen;
    if (!got) {
      seen = remote_error_display(got.error());
    } else {
      for (const CloudLog& l : got->logs)
        seen += l.id + " " + l.team_id.value_or("personal") + " v" +
                (l.key_version ? std::to_string(*l.key_version) : "-") + " " + std::to_string(l.size) + " ";
      seen += std::to_string(got->keep_days);
    }
    EXPECT_EQ(seen, c.seen) << c.body;
  }
}

// A log's upload and download: the PUT names the team as an encoded query value and carries the
// meta and the raw body, any 2xx counts, and the body comes back byte for byte.
TEST_F(RemoteClientTest, ACloudLogGoesUpAndComesBackAsBytes) {
  const auto ctx = remote_context_open(*auth(), "T1");
  Runtime runtime{1, 1};
  const std::vector<std::uint8_t> body = {0x00, 0xff, 0x1f, 0x8b, '\r', '\n', 0x00};
  control("POST", "/_test/reply", json{{"method", "PUT"}, {"path", "/v1/logs/1a-2b"}, {"status", 204}});
  auto up =
      asio::co_spawn(runtime.executor(),
                     cloud_log_upload(runtime, ctx, "1a-2b", CloudLogTeam{"t 1&x", 3}, "bWV0YQ==", body),
                     asio::use_future)
          .get();
  EXPECT_TRUE(up.has_value());
  auto personal = asio::co_spawn(runtime.executor(),
                                 cloud_log_upload(runtime, ctx, "1a-2b", std::nullopt, "bWV0YQ==", body),
                                 asio::use_future)
                      .get();
  EXPECT_TRUE(personal.has_value()) << remote_error_display(personal.error());
  const auto sent = logged();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/v1/logs/1a-2b?team=t%201%26x&key_version=3");
  EXPECT_EQ(sent[1]["path"], "/v1/logs/1a-2b");
  for (const json& r : sent) {
    EXPECT_EQ(r["method"], "PUT");
    EXPECT_EQ(r["headers"]["x-zarn-meta"], "bWV0YQ==");
    EXPECT_EQ(r["headers"]["content-type"], "application/octet-stream");
    EXPECT_EQ(r["headers"]["content-length"], "7");
  }

  auto down =
      asio::co_spawn(runtime.executor(), cloud_log_download(runtime, ctx, "1a-2b"), asio::use_future).get();
  ASSERT_TRUE(down) << remote_error_display(down.error());
  EXPECT_EQ(*down, std::string(body.begin(), body.end()));
  auto gone =
      asio::co_spawn(runtime.executor(), cloud_log_download(runtime, ctx, "ff"), asio::use_future).get();
  ASSERT_FALSE(gone);
  EXPECT_EQ(remote_error_display(gone.error()), "Сервер: журнал не знайдено");
}

// A certificate of a CA the client does not trust, a base that is not https and a closed port
// fail as no connection.
TEST_F(RemoteClientTest, UnreachableOrUntrustedServiceIsNoConnection) {
  auto untrusted = auth();
  untrusted->ca_file.clear();
  auto plain = auth();
  plain->service_base = "http://127.0.0.1:9";
  for (const AuthState* a : {untrusted.get(), plain.get()}) {
    auto r = remote_request_now(remote_context_open(*a, "T1"), "GET", "/v1/vault", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RemoteError::Kind::network) << a->service_base;
    EXPECT_TRUE(remote_error_display(r.error()).starts_with("Немає зв'язку з сервером: ")) << shown(r);
  }
  EXPECT_TRUE(logged().empty());
  const auto app = remote_error_to_app_error(RemoteError::network("refused"));
  EXPECT_EQ(app.kind, AppError::Kind::auth);
  EXPECT_EQ(app.message, "Немає зв'язку з сервером: refused");
}

// The context comes from the stored entry alone: none or a damaged one asks to sign in, a store
// that cannot be read says so, and a session gives its token and the base without a final "/".
TEST_F(RemoteClientTest, TheContextComesFromTheStoredSession) {
  auto store = std::make_shared<MemoryCredentialStore>();
  ManagedStates states;
  states.place<platform::CredentialStore>(store);
  const auto entry = session_entry(states);
  const auto shown_of = [&](const Result<RemoteContext>& r) {
    return r ? r->base + " " + r->token : std::string(kind_name(r.error().kind)) + ": " + r.error().message;
  };
  const auto a = auth("//");
  EXPECT_EQ(shown_of(remote_context_require(states, *a)), "auth: Спершу увійдіть через Google");
  store->put(entry.service, "session", "abc");
  EXPECT_EQ(shown_of(remote_context_require(states, *a)), "auth: Спершу увійдіть через Google");
  store->put(entry.service, "session", R"({"account":{"email":"a@x.test"},"token":"T1","extra":1})");
  EXPECT_EQ(shown_of(remote_context_require(states, *a)), standin_->base() + " T1");
  store->fail_all("the bus is gone");
  EXPECT_EQ(shown_of(remote_context_require(states, *a)), "auth: Сховище секретів: the bus is gone");
  EXPECT_TRUE(logged().empty());
}

TEST(PathSegmentEncode, EncodesAllButLettersDigitsAndFourMarks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a b/é", "a%20b%2F%C3%A9"},
      {"Az09@_~-.", "Az09@_~-."},
      {"", ""},
      {"team:1?x=%", "team%3A1%3Fx%3D%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_segment_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zarn::test
