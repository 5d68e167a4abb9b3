// One host of a multi-host run: its turn at the run's gate, the connect, the command on an
// exec channel of its own, the tail of what it printed, and the one event that reports it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/detail/run_signals.hpp"
#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "hosts/host_row.hpp"
#include "util/asio.hpp"

namespace zarn {

class Runtime;

inline constexpr std::size_t kOutputTailLimit = 204'800;

// The last kOutputTailLimit bytes of a command's output, standard error mixed in as it came.
struct OutputTail {
  std::vector<unsigned char> ring;  // grows up to the limit, then wraps at `start`
  std::size_t start = 0;
  bool truncated = false;
};
void push_output_tail(OutputTail& tail, std::span<const unsigned char> bytes);
// The kept bytes in order, as UTF-8 with every broken sequence replaced.
std::string output_tail_text(const OutputTail& tail);

// The name a "done" event gives an exit signal: the common twelve as they are, any other as
// Custom("NAME").
std::string exit_signal_name(std::string_view name);

// What a host's command came to.
struct ExecResult {
  std::optional<std::uint32_t> exit;
  std::optional<std::string> signal;
  std::string output;
  bool truncated = false;
  bool timed_out = false;
  bool cancelled = false;
};

// The events of a run, keys in the order the page reads them.
Json exec_started_event(const std::string& host_id);
Json exec_done_event(const std::string& host_id, const ExecResult& result, std::uint64_t ms);
Json exec_failed_event(const std::string& host_id, const AppError& error, std::uint64_t ms);
Json exec_finished_event();

struct HostExecInput {
  ManagedStates* states = nullptr;
  Runtime* runtime = nullptr;
  AppHandle* app = nullptr;  // for the audit record of a team host; none records nothing
  HostRow host;
  std::string command;  // trimmed
  std::chrono::seconds timeout{60};
  std::shared_ptr<AdmissionGate> gate;
  std::shared_ptr<AdmissionGate::Place> place;  // taken in the line in the run's host order
  std::shared_ptr<Waker> waker;                 // on the strand the task runs on
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<Channel> on_event;
};

// Sends "started" and then one "done" or "failed" on `on_event`, or nothing when the run was
// stopped before its turn came. Never asks the user anything: a host that needs an answer
// fails with the connect's error. Must be spawned on the strand of its waker.
asio::awaitable<void> exec_on_host(HostExecInput input);

}  // namespace zarn
