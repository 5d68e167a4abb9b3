#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  const std::string text = "any carnal pleasure";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<unsigned char> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    const auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

// One text per value: no missing or misplaced padding, no other characters, no set spare bits.
TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
  for (std::string_view text : {"QQ", "QQ=", "QQ===", "Q===", "QQ=A", "=QQQ", "QR==", "QUF=", "QUI",
                                "QU I=", "QUI=\n", "QUJD-A==", "QUJD_A=="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
  EXPECT_EQ(base64_decode("QQ=="), (std::vector<unsigned char>{'A'}));
  EXPECT_EQ(base64_decode("QUE="), (std::vector<unsigned char>{'A', 'A'}));
  EXPECT_EQ(base64_decode(""), std::vector<unsigned char>{});
}

}  // namespace
}  // namespace zarn
