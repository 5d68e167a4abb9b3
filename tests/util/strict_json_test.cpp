// The strict JSON reader: the signed 64-bit range.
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

}  // namespace
}  // namespace zarn
