// One command on many saved SSH hosts at once, and the stop of such a run.
#include "automation/multi_exec.hpp"

#include "commands/registry.hpp"

namespace zarn {
namespace {

using json = Json;

asio::awaitable<Result<json>> multi_exec(Invocation call) {
  const auto& host_ids = call.args.texts("hostIds");
  // The check hands back the command text to run or an error; an error ends the call before any
  // request is built.
  auto command = multi_exec_check(call.args.text("command"), host_ids);
  if (!command) co_return std::unexpected(command.error());
  MultiExecRequest request;
  // The request points into call, which is taken by value and so stays in this coroutine's frame
  // until the awaited run ends.
  request.states = &call.states;
  request.runtime = &call.runtime;
  request.app = &call.app;
  request.run_id = call.args.text("runId");
  request.host_ids = host_ids;
  request.command = std::move(*command);
  request.timeout = multi_exec_timeout(call.args.unsigned_number("timeoutSecs"));
  request.on_event = call.args.channel("onEvent");
  co_await multi_exec_run(std::move(request));
  co_return json(nullptr);
}

Result<json> multi_exec_cancel(Invocation& call) {
  // The result of cancel is not looked at, so the null reply does not tell the caller whether
  // runId matched a run.
  multi_exec_runs().cancel(call.args.text("runId"));
  return json(nullptr);
}

}  // namespace

void register_multi_exec_commands(CommandRegistry& r) {
  r.add_async("multi_exec", multi_exec);
  r.add_sync("multi_exec_cancel", multi_exec_cancel);
}

}  // namespace zarn
