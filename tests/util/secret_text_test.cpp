// A secret leaves no copy in what it was made, moved or copied from, short ones included:
// those sit in the string's own buffer, which a move copies and leaves as it was.
#include "util/secret_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace zarn {
namespace {

constexpr std::string_view kShort = "hunter2";  // fits the string's own buffer
const std::string kLong(200, 's');              // lives on the heap

// Whether the `n` bytes at `p` are all zero.
bool zeroed(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

TEST(SecretText, WhatItWasMadeFromIsWiped) {
  std::string from(kShort);
  const char* buffer = from.data();
  SecretText secret(std::move(from));
  EXPECT_EQ(secret.str(), kShort);
  EXPECT_TRUE(zeroed(buffer, kShort.size()));
}

TEST(SecretText, AMovedSecretLeavesNothingBehind) {
  for (const std::string& text : {std::string(kShort), kLong}) {
    SCOPED_TRACE(text.size());
    SecretText first{std::string(text)};
    const char* buffer = first.str().data();
    const bool own_buffer = text.size() < 16;
    SecretText second(std::move(first));
    EXPECT_EQ(second.str(), text);
    EXPECT_TRUE(first.empty());
    // A heap buffer went over to `second` as it is; the object's own one is wiped.
    if (own_buffer) {
      EXPECT_TRUE(zeroed(buffer, text.size()));
    }

    SecretText third;
    third = std::move(second);
    EXPECT_EQ(third.str(), text);
    EXPECT_TRUE(second.empty());
  }
}

TEST(SecretText, AssigningOverASecretWipesTheOldOne) {
  SecretText secret{std::string(kShort)};
  const char* buffer = secret.str().data();
  secret = SecretText{std::string("ab")};
  EXPECT_EQ(secret.str(), "ab");
  // The tail of the old text, past the new one's end.
  EXPECT_TRUE(zeroed(buffer + 3, kShort.size() - 3));

  SecretText copy;
  copy = secret;
  EXPECT_EQ(copy.str(), "ab");
  EXPECT_EQ(secret.str(), "ab");
}

TEST(SecretWipe, ClearsTheSpareCapacityToo) {
  std::string s(kLong);
  s.resize(3);
  const char* buffer = s.data();
  secret_wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(zeroed(buffer, kLong.size()));
}

}  // namespace
}  // namespace zarn
