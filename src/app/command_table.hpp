// The command table: every command name the front end may call, with its mode, arguments,
// managed states, access-object method, what it does while the application is locked and the
// record it answers. Data only: the registry takes all of it from here and the areas add only
// the bodies; ui/src/api/api.ts is generated from it (tools/gen_api.py).
#pragma once

#include <span>
#include <string_view>

namespace zarn {

enum class ArgKind {
  text,
  optional_text,
  boolean,
  optional_bool,
  u16,
  u32,
  u64,
  i64,
  optional_i64,
  text_list,
  optional_text_list,
  optional_json,
  json_object,
  key_kind,
  lock_kind,
  channel,
  host_input,
  optional_target,
  candidate_list,
  tunnel,
  cloud_creds,
};

enum class Mode {
  sync,              // runs and answers on the main thread
  inline_body,       // sync, with the body held by the dispatcher
  async,             // one task on the async runtime
  async_dispatcher,  // async, started by the dispatcher itself
};

enum class StateKind { app, auth, vault, fonts, update, window };

// While the application is locked a refusing command fails with the one lock refusal before
// its body runs; the dispatcher alone tests it.
enum class Locked { answers, refuses };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool operator==(const ArgSpec&) const = default;
};

struct CommandRow {
  std::string_view name;
  Mode mode;
  std::span<const ArgSpec> args;
  std::span<const StateKind> states;
  std::string_view method;
  Locked locked;
  // The page's type of a success value ("null" for none, a record of ui/src/api/records.ts);
  // tools/gen_api.py refuses a row with a body that leaves it empty.
  std::string_view result;
};

std::span<const CommandRow> command_table();
// The row of `name` in `table`; null when there is none.
const CommandRow* command_row(std::span<const CommandRow> table, std::string_view name);

}  // namespace zarn
