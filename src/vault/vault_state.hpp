// The vault's managed state: the folder of the key files, the keys of the unlocked vault, the
// account's identity key pair once the team code has it, and the flag that admits one sync run.
// Each slot has its own mutex, held only to read, clone or replace its pointer: never with the
// database lock, across a request, a credential-store call or key derivation.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "util/async_mutex.hpp"
#include "util/guarded.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {

// The keys of an open vault, shared between the state and whoever works with them; the keys
// are zeroed when the last holder lets go (Key32 wipes itself).
struct VaultKeys {
  std::string account_id;
  Key32 vault_key;
  Key32 ids_key;
  Key32 hash_key;
};

// One sync run at a time, without waiting: a second try while a run holds it fails at once.
// Not a mutex, so the holder may await across threads and release it on another one.
class SyncLock {
 public:
  class Held {
   public:
    explicit Held(std::atomic<bool>& flag) : flag_(&flag) {}
    Held(Held&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held() {
      if (flag_) flag_->store(false, std::memory_order_release);
    }

   private:
    std::atomic<bool>* flag_;
  };

  std::optional<Held> try_hold() {
    if (held_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Held(held_);
  }

 private:
  std::atomic<bool> held_{false};
};

struct VaultState {
  explicit VaultState(std::filesystem::path keys) : keys_dir(std::move(keys)) {}

  // The unlocked keys, or null while the vault is locked; a clone stays valid after the slot
  // is emptied or replaced.
  std::shared_ptr<const VaultKeys> keys() {
    return vault_keys.with([](auto& k) { return k; });
  }
  bool unlocked() { return keys() != nullptr; }

  const std::filesystem::path keys_dir;
  Guarded<std::shared_ptr<const VaultKeys>> vault_keys;
  Guarded<std::shared_ptr<const IdentityKeyPair>> identity;
  // Held by the one identity_ensure that asks the service, from its GET to its PUT: two that
  // each published a new pair would leave the slot with one the service no longer keeps.
  AsyncMutex identity_turn;
  SyncLock sync_lock;
};

}  // namespace zarn
