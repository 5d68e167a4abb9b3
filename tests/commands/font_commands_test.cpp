// The user-font commands through the dispatcher, on the real setup step's fonts folder: what an
// import takes in and refuses, duplicates, the binary answer of font_data, deletion, and a
// hand-edited list that must not steer file access outside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fonts/user_fonts.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class FontCommands : public test::CommandTest {
 protected:
  fs::path fonts() { return states.get<FontsState>()->fonts_dir; }
  fs::path src() { return home.home() / "picked"; }
  // A file whose content starts with `head`, padded to `size` bytes.
  fs::path font_file(const std::string& name, std::string head, std::size_t size = 64) {
    fs::create_directories(src());
    head.resize(std::max(size, head.size()), '\x5a');
    test::write_file(src() / name, head);
    return src() / name;
  }
  test::RecordingPort::Answer import(const fs::path& p) {
    return call("font_import", {{"path", p.string()}});
  }
  nlohmann::json list() { return call("fonts_list").value; }
};

TEST_F(FontCommands, AWoff2NamedTtfIsStoredAsWoff2AndServedAsBytes) {
  EXPECT_EQ(list(), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(fonts()));  // made by the first import only
  const auto path = font_file("Моя Моно.ttf", "wOF2\x00\x01", 100);
  // Font work goes on while the application is locked.
  APP_LOCKED = true;
  auto a = import(path);
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string id = a.value["id"];
  EXPECT_TRUE(font_id_valid(id));
  EXPECT_EQ(a.text, R"({"id":")" + id + R"(","name":"Моя Моно","ext":"woff2"})");
  EXPECT_EQ(test::read_file(fonts() / (id + ".woff2")), test::read_file(path));
  EXPECT_EQ(list(), nlohmann::json::array({a.value}));

  auto data = call("font_data", {{"id", id}});
  ASSERT_TRUE(data.ok) << data.value.dump();
  ASSERT_TRUE(data.value.is_binary());
  const std::string original = test::read_file(path);
  EXPECT_EQ(std::string(data.value.get_binary().begin(), data.value.get_binary().end()), original);
}

TEST_F(FontCommands, WhatAnImportRefuses) {
  fs::create_directories(src() / "a folder.ttf");
  const std::string big_head = "OTTO";
  struct Row {
    fs::path path;
    std::string message;
  };
  const Row rows[] = {
      {src() / "missing.ttf", "Не вдалося прочитати файл: No such file or directory"},
      {src() / "a folder.ttf", "Виберіть файл шрифту"},
      {font_file("pack.ttf", "ttcf\x00\x01"),
       "Це колекція шрифтів (.ttc) — виберіть окремий файл .ttf або .otf"},
      {font_file("notes.ttf", "hello"), "Це не файл шрифту (потрібен .ttf, .otf, .woff або .woff2)"},
      {font_file("short.ttf", "OTT", 3), "Це не файл шрифту (потрібен .ttf, .otf, .woff або .woff2)"},
      {font_file("empty.otf", "", 0), "Це не файл шрифту (потрібен .ttf, .otf, .woff або .woff2)"},
      {font_file("huge.otf", big_head, kMaxFontBytes + 1), "Файл шрифту завеликий (до 30 МБ)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path.string());
    auto a = import(r.path);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["kind"], "invalid");
    EXPECT_EQ(a.value["message"], r.message);
  }
  EXPECT_FALSE(fs::exists(fonts()));

  auto limit = import(font_file("limit.otf", big_head, kMaxFontBytes));
  ASSERT_TRUE(limit.ok) << limit.value.dump();
  EXPECT_EQ(limit.value["ext"], "otf");
  EXPECT_EQ(fs::file_size(fonts() / (limit.value["id"].get<std::string>() + ".otf")), kMaxFontBytes);
}

TEST_F(FontCommands, TheSameFileTwiceIsOneEntry) {
  const auto path = font_file("Mono.ttf", std::string("\x00\x01\x00\x00", 4));
  auto first = import(path);
  auto again = import(path);
  ASSERT_TRUE(first.ok && again.ok);
  EXPECT_EQ(again.value, first.value);
  EXPECT_EQ(list().size(), 1u);
  // Renamed: another name, so another entry.
  fs::copy_file(path, src() / "Mono 2.ttf");
  auto renamed = import(src() / "Mono 2.ttf");
  // The same name with other bytes is another font that happens to share the name.
  auto other = import(font_file("Mono.ttf", "true"));
  ASSERT_TRUE(renamed.ok && other.ok);
  EXPECT_EQ(renamed.value["name"], "Mono 2");
  EXPECT_EQ(other.value["name"], "Mono");
  const auto l = list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], first.value);
  EXPECT_EQ(l[1], renamed.value);
  EXPECT_EQ(l[2], other.value);
  std::set<std::string> ids;
  for (const auto& f : l) ids.insert(f["id"]);
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(FontCommands, BadIdsAndUnknownIds) {
  for (const char* id : {"0a1b2c3g", "0a1b2c3", "0a1b2c3d0", "", "../fonts"}) {
    SCOPED_TRACE(id);
    for (const char* cmd : {"font_data", "font_delete"}) {
      auto a = call(cmd, {{"id", id}});
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.value, nlohmann::json({{"kind", "invalid"}, {"message", "Невідомий шрифт"}}));
    }
  }
  fs::create_directories(fonts());
  test::write_file(fonts() / "fonts.json", R"([["0A1B2C3D","Upper","ttf"]])");
  test::write_file(fonts() / "0A1B2C3D.ttf", "true");
  // Ids match exactly: the lower-case spelling is another, unknown font.
  EXPECT_EQ(call("font_data", {{"id", "0a1b2c3d"}}).value,
            nlohmann::json({{"kind", "not_found"}, {"what", "шрифт"}}));
  auto upper = call("font_data", {{"id", "0A1B2C3D"}});
  ASSERT_TRUE(upper.ok) << upper.value.dump();
  // Deleting an unknown id succeeds and writes the list back as it was.
  auto gone = call("font_delete", {{"id", "0a1b2c3d"}});
  ASSERT_TRUE(gone.ok);
  EXPECT_TRUE(gone.value.is_null());
  EXPECT_EQ(test::read_file(fonts() / "fonts.json"),
            "[\n  {\n    \"id\": \"0A1B2C3D\",\n    \"name\": \"Upper\",\n    \"ext\": \"ttf\"\n  }\n]");
  // A listed font whose file is gone: data is a connection error, delete still drops it.
  fs::remove(fonts() / "0A1B2C3D.ttf");
  auto missing = call("font_data", {{"id", "0A1B2C3D"}});
  EXPECT_EQ(missing.value["kind"], "connection");
  EXPECT_EQ(missing.value["message"], "No such file or directory");
  EXPECT_TRUE(call("font_delete", {{"id", "0A1B2C3D"}}).ok);
  EXPECT_EQ(test::read_file(fonts() / "fonts.json"), "[]");
}

TEST_F(FontCommands, DeleteRemovesTheFileAndTheEntryOnly) {
  auto a = import(font_file("A.woff", "wOFF"));
  auto b = import(font_file("B.woff", "wOFF"));
  ASSERT_TRUE(a.ok && b.ok);
  const std::string id = a.value["id"];
  ASSERT_TRUE(call("font_delete", {{"id", id}}).ok);
  EXPECT_FALSE(fs::exists(fonts() / (id + ".woff")));
  EXPECT_EQ(list(), nlohmann::json::array({b.value}));
  EXPECT_EQ(call("font_data", {{"id", id}}).value["kind"], "not_found");
}

// A list edited by hand (or by anything else) names files by id and ext; an entry whose ext or
// id could reach outside the folder is not a font, so neither read nor delete touches it.
TEST_F(FontCommands, AnEditedListCannotReachOutsideTheFolder) {
  fs::create_directories(fonts());
  test::write_file(home.home() / "x", "secret");
  test::write_file(
      fonts() / "fonts.json",
      R"([{"id":"0a1b2c3d","name":"Out","ext":"../../x"},{"id":"ffffffff","name":"In","ext":"ttf"}])");
  test::write_file(fonts() / "ffffffff.ttf", "true");
  EXPECT_EQ(list(), nlohmann::json::parse(R"([{"id":"ffffffff","name":"In","ext":"ttf"}])"));
  EXPECT_EQ(call("font_data", {{"id", "0a1b2c3d"}}).value["kind"], "not_found");
  EXPECT_TRUE(call("font_delete", {{"id", "0a1b2c3d"}}).ok);
  EXPECT_EQ(test::read_file(home.home() / "x"), "secret");
}

TEST_F(FontCommands, ADamagedListReadsAsEmptyAndTheNextImportStartsAfresh) {
  fs::create_directories(fonts());
  test::write_file(fonts() / "fonts.json", R"([{"id":"ffffffff","name":"In"}])");
  test::write_file(fonts() / "ffffffff.ttf", "true");
  EXPECT_EQ(list(), nlohmann::json::array());
  EXPECT_EQ(call("font_data", {{"id", "ffffffff"}}).value["kind"], "not_found");
  auto a = import(font_file("New.ttf", "true"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(list(), nlohmann::json::array({a.value}));
  // The earlier file stays, unreferenced, and a fresh id never lands on it.
  EXPECT_TRUE(fs::exists(fonts() / "ffffffff.ttf"));
}

}  // namespace
}  // namespace zarn
