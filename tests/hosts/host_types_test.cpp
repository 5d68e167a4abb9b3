// The host's JSON columns: lenient reading of stored text, strict reading of arguments.
#include "hosts/host_types.hpp"

#include <gtest/gtest.h>

#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Runs JSON text through the host column readers and the argument decoders and compares values,
// written JSON and error texts. The same kind of fault is met in two ways: a stored-text reader
// turns it into an absent value or an empty list, while a decoder returns a message. arg_error
// serves the second way by parsing strictly and then decoding, and gives the message of whichever
// step failed first. An empty string from it means that both steps succeeded.
std::string arg_error(Decoded<SerialConfig> (*decode)(const json&), const std::string& text) {
  auto parsed = json_strict::parse(text);
  if (!parsed) return parsed.error();
  auto v = decode(*parsed);
  return v ? "" : v.error();
}

TEST(HostTypes, SerialDefaultsAndRoundTrip) {
  auto s = serial_config_from_json(std::string("{}"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, SerialConfig{});
  // The expected keys stand in field order, which a default json object would not give because it
  // sorts its keys.
  EXPECT_EQ(
      to_json(*s).dump(),
      R"({"baud":9600,"data_bits":8,"parity":"none","stop_bits":1,"flow":"none","enter":"cr","local_echo":false})");
  // Enumerations also come as one-key objects, records as arrays in field order.
  auto alt = serial_config_from_json(std::string(R"([115200, 7, {"even": null}])"));
  // The array gives three of the seven fields; the trailing ones take their defaults, so enter is
  // still cr.
  ASSERT_TRUE(alt);
  EXPECT_EQ(alt->baud, 115200u);
  EXPECT_EQ(alt->parity, "even");
  EXPECT_EQ(alt->enter, "cr");
}

TEST(HostTypes, StoredTextThatDoesNotDecodeReadsAsAbsent) {
  for (const char* text : {R"({"parity":"mark"})", R"({"data_bits":300})", R"({"baud":9600},)", "not json",
                           R"({"baud":-1})", R"({"baud":1.5})", R"({"baud":1,"baud":2})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(serial_config_from_json(std::string(text)));
  }
  EXPECT_FALSE(serial_config_from_json(std::nullopt));
  // The list readers have no absent result: one bad element empties the whole list.
  EXPECT_TRUE(env_from_json(std::string(R"([{"name":"A"}])")).empty());
  EXPECT_TRUE(tags_from_json(std::string("[1,2]")).empty());
  EXPECT_FALSE(ai_seen_from_json(std::string(R"({"tools":["tmux"]})")));
}

TEST(HostTypes, ArgumentsAreRefusedWithTheReadersText) {
  EXPECT_EQ(arg_error(decode_serial, R"({"parity":"mark"})"),
            "unknown variant `mark`, expected one of `none`, `odd`, `even`");
  // A json object keeps one value per key, so the repeat has to be caught by the strict parse,
  // before decode runs.
  EXPECT_EQ(arg_error(decode_serial, R"({"baud":1,"baud":2})"), "duplicate field `baud`");
  EXPECT_EQ(arg_error(decode_serial, R"("fast")"),
            "invalid type: string \"fast\", expected struct SerialConfig");
  EXPECT_NE(arg_error(decode_serial, R"({"data_bits":300})").find("invalid value"), std::string::npos);
  auto env = decode_env(json::parse(R"([{"name":"A"}])"));
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error(), "missing field `value`");
  // EnvVar has no default for value, so a short array is refused here, unlike the short
  // SerialConfig array above.
  auto short_array = decode_env(json::parse(R"([["A"]])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 1, expected struct EnvVar with 2 elements");
  auto pair = decode_env(json::parse(R"([["LANG","uk_UA.UTF-8"]])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)[0], (EnvVar{"LANG", "uk_UA.UTF-8"}));
  auto tag = decode_proxy(json::parse(R"({"type":"ftp","host":"h","port":1})"));
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error(), "unknown variant `ftp`, expected one of `command`, `http`, `socks5`");
  EXPECT_EQ(decode_proxy(json::parse(R"({"host":"h"})")).error(), "missing field `type`");
}

TEST(HostTypes, ProxyAndAiForms) {
  // The tag selects the variant but may stand after the fields that belong to it.
  auto late_tag = host_proxy_from_json(std::string(R"({"host":"p","port":1080,"type":"socks5"})"));
  ASSERT_TRUE(late_tag);
  EXPECT_EQ(late_tag->username, "");
  EXPECT_EQ(to_json(*late_tag).dump(), R"({"type":"socks5","host":"p","port":1080,"username":""})");
  auto command = host_proxy_from_json(std::string(R"({"type":"command","command":"nc %h %p"})"));
  ASSERT_TRUE(command);
  EXPECT_EQ(to_json(*command).dump(), R"({"type":"command","command":"nc %h %p"})");

  HostAi only_agent;
  only_agent.agent = "codex";
  EXPECT_EQ(to_json(only_agent).dump(), R"({"agent":"codex"})");
  EXPECT_EQ(to_json(HostAi{}).dump(), "{}");
}

TEST(HostTypes, StoredEnumerationsFallBackWithoutFailing) {
  EXPECT_EQ(auth_type_parse("key"), AuthType::key);
  // Matching is exact: a capital letter or a trailing space makes the text unknown, and unknown
  // text gives password.
  EXPECT_EQ(auth_type_parse("Key"), AuthType::password);
  EXPECT_EQ(auth_type_parse("agent "), AuthType::password);
  EXPECT_EQ(host_kind_parse(""), HostKind::ssh);
  EXPECT_EQ(host_kind_parse("telnet"), HostKind::telnet);
}

}  // namespace
}  // namespace zarn
