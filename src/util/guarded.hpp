// A value together with the one mutex that guards it, so the lock cannot be forgotten.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace zarn {

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `fn` with the value while holding the lock for exactly that call.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

  // The same when the lock is free at once; nothing when another holds it.
  template <typename Fn>
  auto try_with(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))> {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return std::forward<Fn>(fn)(value_);
  }

  // Shared (reading) access, where the mutex offers it.
  template <typename Fn>
  decltype(auto) read(Fn&& fn) const {
    if constexpr (requires(Mutex & m) { m.lock_shared(); }) {
      std::shared_lock lock(mutex_);
      return std::forward<Fn>(fn)(value_);
    } else {
      std::unique_lock lock(mutex_);
      return std::forward<Fn>(fn)(value_);
    }
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

}  // namespace zarn
