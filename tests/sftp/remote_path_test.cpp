/*
 * Checks the text rules for remote paths: which file names are accepted, how names are quoted in
 * messages, and how paths are joined, split, expanded and normalized. Each test runs plain strings
 * through one function, so no server is needed and the order of the tests does not matter. The
 * refusals expected from the name check carry the name in the same quoted form that the quoting
 * test pins down.
 */
#include "sftp/remote_path.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(RemotePath, CheckFileName) {
  struct Case {
    // A std::string, since the name with a NUL inside must keep all three bytes; a C string would
    // end after "a".
    std::string name;
    bool ok;
    std::string refusal;
  } cases[] = {
      {"", false, "Недопустима назва: \"\""},
      {".", false, "Недопустима назва: \".\""},
      {"..", false, "Недопустима назва: \"..\""},
      {"a/b", false, "Недопустима назва: \"a/b\""},
      {std::string("a\0b", 3), false, "Недопустима назва: \"a\\0b\""},
      {"...", true, ""},
      {".env", true, ""},
      {"a\\b", true, ""},
      {"звіт 1.txt", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_file_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok)
      EXPECT_EQ(*r, c.name);
    else
      EXPECT_EQ(r.error(), c.refusal);
  }
}

// Quotes, backslashes and control characters are escaped, while printable Cyrillic stays readable.
// A byte that is not valid UTF-8 is shown as the replacement character U+FFFD.
TEST(RemotePath, QuotedName) {
  EXPECT_EQ(quoted_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_name("\t\r\n"), "\"\\t\\r\\n\"");
  EXPECT_EQ(quoted_name("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_name("\xc2\x85"), "\"\\u{85}\"");  // C1 control
  EXPECT_EQ(quoted_name("\xff"), "\"\\u{fffd}\"");
  EXPECT_EQ(quoted_name("тека"), "\"тека\"");
}

// Slashes are settled only at the seam: "/home/u" and "//x" meet with one slash, but a double
// slash inside the folder and one trailing the name survive. An empty folder counts as the root.
TEST(RemotePath, Join) {
  struct Case {
    const char *folder, *name, *joined;
  } cases[] = {
      {"", "x", "/x"},
      {"/", "x", "/x"},
      {"/home/u", "x", "/home/u/x"},
      {"/home/u", "//x", "/home/u/x"},
      {"/home/u/", "x", "/home/u/x"},
      {"rel", "x", "rel/x"},
      {"/a//b", "x/", "/a//b/x/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_remote_path(c.folder, c.name), c.joined) << c.folder << " " << c.name;
}

TEST(RemotePath, ParentDir) {
  struct Case {
    const char *path, *parent;
  } cases[] = {
      {"/a/b", "/a"},
      {"/a/b/", "/a"},
      {"/a", "/"},
      {"/", "/"},
      {"a/b", "a"},
      // A bare name is in the current folder, not in "/".
      {"notes", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_dir(c.path), c.parent) << c.path;
}

// Only a lone "~" or one followed by a slash is expanded. Trailing slashes go from "~/a/b//", yet
// "~/" keeps its one.
TEST(RemotePath, ExpandTilde) {
  struct Case {
    const char *path, *expanded;
  } cases[] = {
      {"~", "/home/u"}, {"~/a/b//", "/home/u/a/b"}, {"~/", "/home/u/"}, {"~bob/x", "~bob/x"},
      {"", ""},         {"/abs", "/abs"},           {"a~b", "a~b"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_remote_tilde("/home/u", c.path), c.expanded) << c.path;
}

// ".." cannot climb above the root: in "/a/../../b" the first removes "a", the second finds
// nothing, and "/b" is left. A relative path has no such floor, so a leading ".." stays.
TEST(RemotePath, Normalize) {
  struct Case {
    const char *path, *normal;
  } cases[] = {
      {"/", "/"},           {"//", "/"},
      {"/./", "/"},         {"/x/..", "/"},
      {"/..", "/"},         {"/a//b/./c/", "/a/b/c"},
      {"/a/../../b", "/b"}, {"a/..", ""},
      {"../x", "../x"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_path(c.path), c.normal) << c.path;
}

}  // namespace
}  // namespace zarn
