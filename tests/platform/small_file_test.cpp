/*
 * Runs a table of paths and caps through read_small_file and compares either the whole text or the
 * error's kind and errno, after building the files, folder and FIFO that the table refers to.
 */
#include "platform/small_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/temp_dir.hpp"

namespace zarn::platform {
namespace {

using Kind = SmallFileError::Kind;

TEST(SmallFile, ReadsWholeUpToTheCapAndSaysWhyNot) {
  test::TempDir dir;
  const auto p = [&](const char* name) { return dir.path() / name; };
  std::string long_text;
  // Stops at the first size of 100000 or more, which is 100004 bytes, so the cap of 99999 below
  // refuses this text and 1 << 20 admits it.
  for (int i = 0; long_text.size() < 100000; ++i) long_text += std::to_string(i) + "\n";
  test::write_file(p("empty"), "");
  test::write_file(p("cap"), std::string(1000, 'x'));
  test::write_file(p("over"), std::string(1001, 'x'));
  test::write_file(p("long"), long_text);  // many reads
  std::filesystem::create_directory(p("folder"));
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);

  struct Case {
    std::filesystem::path path;
    std::size_t cap;
    std::optional<std::string> text;  // what it reads, or
    // Compared just when text is nullopt, so the {} and 0 in the successful cases are fillers.
    Kind kind;                        // why not
    int error;
  };
  // The cap is inclusive: 1000 bytes under a cap of 1000 are read, 1001 give too_large with EFBIG
  // and no partial text.
  const Case cases[] = {
      {p("empty"), 1000, "", {}, 0},
      {p("cap"), 1000, std::string(1000, 'x'), {}, 0},
      {p("over"), 1000, std::nullopt, Kind::too_large, EFBIG},
      {p("long"), 1 << 20, long_text, {}, 0},
      {p("long"), 99999, std::nullopt, Kind::too_large, EFBIG},
      {p("missing"), 1000, std::nullopt, Kind::missing, ENOENT},
      {p("folder"), 1000, std::nullopt, Kind::read, EISDIR},
      {p("fifo"), 1000, "", {}, 0},  // no writer: read at once, not waited on
      // Sized 0 by stat, so only the reads can find it is too long.
      {"/proc/self/maps", 16, std::nullopt, Kind::too_large, EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " cap " + std::to_string(c.cap));
    const auto got = read_small_file(c.path, c.cap);
    if (c.text) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_EQ(got.error().error, c.error);
      EXPECT_FALSE(got.error().text().empty());
    }
  }
}

}  // namespace
}  // namespace zarn::platform
