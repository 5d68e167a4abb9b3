// The import text helpers, one table per helper.
#include "import/import_text.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using Opt = std::optional<std::string>;

// Outer blanks go first, then at most one pair of equal quotes, so blanks inside the quotes
// survive. A single quote mark is no pair and stays, and backslash escapes are not undone.
TEST(Unquote, OnePairOfMatchingQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  'db 1'  ", "db 1"}, {"\"web\"", "web"},       {"'mixed\"", "'mixed\""}, {"'", "'"}, {"''", ""},
      {"' in '", " in "},     {"\"a\\\"b\"", "a\\\"b"}, {" plain ", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unquote(in), out) << in;
}

// The fallback is 7, so an expected 7 means the text was refused. 4294967318 is 2^32 + 22 and
// would come back as 22 if the number wrapped at 32 bits.
TEST(ParsePort, OnlyOneTo65535) {
  const std::pair<std::string, std::uint16_t> cases[] = {
      {" 2222 ", 2222},  {"+22", 22},   {"65535", 65535}, {"1", 1},
      {"0", 7},          {"65536", 7},  {"-1", 7},        {"22a", 7},
      {"", 7},           {"+", 7},      {"-", 7},         {"99999999999", 7},
      {"4294967318", 7}, {"00022", 22}, {"2 2", 7},       {"\u00a022\u3000", 22},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_port(in, 7), out) << in;
}

// Forty letters are cut to 32. A label that leaves no tag characters gives nullopt, not an empty
// tag.
TEST(NormalizeTag, CatalogueTagsFromFreeLabels) {
  const std::pair<std::string, Opt> cases[] = {
      {"  ##Web Servers ", "web-servers"},
      {"a,b#c", "abc"},
      {"---", std::nullopt},
      {std::string(40, 'Q'), std::string(32, 'q')},
      {"Prod\tEU", "prod-eu"},
      {"   ", std::nullopt},
      {"# # x", "x"},
      {"ПРОД Київ", "прод-київ"},
      {"a\x01\x7f"
       "b",
       "ab"},
      {"-edge-", "edge"},
      {"İ", "i\u0307"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tag(in), out) << in;
}

// One pass only: "%2525" becomes "%25" and is not decoded again. A "%" without two hex digits
// after it stays as it is, so in "%%41" the first one is kept and "%41" becomes "A".
TEST(PercentDecode, BytesThenLossyUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"web%20one", "web one"}, {"100%", "100%"}, {"50%2", "50%2"}, {"%zz1", "%zz1"}, {"%C3%A9", "é"},
      {"%FF", "\uFFFD"},        {"%2525", "%25"}, {"a%2Fb", "a/b"}, {"%", "%"},       {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// Either slash splits, and blank pieces vanish. When no piece is left the group is unset rather
// than empty.
TEST(FolderGroup, PiecesTrimmedAndJoined) {
  const std::pair<std::string, Opt> cases[] = {
      {"Prod/EU/", "Prod / EU"}, {"Prod\\EU\\", "Prod / EU"}, {" a / / b ", "a / b"},
      {"", std::nullopt},        {"/\\//", std::nullopt},     {"one", "one"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(folder_group(in), out) << in;
}

TEST(MobaUnescape, WordsInOrderOverTheWholeText) {
  const std::string home = "/home/ann";
  const std::pair<std::string, std::string> cases[] = {
      {"a__PTVIRG__b", "a;b"},
      {"_ProfileDir_\\.ssh", "/home/ann\\.ssh"},
      {"_CurrentDrive_:\\keys", "C:\\keys"},
      {"__DBLQUO__x__DBLQUO__|__PIPE__|__DIEZE__", "\"x\"|||#"},
      // The "%" of step 5 is not an escape of its own; what step 7 puts in is not read again.
      {"__PERCENT__20", "%20"},
      {"x__PTVIRG", "x__PTVIRG"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(moba_unescape(in, home), out) << in;
  // A home folder that itself spells an escape word is put in as it stands; reading it again would
  // turn it into "C".
  EXPECT_EQ(moba_unescape("_ProfileDir_", "_CurrentDrive_"), "_CurrentDrive_");
}

}  // namespace
}  // namespace zarn
