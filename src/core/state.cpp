/*
 * Derives the fixed paths from the data folder and takes over the database.
 */
#include "core/state.hpp"

namespace zarn {

AppState::AppState(Database database, const std::filesystem::path& dir)
    : data_dir(dir), edit_dir(dir / "edit"), known_hosts_path(dir / "known_hosts"), db(std::move(database)) {}

}  // namespace zarn
