// Proxy-command placeholders, the trust key, and proxy_command_trust through the dispatcher.
#include <gtest/gtest.h>

#include "proxy/proxy_command.hpp"
#include "settings/device_settings.hpp"
#include "support/command_test.hpp"
#include "support/sshd_peer.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Covers a proxy command from template to trust mark. proxy_command_expand fills in host, port and
// user or refuses a value, proxy_command_trust_key turns a host id and the expanded line into a
// settings key, and the proxy_command_trust command stores "1" under that key. The fixture saves a
// host, sends a line for it and then reads the setting directly, so a refusal can be checked by
// its reply and by the mark that must not exist.
const char* kHostMessage = "Адреса хоста містить символи, які не можна підставити в команду";
const char* kUserMessage = "Ім'я користувача містить символи, які не можна підставити в команду";

TEST(ProxyCommandExpand, PlaceholdersAndRefusedValues) {
  struct Case {
    const char* line;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string expected;  // the expansion, or the error text
    bool ok = true;
  };
  // A line is read left to right: in %%%p the first two signs give a literal % and the rest is the
  // port, so port 7 gives %7. An unknown %x and a lone % at the end stay as they are, while blanks
  // around the line, the no-break space included, are cut off. Values are checked only when the
  // line uses them, which is why the line without placeholders accepts "bad host".
  const Case cases[] = {
      {"ssh -W %h:%p jump", "db1", 2222, "u", "ssh -W db1:2222 jump"},
      {" \t nc %n %p\u00a0\n", "db1.corp", 22, "u", "nc db1.corp 22"},
      {"ssh -l %r -W %h:%p gw", "h", 1, "deploy@corp.example", "ssh -l deploy@corp.example -W h:1 gw"},
      {"100%% %x %", "h", 22, "u", "100% %x %"},
      {"%%h %%%p", "h", 7, "u", "%h %7"},
      {"nc %h %p", "[fe80::1%eth0]", 22, "", "nc [fe80::1%eth0] 22"},  // inserted, not re-read
      {"nc %h %p", std::string(255, 'a'), 22, "u", "nc " + std::string(255, 'a') + " 22"},
      {"cloudflared access ssh --hostname x", "bad host", 22, "", "cloudflared access ssh --hostname x"},
      {"nc %h %p", "bad host", 22, "u", kHostMessage, false},
      {"nc %n", "a;b", 22, "u", kHostMessage, false},
      {"nc %h", "хост", 22, "u", kHostMessage, false},
      {"nc %h", "", 22, "u", kHostMessage, false},
      {"nc %h", std::string(256, 'a'), 22, "u", kHostMessage, false},
      {"ssh %r@gw", "h", 22, "", kUserMessage, false},
      {"ssh %r@gw", "h", 22, "a b", kUserMessage, false},
      {"ssh %r@gw", "h", 22, "a'b", kUserMessage, false},
      {"ssh %r@gw", "h", 22, "$(id)", kUserMessage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = proxy_command_expand(c.line, c.host, c.port, c.user);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(ProxyCommandTrustKey, IsTheSha256OfIdZeroByteAndLine) {
  const std::string id = "9b2f6a0e-4c1d-4e8b-a7f3-2d5c8e1b0a94";
  const std::string line = "ssh -W db1:2222 jump";
  // An outside tool computes the same digest from standard input. Adding the zero as a char keeps
  // it in the string, where a C string would end at it.
  auto sum = test::run_process({"sha256sum"}, std::chrono::seconds(10), id + '\0' + line);
  ASSERT_EQ(sum.exit_code, 0) << sum.err;
  // sha256sum prints 64 hex digits and then a file name, so only the digits are kept.
  EXPECT_EQ(proxy_command_trust_key(id, line), "proxy_cmd_ok:" + sum.out.substr(0, 64));
  // The zero byte keeps the id and the line apart.
  EXPECT_NE(proxy_command_trust_key("ab", "c"), proxy_command_trust_key("a", "bc"));
}

class ProxyCommandTrust : public test::CommandTest {
 protected:
  std::string save(json proxy, const std::string& username = "deploy", int port = 2222,
                   std::optional<std::string> id = std::nullopt) {
    json input{{"name", "db"},
               {"hostname", "db1"},
               {"port", port},
               {"username", username},
               {"color", "#7aa2f7"},
               {"auth_type", "agent"},
               {"proxy", std::move(proxy)}};
    // With an id the save changes that host instead of adding one, which is how a test alters the
    // port after a line was marked.
    if (id) input["id"] = *id;
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value.value("id", "");
  }
  std::optional<std::string> mark(const std::string& host_id, const std::string& command) {
    return states.get<AppState>()->db.with([&](Database& db) {
      return device_setting_get(db, proxy_command_trust_key(host_id, command)).value();
    });
  }
  json trust(const std::string& host_id, const std::string& command) {
    auto reply = call("proxy_command_trust", {{"hostId", host_id}, {"command", command}});
    return reply.ok ? json(nullptr) : reply.value;
  }
  static json invalid(const std::string& message) { return {{"kind", "invalid"}, {"message", message}}; }

  // Expansion trims the blanks at both ends, so the line to trust, below, has none.
  const json command_proxy{{"type", "command"}, {"command", " ssh -W %h:%p %r@jump "}};
  const std::string expanded = "ssh -W db1:2222 deploy@jump";
};

TEST_F(ProxyCommandTrust, TheShownLineIsMarkedForThisHostOnly) {
  const std::string id = save(command_proxy);
  EXPECT_EQ(trust(id, expanded), nullptr);
  EXPECT_EQ(mark(id, expanded), "1");
  EXPECT_EQ(mark("another-host", expanded), std::nullopt);

  // A changed port gives another line: the old one is refused and the new one is not marked.
  save(command_proxy, "deploy", 2200, id);
  // The host now expands to port 2200, so the line for 2222 no longer matches, although its mark
  // was stored earlier.
  EXPECT_EQ(trust(id, expanded), invalid("Команда щойно змінилась — підключіться ще раз, щоб побачити нову"));
  EXPECT_EQ(mark(id, "ssh -W db1:2200 deploy@jump"), std::nullopt);
}

TEST_F(ProxyCommandTrust, RefusalsWriteNoMark) {
  const std::string id = save(command_proxy);
  struct Case {
    const char* what;
    std::string host_id;
    std::string command;
    json expected;
  };
  // The sent line must equal the expansion exactly; one trailing blank or the unexpanded template
  // is enough to be refused.
  const Case cases[] = {
      {"one character off", id, expanded + " ",
       invalid("Команда щойно змінилась — підключіться ще раз, щоб побачити нову")},
      {"the template itself", id, "ssh -W %h:%p %r@jump",
       invalid("Команда щойно змінилась — підключіться ще раз, щоб побачити нову")},
      {"unknown host", "no-such-host", expanded, {{"kind", "not_found"}, {"what", "хост"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trust(c.host_id, c.command), c.expected);
    EXPECT_EQ(mark(c.host_id, c.command), std::nullopt);
  }

  const std::string socks = save({{"type", "socks5"}, {"host", "proxy"}, {"port", 1080}, {"username", ""}});
  const std::string direct = save(nullptr);
  for (const auto& host : {socks, direct})
    EXPECT_EQ(trust(host, expanded), invalid("У цього хоста немає команди для підключення"));

  // A user name the line cannot carry: the expansion's own text.
  const std::string odd_user = save(command_proxy, "a!b");
  // Even the line a plain substitution would give is refused, since ! is not allowed in a user
  // name that goes into a command.
  EXPECT_EQ(trust(odd_user, "ssh -W db1:2222 a!b@jump"), invalid(kUserMessage));
  EXPECT_EQ(mark(odd_user, "ssh -W db1:2222 a!b@jump"), std::nullopt);

  // Host and line are both valid here and would be accepted when unlocked, so the lock alone
  // causes the refusal.
  APP_LOCKED = true;
  EXPECT_EQ(trust(id, expanded), invalid("Zarn заблоковано"));
  APP_LOCKED = false;
  EXPECT_EQ(mark(id, expanded), std::nullopt);
}

}  // namespace
}  // namespace zarn
