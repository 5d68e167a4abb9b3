// The vault's managed state: the folder of the key files, and the vault key while unlocked.
#pragma once

#include <filesystem>
#include <memory>

#include "util/guarded.hpp"

namespace zarn {

struct VaultKey;

struct VaultState {
  explicit VaultState(std::filesystem::path keys) : keys_dir(std::move(keys)) {}
  const std::filesystem::path keys_dir;
  Guarded<std::shared_ptr<const VaultKey>> unlocked;
};

}  // namespace zarn
