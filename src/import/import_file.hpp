// Import from one file another program wrote or the user filled in: the file is read (16 MiB at
// most), decoded, its format recognised from its name and text, and handed to that reader. Also
// the example table the user fills in. Nothing here writes to the catalogue.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

inline constexpr std::size_t kMaxImportFileBytes = 16 * 1024 * 1024;

// The extension (lower-cased, none for ".bashrc", "..", "name" or "name.") and the stem of a
// file name, invalid UTF-8 replaced.
struct ImportFileName {
  std::optional<std::string> extension;
  std::string stem;
};
ImportFileName import_file_name(const std::filesystem::path& path);

// The reader chosen for a file, in the fixed order of the format rules.
enum class ImportFormat { host_table, mobaxterm, winscp, securecrt, ansible_yaml, ansible_ini };
std::optional<ImportFormat> detect_import_format(const ImportFileName& name, std::string_view text);

// The candidates of the file at `path`, in the reader's order, never empty; or the user's text
// of what went wrong. `profile` is the user's home folder (empty when unknown). Blocking.
std::expected<std::vector<Candidate>, std::string> read_import_file(const std::filesystem::path& path,
                                                                    std::string_view profile);

// Writes the example table to `path` (replacing a file there); the error is the user's text.
std::expected<void, std::string> write_csv_template(const std::filesystem::path& path);

}  // namespace zarn
