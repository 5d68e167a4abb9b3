// Two small signals between tasks of the runtime: a Watch holds one value that every waiter
// sees the latest of, and a Notify fires once and stays fired for whoever asks later.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/asio.hpp"

namespace zarn {

// Fires once. A callback given before the fire runs at the fire (on the firing thread, after
// the lock is let go); one given afterwards runs at once. Callbacks must only post work.
class Notify {
 public:
  void fire() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (fired_) return;
      fired_ = true;
      callbacks.swap(callbacks_);
    }
    for (auto& c : callbacks) c();
  }
  void on_fire(std::function<void()> callback) {
    {
      std::lock_guard lock(mutex_);
      if (!fired_) {
        callbacks_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::vector<std::function<void()>> callbacks_;
};

// One value with a version that every set raises. Waiters wait for a version other than the
// one they saw, with a limit; any thread may set and read.
template <typename T>
class Watch {
 public:
  explicit Watch(T value) : value_(std::move(value)) {}

  void set(T value) {
    std::vector<std::function<void()>> wakers;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
      wakers.swap(wakers_);
    }
    for (auto& w : wakers) w();
  }
  // The value and the version it came with.
  std::pair<T, std::uint64_t> get() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // Returns once the version differs from `seen` or `limit` has passed, on the awaiting
  // task's own executor.
  asio::awaitable<void> changed(std::uint64_t seen, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto timer = std::make_shared<asio::steady_timer>(strand, limit);
    // On the strand, so a wake-up posted there cannot reach the timer before its wait began.
    co_await resume_on(strand);
    {
      std::lock_guard lock(mutex_);
      if (version_ != seen) co_return;
      wakers_.push_back([strand, weak = std::weak_ptr(timer)] {
        asio::post(strand, [weak] {
          if (auto t = weak.lock()) t->cancel();
        });
      });
    }
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::vector<std::function<void()>> wakers_;
};

}  // namespace zarn
