// A mutex for tasks: a task that finds it held waits without holding a thread, and is resumed
// on its own executor, first come first served.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "util/asio.hpp"

namespace zarn {

class AsyncMutex {
 public:
  // Releases the mutex when it goes. Made by the holder after `lock` returned, as a named
  // local: g++ 12 may destroy a value that comes out of a co_await twice, so the lock itself
  // hands back nothing.
  class Held {
   public:
    explicit Held(AsyncMutex& m) : m_(&m) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { m_->unlock(); }

   private:
    AsyncMutex* m_;
  };

  asio::awaitable<void> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [h] {
            auto home = asio::get_associated_executor(*h);
            asio::post(home, [h] { std::move (*h)(); });
          };
          {
            std::lock_guard l(mutex_);
            if (held_) {
              waiting_.push_back(std::move(resume));
              return;
            }
            held_ = true;
          }
          resume();
        },
        asio::use_awaitable);
  }

 private:
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard l(mutex_);
      if (waiting_.empty()) {
        held_ = false;
        return;
      }
      // Handed straight to the next waiter: nobody can slip in between.
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace zarn
