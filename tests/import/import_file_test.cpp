/*
 * Checks how the importer splits a picked file's name into stem and extension, and how that name
 * and the file's text together decide the import format. Both tests walk a table of rows in one
 * loop, and SCOPED_TRACE names the row that failed. The result of import_file_name, pinned by the
 * first test, is what the second hands to detect_import_format.
 */
#include "import/import_file.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Only the last dot splits, so "a.b.Yaml" gives "yaml" and "a.b". A leading dot starts no
// extension, and a trailing dot is dropped without leaving an empty one. The extension is
// lower-cased while the stem keeps its case.
TEST(ImportFileName, ExtensionAndStem) {
  const struct {
    const char* file;
    std::optional<std::string> extension;
    const char* stem;
  } rows[] = {
      {"servers.CSV", "csv", "servers"},        {"a.b.Yaml", "yaml", "a.b"},
      {".bashrc", std::nullopt, ".bashrc"},     {"..", std::nullopt, ".."},
      {"inventory", std::nullopt, "inventory"}, {"name.", std::nullopt, "name"},
      {"Prod Web.ini", "ini", "Prod Web"},      {"bad\xFF.csv", "csv", "bad\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const ImportFileName got = import_file_name(std::filesystem::path("/some/folder") / row.file);
    EXPECT_EQ(got.extension, row.extension);
    EXPECT_EQ(got.stem, row.stem);
  }
}

// Rows whose name and text point to different formats fix the order.
TEST(ImportFileName, TheFormatRulesGoInTheirOrder) {
  using F = ImportFormat;
  const std::string crt = "S:\"Hostname\"=h\n";
  const struct {
    const char* file;
    std::string text;
    std::optional<ImportFormat> format;
  } rows[] = {
      // A header naming an address wins over every other marker.
      {"WinSCP.ini", "Host;Address\n[Sessions\\a]\n", F::host_table},
      {"s.mxtsessions", "name,ip\n[Bookmarks]\n", F::host_table},
      {"x.tsv", "", F::host_table},
      {"s.mxtsessions", "", F::mobaxterm},
      {"MobaXterm.ini", "[Misc]\n[Bookmarks_1]\n", F::mobaxterm},
      {"WinSCP.ini", "[Sessions\\a]\n" + crt, F::winscp},
      {"Prod Web.ini", crt, F::securecrt},
      {"inv.YML", "", F::ansible_yaml},
      {"inv.txt", "# c\nall:  \n", F::ansible_yaml},
      {"inv.txt", " all:\n", std::nullopt},
      {"hosts.cfg", "", F::ansible_ini},
      {"inventory", "", F::ansible_ini},
      {"hosts.txt", "", F::ansible_ini},
      {"inventory.md", "", F::ansible_ini},
      {"Hosts.txt", "", std::nullopt},
      {"notes.md", "[sessions\\a] s:\"hostname\"=", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ": " + row.text);
    EXPECT_EQ(detect_import_format(import_file_name(row.file), row.text), row.format);
  }
}

}  // namespace
}  // namespace zarn
