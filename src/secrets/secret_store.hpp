// The program's entries in the OS credential store. Every entry has the application
// identifier as its service; its user name is one of:
//   "host:" + host id             a host's password or key passphrase
//   "host:" + host id + "#proxy"  the password of a host's proxy
//   "session"                     the signed-in service session
//   "vault:" + account id         the remembered vault key
// The store is the platform::CredentialStore placed in the managed states, else the system
// one. None of these holds a lock; only os_secret_store_read takes the database mutex, and
// only while it lists the hosts.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "platform/credential_store.hpp"
#include "util/secret_text.hpp"

namespace zarn {

// One entry, by its full user name. Its operations answer the store's own failure text;
// the callers ("session", "vault:") map it to their errors.
struct CredentialEntry {
  std::shared_ptr<platform::CredentialStore> store;
  std::string service;
  std::string user;

  std::expected<std::optional<std::string>, std::string> get_secret() const;
  std::expected<void, std::string> set_secret(std::string_view secret) const;
  std::expected<void, std::string> delete_secret() const;  // missing: success
};

CredentialEntry credential_entry_new(const ManagedStates& states, std::string_view user_name);

// The keys of the host entries. A host id names an entry only when it is non-empty, valid
// UTF-8, free of control characters and of '#', so no id can reach another host's entry or
// a proxy entry; otherwise kind "invalid". Callers holding a host id build keys with these,
// never by joining texts themselves.
Result<std::string> host_secret_key(std::string_view host_id);
Result<std::string> proxy_secret_key(std::string_view host_id);

// The entry "host:" + key, where key is a host id, or a host id followed by "#proxy".
Result<CredentialEntry> host_secret_entry(const ManagedStates& states, std::string_view key);

// The secret of a key, or none when no entry exists. Store failures are kind "secrets" with
// "Системне сховище секретів недоступне: " and the store's text.
Result<std::optional<std::string>> secret_store_get(const ManagedStates& states, std::string_view key);
Result<void> secret_store_set(const ManagedStates& states, std::string_view key, std::string_view secret);
Result<void> secret_store_delete(const ManagedStates& states, std::string_view key);

// Every host entry of the store read at once, answering by key as secret_store_get would
// (the same failures, a missing entry none). Holds no other entry; wipes its secrets when it
// goes. Read it again for a later look: it does not follow the store.
class HostSecretTable {
 public:
  explicit HostSecretTable(platform::CredentialListing listing) : listing_(std::move(listing)) {}
  Result<std::optional<std::string>> get(std::string_view key) const;
  std::size_t size() const { return listing_.size(); }

 private:
  platform::CredentialListing listing_;
};

// None when the store cannot list; its failure is kind "secrets" as secret_store_get's.
Result<std::optional<HostSecretTable>> secret_store_list_hosts(const ManagedStates& states);

// What a caller answers when a host should have a saved secret and the store has none.
AppError secret_not_found_error();

// Every saved host password or passphrase, then every proxy password, each group in the
// catalogue's order, for masking in logs, shell history and AI requests. Empty and repeated
// texts stay. Owns the texts and wipes them when it goes.
struct CollectedSecrets {
  std::vector<std::string> texts;
  // A host marked as having a secret whose entry could not be read (store failure, unusable
  // id): the texts are not all there, so whoever masks with them must not trust the result.
  // A missing entry is not counted; it has nothing to mask.
  bool incomplete = false;

  CollectedSecrets() = default;
  CollectedSecrets(CollectedSecrets&&) = default;
  CollectedSecrets& operator=(CollectedSecrets&& other) noexcept;
  CollectedSecrets(const CollectedSecrets&) = delete;
  CollectedSecrets& operator=(const CollectedSecrets&) = delete;
  ~CollectedSecrets();
};

// Lists the marked hosts under the database mutex, then reads the store without it. Only
// the listing fails (kind "storage").
Result<CollectedSecrets> os_secret_store_read(const ManagedStates& states, AppState& app);

}  // namespace zarn
