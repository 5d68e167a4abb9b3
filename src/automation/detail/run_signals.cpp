/*
 * Lets coroutines sleep until a deadline or a ring, and builds a stop signal and an admission
 * queue on that. A Waker's flag and timer are touched on its strand; StopSignal and AdmissionGate
 * guard their state with a mutex and ring after releasing it. A ring carries no reason, so a woken
 * task must look at the shared state again.
 */
#include "automation/detail/run_signals.hpp"

#include <vector>

namespace zarn {

void Waker::ring() {
  asio::post(strand_, [self = shared_from_this()] {
    // Remembers a ring that finds nobody asleep: the next sleep returns at once. Several such
    // rings count as one.
    self->rung_ = true;
    self->timer_.cancel();
  });
}

asio::awaitable<void> Waker::sleep(std::chrono::steady_clock::time_point until) {
  auto self = shared_from_this();
  // A ring posted to the strand lands either before this test or while the wait below is
  // pending, never between the two.
  co_await resume_on(strand_);
  if (rung_) {
    rung_ = false;
    co_return;
  }
  timer_.expires_at(until);
  boost::system::error_code ignored;
  // Cancelling the timer ends the wait with an error; it is caught here, so a ring and a passed
  // deadline return alike.
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_await resume_on(strand_);  // the wait resumes on the task's own executor
  rung_ = false;
}

StopSignal::State StopSignal::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StopSignal::send() {
  State next = get();
  next.stop = true;
  changed(next);
}

void StopSignal::close() {
  State next = get();
  next.closed = true;
  changed(next);
}

void StopSignal::changed(State next) {
  std::vector<std::shared_ptr<Waker>> wake;
  {
    std::lock_guard lock(mutex_);
    // Merged, not assigned: if close() runs between the get() and changed() of a send(), the stale
    // copy cannot clear closed.
    state_.stop = state_.stop || next.stop;
    state_.closed = state_.closed || next.closed;
    for (auto& [id, w] : wakers_) wake.push_back(w);
  }
  for (auto& w : wake) w->ring();
}

// Does not ring for a state that is already set; a subscriber has to call get() after this to
// notice it.
std::uint64_t StopSignal::subscribe(std::shared_ptr<Waker> waker) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  wakers_.emplace(id, std::move(waker));
  return id;
}

void StopSignal::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

std::shared_ptr<AdmissionGate::Place> AdmissionGate::line_up(std::shared_ptr<Waker> waker) {
  auto place = std::make_shared<Place>();
  place->waker = std::move(waker);
  std::lock_guard lock(mutex_);
  if (free_ > 0 && queue_.empty()) {
    --free_;
    place->granted = true;
  } else {
    queue_.push_back(place);
  }
  return place;
}

asio::awaitable<AdmissionGate::Permit> AdmissionGate::admitted(std::shared_ptr<Place> place) {
  auto self = shared_from_this();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (place->granted) break;
    }
    co_await place->waker->sleep();
  }
  co_return Permit(self);
}

void AdmissionGate::release() {
  std::shared_ptr<Place> next;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      ++free_;
      return;
    }
    // Handed straight to the longest waiter, so no later arrival can take it first.
    next = std::move(queue_.front());
    queue_.pop_front();
    next->granted = true;
  }
  next->waker->ring();
}

}  // namespace zarn
