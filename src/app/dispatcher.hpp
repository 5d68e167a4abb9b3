// The command dispatcher: matches a call's name exactly, reads its arguments by their
// camelCase keys with the reader of each kind, resolves the managed states it needs and runs
// the body on the main thread (sync, inline) or as a task on the runtime (async). Every call is
// answered exactly once: a JSON value, an AppError object, or the dispatcher's own text for a
// bad argument.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"

namespace zarn {

class Runtime;

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, ManagedStates& states, Runtime& runtime, AppHandle& app);

  // Handles the call and returns true, or returns false for an unknown name without touching
  // the port (the caller then rejects with not_found_error). Sync commands are answered before
  // this returns; async ones later, from the runtime.
  bool dispatch(std::string_view name, nlohmann::json args, std::shared_ptr<CallPort> port);

  // The rejection of an unknown name: kind "unknown_command" with the name, so the page can
  // tell a command this build lacks from a failure, and the text "Command <name> not found".
  static nlohmann::json not_found_error(std::string_view name);

 private:
  const CommandRegistry& registry_;
  ManagedStates& states_;
  Runtime& runtime_;
  AppHandle& app_;
};

// Reads one argument. `value` is null when the key is missing; a JSON value is moved out of
// it. The error is the dispatcher's text naming the key and the command.
std::expected<Args::Value, std::string> read_argument(std::string_view command, const ArgDecl& decl,
                                                      nlohmann::json* value, CallPort& port);

}  // namespace zarn
