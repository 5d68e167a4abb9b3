// The AI command assistant on a live session of a real OpenSSH server, against the service
// stand-in over HTTPS and the session's real Secret Service (run under with-keyring.sh): what
// the request carries and what is masked in it, what comes back of the service's reply, and
// the service's status.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "automation/ai_assistant.hpp"
#include "core/state.hpp"
#include "sessions/session_registry.hpp"
#include "support/connect_args.hpp"
#include "support/eventually.hpp"
#include "support/memory_credential_store.hpp"
#include "support/service_command_test.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using test::SshdPeer;

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string local_pretty_name() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("PRETTY_NAME=")) {
      std::string v = line.substr(12);
      if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  return {};
}

class AiCommands : public test::ServiceCommandTest {
 protected:
  static constexpr const char* kEmail = "ai@x.test";

  void SetUp() override {
    ServiceCommandTest::SetUp();
    if (IsSkipped()) return;
    if (auto why = SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
    control("POST", "/_test/accounts", json{{"email", kEmail}, {"token", "TAI"}});
  }
  void TearDown() override {
    if (auto sessions = states.get<SessionRegistry>()) sessions->close_all();
    peer_.reset();
    ServiceCommandTest::TearDown();
  }

  void sign_in(const std::string& token = "TAI") {
    ASSERT_TRUE(stored_session_save(states, {token, {kEmail, std::nullopt}}));
  }

  std::string save(json input) {
    input["color"] = "#7aa2f7";
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  // A terminal on the server, its shell moved to /tmp as a user would.
  std::string open_terminal() {
    SshdPeer::Options o;
    o.extra_config = {"AcceptEnv COLORTERM LC_*"};
    peer_ = std::make_unique<SshdPeer>(o);
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
        << peer_->known_hosts_line() << "\n";
    const std::string host = save({{"name", "harness"},
                                   {"hostname", "127.0.0.1"},
                                   {"port", peer_->port()},
                                   {"username", peer_->user()},
                                   {"auth_type", "key"},
                                   {"key_path", peer_->client_key_path().string()}});
    auto s = open_session("ssh_connect", test::ssh_connect_args(host));
    EXPECT_TRUE(s.answer.ok) << s.answer.value;
    if (!s.answer.ok) return {};
    EXPECT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "cd /tmp && echo moved-$((40+2))\n"}}).ok);
    EXPECT_TRUE(test::eventually([&] { return s.data->text().find("moved-42") != std::string::npos; }))
        << s.data->text();
    return s.id();
  }

  // A saved password of another host, which the assistant must never send.
  std::string saved_password(const std::string& name, const std::string& password) {
    save({{"name", name},
          {"hostname", name + ".invalid"},
          {"port", 22},
          {"username", "ann"},
          {"auth_type", "password"},
          {"secret", password}});
    return password;
  }

  test::RecordingPort::Answer ask(const std::string& session, const std::string& prompt,
                                  const json& output = nullptr) {
    return call("ai_command",
                {{"sessionId", session}, {"prompt", prompt}, {"output", output}, {"lang", "uk"}});
  }

  static std::vector<json> ai_requests() {
    std::vector<json> out;
    for (const json& r : logged())
      if (r["path"].get<std::string>().starts_with("/v1/ai/")) out.push_back(r);
    return out;
  }

  std::unique_ptr<SshdPeer> peer_;
};

// The lock is tested before anything else; signed out, nothing at all reaches the service.
TEST_F(AiCommands, LockedThenSignedOutAskNoService) {
  APP_LOCKED = true;
  EXPECT_EQ(ask("nope", "list files").text, R"({"kind":"invalid","message":"Zarn заблоковано"})");
  // The status does not test the lock.
  EXPECT_EQ(call("ai_status").text, R"({"signed_in":false})");
  APP_LOCKED = false;
  EXPECT_EQ(ask("nope", "list files").text,
            R"({"kind":"auth","message":"AI-асистент потребує входу через Google"})");
  EXPECT_EQ(call("ai_status").text, R"({"signed_in":false})");
  EXPECT_TRUE(ai_requests().empty());

  sign_in();
  EXPECT_EQ(ask("nope", "list files").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
  EXPECT_TRUE(ai_requests().empty());
}

// The body as it goes out: its keys in byte order, the server's context, the tail of the
// output cut by characters, and every saved password replaced by a placeholder numbered once
// for the whole request; only the prompt's come back in the clear.
TEST_F(AiCommands, TheRequestCarriesTheMaskedContext) {
  sign_in();
  const std::string pw1 = saved_password("db", "Kvitka-\xd1\x83-7731");
  const std::string pw2 = saved_password("mail", "Sonyakh-4452-zz");
  const std::string id = open_terminal();
  ASSERT_FALSE(id.empty());

  const std::string tail = times("б", kAiOutputChars);
  struct Case {
    std::string name, prompt;
    json output, answer;  // answer null: the stand-in gives the masked prompt back as the command
    json sent_prompt, sent_output;
    std::string command;
    int masked;
  };
  const Case cases[] = {
      {"no output", "show disk usage", nullptr, nullptr, "show disk usage", nullptr, "show disk usage", 0},
      {"empty output", "uptime", "", nullptr, "uptime", "", "uptime", 0},
      {"short output", "uptime", "abc", nullptr, "uptime", "abc", "uptime", 0},
      {"long output", "uptime", times("а", 6000) + tail, nullptr, "uptime", tail, "uptime", 0},
      {"password in prompt", "echo " + pw1, nullptr, nullptr, "echo ‹SECRET_1›", nullptr, "echo " + pw1, 1},
      {"passwords in both",
       "echo " + pw1,
       "login: " + pw2,
       {{"command", "echo ‹SECRET_1› ‹SECRET_2›"}},
       "echo ‹SECRET_1›",
       "login: ‹SECRET_2›",
       "echo " + pw1 + " ‹SECRET_2›",
       2},
      // The same password typed and shown: the output's copy keeps a number of its own, which
      // is never put back.
      {"one password twice",
       "use " + pw1,
       "was " + pw1,
       {{"command", "a ‹SECRET_1› b ‹SECRET_2›"}},
       "use ‹SECRET_1›",
       "was ‹SECRET_2›",
       "a " + pw1 + " b ‹SECRET_2›",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/_test/reset", json::object());
    control("POST", "/_test/accounts", json{{"email", kEmail}, {"token", "TAI"}});
    control("POST", "/_test/ai", json{{"answer", c.answer}});
    auto a = ask(id, c.prompt, c.output);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["command"], c.command);
    EXPECT_EQ(a.value["masked"], c.masked);

    auto sent = ai_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer TAI");
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    const std::string raw = sent[0]["body"];
    EXPECT_EQ(raw.find(pw1), std::string::npos);
    EXPECT_EQ(raw.find(pw2), std::string::npos);
    std::size_t at = 0;
    for (const char* key : {R"({"context":{"cwd":)", R"("os":)", R"("output":)", R"("shell":)", R"("tools":)",
                            R"("lang":"uk")", R"("prompt":)"}) {
      const auto found = raw.find(key, at);
      EXPECT_NE(found, std::string::npos) << key << " in order in " << raw.substr(0, 300);
      if (found != std::string::npos) at = found;
    }
    const json body = json::parse(raw);
    EXPECT_EQ(body["prompt"], c.sent_prompt);
    EXPECT_EQ(body["context"]["output"], c.sent_output);
    EXPECT_EQ(body["context"]["cwd"], "/tmp");
    EXPECT_EQ(body["context"]["os"], local_pretty_name());
    EXPECT_TRUE(body["context"]["shell"].is_string());
    EXPECT_TRUE(body["context"]["tools"].is_array());
    EXPECT_EQ(body["context"].size(), 5u);
    EXPECT_EQ(body.size(), 3u);
  }
}

// What the service answers, and what the user then sees; the risks are always this program's
// own scan of the returned command.
TEST_F(AiCommands, ServiceRepliesBecomeAnswersOrErrors) {
  sign_in();
  const std::string id = open_terminal();
  ASSERT_FALSE(id.empty());
  const std::string empty_answer = R"({"command":"","explanation":"","warnings":[],"dangers":[],"masked":0})";
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string answer;  // the whole answer as ordered text, or the error
  };
  auto reply = [](int status, json body) {
    return [=] { reply_next("POST", "/v1/ai/command", {{"status", status}, {"body", body}}); };
  };
  auto answer = [](json a) { return [=] { control("POST", "/_test/ai", json{{"answer", a}}); }; };
  const Case cases[] = {
      {"deleting command",
       answer({{"command", "rm -rf /tmp/x"}, {"explanation", "Видаляє"}, {"dangers", {"fork_bomb"}}}),
       R"({"command":"rm -rf /tmp/x","explanation":"Видаляє","warnings":[],"dangers":["deletes_files"],"masked":0})"},
      {"mixed warnings", answer({{"command", "ls"}, {"explanation", 5}, {"warnings", {"a", 1, "b"}}}),
       R"({"command":"ls","explanation":"","warnings":["a","b"],"dangers":[],"masked":0})"},
      {"not JSON", answer("<html>ok</html>"), empty_answer},
      {"not an object", answer(json::array({1})), empty_answer},
      {"unknown token", [this] { sign_in("stale"); },
       R"({"kind":"auth","message":"Сесія недійсна — увійдіть знову"})"},
      {"daily limit",
       [] {
         control("POST", "/_test/ai", json{{"limit", 0}});
       },
       R"({"kind":"invalid","message":"Денний ліміт AI-запитів вичерпано"})"},
      {"error text", reply(500, {{"error", "x"}}), R"({"kind":"connection","message":"x"})"},
      {"empty error text", reply(503, {{"error", ""}}), R"({"kind":"connection","message":""})"},
      {"error not a text", reply(500, {{"error", 5}}), R"({"kind":"connection","message":"AI недоступний"})"},
      {"HTML error", reply(500, "<html>oops</html>"), R"({"kind":"connection","message":"AI недоступний"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/_test/reset", json::object());
    control("POST", "/_test/accounts", json{{"email", kEmail}, {"token", "TAI"}});
    sign_in();
    c.script();
    EXPECT_EQ(ask(id, "do it").text, c.answer);
  }

  // A dropped connection, and one slower than the request's limit.
  states.place(
      std::make_shared<AiLimits>(AiLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(400)}));
  for (const json& how : {json{{"drop", true}}, json{{"delay", 3}, {"body", {{"command", "ls"}}}}}) {
    SCOPED_TRACE(how.dump());
    reply_next("POST", "/v1/ai/command", how);
    auto a = ask(id, "do it");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.value("kind", ""), "connection");
    EXPECT_TRUE(a.value.value("message", "").starts_with("Немає зв'язку з сервером Zarn: ")) << a.value;
  }
}

// Signed in, the status is the service's object with signed_in true, whatever it sent; a
// stalled service ends it at the client's limit.
TEST_F(AiCommands, StatusIsTheServicesObjectSignedIn) {
  sign_in();
  struct Case {
    std::string name;
    json reply;  // for the next GET /v1/ai/status; null: the stand-in's own
    std::string answer;
  };
  const Case cases[] = {
      {"the stand-in's", nullptr, R"({"used":0,"limit":null,"signed_in":true})"},
      {"signed_in overwritten",
       {{"body", {{"plan", "pro"}, {"signed_in", false}}}},
       R"({"plan":"pro","signed_in":true})"},
      {"an array", {{"body", {1, 2}}}, R"({"signed_in":true})"},
      {"a number", {{"body", "5"}}, R"({"signed_in":true})"},
      {"null", {{"body", "null"}}, R"({"signed_in":true})"},
      {"an error status",
       {{"status", 503}, {"body", {{"error", "busy"}}}},
       R"({"error":"busy","signed_in":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reply.is_null()) reply_next("GET", "/v1/ai/status", c.reply);
    EXPECT_EQ(call("ai_status").text, c.answer);
  }
  const auto sent = ai_requests();
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer TAI");
  EXPECT_TRUE(sent[0]["headers"].value("user-agent", "").starts_with("Zarn/")) << sent[0]["headers"];

  reply_next("GET", "/v1/ai/status", {{"body", "<html>"}});
  auto html = call("ai_status");
  EXPECT_FALSE(html.ok);
  EXPECT_EQ(html.value.value("kind", ""), "connection") << html.value;

  states.place(
      std::make_shared<AiLimits>(AiLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(400)}));
  reply_next("GET", "/v1/ai/status", {{"delay", 3}, {"body", {{"plan", "pro"}}}});
  const auto started = std::chrono::steady_clock::now();
  auto stalled = call("ai_status");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(stalled.ok);
  EXPECT_EQ(stalled.value.value("kind", ""), "connection") << stalled.value;
}

// A credential store that cannot be read: the command fails with the store's text, the status
// says signed out; nothing is sent.
class AiCommandsStore : public test::CommandTest {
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

TEST_F(AiCommandsStore, AnUnreadableStoreFailsTheCommandAndSignsTheStatusOut) {
  auto a = call("ai_command", {{"sessionId", "s"}, {"prompt", "ls"}, {"output", nullptr}, {"lang", "en"}});
  EXPECT_EQ(a.value, json({{"kind", "auth"}, {"message", "Сховище секретів: the bus is gone"}}));
  EXPECT_EQ(call("ai_status").text, R"({"signed_in":false})");
}

}  // namespace
}  // namespace zarn
