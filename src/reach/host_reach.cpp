// The reachability probe: each host's name looked up on a thread that may be left behind,
// then at most two TCP connects, each on its own timer, with a per-request limit on how many
// probes run at once.
#include "reach/host_reach.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>

#include "net/dial_guard.hpp"
#include "platform/threads.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using Duration = std::chrono::steady_clock::duration;
using ErrorCode = boost::system::error_code;

constexpr std::string_view kNoAnswer = "не відповідає";
constexpr std::string_view kNetworkDown = "мережа недоступна";

// A wake-up for a waiting task that any thread may give, once. Waits and wake-ups meet on a
// strand of its own, so a wake-up that comes before the wait began is not lost.
class Wake : public std::enable_shared_from_this<Wake> {
 public:
  explicit Wake(const asio::any_io_executor& executor)
      : strand_(asio::make_strand(executor)), timer_(strand_) {}

  void fire() {
    asio::post(strand_, [self = shared_from_this()] {
      self->fired_ = true;
      self->timer_.cancel();
    });
  }

  // True once woken; false when `limit` (none: no limit) passed first. Resumes on the
  // awaiting task's own executor.
  asio::awaitable<bool> wait(std::optional<Duration> limit = std::nullopt) {
    co_await resume_on(strand_);
    if (fired_) {
      // Back to the task's own executor, as after the timer: a probe's sockets live on its strand.
      co_await asio::post(asio::use_awaitable);
      co_return true;
    }
    if (limit)
      timer_.expires_after(*limit);
    else
      timer_.expires_at(std::chrono::steady_clock::time_point::max());
    ErrorCode ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return fired_.load();
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::atomic<bool> fired_{false};
};

// A counting semaphore for the probes of one request; a released permit goes straight to the
// longest waiter.
class ReachPermits {
 public:
  explicit ReachPermits(std::size_t count) : free_(count) {}

  asio::awaitable<void> acquire() {
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Wake> wake;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        co_return;
      }
      wake = std::make_shared<Wake>(executor);
      waiters_.push_back(wake);
    }
    co_await wake->wait();
  }

  void release() {
    std::shared_ptr<Wake> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->fire();
  }

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Wake>> waiters_;
};

// Gives the permit back however the probe ends.
class PermitHold {
 public:
  explicit PermitHold(ReachPermits& permits) : permits_(permits) {}
  ~PermitHold() { permits_.release(); }
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;

 private:
  ReachPermits& permits_;
};

// The addresses of the target: a literal address as it is, else the resolver's answer within
// the probe limit.
asio::awaitable<ReachLookup> reach_resolve(const ReachSetup& setup, const ReachTarget& target) {
  // The address parser and the lookup read the name only up to a NUL and would reach another
  // host than the one named.
  if (target.hostname.find('\0') != std::string::npos) co_return std::unexpected(ReachLookupError::not_found);
  ErrorCode ec;
  const auto literal = asio::ip::make_address(target.hostname, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, target.port)};
  co_return co_await setup.resolver->resolve(target.hostname, target.port, setup.limits.probe);
}

struct ConnectAttempt {
  explicit ConnectAttempt(const asio::any_io_executor& executor) : socket(executor) {}
  tcp::socket socket;
  bool expired = false;
};

// One connect within `budget`: the connect time, or the reason it failed. Runs on the probe's
// strand, which the timer's handler shares, so the socket is never touched from two threads.
asio::awaitable<std::expected<Duration, std::string>> reach_attempt(const tcp::endpoint& address,
                                                                    Duration budget, std::uint16_t port,
                                                                    const Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto attempt = std::make_shared<ConnectAttempt>(executor);
  asio::steady_timer timer(executor, budget);
  timer.async_wait([attempt](const ErrorCode& ec) {
    if (ec) return;
    attempt->expired = true;
    ErrorCode ignored;
    attempt->socket.close(ignored);
  });
  if (auto refused = dial_refusal(address.address())) {
    timer.cancel();
    co_return std::unexpected(std::move(*refused));
  }
  const auto started = clock.steady_now();
  ErrorCode ec;
  co_await attempt->socket.async_connect(address, asio::redirect_error(asio::use_awaitable, ec));
  const auto elapsed = clock.steady_now() - started;
  timer.cancel();
  ErrorCode ignored;
  attempt->socket.close(ignored);
  if (!ec) co_return elapsed;
  if (attempt->expired) co_return std::unexpected(std::string(kNoAnswer));
  co_return std::unexpected(reach_connect_error_text(ec, port));
}

// Spawned on a strand of its own; every wait of the probe resumes there.
asio::awaitable<ReachResult> reach_probe(ReachTarget target, std::shared_ptr<const ReachSetup> setup,
                                         std::shared_ptr<ReachPermits> permits) {
  co_await permits->acquire();
  const PermitHold hold(*permits);
  const Clock& clock = *setup->clock;
  ReachResult result{target.id, std::nullopt, std::nullopt};

  const auto start = clock.steady_now();
  const ReachLookup addresses = co_await reach_resolve(*setup, target);
  if (!addresses) {
    result.error = std::string(reach_lookup_text(addresses.error()));
    co_return result;
  }
  const Duration left =
      std::chrono::duration_cast<Duration>(setup->limits.probe) - (clock.steady_now() - start);
  const Duration budget = std::max(left, std::chrono::duration_cast<Duration>(setup->limits.attempt_min));

  std::string last_error(kNoAnswer);
  const std::size_t tried = std::min(addresses->size(), kReachMaxAddresses);
  for (std::size_t i = 0; i < tried; ++i) {
    auto attempt = co_await reach_attempt((*addresses)[i], budget, target.port, clock);
    if (attempt) {
      result.ms = reach_ms(*attempt);
      co_return result;
    }
    last_error = std::move(attempt.error());
  }
  result.error = std::move(last_error);
  co_return result;
}

}  // namespace

ordered_json reach_result_json(const ReachResult& result) {
  ordered_json out = ordered_json::object();
  out["id"] = result.id;
  out["ms"] = result.ms ? ordered_json(*result.ms) : ordered_json(nullptr);
  out["error"] = result.error ? ordered_json(*result.error) : ordered_json(nullptr);
  return out;
}

std::optional<ReachTarget> reach_target_of(const HostRow& host) {
  if (host.kind == HostKind::serial || host.jump_host_id || host.proxy || trim(host.hostname).empty())
    return std::nullopt;
  return ReachTarget{host.id, host.hostname, host.port};
}

std::string_view reach_lookup_text(ReachLookupError error) {
  switch (error) {
    case ReachLookupError::not_found:
      return "адресу не знайдено";
    case ReachLookupError::timed_out:
      return "адресу не знайдено (DNS не відповів)";
  }
  return "адресу не знайдено";
}

ReachLookup reach_lookup_outcome(const ErrorCode& ec, std::vector<tcp::endpoint> addresses) {
  if (ec || addresses.empty()) return std::unexpected(ReachLookupError::not_found);
  return addresses;
}

ReachLookup reach_system_lookup(const std::string& host, std::uint16_t port) {
  if (dial_refusal(host)) return std::unexpected(ReachLookupError::not_found);
  // A context of its own: nothing runs on it, the blocking resolve only needs one to exist.
  asio::io_context io;
  tcp::resolver resolver(io);
  ErrorCode ec;
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::address_configured, ec);
  std::vector<tcp::endpoint> addresses;
  if (!ec)
    for (const auto& entry : found) addresses.push_back(entry.endpoint());
  return reach_lookup_outcome(ec, std::move(addresses));
}

struct ReachResolver::Shared {
  struct Job {
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<Wake> wake;
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::optional<ReachLookup> result;

    // The wake is fired under the lock, and the caller lets go of it under the same lock once
    // answered or given up: so this thread never posts to an executor that may be gone, nor
    // drops the last hold on a strand and timer that live there.
    void finish(ReachLookup outcome) {
      std::lock_guard lock(mutex);
      result = std::move(outcome);
      if (wake && !abandoned) wake->fire();
    }
  };

  Shared(Lookup l, std::size_t max) : lookup(std::move(l)), max_threads(std::max<std::size_t>(max, 1)) {}

  const Lookup lookup;
  const std::size_t max_threads;
  mutable std::mutex mutex;
  std::deque<std::shared_ptr<Job>> queue;
  std::size_t threads = 0;

  // The next job whose caller still waits, or null when the thread should end (counted out).
  std::shared_ptr<Job> next_job() {
    std::lock_guard lock(mutex);
    while (!queue.empty()) {
      auto job = std::move(queue.front());
      queue.pop_front();
      if (!job->abandoned) return job;
    }
    --threads;
    return nullptr;
  }

  static void work(const std::shared_ptr<Shared>& shared) {
    while (auto job = shared->next_job()) {
      ReachLookup outcome = std::unexpected(ReachLookupError::not_found);
      try {
        outcome = shared->lookup(job->host, job->port);
      } catch (...) {
        // A lookup that throws found nothing.
      }
      job->finish(std::move(outcome));
    }
  }

  void submit(const std::shared_ptr<Shared>& self, std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mutex);
      // Callers that gave up while queued leave their jobs behind; they go here, so the queue
      // holds no more than the callers still waiting.
      std::erase_if(queue, [](const auto& j) { return j->abandoned.load(); });
      queue.push_back(std::move(job));
      if (threads >= max_threads) return;
      ++threads;
    }
    auto started =
        platform::spawn_thread("zarn-reach-dns", 0, platform::ThreadMode::detached, [self] { work(self); });
    if (started) return;
    // No thread to be had: when none is left to take the queue, its callers hear nothing.
    std::deque<std::shared_ptr<Job>> orphans;
    {
      std::lock_guard lock(mutex);
      if (--threads == 0) orphans.swap(queue);
    }
    for (auto& j : orphans) j->finish(std::unexpected(ReachLookupError::timed_out));
  }
};

ReachResolver::ReachResolver(Lookup lookup, std::size_t max_threads)
    : shared_(std::make_shared<Shared>(std::move(lookup), max_threads)) {}

asio::awaitable<ReachLookup> ReachResolver::resolve(const std::string& host, std::uint16_t port,
                                                    Duration limit) {
  auto job = std::make_shared<Shared::Job>();
  job->host = host;
  job->port = port;
  const auto executor = co_await asio::this_coro::executor;
  const auto wake = std::make_shared<Wake>(executor);
  job->wake = wake;
  shared_->submit(shared_, job);
  const bool answered = co_await wake->wait(limit);
  std::lock_guard lock(job->mutex);
  job->wake.reset();
  if (!answered) {
    job->abandoned = true;
    co_return std::unexpected(ReachLookupError::timed_out);
  }
  co_return std::move(*job->result);
}

std::size_t ReachResolver::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::shared_ptr<ReachResolver> system_reach_resolver() {
  static const auto resolver = std::make_shared<ReachResolver>();
  return resolver;
}

std::uint32_t reach_ms(Duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  if (ms < 1) return 1;
  if (static_cast<std::uint64_t>(ms) > most) return most;
  return static_cast<std::uint32_t>(ms);
}

std::string reach_connect_error_text(const ErrorCode& ec, std::uint16_t port) {
  if (ec == asio::error::connection_refused) return "порт " + std::to_string(port) + " закритий";
  return std::string(kNetworkDown);
}

asio::awaitable<std::vector<ReachResult>> hosts_reach_run(asio::any_io_executor executor,
                                                          std::vector<ReachTarget> targets,
                                                          ReachSetup setup) {
  if (targets.empty()) co_return std::vector<ReachResult>{};
  struct Collected {
    std::mutex mutex;
    std::vector<ReachResult> results;
    std::size_t left = 0;
  };
  auto collected = std::make_shared<Collected>();
  collected->left = targets.size();
  auto done = std::make_shared<Wake>(executor);
  auto permits = std::make_shared<ReachPermits>(kReachAtOnce);
  auto shared_setup = std::make_shared<const ReachSetup>(std::move(setup));
  for (ReachTarget& target : targets) {
    auto on_end = [collected, done](std::exception_ptr error, ReachResult result) {
      bool last = false;
      {
        std::lock_guard lock(collected->mutex);
        if (!error) collected->results.push_back(std::move(result));
        last = --collected->left == 0;
      }
      if (last) done->fire();
    };
    asio::co_spawn(asio::make_strand(executor), reach_probe(std::move(target), shared_setup, permits),
                   std::move(on_end));
  }
  co_await done->wait();
  std::lock_guard lock(collected->mutex);
  co_return std::move(collected->results);
}

}  // namespace zarn
