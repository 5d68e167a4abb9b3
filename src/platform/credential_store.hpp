// The operating system's credential store: one secret text per entry, named by a service and
// a user name. Missing entries are not failures; every other failure is the store's own text.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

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
// call without an answer within the time-out (a wedged bus or service, an unlock prompt
// nobody answers) fails then and is cancelled behind the caller's back, so no caller waits
// longer; a write that times out may still land. The shared instance allows 20 seconds.
std::shared_ptr<CredentialStore> system_credential_store();
std::shared_ptr<CredentialStore> system_credential_store(std::chrono::milliseconds timeout);

}  // namespace zarn::platform
