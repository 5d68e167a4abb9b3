// The account's devices: list, check for new sign-ins, end one, all others, or all and sign out
// here. The keyring and the requests block: they run on the blocking pool.
#include "auth/devices.hpp"

#include "commands/registry.hpp"
#include "core/runtime.hpp"

namespace zarn {
namespace {

// Starts from an array, so no devices gives [] and not null.
Json device_list_json(const std::vector<DeviceInfo>& devices) {
  Json out = Json::array();
  for (const DeviceInfo& d : devices) out.push_back(device_info_json(d));
  return out;
}

// The job may hold the invocation by reference: it is this coroutine's own parameter and lives in
// the frame until the job has ended.
asio::awaitable<Result<Json>> devices_list(Invocation call) {
  auto list = [&call] { return devices_list_now(call.states, call.state<AuthState>()); };
  auto devices = co_await call.runtime.blocking(std::move(list));
  // The error is rewrapped because the job's Result holds devices, while this one holds JSON.
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  co_return device_list_json(*devices);
}

// Unlike the plain list, the check is also given the application state; its answer has the same
// JSON form, so nothing fresh gives [].
asio::awaitable<Result<Json>> devices_check(Invocation call) {
  auto check = [&call] {
    return devices_check_now(call.states, call.state<AuthState>(), call.state<AppState>());
  };
  auto fresh = co_await call.runtime.blocking(std::move(check));
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  co_return device_list_json(*fresh);
}

// The id is read from the arguments inside the job, as a signed number. The job's result, value or
// refusal, is returned as it is.
asio::awaitable<Result<Json>> device_revoke(Invocation call) {
  auto revoke = [&call] {
    return device_revoke_now(call.states, call.state<AuthState>(), call.args.signed_number("id"));
  };
  auto done = co_await call.runtime.blocking(std::move(revoke));
  co_return done;
}

// On success the answer is the count from the job, not a new device list.
asio::awaitable<Result<Json>> devices_revoke_others(Invocation call) {
  auto revoke = [&call] { return devices_revoke_others_now(call.states, call.state<AuthState>()); };
  auto count = co_await call.runtime.blocking(std::move(revoke));
  co_return count;
}

// Answers with a count as well.
asio::awaitable<Result<Json>> auth_revoke_all(Invocation call) {
  auto revoke = [&call] { return auth_revoke_all_now(call.states, call.state<AuthState>()); };
  auto count = co_await call.runtime.blocking(std::move(revoke));
  co_return count;
}

}  // namespace

// Every row here is async, as each body hands its work to the pool and awaits it.
void register_device_commands(CommandRegistry& r) {
  r.add_async("auth_revoke_all", auth_revoke_all);
  r.add_async("device_revoke", device_revoke);
  r.add_async("devices_check", devices_check);
  r.add_async("devices_list", devices_list);
  r.add_async("devices_revoke_others", devices_revoke_others);
}

}  // namespace zarn
