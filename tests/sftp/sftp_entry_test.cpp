/*
 * Checks how a name and its attributes from an SFTP server become a listing entry: the kind and
 * permission text taken from the mode, the JSON form, and the order of a folder's entries. The
 * tests make their input with one small helper and pass it through the builder, so no connection
 * is involved. Attributes that were not sent are covered too.
 */
#include "sftp/sftp_entry.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// An empty mode stands for an entry that came without permissions; size and times stay unset until
// a test fills them.
SftpName name(std::string n, std::optional<std::uint32_t> mode) {
  SftpName e;
  e.name = std::move(n);
  e.attrs.permissions = mode;
  return e;
}

// The modes are octal, with the file type above the low permission bits: 040755 is type 040000, a
// directory, plus 0755. A type without a letter of its own gets "-" and the kind "other", and with
// no mode the text is empty.
TEST(SftpEntry, KindAndPermissions) {
  struct Case {
    std::optional<std::uint32_t> mode;
    const char *kind, *text;
  } cases[] = {
      {010644, "other", "-rw-r--r--"},  // a named pipe
      {040755, "dir", "drwxr-xr-x"},   {0120777, "symlink", "lrwxrwxrwx"},
      {0104755, "file", "-rwxr-xr-x"},  // set-user-id not shown
      {std::nullopt, "other", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_kind(c.mode), c.kind);
    EXPECT_EQ(permissions_text(c.mode), c.text);
  }
}

TEST(SftpEntry, BuildFillsEveryField) {
  auto n = name("x", 0100600);
  n.attrs.size = 42;
  // Access time comes first and modification time second. The values differ so that the JSON shows
  // the second one is used.
  n.attrs.atime_mtime = {{1, 1700000000u}};
  const auto e = sftp_entry_build("/srv/", n);
  EXPECT_EQ(
      sftp_entry_json(e).dump(),
      R"({"name":"x","path":"/srv/x","kind":"file","size":42,"mtime":1700000000,"permissions":"-rw-------"})");
  // A missing size is written as 0 but a missing time as null. The folder here has no trailing
  // slash and the one above has, and both paths get exactly one.
  const auto bare = sftp_entry_build("srv", name("y", std::nullopt));
  EXPECT_EQ(sftp_entry_json(bare).dump(),
            R"({"name":"y","path":"srv/y","kind":"other","size":0,"mtime":null,"permissions":""})");
}

TEST(SftpEntry, ListingOrder) {
  std::vector<SftpEntry> entries;
  for (auto [n, mode] : std::initializer_list<std::pair<const char*, std::uint32_t>>{{"b.txt", 0100644},
                                                                                     {"Src", 040755},
                                                                                     {"a", 0120777},
                                                                                     {"docs", 040755},
                                                                                     {"C.md", 0100644},
                                                                                     {".env", 0100644},
                                                                                     {"README", 0100644},
                                                                                     {"readme", 0100644},
                                                                                     {"Ärger", 0100644},
                                                                                     {"ab", 0100644}})
    entries.push_back(sftp_entry_build("/", name(n, mode)));
  // Directories come first, then everything else by lower-cased name. The symlink "a" is sorted
  // among the files, and "docs" precedes "Src" although a capital S has the smaller byte value.
  sort_entries(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.name);
  // Full lower-casing puts "ärger" (0xC3...) after ASCII names; equal keys keep their order.
  EXPECT_EQ(order, (std::vector<std::string>{"docs", "Src", ".env", "a", "ab", "b.txt", "C.md", "README",
                                             "readme", "Ärger"}));
}

}  // namespace
}  // namespace zarn
