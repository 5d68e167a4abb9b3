/*
 * Shares one reading of the saved secrets among many callers and passes newly written ones to
 * listeners. A global generation number, raised on each change, tells a cache that its reading is
 * old; a caller that finds nothing usable either reads the store itself or waits for the one
 * already reading. Each turn marked `mine` must end in `fill`, even after a failure, or the
 * waiters stay blocked.
 */
#include "secrets/saved_secrets.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/state.hpp"
#include "secrets/secret_store.hpp"

namespace zarn {
namespace {

// Starts at 1 so that a cache that never read is never current.
std::atomic<std::uint64_t> g_generation{1};

struct Inboxes {
  // The registry's mutex is taken before an inbox's own, never the other way round. Weak pointers
  // let an inbox go with its listener; dead entries are swept on the next listen or write.
  std::mutex mutex;
  std::vector<std::weak_ptr<SavedSecretsInbox>> live;
};

Inboxes& inboxes() {
  static Inboxes all;
  return all;
}

}  // namespace

void saved_secrets_changed() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

std::vector<SecretText> SavedSecretsInbox::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(landed_, {});
}

std::shared_ptr<SavedSecretsInbox> saved_secrets_listen() {
  auto inbox = std::make_shared<SavedSecretsInbox>();
  auto& all = inboxes();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.live, [](const auto& w) { return w.expired(); });
  all.live.push_back(inbox);
  return inbox;
}

void saved_secret_written(std::string_view secret) {
  if (secret.empty()) return;
  auto& all = inboxes();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.live, [](const auto& w) { return w.expired(); });
  for (const auto& w : all.live) {
    const auto inbox = w.lock();
    if (!inbox) continue;
    std::lock_guard inbox_lock(inbox->mutex_);
    const bool landed = std::any_of(inbox->landed_.begin(), inbox->landed_.end(),
                                    [&](const SecretText& t) { return t.str() == secret; });
    if (!landed) inbox->landed_.emplace_back(std::string(secret));
  }
}

SavedSecretsCache::Turn SavedSecretsCache::take(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  Turn turn;
  // Read before the store is: a change made while it reads leaves this reading out of date.
  turn.generation = g_generation.load(std::memory_order_acquire);
  // A complete reading lasts until the generation moves. An incomplete one is also dropped by age:
  // served at 59 s, read again at 60 s.
  if (kept_ && kept_generation_ == turn.generation &&
      (!kept_->incomplete || now - kept_at_ < kIncompleteSecretsRetry)) {
    turn.ready = kept_;
    return turn;
  }
  if (reading_) {
    turn.done = reading_done_;
    return turn;
  }
  reading_ = std::make_shared<std::promise<void>>();
  reading_done_ = reading_->get_future().share();
  turn.mine = true;
  return turn;
}

void SavedSecretsCache::fill(const Turn& turn, std::shared_ptr<const SavedSecrets> read,
                             std::chrono::steady_clock::time_point now) {
  std::shared_ptr<std::promise<void>> reading;
  std::shared_ptr<const SavedSecrets> dropped;  // wiped after the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (read) {
      dropped = std::move(kept_);
      kept_ = std::move(read);
      // The number from before the reading, not the current one: if it was 5 and a change made it
      // 6 meanwhile, the next take sees 5 and reads again.
      kept_generation_ = turn.generation;
      kept_at_ = now;
    }
    reading = std::move(reading_);
    reading_done_ = {};
  }
  // Woken after the lock is released, and after a failure too.
  if (reading) reading->set_value();
}

void SavedSecretsCache::forget() {
  std::shared_ptr<const SavedSecrets> dropped;  // wiped after the lock is let go
  std::lock_guard lock(mutex_);
  dropped = std::move(kept_);
  // The counter starts at 1, so 0 matches no generation.
  kept_generation_ = 0;
}

Result<std::shared_ptr<const SavedSecrets>> saved_secrets_get(const ManagedStates& states,
                                                              SavedSecretsCache& cache, AppState& app) {
  const auto clock = clock_of(states);
  for (;;) {
    auto turn = cache.take(clock->steady_now());
    if (turn.ready) return turn.ready;
    if (!turn.mine) {
      // Then asks again: after a failed reading, nothing is kept and one of the waiters becomes
      // the reader.
      turn.done.wait();
      continue;
    }
    auto read = os_secret_store_read(states, app);
    if (!read) {
      cache.fill(turn, nullptr, clock->steady_now());
      return std::unexpected(read.error());
    }
    auto secrets = std::make_shared<SavedSecrets>();
    secrets->incomplete = read->incomplete;
    secrets->texts.reserve(read->texts.size());
    for (auto& t : read->texts) secrets->texts.emplace_back(std::move(t));  // what stays behind is wiped
    // Views are made only once all texts are in place, since a growing vector would move them.
    for (const auto& t : secrets->texts) secrets->views.emplace_back(t.str());
    std::shared_ptr<const SavedSecrets> kept = secrets;
    cache.fill(turn, kept, clock->steady_now());
    return kept;
  }
}

}  // namespace zarn
