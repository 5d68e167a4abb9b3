// Running one command on many saved SSH hosts at once: the checks of a run, the registry of
// running runs with their stop signals, and the run itself, at most eight hosts at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/detail/run_signals.hpp"
#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "util/asio.hpp"

namespace zarn {

class Runtime;

inline constexpr std::size_t kMultiExecMaxHosts = 50;
inline constexpr std::size_t kMultiExecCommandLimit = 32'768;  // UTF-8 bytes, after trimming
inline constexpr std::size_t kMultiExecPermits = 8;

// The command to send (trimmed), or why the run is refused; checked in this order: the
// command, its length, the number of hosts.
Result<std::string> multi_exec_check(std::string_view command, const std::vector<std::string>& host_ids);

// 5 s at least, an hour at most.
std::chrono::seconds multi_exec_timeout(std::uint64_t seconds);

// The running runs by run id, each with the sending side of its stop signal. The mutex is held
// for one insert, lookup or removal only. Any thread.
class MultiExecRuns {
 public:
  // Takes the id over: a run that held it is left with a closed signal and stops. The entry
  // keeps the one sending side; the run gets the signal.
  std::shared_ptr<StopSignal> insert(const std::string& run_id);
  // Stops the run under `run_id`, if there is one.
  void cancel(const std::string& run_id);
  // Drops the entry (closing `signal`) only while it is still the one of `signal`: a newer
  // run under the same id keeps its own.
  void remove(const std::string& run_id, const std::shared_ptr<StopSignal>& signal);
  bool contains(const std::string& run_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StopSender>> runs_;
};

// The one registry of the process.
MultiExecRuns& multi_exec_runs();

struct MultiExecRequest {
  ManagedStates* states = nullptr;
  Runtime* runtime = nullptr;
  AppHandle* app = nullptr;
  std::string run_id;
  std::vector<std::string> host_ids;
  std::string command;  // as multi_exec_check gave it
  std::chrono::seconds timeout{60};
  std::shared_ptr<Channel> on_event;
};

// Reads the hosts (SSH hosts only; ids that can't be read are left out), runs every one as a
// task of its own and returns after the last has ended and "finished" was sent.
asio::awaitable<void> multi_exec_run(MultiExecRequest request);

}  // namespace zarn
