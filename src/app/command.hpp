// A command as it is registered: its row of the command table (mode, arguments with their
// kinds, managed states, lock rule) and its body, which reads the call's arguments and states
// through an Invocation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_table.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "util/asio.hpp"

namespace zarn {

// The arguments of one call after reading, looked up by key.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t,
                             std::vector<std::string>, nlohmann::json, std::shared_ptr<Channel>>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::uint64_t unsigned_number(std::string_view key) const;  // u16, u32, u64
  std::int64_t signed_number(std::string_view key) const;
  std::optional<std::int64_t> optional_signed(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
  // Objects, records and optional JSON values; null when absent.
  const nlohmann::json& json(std::string_view key) const;
  std::shared_ptr<Channel> channel(std::string_view key) const;

  void set(std::string_view key, Value v) { values_.emplace_back(std::string(key), std::move(v)); }

  Args() = default;
  Args(Args&&) = default;
  Args& operator=(Args&&) = default;
  Args(const Args&) = default;
  Args& operator=(const Args&) = default;
  // Every text goes overwritten: which of them held a secret is the command's business.
  ~Args();

 private:
  const Value& at(std::string_view key) const;
  std::vector<std::pair<std::string, Value>> values_;
};

class Runtime;

struct Invocation {
  ManagedStates& states;
  AppHandle& app;
  // The async runtime and its blocking pool, for work that must not hold a task thread.
  Runtime& runtime;
  WindowHandle* window;
  Args args;

  // A state the command declared; the dispatcher checked it is placed before the body ran.
  template <typename T>
  T& state() const {
    return *states.get<T>();
  }
};

using SyncBody = std::function<Result<Json>(Invocation&)>;
using AsyncBody = std::function<asio::awaitable<Result<Json>>(Invocation)>;
// Checks a record argument's JSON; returns what is wrong with it, or nothing.
using RecordCheck = std::function<std::optional<std::string>(const nlohmann::json&)>;

struct ArgDecl {
  std::string_view key;
  ArgKind kind;
  RecordCheck check = {};  // for record kinds
};

// The check of one record argument, by its key in the row.
using RecordChecks = std::vector<std::pair<std::string_view, RecordCheck>>;

struct Command {
  std::string name;
  Mode mode;
  std::vector<ArgDecl> args;
  std::vector<StateKind> states;
  Locked locked;
  SyncBody sync;
  AsyncBody async;
};

// The registered commands. Each takes its mode, arguments, states and lock rule from its row
// of the table; a name without a row, a body of the wrong mode or a check for a key the row
// does not have is a programming error, thrown as std::logic_error when the body is added.
class CommandRegistry {
 public:
  // Keeps a copy of the rows; their argument and state lists must outlive the registry.
  explicit CommandRegistry(std::span<const CommandRow> table = command_table())
      : table_(table.begin(), table.end()) {}

  // Rows of mode sync or inline_body.
  void add_sync(std::string_view name, SyncBody body, RecordChecks checks = {});
  // Rows of mode async or async_dispatcher.
  void add_async(std::string_view name, AsyncBody body, RecordChecks checks = {});
  const Command* find(std::string_view name) const;
  std::vector<const Command*> all() const;

 private:
  Command from_row(std::string_view name, bool sync, RecordChecks checks) const;

  std::vector<CommandRow> table_;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace zarn
