// This device's saved host passwords and passphrases, read from the credential store once and
// kept in memory that is wiped when they go, for checks that run on every typed command. Any
// change of a saved secret makes the next use read them again.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "util/secret_text.hpp"

namespace zarn {

struct AppState;
class ManagedStates;

// One reading of the saved secrets; the texts are wiped when the last holder lets it go.
struct SavedSecrets {
  std::vector<SecretText> texts;
  std::vector<std::string_view> views;  // into `texts`, which never move once here
  // Some host's secret could not be read: a check against these proves nothing.
  bool incomplete = false;
};

// The kept reading, a managed state. Reads happen outside its lock, one at a time.
class SavedSecretsCache {
 public:
  // Whoever finds nothing usable here reads (`fill`), and others wait for that reading.
  struct Turn {
    std::shared_ptr<const SavedSecrets> ready;  // usable as it is
    bool mine = false;                          // otherwise: read and `fill`, or wait
    std::uint64_t generation = 0;
    std::shared_future<void> done;
  };
  Turn take(std::chrono::steady_clock::time_point now);
  // Ends a reading taken with `take` (`read` is null when it failed).
  void fill(const Turn& turn, std::shared_ptr<const SavedSecrets> read,
            std::chrono::steady_clock::time_point now);
  // Lets the kept reading go, so a locked program holds no saved password for these checks; a
  // check still running keeps its own until it ends. Any thread.
  void forget();

 private:
  std::mutex mutex_;
  std::shared_ptr<const SavedSecrets> kept_;
  std::uint64_t kept_generation_ = 0;
  std::chrono::steady_clock::time_point kept_at_{};
  std::shared_ptr<std::promise<void>> reading_;
  std::shared_future<void> reading_done_;
};

// Marks every kept reading out of date. Called by whatever writes or removes a saved host
// secret, or changes which hosts have one; any thread.
void saved_secrets_changed();

// What is saved from now on, for whoever read the saved secrets once and keeps masking with
// them (an open session log): each secret written while the inbox lives lands in it.
class SavedSecretsInbox {
 public:
  // What landed since the last take, each text once; any thread.
  std::vector<SecretText> take();

 private:
  friend void saved_secret_written(std::string_view secret);
  std::mutex mutex_;
  std::vector<SecretText> landed_;
};

// A new inbox, listening until it goes; open it before reading the saved secrets, so that
// nothing saved in between is missed.
std::shared_ptr<SavedSecretsInbox> saved_secrets_listen();

// Hands `secret` to every live inbox. Called by whatever writes a saved host or proxy secret;
// any thread.
void saved_secret_written(std::string_view secret);

// The kept reading, or a new one from os_secret_store_read (whose failure it returns) when
// none is kept or secrets changed since. Blocking on a miss: it lists the hosts under the
// database lock and asks the credential store; callers on a task thread run it on the
// blocking pool. Any thread, many at once: one reads and the others wait for it.
Result<std::shared_ptr<const SavedSecrets>> saved_secrets_get(const ManagedStates& states,
                                                              SavedSecretsCache& cache, AppState& app);

// An incomplete reading is tried again after this long (the store may have been locked).
inline constexpr std::chrono::seconds kIncompleteSecretsRetry{60};

}  // namespace zarn
