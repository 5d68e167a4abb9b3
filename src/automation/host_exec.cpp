#include "automation/host_exec.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stop_token>

#include "connect/host_connect.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "ssh/connection.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A channel step is retried in slices this long, so a stop is seen while a server dawdles.
constexpr auto kStepSlice = std::chrono::milliseconds(250);
// What step_until gives back when the run was stopped first.
constexpr int kStopped = -100;

constexpr std::string_view kNoAnswer = "сервер не відповів";

// The command's channel. libssh calls back into it on the connection's strand; what the
// callbacks gather is read by the host's task under the mutex.
struct ExecChannel {
  ExecChannel(std::shared_ptr<SshConnection> c, std::shared_ptr<Waker> w)
      : connection(std::move(c)), waker(std::move(w)) {}

  std::shared_ptr<SshConnection> connection;
  std::shared_ptr<Waker> waker;
  ssh_channel channel = nullptr;  // strand only; touched only while the connection is open
  ssh_channel_callbacks_struct callbacks{};

  std::mutex mutex;
  OutputTail tail;
  std::optional<std::uint32_t> exit;
  std::optional<std::string> signal;
  bool ended = false;

  void mark_ended() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    waker->ring();
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }

  void listen() {
    callbacks = {};
    callbacks.userdata = this;
    callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t len, int,
                                         void* self) -> int {
      auto* me = static_cast<ExecChannel*>(self);
      std::lock_guard lock(me->mutex);
      push_output_tail(me->tail, {static_cast<const unsigned char*>(data), len});
      return static_cast<int>(len);
    };
    callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
      auto* me = static_cast<ExecChannel*>(self);
      std::lock_guard lock(me->mutex);
      me->exit = static_cast<std::uint32_t>(status);
    };
    callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* name, int, const char*,
                                                const char*, void* self) {
      auto* me = static_cast<ExecChannel*>(self);
      std::lock_guard lock(me->mutex);
      me->signal = exit_signal_name(name ? name : "");
    };
    callbacks.channel_close_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<ExecChannel*>(self)->mark_ended();
    };
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);
  }

  // Strand only. Closes the channel (when the server has not) and frees it.
  void release() {
    if (!channel) return;
    if (connection->is_open()) {
      ssh_remove_channel_callbacks(channel, &callbacks);
      // Only a channel the server opened is closed: a close of a refused one would name the
      // server's channel 0.
      if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
      ssh_channel_free(channel);
      connection->drive();
    }
    channel = nullptr;
  }
};

// Repeats a channel step until it answers, the deadline passes (SSH_AGAIN) or the run is
// stopped (kStopped). Awaited on the connection's strand; returns there.
asio::awaitable<int> step_until(SshConnection& connection, std::function<int(ssh_session)> step,
                                SteadyClock::time_point deadline, const StopSignal& stop) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) co_return SSH_AGAIN;
    const int rc =
        co_await connection.until_done(step, std::min<std::chrono::milliseconds>(kStepSlice, left));
    if (rc != SSH_AGAIN) co_return rc;
    const auto s = stop.get();
    if (s.stop || s.closed) co_return kStopped;
  }
}

bool stopped(const StopSignal& stop) {
  const auto s = stop.get();
  return s.stop || s.closed;
}

// Where the connect puts its answer, unless the host's task has gone on without it.
struct ConnectSlot {
  std::mutex mutex;
  std::optional<std::expected<SshHandle, AppError>> result;
  bool abandoned = false;
  bool ended = false;  // the attempt no longer touches the program's state
};

// How long a stopped host waits for its cancelled connect to let go (it closes its socket
// at once; a name lookup cannot be cut short).
constexpr std::chrono::seconds kAbandonedConnectWait{2};

asio::awaitable<void> connect_into(ManagedStates* states, asio::any_io_executor executor, HostRow host,
                                   std::stop_token cancel, std::shared_ptr<ConnectSlot> slot,
                                   std::shared_ptr<Waker> waker) {
  std::expected<SshHandle, AppError> result = std::unexpected(AppError::connection_error(""));
  try {
    // No secret, nothing remembered and nobody to ask: a host that needs an answer fails.
    HostConnectOptions options;
    options.remember = false;
    options.cancel = cancel;
    result = co_await host_connect(executor, *states, host, std::move(options));
  } catch (const std::exception& e) {
    result = std::unexpected(AppError::connection_error(e.what()));
  }
  std::optional<SshHandle> late;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->abandoned) {
      if (result) late.emplace(std::move(*result));
    } else {
      slot->result.emplace(std::move(result));
    }
  }
  if (late) late->close_saying("");
  {
    std::lock_guard lock(slot->mutex);
    slot->ended = true;
  }
  waker->ring();
}

// The connect, raced against the stop: a stop abandons it (the attempt is cancelled and
// whatever it still brings is closed).
asio::awaitable<std::expected<SshHandle, AppError>> connect_or_stop(const HostExecInput& in,
                                                                    std::shared_ptr<Waker> waker) {
  auto slot = std::make_shared<ConnectSlot>();
  std::stop_source cancel;
  asio::co_spawn(
      in.runtime->executor(),
      connect_into(in.states, in.runtime->connection_executor(), in.host, cancel.get_token(), slot, waker),
      asio::detached);
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->result) co_return std::move(*slot->result);
      if (stopped(*in.stop)) {
        slot->abandoned = true;
        break;
      }
    }
    co_await waker->sleep();
  }
  cancel.request_stop();
  // The attempt ends within moments once cancelled; until then it reads the program's state,
  // so the run does not call itself finished before it (bounded, so a stop stays prompt).
  const auto until = std::chrono::steady_clock::now() + kAbandonedConnectWait;
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->ended) break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    co_await waker->sleep(until);
  }
  co_return std::unexpected(AppError::of(AppError::Kind::cancelled));
}

using CommandOutcome = std::expected<ExecResult, AppError>;

// Opens the channel, offers the host's variables and starts the command. The server gets as
// long to answer as the command would have: one that stays silent after opening the channel
// leaves the command out of time, and a stop seen meanwhile ends it as stopped, as it would a
// running command. Awaited on the connection's strand; returns there. False with `failure` set
// when the channel did not open or the command was refused.
asio::awaitable<bool> start_command(ExecChannel& exec, const HostExecInput& in, AppError& failure,
                                    ExecResult& ended) {
  SshConnection& connection = *exec.connection;
  const auto deadline = SteadyClock::now() + in.timeout;
  const std::string_view open_failed = "Сервер не відкрив канал: ";
  const std::string_view exec_failed = "Сервер не виконав команду: ";
  auto fail = [&](std::string_view what, int rc) {
    failure = AppError::connection_error(
        std::string(what) + (rc == SSH_AGAIN ? std::string(kNoAnswer) : connection.error_text()));
    return false;
  };
  // Whether the step's answer ends the start early, as stopped or out of time.
  auto cut_short = [&](int rc) {
    ended.cancelled = rc == kStopped;
    ended.timed_out = rc == SSH_AGAIN;
    return ended.cancelled || ended.timed_out;
  };

  exec.channel = connection.channel_new();
  if (!exec.channel) co_return fail(open_failed, SSH_ERROR);
  ssh_channel ch = exec.channel;
  int rc = co_await step_until(
      connection, [ch](ssh_session) { return ssh_channel_open_session(ch); }, deadline, *in.stop);
  if (rc == kStopped) co_return cut_short(rc);
  if (rc != SSH_OK) co_return fail(open_failed, rc);
  exec.listen();

  for (const auto& var : in.host.env) {
    // A refusal is not told apart from acceptance.
    rc = co_await step_until(
        connection,
        [ch, &var](ssh_session) { return ssh_channel_request_env(ch, var.name.c_str(), var.value.c_str()); },
        deadline, *in.stop);
    if (cut_short(rc)) co_return true;
    if (!connection.is_open()) co_return fail(exec_failed, SSH_ERROR);
  }

  const std::string& command = in.command;
  rc = co_await step_until(
      connection, [ch, &command](ssh_session) { return ssh_channel_request_exec(ch, command.c_str()); },
      deadline, *in.stop);
  // Out of time or stopped, the request is out: the command may be running.
  if (cut_short(rc)) co_return true;
  if (rc != SSH_OK) co_return fail(exec_failed, rc);
  co_return true;
}

asio::awaitable<CommandOutcome> run_command(std::shared_ptr<SshConnection> connection,
                                            const HostExecInput& in, std::shared_ptr<Waker> waker) {
  auto home = co_await asio::this_coro::executor;
  auto exec = std::make_shared<ExecChannel>(connection, waker);
  AppError failure;
  ExecResult result;

  co_await resume_on(connection->strand());
  // A connection that ends takes its channels with it: the command has ended then too.
  connection->on_close([exec](const std::string&) {
    exec->channel = nullptr;
    exec->mark_ended();
  });
  const bool started = co_await start_command(*exec, in, failure, result);
  if (!started) exec->release();
  co_await asio::post(home, asio::use_awaitable);
  if (!started) co_return std::unexpected(failure);

  const auto deadline = SteadyClock::now() + in.timeout;
  while (!result.cancelled && !result.timed_out && !exec->has_ended()) {
    if (SteadyClock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    if (stopped(*in.stop)) {
      result.cancelled = true;
      break;
    }
    co_await waker->sleep(deadline);
  }

  // Closed before the result is read: no callback adds to it afterwards.
  co_await resume_on(connection->strand());
  exec->release();
  co_await asio::post(home, asio::use_awaitable);
  std::lock_guard lock(exec->mutex);
  result.exit = exec->exit;
  result.signal = exec->signal;
  result.output = output_tail_text(exec->tail);
  result.truncated = exec->tail.truncated;
  co_return result;
}

void send_event(const std::shared_ptr<Channel>& channel, Json event) {
  if (!channel) return;
  try {
    channel->send(std::move(event));
  } catch (const std::exception&) {
    // A page that is gone does not stop the run.
  }
}

// The error object of a "failed" event: "kind" first, then its members in the page's order.
Json error_json(const AppError& error) {
  const nlohmann::json plain = error.to_json();
  Json out;
  out["kind"] = plain.at("kind");
  static constexpr std::string_view kOrder[] = {
      "pending_id", "host", "port",    "algorithm", "fingerprint", "known_fingerprints",
      "host_id",    "name", "command", "message",   "what"};
  for (auto key : kOrder)
    if (auto it = plain.find(key); it != plain.end()) out[std::string(key)] = *it;
  for (const auto& [key, value] : plain.items())
    if (!out.contains(key)) out[key] = value;
  return out;
}

}  // namespace

void push_output_tail(OutputTail& tail, std::span<const unsigned char> bytes) {
  constexpr std::size_t limit = kOutputTailLimit;
  if (bytes.size() >= limit) {
    if (bytes.size() > limit || !tail.ring.empty()) tail.truncated = true;
    tail.ring.assign(bytes.end() - limit, bytes.end());
    tail.start = 0;
    return;
  }
  if (tail.ring.size() < limit) {
    const std::size_t n = std::min(limit - tail.ring.size(), bytes.size());
    tail.ring.insert(tail.ring.end(), bytes.begin(), bytes.begin() + n);
    bytes = bytes.subspan(n);
    if (bytes.empty()) return;
  }
  // Full: the oldest bytes are overwritten where the ring starts.
  tail.truncated = true;
  while (!bytes.empty()) {
    const std::size_t n = std::min(limit - tail.start, bytes.size());
    std::copy_n(bytes.begin(), n, tail.ring.begin() + tail.start);
    tail.start = (tail.start + n) % limit;
    bytes = bytes.subspan(n);
  }
}

std::string output_tail_text(const OutputTail& tail) {
  std::string bytes;
  bytes.reserve(tail.ring.size());
  bytes.append(tail.ring.begin() + tail.start, tail.ring.end());
  bytes.append(tail.ring.begin(), tail.ring.begin() + tail.start);
  return replace_invalid_utf8(bytes);
}

std::string exit_signal_name(std::string_view name) {
  static constexpr std::string_view kKnown[] = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT",
                                                "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
  if (std::find(std::begin(kKnown), std::end(kKnown), name) != std::end(kKnown)) return std::string(name);
  return "Custom(\"" + std::string(name) + "\")";
}

Json exec_started_event(const std::string& host_id) {
  Json e;
  e["type"] = "started";
  e["host_id"] = host_id;
  return e;
}

Json exec_done_event(const std::string& host_id, const ExecResult& r, std::uint64_t ms) {
  Json e;
  e["type"] = "done";
  e["host_id"] = host_id;
  e["exit"] = r.exit ? Json(*r.exit) : Json(nullptr);
  e["signal"] = r.signal ? Json(*r.signal) : Json(nullptr);
  e["output"] = r.output;
  e["truncated"] = r.truncated;
  e["timed_out"] = r.timed_out;
  e["cancelled"] = r.cancelled;
  e["ms"] = ms;
  return e;
}

Json exec_failed_event(const std::string& host_id, const AppError& error, std::uint64_t ms) {
  Json e;
  e["type"] = "failed";
  e["host_id"] = host_id;
  e["error"] = error_json(error);
  e["ms"] = ms;
  return e;
}

Json exec_finished_event() {
  Json e;
  e["type"] = "finished";
  return e;
}

asio::awaitable<void> exec_on_host(HostExecInput in) {
  auto waker = in.waker;
  // Held to the very end, so the next host begins only after this one's last event.
  auto permit = co_await in.gate->admitted(in.place);
  if (in.stop->get().stop) co_return;

  const auto begun = SteadyClock::now();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begun).count());
  };
  send_event(in.on_event, exec_started_event(in.host.id));

  const auto subscription = in.stop->subscribe(waker);
  struct Unsubscribe {
    StopSignal& stop;
    std::uint64_t id;
    ~Unsubscribe() { stop.unsubscribe(id); }
  } unsubscribe{*in.stop, subscription};

  auto handle = co_await connect_or_stop(in, waker);
  if (!handle) {
    send_event(in.on_event, exec_failed_event(in.host.id, handle.error(), elapsed_ms()));
    co_return;
  }
  if (in.app)
    if (auto state = in.states->get<AppState>())
      audit_outbox_add(*in.app, *in.states, *state, in.host, "host.connect", "exec", std::nullopt);
  auto outcome = co_await run_command(handle->client, in, waker);
  const auto ms = elapsed_ms();
  // Inner first, each with an empty goodbye.
  handle->close_saying("");
  if (outcome)
    send_event(in.on_event, exec_done_event(in.host.id, *outcome, ms));
  else
    send_event(in.on_event, exec_failed_event(in.host.id, outcome.error(), ms));
}

}  // namespace zarn
