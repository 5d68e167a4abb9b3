// The strict JSON reader: the signed 64-bit range, and the nesting limit of parsed texts and
// call messages (refused before a deep value is built; the call's id still found).
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace zarn {
namespace {

using nlohmann::json;
namespace js = json_strict;

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StrictJson, SignedIntTakesExactlyTheSigned64BitRange) {
  struct Case {
    const char* text;
    std::variant<std::int64_t, const char*> expected;
  };
  const Case cases[] = {
      {"0", std::int64_t{0}},
      {"-1", std::int64_t{-1}},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      // Beyond either end the reader sees a floating point number.
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"\"1\"", "invalid type: string \"1\", expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"null", "invalid type: null, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = js::parse(c.text);
    ASSERT_TRUE(v) << v.error();
    auto got = js::signed_int(*v);
    if (auto* n = std::get_if<std::int64_t>(&c.expected)) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *n);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), std::get<const char*>(c.expected));
    }
  }
}

TEST(StrictJson, NestingDeeperThanTheLimitIsRefusedWhateverItsDepth) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(js::kMaxDepth), true},
      {nested(js::kMaxDepth - 1, "{\"a\":1}"), true},
      {nested(js::kMaxDepth + 1), false},
      {nested(js::kMaxDepth, "{}"), false},
      {nested(100000), false},
      {nested(100000, "1"), false},
      {std::string(100000, '['), false},  // refused before the missing ends are reached
      // Brackets inside a string are text, not nesting.
      {"\"" + std::string(100000, '[') + "\"", true},
      {"{\"a\":" + nested(js::kMaxDepth - 1) + "}", true},
      {"{\"a\":" + nested(js::kMaxDepth) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80) + " (" + std::to_string(c.text.size()) + " bytes)");
    auto v = js::parse(c.text);
    ASSERT_EQ(v.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(v.error(), js::kTooDeep);
    }
  }
}

TEST(StrictJson, ARefusedCallKeepsItsTopLevelIdAndItsReason) {
  const std::string deep = nested(100000);
  const std::string too_deep(js::kTooDeep);
  // The call is level 1 and its args level 2, so input may nest 62 deep.
  for (const std::string& text :
       {std::string(R"({"id":7,"cmd":"auth_status","args":{}})"),
        R"({"id":7,"cmd":"save_host","args":{"input":)" + nested(js::kMaxDepth - 2) + "}}"}) {
    auto call = js::parse_call(text);
    EXPECT_TRUE(call) << call.error().text;
  }
  struct Case {
    std::string text;
    std::string refusal;
    json id;
  };
  const Case refused[] = {
      {R"({"id":7,"cmd":"save_host","args":{"input":)" + nested(js::kMaxDepth - 1) + "}}", too_deep, 7},
      {R"({"id":8,"cmd":"save_host","args":{"input":{"name":"a","x":)" + deep + "}}}", too_deep, 8},
      // The id may stand after the deep part; nested "id" keys are never taken for it.
      {R"({"cmd":"ssh_connect","args":{"container":)" + deep + R"(,"id":5},"id":9})", too_deep, 9},
      {R"({"cmd":"ssh_connect","args":{"id":5,"container":)" + deep + "}}", too_deep, json()},
      {R"({"id":"a","args":)" + deep + "}", too_deep, "a"},
      {R"({"id":{"n":1},"args":)" + deep + "}", too_deep, json()},
      {"[" + deep + "]", too_deep, json()},
      {R"({"id":3,"cmd":"x","cmd":"y"})", "invalid call: duplicate field `cmd`", 3},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto call = js::parse_call(c.text);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, c.refusal);
    EXPECT_EQ(call.error().id, c.id);
  }
  // A message cut short is no JSON at all: no id to answer.
  auto cut = js::parse_call(R"({"id":4,"cmd":)");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text.starts_with("invalid call: ")) << cut.error().text;
  EXPECT_TRUE(cut.error().id.is_null());
}

TEST(StrictJson, KeepingLastListsWhereEachKeyWasRepeated) {
  auto got = json_strict::parse_keeping_last(R"({"a":1,"b":[{"c":1},{"d":{"e":1,"e":2}}],"a":3})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, json::parse(R"({"a":3,"b":[{"c":1},{"d":{"e":2}}]})"));
  const std::vector<json_strict::RepeatedKey> expected = {{{"b", "1", "d"}, "e"}, {{}, "a"}};
  EXPECT_EQ(got->repeated, expected);
  EXPECT_FALSE(json_strict::parse(R"({"a":1,"a":2})"));
  EXPECT_FALSE(json_strict::parse_keeping_last(R"({"a":1} x)"));
}

// Every scalar, array and object counts; the text is refused as soon as one too many starts,
// whatever kind of value it is and however the rest of the text goes on.
TEST(StrictJson, AValueCapRefusesTheValueOverIt) {
  std::string long_list = "[0";
  for (int i = 1; i < 100000; ++i) long_list += ",0";
  long_list += "]";
  const struct {
    std::string text;
    std::size_t cap;
    bool accepted;
  } rows[] = {
      {R"({"a":[1,2]})", 4, true}, {R"({"a":[1,2]})", 3, false}, {R"({"a":{}})", 2, true},
      {R"({"a":{}})", 1, false},   {R"("x")", 1, true},          {R"([[[]]])", 2, false},
      {long_list, 10, false},      {long_list, 100001, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 40));
    auto v = json_strict::parse(r.text, r.cap);
    auto kept = json_strict::parse_keeping_last(r.text, r.cap);
    ASSERT_EQ(v.has_value(), r.accepted);
    ASSERT_EQ(kept.has_value(), r.accepted);
    if (!r.accepted) {
      EXPECT_EQ(v.error(), json_strict::too_many_values(r.cap));
    }
  }
}

}  // namespace
}  // namespace zarn
