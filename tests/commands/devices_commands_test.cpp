// The device commands through the real dispatcher, against the service stand-in over HTTPS and
// the session's real Secret Service (run under with-keyring.sh), and against a service that
// sends what it should not or never answers.
#include <gtest/gtest.h>

#include <thread>

#include "auth/devices.hpp"
#include "auth/stored_session.hpp"
#include "core/state.hpp"
#include "settings/device_settings.hpp"
#include "support/memory_credential_store.hpp"
#include "support/service_command_test.hpp"
#include "vault/remote/remote_client.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// This computer's session (id 1, T1) and a phone's (id 2, T2) of a@x.test.
class DevicesCommands : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    control("POST", "/_test/clock", json{{"now", 1700000500}});
    account_ =
        control("POST", "/_test/accounts",
                json{{"email", "a@x.test"},
                     {"token", "T1"},
                     {"session",
                      {{"id", 1}, {"device", "this-pc"}, {"os", "linux"}, {"created_at", 1700000000}}}})
            .value("account_id", "");
    add_session("T2", {{"id", 2}, {"device", "phone"}, {"os", "android"}});
    store_session("T1");
  }

  // A request of another device of the account, with its own token.
  static long as_device(const std::string& token, const std::string& method, const std::string& path) {
    HttpsClient client;
    client.ca_file = standin_->ca_file();
    auto reply = https_call(client, {method, standin_->base() + path, std::nullopt, {}, token});
    EXPECT_TRUE(reply) << path;
    return reply ? reply->status : 0;
  }
  void add_session(const std::string& token, json session) {
    control("POST", "/_test/tokens",
            json{{"account_id", account_}, {"token", token}, {"session", std::move(session)}});
  }
  void store_session(const std::string& token, const std::string& email = "a@x.test") {
    ASSERT_TRUE(stored_session_save(states, {token, {email, std::nullopt}}));
  }
  bool session_stored() {
    auto s = stored_session_load(states);
    return s && *s;
  }

  std::optional<std::string> known() {
    return states.get<AppState>()->db.with(
        [](Database& db) { return *device_setting_get(db, "known_sessions"); });
  }
  void set_known(const std::optional<std::string>& text) {
    ASSERT_TRUE(states.get<AppState>()->db.with(
        [&](Database& db) { return set_device_setting(db, "known_sessions", text); }));
  }
  // The ids of a devices answer, in its order.
  static std::vector<std::int64_t> ids_of(const json& devices) {
    std::vector<std::int64_t> out;
    for (const json& d : devices) out.push_back(d.at("id").get<std::int64_t>());
    return out;
  }
  // The check's body on the calling thread, for checks at once.
  json check_now() {
    auto fresh = devices_check_now(states, *auth, *states.get<AppState>());
    json out = json::array();
    if (!fresh) ADD_FAILURE() << fresh.error().message;
    if (fresh)
      for (const DeviceInfo& d : *fresh) out.push_back(json(device_info_json(d)));
    return out;
  }
  // A command that must fail: its kind and message as the page gets them.
  std::pair<std::string, std::string> refusal(std::string_view name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    return {a.value.value("kind", ""), a.value.value("message", "")};
  }

  std::string account_;
};

// The first check records what is there and reports nothing; each later one reports a session
// that appeared since, once, but never this computer's own, and a session listed again after it
// dropped out is news again.
TEST_F(DevicesCommands, CheckReportsEachNewSessionOnceAndNeverThisComputer) {
  EXPECT_EQ(ok("devices_check"), json::array());
  EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[1,2]})");

  const struct {
    std::string what;
    std::function<void()> change;
    std::vector<std::int64_t> reported;
    std::string known;
  } steps[] = {
      {"a laptop signs in",
       [&] {
         add_session("T3", {{"id", 3},
                            {"device", "laptop"},
                            {"os", "macos"},
                            {"app_version", "0.2.8"},
                            {"ip", "127.0.0.5"},
                            {"created_at", 1700000000},
                            {"last_seen_at", 1700000100}});
       },
       {3},
       R"({"account":"a@x.test","ids":[1,2,3]})"},
      {"nothing changed", [] {}, {}, R"({"account":"a@x.test","ids":[1,2,3]})"},
      {"this computer signs in again",
       [&] {
         add_session("T4", {{"id", 4}});
         store_session("T4");
       },
       {},
       R"({"account":"a@x.test","ids":[1,2,3,4]})"},
      {"the laptop's session ends",
       [] { EXPECT_EQ(as_device("T2", "DELETE", "/v1/sessions/3"), 204); },
       {},
       R"({"account":"a@x.test","ids":[1,2,4]})"},
      {"the same id comes back",
       [&] {
         add_session("T5", {{"id", 3}});
       },
       {3},
       R"({"account":"a@x.test","ids":[1,2,4,3]})"},
  };
  for (const auto& s : steps) {
    s.change();
    const auto a = call("devices_check");
    ASSERT_TRUE(a.ok) << s.what << ": " << a.value;
    EXPECT_EQ(ids_of(a.value), s.reported) << s.what;
    EXPECT_EQ(known(), s.known) << s.what;
    if (s.what == "a laptop signs in") {
      EXPECT_EQ(a.text, R"([{"id":3,"device":"laptop","os":"macos","app_version":"0.2.8","ip":"127.0.0.5",)"
                        R"("created_at":1700000000,"last_seen_at":1700000100,"current":false}])");
    }
  }
  // Two checks at once: the second to reach the record finds the first one's, so the new
  // session is reported once.
  add_session("T6", {{"id", 6}});
  std::vector<std::int64_t> seen[2];
  {
    std::jthread first([&] { seen[0] = ids_of(check_now()); });
    std::jthread second([&] { seen[1] = ids_of(check_now()); });
  }
  EXPECT_EQ(seen[0].size() + seen[1].size(), 1u);
  EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[1,2,4,3,6]})");
  // A service that lists nothing leaves nothing known.
  reply_next("GET", "/v1/sessions", {{"body", {{"devices", json::array()}}}});
  EXPECT_EQ(ok("devices_check"), json::array());
  EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[]})");
}

// What another account recorded, or a record that does not read, starts afresh: nothing is
// reported and the present sessions are recorded for this account.
TEST_F(DevicesCommands, CheckStartsAfreshForAnotherAccountOrADamagedRecord) {
  const struct {
    std::optional<std::string> stored;
    std::vector<std::int64_t> reported;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {R"({"account":"b@x.test","ids":[1]})", {}},
      {R"({"account":"A@x.test","ids":[1]})", {}},
      {"abc", {}},
      {R"({"account":"a@x.test"})", {}},
      {R"({"ids":[1]})", {}},
      {R"({"account":"a@x.test","ids":[1,"2"]})", {}},
      {R"({"account":"a@x.test","ids":[1.0]})", {}},
      {R"({"account":"a@x.test","ids":{"1":1}})", {}},
      {R"({"account":"a@x.test","ids":[1]}x)", {}},
      {R"(["a@x.test",[1]])", {}},
      // Members in any order, others skipped: the record reads, and session 2 is news.
      {R"({"ids":[1],"note":0,"account":"a@x.test"})", {2}},
      {R"( {"account":"a@x.test","ids":[1,2]} )", {}},
  };
  for (const auto& c : cases) {
    set_known(c.stored);
    const auto a = call("devices_check");
    ASSERT_TRUE(a.ok) << c.stored.value_or("(none)") << ": " << a.value;
    EXPECT_EQ(ids_of(a.value), c.reported) << c.stored.value_or("(none)");
    EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[1,2]})") << c.stored.value_or("(none)");
  }
}

// Signed out, refused while locked, or a service that cannot tell: the check says nothing and
// keeps what it knew; only a session the service ended fails it. The other commands do not
// look at the lock.
TEST_F(DevicesCommands, CheckStaysQuietWhenNothingCanBeLearned) {
  const std::string before = R"({"account":"a@x.test","ids":[1]})";
  const struct {
    std::string what;
    std::function<void()> arrange;
    bool requested;
    json answer;  // or the refusal's [kind, message]
  } cases[] = {
      {"signed out", [&] { ASSERT_TRUE(stored_session_delete(states)); }, false, json::array()},
      {"locked", [] { APP_LOCKED = true; }, false, {"invalid", "Zarn заблоковано"}},
      {"an older service",
       [] {
         reply_next("GET", "/v1/sessions", {{"status", 404}});
       },
       true, json::array()},
      {"a failing service",
       [] {
         reply_next("GET", "/v1/sessions", {{"status", 503}, {"body", "<html>"}});
       },
       true, json::array()},
      {"a dropped connection",
       [] {
         reply_next("GET", "/v1/sessions", {{"drop", true}});
       },
       true, json::array()},
      {"an unreadable list",
       [] {
         reply_next("GET", "/v1/sessions", {{"body", R"({"devices":[{"id":9}]})"}});
       },
       true, json::array()},
      {"no service at all", [&] { auth->service_base = "https://127.0.0.1:1"; }, false, json::array()},
      {"the session ended there",
       [] {
         reply_next("GET", "/v1/sessions", {{"status", 401}});
       },
       true,
       {"auth", "Сесія Zarn завершилась — увійдіть знову"}},
  };
  for (const auto& c : cases) {
    set_known(before);
    store_session("T1");
    APP_LOCKED = false;
    auth->service_base = standin_->base();
    const auto sent = logged().size();
    c.arrange();
    const auto a = call("devices_check");
    APP_LOCKED = false;
    if (c.answer.is_array() && !c.answer.empty()) {
      EXPECT_FALSE(a.ok) << c.what;
      EXPECT_EQ(json::array({a.value.value("kind", ""), a.value.value("message", "")}), c.answer) << c.what;
    } else {
      EXPECT_TRUE(a.ok) << c.what << ": " << a.value;
      EXPECT_EQ(a.value, c.answer) << c.what;
    }
    EXPECT_EQ(known(), before) << c.what;
    auth->service_base = standin_->base();
    EXPECT_EQ(logged().size() > sent, c.requested) << c.what;
  }
  APP_LOCKED = true;
  EXPECT_EQ(ids_of(ok("devices_list")), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ok("device_revoke", {{"id", 2}}), nullptr);
  EXPECT_EQ(ok("devices_revoke_others"), 0);
  EXPECT_EQ(ok("auth_revoke_all"), 1);
}

// The list comes in the service's order with all eight members, a missing or null text as
// null, on a client that names no user agent.
TEST_F(DevicesCommands, ListSendsEveryDeviceOnAClientWithoutUserAgent) {
  const auto a = call("devices_list");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.text, R"([{"id":1,"device":"this-pc","os":"linux","app_version":null,"ip":"127.0.0.1",)"
                    R"("created_at":1700000000,"last_seen_at":1700000500,"current":true},)"
                    R"({"id":2,"device":"phone","os":"android","app_version":null,"ip":"127.0.0.1",)"
                    R"("created_at":1700000500,"last_seen_at":1700000500,"current":false}])");
  const auto log = logged();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["method"], "GET");
  EXPECT_EQ(log.back()["path"], "/v1/sessions");
  EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer T1");
  EXPECT_FALSE(log.back()["headers"].contains("user-agent")) << log.back()["headers"];

  const std::string odd =
      R"({"extra":[1],"devices":[{"current":false,"last_seen_at":-5,"x":{"id":"no"},"created_at":0,)"
      R"("ip":null,"id":-9223372036854775808,"x":1}],"devices2":{}})";
  reply_next("GET", "/v1/sessions", {{"body", odd}});
  EXPECT_EQ(call("devices_list").text,
            R"([{"id":-9223372036854775808,"device":null,"os":null,"app_version":null,"ip":null,)"
            R"("created_at":0,"last_seen_at":-5,"current":false}])");
  // "devices" given twice counts with its last value, whatever the first held.
  reply_next("GET", "/v1/sessions", {{"body", R"({"devices":[{"id":1,"id":2}],"devices":[]})"}});
  EXPECT_EQ(ok("devices_list"), json::array());
}

// A reply the reader refuses, however it is wrong, fails the list with the reader's text and
// nothing else: too large, a member twice, a wrong type, a number that is no signed 64-bit
// integer, nesting a decoder would choke on.
TEST_F(DevicesCommands, ListRefusesAHostileReplyWhole) {
  const std::string dev = R"("id":1,"created_at":1,"last_seen_at":1,"current":false)";
  const auto listed = [&](const std::string& devices) { return R"({"devices":[)" + devices + "]}"; };
  const struct {
    std::string body;
    std::string why;
  } cases[] = {
      {listed("{" + dev + "}") + std::string((4u << 20) + 1, ' '), "larger than 4 MiB"},
      {listed("{" + dev + R"(,"id":2})"), "duplicate field `id`"},
      {listed("{" + dev + R"(,"current":true})"), "duplicate field `current`"},
      {listed("{" + dev + R"(,"device":"a","device":null})"), "duplicate field `device`"},
      {listed("{" + dev + R"(,"i\u0064":2})"), "duplicate field `id`"},
      {listed(R"({"created_at":1,"last_seen_at":1,"current":false})"), "missing field `id`"},
      {listed(R"({"id":1,"last_seen_at":1,"current":false})"), "missing field `created_at`"},
      {listed(R"({"id":1,"created_at":1,"last_seen_at":1})"), "missing field `current`"},
      {listed(R"({"id":"1","created_at":1,"last_seen_at":1,"current":false})"), "`id`"},
      {listed(R"({"id":1.5,"created_at":1,"last_seen_at":1,"current":false})"), "`id`"},
      {listed(R"({"id":1e3,"created_at":1,"last_seen_at":1,"current":false})"), "`id`"},
      {listed(R"({"id":9223372036854775808,"created_at":1,"last_seen_at":1,"current":false})"), "`id`"},
      {listed(R"({"id":1,"created_at":1,"last_seen_at":1e400,"current":false})"), "number overflow"},
      {listed("{" + dev + R"(,"device":5})"), "`device`"},
      {listed("{" + dev + R"(,"ip":["127.0.0.1"]})"), "`ip`"},
      {listed(R"({"id":1,"created_at":1,"last_seen_at":1,"current":"false"})"), "`current`"},
      {listed("[1,2]"), "expected a device"},
      {R"({"devices":{"1":{}}})", "`devices`"},
      {R"({"device":[]})", "missing field `devices`"},
      {R"([{"devices":[]}])", "expected an object"},
      {listed("") + "x", "parse_error"},
      {"<html>down</html>", "parse_error"},
      {"", "parse_error"},
      {R"({"devices":[)" + std::string(200000, '[') + std::string(200000, ']') + "]}", "expected a device"},
  };
  for (const auto& c : cases) {
    reply_next("GET", "/v1/sessions", {{"body", c.body}});
    const auto [kind, message] = refusal("devices_list");
    EXPECT_EQ(kind, "connection") << c.why;
    EXPECT_TRUE(message.starts_with("error decoding response body: ")) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
}

// Each refused status has its text, and a revoke takes only 200, 204 and 404 as done.
TEST_F(DevicesCommands, StatusesHaveTheirTexts) {
  const std::string ended = "Сесія Zarn завершилась — увійдіть знову";
  const std::string older = "Сервер Zarn ще не вміє показувати пристрої — оновіть сервер";
  const struct {
    std::string command;
    std::string method, path;
    int status;
    json answer;  // the success's value, or the refusal's [kind, message]
  } cases[] = {
      {"devices_list", "GET", "/v1/sessions", 404, {"connection", older}},
      {"devices_list", "GET", "/v1/sessions", 401, {"auth", ended}},
      {"devices_list", "GET", "/v1/sessions", 500, {"connection", "Сервер: HTTP 500"}},
      {"devices_list", "GET", "/v1/sessions", 302, {"connection", "Сервер: HTTP 302"}},
      {"device_revoke", "DELETE", "/v1/sessions/2", 404, nullptr},
      {"device_revoke", "DELETE", "/v1/sessions/2", 200, nullptr},
      {"device_revoke", "DELETE", "/v1/sessions/2", 204, nullptr},
      {"device_revoke", "DELETE", "/v1/sessions/2", 201, {"connection", "Сервер: HTTP 201"}},
      {"device_revoke", "DELETE", "/v1/sessions/2", 202, {"connection", "Сервер: HTTP 202"}},
      {"device_revoke", "DELETE", "/v1/sessions/2", 401, {"auth", ended}},
      {"devices_revoke_others", "POST", "/v1/sessions/revoke-others", 404, {"connection", older}},
      {"devices_revoke_others", "POST", "/v1/sessions/revoke-others", 401, {"auth", ended}},
      {"devices_revoke_others",
       "POST",
       "/v1/sessions/revoke-others",
       409,
       {"connection", "Сервер: HTTP 409"}},
      {"auth_revoke_all", "POST", "/v1/sessions/revoke-all", 401, {"connection", "Сервер: HTTP 401"}},
      {"auth_revoke_all", "POST", "/v1/sessions/revoke-all", 404, {"connection", "Сервер: HTTP 404"}},
  };
  for (const auto& c : cases) {
    const std::string what = c.command + " " + std::to_string(c.status);
    json reply = {{"status", c.status}, {"body", {{"error", "no"}}}};
    // Followed, the redirect would take the bearer to a port where nothing listens.
    if (c.status == 302) reply["location"] = "https://127.0.0.1:1/v1/sessions";
    reply_next(c.method, c.path, reply);
    const auto a = call(c.command, c.command == "device_revoke" ? json{{"id", 2}} : json::object());
    if (c.answer.is_array()) {
      EXPECT_FALSE(a.ok) << what;
      EXPECT_EQ(json::array({a.value.value("kind", ""), a.value.value("message", "")}), c.answer) << what;
    } else {
      EXPECT_TRUE(a.ok) << what << ": " << a.value;
      EXPECT_EQ(a.value, c.answer) << what;
    }
    // A refused revoke of everything keeps this computer signed in.
    EXPECT_TRUE(session_stored()) << what;
  }
  EXPECT_EQ(ids_of(ok("devices_list")), (std::vector<std::int64_t>{1, 2}));
}

// A revoke ends the session on the service; its id is a signed 64-bit number and only that.
TEST_F(DevicesCommands, RevokeTakesTheIdAsASignedNumber) {
  EXPECT_EQ(ok("device_revoke", {{"id", 2}}), nullptr);
  EXPECT_EQ(ids_of(ok("devices_list")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ok("device_revoke", {{"id", 2}}), nullptr);  // gone already: 404
  EXPECT_EQ(ok("device_revoke", {{"id", -5}}), nullptr);
  auto log = logged();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "DELETE");
  EXPECT_EQ(log[0]["path"], "/v1/sessions/2");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer T1");
  EXPECT_FALSE(log[0]["headers"].contains("user-agent"));
  EXPECT_EQ(log.back()["path"], "/v1/sessions/-5");
  // Refused as the call's argument, before the body runs.
  for (const json& id : {json("2"), json(2.5), json(9223372036854775808u), json(nullptr)}) {
    const auto a = call("device_revoke", {{"id", id}});
    EXPECT_FALSE(a.ok) << id;
    const std::string text = a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    EXPECT_NE(text.find("\"id\""), std::string::npos) << text;
  }
  EXPECT_EQ(logged().size(), log.size());
}

// The count of ended sessions is read leniently: anything but a whole number from 0 up is 0.
// Ending all signs this computer out, and leaves what the check knew.
TEST_F(DevicesCommands, RevokesCountWhatTheServiceEnded) {
  add_session("T3", {{"id", 3}});
  EXPECT_EQ(ok("devices_revoke_others"), 2);
  EXPECT_EQ(ids_of(ok("devices_list")), (std::vector<std::int64_t>{1}));

  const struct {
    std::string body;
    json count;
  } cases[] = {
      {R"({"revoked":3})", 3},
      {R"({"revoked":0,"x":1})", 0},
      {"{}", 0},
      {R"({"revoked":-1})", 0},
      {R"({"revoked":2.5})", 0},
      {R"({"revoked":"3"})", 0},
      {R"({"revoked":null})", 0},
      {"[3]", 0},
      {"", 0},
      {"<html>done</html>", 0},
      {R"({"revoked":3}x)", 0},
  };
  for (const auto& c : cases) {
    store_session("T1");
    reply_next("POST", "/v1/sessions/revoke-others", {{"body", c.body}});
    EXPECT_EQ(ok("devices_revoke_others"), c.count) << c.body;
    reply_next("POST", "/v1/sessions/revoke-all", {{"body", c.body}});
    EXPECT_EQ(ok("auth_revoke_all"), c.count) << c.body;
    EXPECT_FALSE(session_stored()) << c.body;
  }

  // The real thing: every session ends, this computer tells the service it signs out, and
  // forgets its session; what the check recorded stays.
  control("POST", "/_test/reset", json::object());
  control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
  control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T2"}});
  store_session("T1");
  set_known(R"({"account":"a@x.test","ids":[1]})");
  EXPECT_EQ(ok("auth_revoke_all"), 2);
  EXPECT_FALSE(session_stored());
  EXPECT_EQ(ok("auth_status")["account"], nullptr);
  EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[1]})");
  const auto log = logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/v1/sessions/revoke-all");
  EXPECT_FALSE(log[0]["headers"].contains("user-agent"));
  EXPECT_EQ(log[1]["path"], "/v1/logout");
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer T1");
  EXPECT_TRUE(control("GET", "/_test/state", std::nullopt)["tokens"].empty());
}

// A service that never answers ends each command with the no-connection text at its limit,
// instead of a spinner that never stops; the check then says nothing and keeps what it knew.
TEST_F(DevicesCommands, AHungServiceEndsEachCommandAtItsLimit) {
  states.place(std::make_shared<DeviceLimits>(
      DeviceLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(400)}));
  set_known(R"({"account":"a@x.test","ids":[1]})");
  const struct {
    std::string command;
    std::string method, path;
  } cases[] = {
      {"devices_list", "GET", "/v1/sessions"},
      {"device_revoke", "DELETE", "/v1/sessions/2"},
      {"devices_revoke_others", "POST", "/v1/sessions/revoke-others"},
      {"auth_revoke_all", "POST", "/v1/sessions/revoke-all"},
      {"devices_check", "GET", "/v1/sessions"},
  };
  for (const auto& c : cases) {
    // Were the limit not kept, this reply would come and the command succeed.
    reply_next(c.method, c.path, {{"delay", 3}, {"status", 200}, {"body", {{"devices", json::array()}}}});
    const auto a = call(c.command, c.command == "device_revoke" ? json{{"id", 2}} : json::object());
    if (c.command == "devices_check") {
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(a.value, json::array());
      EXPECT_EQ(known(), R"({"account":"a@x.test","ids":[1]})");
    } else {
      EXPECT_FALSE(a.ok) << c.command << ": " << a.value;
      EXPECT_EQ(a.value.value("kind", ""), "connection") << c.command;
      EXPECT_TRUE(a.value.value("message", "").starts_with("Немає зв'язку з сервером Zarn: ")) << a.value;
    }
    EXPECT_TRUE(session_stored()) << c.command;
  }
}

// Without a stored session nothing is sent: the commands ask for sign-in, and the check says
// nothing.
TEST_F(DevicesCommands, SignedOutSendsNothing) {
  ASSERT_TRUE(stored_session_delete(states));
  for (const std::string name :
       {"devices_list", "device_revoke", "devices_revoke_others", "auth_revoke_all"}) {
    const auto [kind, message] = refusal(name, name == "device_revoke" ? json{{"id", 2}} : json::object());
    EXPECT_EQ(kind, "auth") << name;
    EXPECT_EQ(message, "Спершу увійдіть через Google") << name;
  }
  EXPECT_EQ(ok("devices_check"), json::array());
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(known(), std::nullopt);
}

// A credential store that cannot be read fails the four commands with its text, and the check
// says nothing; nothing is sent anywhere.
class DevicesCommandsStore : public test::CommandTest {
 protected:
  void SetUp() override {
    auth->service_base = "https://127.0.0.1:1";
    states.place(auth);
    states.place<platform::CredentialStore>(store);
    CommandTest::SetUp();
    ASSERT_TRUE(stored_session_save(states, {"T1", {"a@x.test", std::nullopt}}));
    store->fail_all("the bus is gone");
  }
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
};

TEST_F(DevicesCommandsStore, AnUnreadableStoreFailsWithItsText) {
  for (const std::string name :
       {"devices_list", "device_revoke", "devices_revoke_others", "auth_revoke_all"}) {
    const auto a = call(name, name == "device_revoke" ? json{{"id", 2}} : json::object());
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, json({{"kind", "auth"}, {"message", "Сховище секретів: the bus is gone"}})) << name;
  }
  EXPECT_EQ(ok("devices_check"), json::array());
  store->fail_all("");
  EXPECT_EQ(store->entries().size(), 1u);
}

}  // namespace
}  // namespace zarn
