// Saving picked import candidates as new hosts of the personal catalogue: group, kind, colour,
// OS key and jump host decided per candidate. Never asks for or stores a secret.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "import/candidate.hpp"

namespace zarn {

// The colour of the n-th saved host of one call is entry n % 7.
inline constexpr std::array<std::string_view, 7> kImportColors = {"#7aa2f7", "#7dcfff", "#9ece6a", "#e0af68",
                                                                  "#ff9e64", "#bb9af7", "#f7768e"};

// Saves `items` in order and answers how many were saved; a candidate the catalogue's checks
// refuse is skipped. The caller holds the database mutex. All or nothing: any failure undoes
// what the call wrote, so the page can send the same list again without making copies. A
// proxy command is saved as needing the user's confirmation before it first runs.
// How far an apply is: `done` of `total` candidates gone through, every
// kImportProgressEvery and once at the end with done == total, from the applying thread.
using ImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
inline constexpr std::uint64_t kImportProgressEvery = 1000;

Result<std::uint64_t> import_apply(Database& db, const std::vector<Candidate>& items,
                                   const ImportProgress& progress = {});

}  // namespace zarn
