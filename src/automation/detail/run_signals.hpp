// The small signals a multi-host run is built from: a task's alarm clock, the run's stop
// signal and its first-come-first-served gate of permits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "util/asio.hpp"

namespace zarn {

// A strand, held as the executor a task was spawned on.
using ExecStrand = asio::any_io_executor;

// Wakes one task that sleeps on its own strand. Anyone may ring from any thread; a ring that
// comes while the task is busy makes its next sleep return at once. The task looks again at
// whatever it waits for after every sleep: a ring carries no news of its own.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(ExecStrand strand) : strand_(strand), timer_(strand) {}
  void ring();
  // Until rung or `until`. Any executor; returns on the strand.
  asio::awaitable<void> sleep(std::chrono::steady_clock::time_point until);
  asio::awaitable<void> sleep() { return sleep(std::chrono::steady_clock::time_point::max()); }
  const ExecStrand& strand() const { return strand_; }

 private:
  ExecStrand strand_;
  asio::steady_timer timer_;
  bool rung_ = false;  // strand only
};

// A run's stop: set once by a stop request, closed when the run's entry lets go of it (a
// newer run took its id over, or the run ended). It stays as it was left, so a task that
// looks later still sees it. Any thread.
class StopSignal {
 public:
  struct State {
    bool stop = false;
    bool closed = false;
  };
  State get() const;
  void send();
  void close();
  // `waker` is rung on every change until it is dropped again.
  std::uint64_t subscribe(std::shared_ptr<Waker> waker);
  void unsubscribe(std::uint64_t id);

 private:
  void changed(State next);
  mutable std::mutex mutex_;
  State state_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Waker>> wakers_;
};

// The one sending side of a run's stop signal; letting it go closes the signal.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  ~StopSender() { signal_->close(); }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  void send() { signal_->send(); }
  const std::shared_ptr<StopSignal>& signal() const { return signal_; }

 private:
  std::shared_ptr<StopSignal> signal_;
};

// Permits handed out in the order they were asked for. Any thread.
class AdmissionGate : public std::enable_shared_from_this<AdmissionGate> {
 public:
  explicit AdmissionGate(std::size_t permits) : free_(permits) {}

  // Gives the permit back when it goes.
  class Permit {
   public:
    explicit Permit(std::shared_ptr<AdmissionGate> gate) : gate_(std::move(gate)) {}
    ~Permit() {
      if (gate_) gate_->release();
    }
    Permit(Permit&& other) noexcept : gate_(std::move(other.gate_)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;

   private:
    std::shared_ptr<AdmissionGate> gate_;
  };

  // A place in the line, taken at once: permits go in the order places were taken.
  struct Place {
    std::shared_ptr<Waker> waker;  // rung when the permit comes
    bool granted = false;          // under the gate's mutex
  };
  std::shared_ptr<Place> line_up(std::shared_ptr<Waker> waker);
  // The permit, once the place's turn has come; sleeps on the place's waker.
  asio::awaitable<Permit> admitted(std::shared_ptr<Place> place);

 private:
  void release();

  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Place>> queue_;
};

}  // namespace zarn
