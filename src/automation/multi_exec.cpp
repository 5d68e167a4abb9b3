#include "automation/multi_exec.hpp"

#include <atomic>

#include "automation/host_exec.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "util/text.hpp"

namespace zarn {

Result<std::string> multi_exec_check(std::string_view command, const std::vector<std::string>& host_ids) {
  std::string trimmed = trim(command);
  if (trimmed.empty()) return std::unexpected(AppError::invalid_error("Введіть команду"));
  if (trimmed.size() > kMultiExecCommandLimit)
    return std::unexpected(AppError::invalid_error("Команда задовга"));
  if (host_ids.empty() || host_ids.size() > kMultiExecMaxHosts)
    return std::unexpected(AppError::invalid_error("Оберіть від 1 до 50 хостів"));
  return trimmed;
}

std::chrono::seconds multi_exec_timeout(std::uint64_t seconds) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(seconds, 5, 3600));
}

std::shared_ptr<StopSignal> MultiExecRuns::insert(const std::string& run_id) {
  auto signal = std::make_shared<StopSignal>();
  auto sender = std::make_shared<StopSender>(signal);
  std::shared_ptr<StopSender> earlier;
  {
    std::lock_guard lock(mutex_);
    auto& slot = runs_[run_id];
    earlier = std::move(slot);
    slot = sender;
  }
  // Let go outside the lock: closing wakes the earlier run's tasks.
  earlier.reset();
  return signal;
}

void MultiExecRuns::cancel(const std::string& run_id) {
  std::shared_ptr<StopSender> sender;
  {
    std::lock_guard lock(mutex_);
    if (auto it = runs_.find(run_id); it != runs_.end()) sender = it->second;
  }
  if (sender) sender->send();
}

void MultiExecRuns::remove(const std::string& run_id, const std::shared_ptr<StopSignal>& signal) {
  std::shared_ptr<StopSender> mine;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end() || it->second->signal() != signal) return;
    mine = std::move(it->second);
    runs_.erase(it);
  }
  // Closed outside the lock.
  mine.reset();
}

bool MultiExecRuns::contains(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  return runs_.contains(run_id);
}

MultiExecRuns& multi_exec_runs() {
  static MultiExecRuns runs;
  return runs;
}

namespace {

// The run's tasks that have not ended yet; the last to end wakes the run.
struct TaskSet {
  std::atomic<std::size_t> left{0};
  std::shared_ptr<Waker> waker;
  void ended() {
    if (left.fetch_sub(1) == 1) waker->ring();
  }
};

}  // namespace

asio::awaitable<void> multi_exec_run(MultiExecRequest request) {
  auto& state = *request.states->get<AppState>();
  // One hold of the database lock, so the run's hosts are one consistent snapshot.
  std::vector<HostRow> hosts = state.db.with([&](Database& db) {
    std::vector<HostRow> kept;
    for (const auto& id : request.host_ids) {
      auto row = host_get(db, id);
      if (row && row->kind == HostKind::ssh) kept.push_back(std::move(*row));
    }
    return kept;
  });

  auto signal = multi_exec_runs().insert(request.run_id);
  auto gate = std::make_shared<AdmissionGate>(kMultiExecPermits);
  auto home = asio::make_strand(request.runtime->executor());
  auto tasks = std::make_shared<TaskSet>();
  tasks->waker = std::make_shared<Waker>(home);
  tasks->left = hosts.size();
  for (auto& host : hosts) {
    HostExecInput input;
    input.states = request.states;
    input.runtime = request.runtime;
    input.app = request.app;
    input.host = std::move(host);
    input.command = request.command;
    input.timeout = request.timeout;
    input.gate = gate;
    // Lined up here, in the order of the hosts, before any task runs.
    auto strand = asio::make_strand(request.runtime->executor());
    input.waker = std::make_shared<Waker>(strand);
    input.place = gate->line_up(input.waker);
    input.stop = signal;
    input.on_event = request.on_event;
    // A task that ends abnormally has ended all the same.
    asio::co_spawn(strand, exec_on_host(std::move(input)), [tasks](std::exception_ptr) { tasks->ended(); });
  }

  while (tasks->left.load() != 0) co_await tasks->waker->sleep();

  multi_exec_runs().remove(request.run_id, signal);
  if (request.on_event) {
    try {
      request.on_event->send(exec_finished_event());
    } catch (const std::exception&) {
      // A page that is gone does not fail the call.
    }
  }
}

}  // namespace zarn
