// The schema of "zarn.db" and the steps that bring an older file up to date. There is no
// version number: each added column is found by probing for it, so every step is idempotent.
#pragma once

#include "core/database.hpp"

namespace zarn {

// Runs every step in order. A failed step stops the sequence with kind "storage" and
// SQLite's text; what earlier steps committed stays, and the next start resumes.
Result<void> migrate_schema(Database& db);

// Whether `table` has `column`, asked through pragma_table_info. Both names are the
// program's own constants, never outside input.
Result<bool> has_column(Database& db, std::string_view table, std::string_view column);

}  // namespace zarn
