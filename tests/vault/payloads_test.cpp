// Item payloads: what the strict readers accept and refuse, and the exact bytes the writers
// give back (keys in order, defaults left out, settings sorted).
#include "vault/engine/payloads.hpp"

#include <gtest/gtest.h>

#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Six keys only: group_id, secret and key are missing, and the reader must accept that.
constexpr const char* kMinimalHost =
    R"({"name":"web","hostname":"web.example","port":22,"username":"ann","color":"#7aa2f7","auth_type":"password"})";

// Text passes the strict parser first and the payload reader second. An error from either comes
// back in the same form, so a test of refusal need not know which of them refused.
std::expected<Payload, std::string> read(ItemKind kind, const std::string& text) {
  auto parsed = json_strict::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return item_payload_read(kind, *parsed);
}

std::string written(const Payload& p) { return payload_write(p).dump(); }

TEST(Payloads, MinimalHostReadsWithEveryDefaultAndWritesNineKeys) {
  auto p = read(ItemKind::host, kMinimalHost);
  ASSERT_TRUE(p) << p.error();
  const auto& h = std::get<HostData>(*p);
  // Only the six given fields are set, and the whole struct is compared. A reader that filled any
  // other field with something besides its default would fail here.
  HostData expected;
  expected.name = "web";
  expected.hostname = "web.example";
  expected.port = 22;
  expected.username = "ann";
  expected.color = "#7aa2f7";
  EXPECT_EQ(h, expected);
  // The six given keys come back with group_id, secret and key added as null, which makes nine.
  // Those three are written even when unset, unlike the other optional fields.
  EXPECT_EQ(written(*p),
            R"({"name":"web","hostname":"web.example","port":22,"username":"ann","group_id":null,)"
            R"("color":"#7aa2f7","auth_type":"password","secret":null,"key":null})");
}

// Each row changes one key of the minimal host (or adds one); null removes nothing but sets
// the value to null.
struct HostCase {
  const char* what;
  const char* key;
  json value;
  bool reads;
};

TEST(Payloads, HostFieldRules) {
  // The rows mark where null differs from a missing key: group_id and secret take null,
  // agent_forward, kind and name do not. Numbers are tried at their edges: 65536 is one past a
  // 16-bit port, and 9223372036854775808 is one past the largest signed 64-bit value. Unknown keys
  // are passed over, also inside proxy and env entries.
  const HostCase cases[] = {
      {"port too large", "port", 65536, false},
      {"port negative", "port", -1, false},
      {"port with a fraction", "port", json::parse("22.0"), false},
      {"port as text", "port", "22", false},
      {"port 0", "port", 0, true},
      {"agent_forward null", "agent_forward", nullptr, false},
      {"kind null", "kind", nullptr, false},
      {"group_id null", "group_id", nullptr, true},
      {"secret null", "secret", nullptr, true},
      {"kind serial", "kind", "serial", true},
      {"kind unknown", "kind", "mosh", false},
      {"auth type with a capital", "auth_type", "Password", false},
      {"name null", "name", nullptr, false},
      {"sort_order negative", "sort_order", -5, true},
      {"sort_order beyond i64", "sort_order", json::parse("9223372036854775808"), false},
      {"tags of text", "tags", json::array({"a", "b"}), true},
      {"tags with a number", "tags", json::array({1}), false},
      {"serial settings skipped", "serial", json{{"baud", "fast"}}, true},
      {"unknown key", "zzz", json{{"x", 1}}, true},
      {"proxy without type", "proxy", json{{"host", "p"}, {"port", 1}}, false},
      {"command proxy without command", "proxy", json{{"type", "command"}}, false},
      {"proxy with a null username", "proxy",
       json{{"type", "http"}, {"host", "p"}, {"port", 1}, {"username", nullptr}}, false},
      {"proxy with an unknown key", "proxy",
       json{{"type", "http"}, {"host", "p"}, {"port", 1}, {"x", {1, 2}}}, true},
      {"ai empty", "ai", json::object(), true},
      {"ai with a null flag", "ai", json{{"resume", nullptr}}, false},
      {"env entry without value", "env", json::array({json{{"name", "A"}}}), false},
      {"env entry with unknown key", "env", json::array({json{{"name", "A"}, {"value", "1"}, {"q", 0}}}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json host = json::parse(kMinimalHost);
    // Replaces the key if the minimal host has it and adds it otherwise, so each row differs from
    // a host that reads in one key only.
    host[c.key] = c.value;
    EXPECT_EQ(item_payload_read(ItemKind::host, host).has_value(), c.reads);
  }
}

TEST(Payloads, RepeatedKeyAndNonObjectFail) {
  // The extra port goes in right after the opening brace and has the same value as the real one,
  // so only the repetition can cause the failure.
  EXPECT_FALSE(read(ItemKind::host, std::string(kMinimalHost).insert(1, R"("port":22,)")));
  EXPECT_FALSE(read(ItemKind::note, R"(["t","b"])"));
  // A note without its body is refused; the field has no default to fall back on.
  EXPECT_FALSE(read(ItemKind::note, R"({"title":"t"})"));
}

TEST(Payloads, HostWriterLeavesOutDefaultsAndKeepsOrder) {
  HostData h;
  h.name = "n";
  h.hostname = "h";
  h.port = 2222;
  h.username = "u";
  h.color = "c";
  h.auth_type = AuthType::key;
  h.sort_order = 3;
  // Set on purpose to the value that the writer leaves out: no "kind" appears in the expected
  // text.
  h.kind = HostKind::ssh;
  // The empty string after the type leaves no key in the output, but the empty username at the end
  // is written as "".
  h.proxy = HostProxy{"socks5", "", "p", 1080, ""};
  // An ai block that is present but empty is written as {}, which keeps it distinct from a host
  // without one.
  h.ai = HostAi{};
  h.tags = {"x"};
  EXPECT_EQ(written(h),
            R"({"name":"n","hostname":"h","port":2222,"username":"u","group_id":null,"color":"c",)"
            R"("auth_type":"key","secret":null,"key":null,"sort_order":3,"tags":["x"],)"
            R"("proxy":{"type":"socks5","host":"p","port":1080,"username":""},"ai":{}})");
}

TEST(Payloads, Socks5ProxyWithTypeLastAndNoUsername) {
  json host = json::parse(kMinimalHost);
  // A json object keeps its keys sorted, so "type" comes after "host" and "port" here. The reader
  // therefore cannot count on knowing the proxy's type before it meets the other keys.
  host["proxy"] = json::parse(R"({"host":"p","port":1080,"type":"socks5"})");
  auto p = item_payload_read(ItemKind::host, host);
  ASSERT_TRUE(p) << p.error();
  // The missing username reads as empty and is written out, whereas the table above refuses a null
  // one.
  EXPECT_EQ(payload_write(*p)["proxy"].dump(), R"({"type":"socks5","host":"p","port":1080,"username":""})");
}

TEST(Payloads, TunnelDefaultsAndOmissions) {
  // Neither kind nor local_host is given; both take defaults on reading, and the writer drops them
  // again, so the text comes back unchanged.
  auto p = read(
      ItemKind::tunnel,
      R"({"host_id":"h","name":"db","local_port":5432,"remote_host":"db","remote_port":5432,"auto_start":false})");
  ASSERT_TRUE(p) << p.error();
  const auto& t = std::get<TunnelData>(*p);
  EXPECT_EQ(t.local_host, "localhost");
  EXPECT_EQ(t.kind, TunnelKind::local);
  EXPECT_EQ(
      written(*p),
      R"({"host_id":"h","name":"db","local_port":5432,"remote_host":"db","remote_port":5432,"auto_start":false})");
  TunnelData other = t;
  // Once they differ from the defaults, both keys are written at the end, kind before local_host.
  other.local_host = "127.0.0.1";
  other.kind = TunnelKind::remote;
  EXPECT_EQ(written(other),
            R"({"host_id":"h","name":"db","local_port":5432,"remote_host":"db","remote_port":5432,)"
            R"("auto_start":false,"kind":"remote","local_host":"127.0.0.1"})");
  // Without auto_start the tunnel is refused, although false might look like a natural default.
  EXPECT_FALSE(read(ItemKind::tunnel,
                    R"({"host_id":"h","name":"db","local_port":1,"remote_host":"db","remote_port":1})"));
}

TEST(Payloads, SettingsAreCarriedAsGivenWithSortedKeys) {
  // Settings need not be an object: null, a number, an array and a text all pass. The array [3,1]
  // keeps its order, since only object keys are sorted.
  for (const char* text : {"null", "5", "[3,1]", R"("x")"}) {
    SCOPED_TRACE(text);
    auto p = read(ItemKind::settings, text);
    ASSERT_TRUE(p);
    EXPECT_EQ(written(*p), text);
  }
  // Sorting reaches objects nested in arrays too: {"z":1,"a":2} comes back with "a" first.
  auto p = read(ItemKind::settings, R"({"workspaces":[{"z":1,"a":2}],"fontId":"mono"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(written(*p), R"({"fontId":"mono","workspaces":[{"a":2,"z":1}]})");
}

TEST(Payloads, SmallPayloadsRoundTrip) {
  // Each text is already in the writer's key order, without spaces, so it can be compared byte for
  // byte after the round trip.
  const std::pair<ItemKind, const char*> cases[] = {
      {ItemKind::snippet, R"({"name":"up","command":"uptime"})"},
      {ItemKind::group, R"({"name":"prod","sort_order":-2})"},
      {ItemKind::note, R"({"title":"t","body":"b"})"},
      {ItemKind::variable, R"({"name":"v","value":"1"})"},
      {ItemKind::known_host, R"({"host":"h","port":22,"key":"ssh-ed25519 AAAA"})"},
      {ItemKind::host_ca, R"({"patterns":"*.lan","key":"ssh-ed25519 AAAA"})"},
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(text);
    auto p = read(kind, text);
    ASSERT_TRUE(p) << p.error();
    // Checks that the reader chose the payload type of the requested kind, which equal text alone
    // would not prove.
    EXPECT_EQ(kind_of(*p), kind);
    EXPECT_EQ(written(*p), text);
  }
}

}  // namespace
}  // namespace zarn
