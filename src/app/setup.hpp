// The setup step: data folder, database and schema, the lock at start, the start-up threads
// and the managed states. Runs once, on the main thread, before any command is served.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_context.hpp"
#include "core/database.hpp"
#include "core/managed_states.hpp"

namespace zarn {

// On failure, the text that ends the process. Places AppState and the states of the areas the
// command table's rows reach as "state", each of them once.
std::expected<void, std::string> app_setup(ManagedStates& states, const AppContext& ctx);

// Whether AppState and every area state app_setup places are there.
bool app_states_placed(const ManagedStates& states);

// The user data folder joined with the application identifier.
std::expected<std::filesystem::path, std::string> app_data_dir(const AppContext& ctx);

// The session-log retention in days: the stored `logs_days` when it is a decimal u32
// (digits, one optional leading '+') from 1 to 3650, else 30.
std::uint32_t parse_logs_days(const std::optional<std::string>& stored);
std::uint32_t read_logs_days(Database& db);

// Whether the program starts locked: a stored `lock_hash` (any value) or a failed read.
bool starts_locked(Database& db);

// Removes every folder directly inside `edit_dir` whose last change is more than 86400 s
// before `now`; plain files, newer and future-dated entries stay. Failures are ignored.
void edit_dir_cleanup(const std::filesystem::path& edit_dir, std::chrono::system_clock::time_point now);

}  // namespace zarn
