// Versions, feed dates and the feed document.
#include "updates/feed.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(UpdateVersions, CompareBySemanticVersionPrecedence) {
  struct Case {
    const char *a, *b;
    // The sign of a compared with b, or nullopt when a version can't be parsed.
    std::optional<int> want;
  };
  // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and rc.2 below rc.10. A pre-release is
  // below its release, a numeric identifier is below a word, and a longer identifier list wins
  // when the start is equal. Build metadata doesn't count. A leading "v" is accepted, but a
  // missing part, a leading zero or an empty pre-release is not.
  const Case cases[] = {
      {"0.2.8", "0.2.8", 0},
      {"0.2.9", "0.2.8", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.3.0", "0.2.8", 1},
      {"0.3.0-rc.1", "0.3.0", -1},
      {"0.3.0-rc.2", "0.3.0-rc.10", -1},
      {"0.3.0-1", "0.3.0-alpha", -1},
      {"0.3.0-a.b", "0.3.0-a", 1},
      {"0.3.0+build.5", "0.3.0", 0},
      {"0.3", "0.2.8", std::nullopt},
      {"0.3.x", "0.2.8", std::nullopt},
      {"01.0.0", "0.2.8", std::nullopt},
      {"0.3.0-", "0.2.8", std::nullopt},
      {"", "0.2.8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, FeedDatesAreWrittenLikeTheFramework) {
  // The hour loses its leading zero, and the fraction its trailing zeros but for one digit: .250
  // becomes .25 and .000 becomes .0. The time stays in its own offset, written with seconds. A
  // date without a time or an offset is refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2025-06-01T19:05:07.250Z", "2025-06-01 19:05:07.25 +00:00:00"},
      {"2025-06-01T00:00:00.000+03:00", "2025-06-01 0:00:00.0 +03:00:00"},
      {"2025-12-31T23:59:59-05:30", "2025-12-31 23:59:59.0 -05:30:00"},
      {"2025-06-01", std::nullopt},
      {"2025-13-01T09:05:00Z", std::nullopt},
      {"2025-06-01T09:05:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(feed_date_text(in), want) << in;
}

TEST(UpdateFeed, NewerReleaseIsFoundSameOrOlderIsNot) {
  const std::string doc = R"({"version":"0.3.0","notes":"Fixes","pub_date":"2025-06-01T09:05:00Z",
    "platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"sig"}}})";
  auto found = read_feed(doc, "0.2.8");
  // The outer result says whether the feed could be read, the inner one whether it offers
  // something newer.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->current, "0.2.8");
  EXPECT_EQ((*found)->notes, "Fixes");
  EXPECT_EQ((*found)->date, "2025-06-01 9:05:00.0 +00:00:00");
  EXPECT_EQ((*found)->url, "https://127.0.0.1/p");
  // An equal or older release is a successful read with nothing inside, not an error.
  for (const char* current : {"0.3.0", "0.3.1"}) {
    auto none = read_feed(doc, current);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << current;
  }
  // Notes and date are optional in the feed and stay empty when left out.
  auto bare = read_feed(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})", "0.2.8");
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->date, std::nullopt);
}

TEST(UpdateFeed, BrokenFeedsFail) {
  // The version 0.3.0 is newer than 0.2.8, so those documents fail for their platforms part:
  // absent, without linux-x86_64, or without a signature.
  for (const char* doc : {"", "[]", "{}", R"({"version":"x"})", R"({"version":"0.3.0"})",
                          R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                          R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})"})
    EXPECT_FALSE(read_feed(doc, "0.2.8")) << doc;
}

TEST(UpdateFeed, TheSignedCommentMustVouchForTheRelease) {
  struct Case {
    const char* comment;
    const char* version;
    // Empty when the release is accepted, otherwise the exact reason.
    std::optional<std::string> refusal;
  };
  // The signed version must match the announced one as text: 0.3.0+other is refused for 0.3.0
  // although the two rank equal. A repeated key is refused even when one of its values fits. A
  // matching version must still parse and be strictly newer than the installed 0.2.8.
  const Case cases[] = {
      {"timestamp:1 file:zarn version:0.3.0 platform:linux-x86_64", "0.3.0", std::nullopt},
      {"platform:linux-x86_64 version:v1.0.0-rc.1", "v1.0.0-rc.1", std::nullopt},
      {"timestamp:1 file:zarn hashed", "0.3.0", "the package's signed comment names no version"},
      {"version:0.0.1 platform:linux-x86_64", "99.0.0", "the package is signed as version 0.0.1, not 99.0.0"},
      {"version:0.3.0+other platform:linux-x86_64", "0.3.0",
       "the package is signed as version 0.3.0+other, not 0.3.0"},
      {"version:0.3.0", "0.3.0", "the package's signed comment names no platform"},
      {"version:0.3.0 platform:windows-x86_64", "0.3.0",
       "the package is signed for windows-x86_64, not linux-x86_64"},
      {"version:0.3.0 platform:linux-x86_64 platform:windows-x86_64", "0.3.0",
       "the package's signed comment names platform twice"},
      {"version:0.0.1 version:0.3.0 platform:linux-x86_64", "0.3.0",
       "the package's signed comment names version twice"},
      {"version:0.2.8 platform:linux-x86_64", "0.2.8", "the signed version 0.2.8 is not newer than 0.2.8"},
      {"version:0.2.1 platform:linux-x86_64", "0.2.1", "the signed version 0.2.1 is not newer than 0.2.8"},
      {"version:new platform:linux-x86_64", "new", "the signed version \"new\" is not a version"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signed_release_refusal(c.comment, c.version, "0.2.8"), c.refusal) << c.comment;
}

}  // namespace
}  // namespace zarn
