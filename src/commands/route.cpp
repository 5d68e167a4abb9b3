// The host dialog's route check: the unsaved form's way to its server, tried hop by hop.
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "hosts/host_input.hpp"
#include "reach/route_check.hpp"

namespace zarn {
namespace {

std::optional<std::string> route_input_check(const nlohmann::json& v) {
  auto in = host_input_from_arg(v);
  if (!in) return in.error();
  return std::nullopt;
}

asio::awaitable<Result<Json>> route_check_command(Invocation call) {
  auto form = host_input_from_arg(call.args.json("input"));
  if (!form) co_return std::unexpected(AppError::invalid_error(form.error()));
  // Every hop connects and signs in blocking, one after the other: a thread of its own.
  auto job = [&call, executor = call.runtime.connection_executor(), form = std::move(*form)] {
    return route_check(call.states, executor, form);
  };
  auto hops = co_await run_on_own_thread(std::move(job));
  if (!hops) co_return std::unexpected(hops.error());
  co_return route_hops_json(*hops);
}

}  // namespace

void register_route_commands(CommandRegistry& r) {
  r.add_async("route_check", route_check_command, {{"input", route_input_check}});
}

}  // namespace zarn
