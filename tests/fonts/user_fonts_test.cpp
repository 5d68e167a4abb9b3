// The fonts list and the checks of an imported file, below the commands: formats by their
// first bytes, display names, fresh ids and the lenient, confined reading of "fonts.json".
#include "fonts/user_fonts.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(UserFonts, FormatComesFromTheFirstFourBytes) {
  struct Row {
    std::string head;
    std::optional<std::string> ext;
    std::optional<FontFormatError> error;
  };
  const Row rows[] = {
      {std::string("\x00\x01\x00\x00rest", 8), "ttf", {}},
      {"true....", "ttf", {}},
      {"OTTO", "otf", {}},
      {"wOFF\x00\x01", "woff", {}},
      {"wOF2", "woff2", {}},
      {"ttcf\x00\x02", {}, FontFormatError::collection},
      {"wOF", {}, FontFormatError::unknown},
      {"", {}, FontFormatError::unknown},
      {"%PDF-1.7", {}, FontFormatError::unknown},
      {"WOF2", {}, FontFormatError::unknown},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.head);
    auto got = font_format(bytes_of(r.head));
    if (r.ext) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *r.ext);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *r.error);
    }
  }
  EXPECT_EQ(font_format_message(FontFormatError::collection),
            "Це колекція шрифтів (.ttc) — виберіть окремий файл .ttf або .otf");
  EXPECT_EQ(font_format_message(FontFormatError::unknown),
            "Це не файл шрифту (потрібен .ttf, .otf, .woff або .woff2)");
}

TEST(UserFonts, NamesDropControlsCutAt64AndTrim) {
  const std::string hundred(100, 'a');
  const std::string cyr64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "ж";
    return s;
  }();
  const std::pair<std::string, std::string> rows[] = {
      {"/f/Fira Code.ttf", "Fira Code"},
      {"/f/Fira.Code.Bold.woff2", "Fira.Code.Bold"},
      {"/f/   \x01\t\x1f  .ttf", "Мій шрифт"},
      {"/f/.ttf", ".ttf"},  // a dot file's whole name is its stem
      {"/f/" + hundred + ".otf", hundred.substr(0, 64)},
      // Controls go before the cut, so 64 visible characters stay.
      {"/f/" + std::string(10, '\x02') + cyr64 + "zz.ttf", cyr64},
      // White space is trimmed after the cut: the 64th character is a space.
      {"/f/  " + std::string(62, 'b') + "  c.ttf", std::string(62, 'b')},
      {"/f/a\xC2\x85"
       "b\x7f.ttf",
       "ab"},  // U+0085 and DEL are controls
      {"/f/bad\xff.ttf", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [path, name] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(font_display_name(path), name);
  }
}

TEST(UserFonts, IdsAreValidatedByteForByte) {
  for (std::string_view ok : {"0a1b2c3d", "0A1B2C3D", "ffffffff", "01234567"})
    EXPECT_TRUE(font_id_valid(ok)) << ok;
  for (std::string_view bad : {"0a1b2c3g", "0a1b2c3", "0a1b2c3d0", "", "../x.ttf", "0a1b 2c3", "0a1b2c3\xd0"})
    EXPECT_FALSE(font_id_valid(bad)) << bad;
}

// A 32-bit id collides by chance; a drawn id that is taken (listed in any case, or with a
// file already there) is drawn again instead of overwriting that font.
TEST(UserFonts, ATakenIdIsDrawnAgain) {
  const std::vector<UserFont> list = {{"0a1b2c3d", "A", "ttf"}, {"DEADBEEF", "B", "otf"}};
  std::deque<std::string> draws = {"0a1b2c3d", "deadbeef", "nothex!!", "11111111", "22222222"};
  int drawn = 0;
  auto draw = [&] {
    ++drawn;
    auto d = draws.front();
    draws.pop_front();
    return d;
  };
  auto id = font_new_id(list, draw, [](const std::string& id) { return id == "11111111"; });
  EXPECT_EQ(id, "22222222");
  EXPECT_EQ(drawn, 5);
  for (int i = 0; i < 50; ++i) {
    auto fresh = font_random_id();
    EXPECT_TRUE(font_id_valid(fresh)) << fresh;
    EXPECT_EQ(fresh.find_first_of("ABCDEF"), std::string::npos);
  }
}

class FontList : public ::testing::Test {
 protected:
  void put(const std::string& text) {
    fs::create_directories(dir());
    test::write_file(dir() / "fonts.json", text);
  }
  fs::path dir() const { return tmp.path() / "fonts"; }
  test::TempDir tmp;
};

TEST_F(FontList, SavedPrettyWithoutATrailingNewlineAndReadBack) {
  const std::vector<UserFont> list = {{"0a1b2c3d", "Моя \"Моно\"", "woff2"}, {"ffffffff", "B", "ttf"}};
  ASSERT_TRUE(fonts_save(dir(), list));
  EXPECT_EQ(
      test::read_file(dir() / "fonts.json"),
      "[\n  {\n    \"id\": \"0a1b2c3d\",\n    \"name\": \"Моя \\\"Моно\\\"\",\n    \"ext\": \"woff2\"\n  },\n"
      "  {\n    \"id\": \"ffffffff\",\n    \"name\": \"B\",\n    \"ext\": \"ttf\"\n  }\n]");
  EXPECT_FALSE(fs::exists(dir() / "fonts.json.tmp"));
  EXPECT_EQ(fonts_load(dir()), list);
  ASSERT_TRUE(fonts_save(dir(), {}));
  EXPECT_EQ(test::read_file(dir() / "fonts.json"), "[]");
}

TEST_F(FontList, ReadLenientlyButNeverOutsideTheFolder) {
  const UserFont a{"0a1b2c3d", "A", "ttf"};
  struct Row {
    std::string text;
    std::vector<UserFont> want;
  };
  const Row rows[] = {
      {R"([{"id":"0a1b2c3d","name":"A","ext":"ttf","size":9}])", {a}},
      {R"([["0a1b2c3d","A","ttf"]])", {a}},
      {R"(  [["0a1b2c3d","A","ttf"]]  )", {a}},
      // Entries this program would never write name other files: left out, the rest kept.
      {R"([{"id":"0a1b2c3d","name":"A","ext":"../../x"},["0a1b2c3d","A","ttf"]])", {a}},
      {R"([{"id":"../../../etc/passwd","name":"A","ext":"ttf"},["0a1b2c3d","A","ttf"]])", {a}},
      {R"([["0a1b2c3d","A","TTF"],["0a1b2c3d","A","ttf/"],["0a1b2c3d","A","ttf"]])", {a}},
      // Any damage empties the whole list.
      {R"([{"id":"0a1b2c3d","name":"A"}])", {}},
      {R"([{"id":"0a1b2c3d","id":"ffffffff","name":"A","ext":"ttf"}])", {}},
      {R"([["0a1b2c3d","A"]])", {}},
      {R"([["0a1b2c3d","A","ttf","x"]])", {}},
      {R"([{"id":1,"name":"A","ext":"ttf"}])", {}},
      {R"({"id":"0a1b2c3d","name":"A","ext":"ttf"})", {}},
      {R"([["0a1b2c3d","A","ttf"]] x)", {}},
      {"", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    put(r.text);
    EXPECT_EQ(fonts_load(dir()), r.want);
  }
  fs::remove(dir() / "fonts.json");
  EXPECT_EQ(fonts_load(dir()), std::vector<UserFont>{});
  EXPECT_EQ(fonts_load(tmp.path() / "none"), std::vector<UserFont>{});
}

TEST_F(FontList, ASaveThatCannotWriteKeepsTheOldList) {
  const std::vector<UserFont> old = {{"0a1b2c3d", "A", "ttf"}};
  ASSERT_TRUE(fonts_save(dir(), old));
  // A folder where the temporary file would go: the write fails before the rename.
  fs::create_directory(dir() / "fonts.json.tmp");
  fs::create_directory(dir() / "fonts.json.tmp" / "busy");
  auto saved = fonts_save(dir(), {});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(fonts_load(dir()), old);
  // A file where the folder should be.
  test::write_file(tmp.path() / "plain", "x");
  EXPECT_FALSE(fonts_save(tmp.path() / "plain", old));
}

}  // namespace
}  // namespace zarn
