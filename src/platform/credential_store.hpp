// The operating system's credential store: one secret text per entry, named by a service and
// a user name. Missing entries are not failures; every other failure is the store's own text.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {

// Entries of one service read in one go, by user name: each its secret or its own failure,
// as get would have answered it. The secrets are overwritten when it goes.
class CredentialListing {
 public:
  CredentialListing() = default;
  CredentialListing(CredentialListing&&) noexcept = default;
  CredentialListing& operator=(CredentialListing&& other) noexcept;
  CredentialListing(const CredentialListing&) = delete;
  CredentialListing& operator=(const CredentialListing&) = delete;
  ~CredentialListing();

  // Takes the secret (or failure) of a user name; what it is given is wiped.
  void add(std::string user, std::expected<std::string, std::string> outcome);
  // What get would answer for the user name: none when the listing has no such entry.
  std::expected<std::optional<std::string>, std::string> get(std::string_view user) const;
  std::size_t size() const { return entries_.size(); }

 private:
  void wipe() noexcept;
  std::map<std::string, std::expected<std::string, std::string>, std::less<>> entries_;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Every entry of the service whose user name starts with the prefix, read at once. None
  // when the store cannot list: its caller then reads entry by entry with get.
  virtual std::expected<std::optional<CredentialListing>, std::string> list(std::string_view service,
                                                                            std::string_view user_prefix) {
    (void)service;
    (void)user_prefix;
    return std::optional<CredentialListing>{};
  }

  // The secret of the entry, or none when there is no such entry.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                     std::string_view user) = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, std::string> set(std::string_view service, std::string_view user,
                                               std::string_view secret) = 0;
  // Removes the entry; an entry that is not there counts as removed.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service of the session bus (libsecret), written to the default collection. A
// listing is one search, the items' user names asked all at once, and one read of the kept
// entries' secrets. A call without an answer within the time-out (a wedged bus or service, an
// unlock prompt nobody answers) fails then and is cancelled behind the caller's back, so no
// caller waits longer; a write that times out may still land. The shared instance allows 20
// seconds.
std::shared_ptr<CredentialStore> system_credential_store();
std::shared_ptr<CredentialStore> system_credential_store(std::chrono::milliseconds timeout);

}  // namespace zarn::platform
