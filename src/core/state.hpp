// The state of the base: the data folder and its paths, the database behind its mutex, and the
// process-wide lock flag. The areas keep their own states beside this one in the managed
// states; every SQL statement of the program runs inside AppState::db.with(...).
#pragma once

#include <atomic>
#include <filesystem>

#include "core/database.hpp"
#include "core/managed_states.hpp"
#include "util/guarded.hpp"

namespace zarn {

// Set while the application is locked; commands that test it refuse with "Zarn заблоковано".
inline std::atomic<bool> APP_LOCKED{false};

struct AppState {
  explicit AppState(Database database, const std::filesystem::path& data_dir);

  const std::filesystem::path data_dir;
  const std::filesystem::path edit_dir;
  const std::filesystem::path known_hosts_path;
  // The database mutex: every SQL statement of the program runs inside db.with(...).
  Guarded<Database> db;
};

}  // namespace zarn
