// The command dispatcher: matches a call's name exactly, reads its arguments by their
// camelCase keys with the reader of each kind, resolves the managed states it needs and runs
// the body on the main thread (sync, inline) or as a task on the runtime (async). Every call is
// answered exactly once: a JSON value, an AppError object, or the dispatcher's own text for a
// bad argument.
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

#include "app/asio.hpp"
#include "app/command_table.hpp"
#include "app/database.hpp"
#include "app/managed_states.hpp"

namespace zarn {

class Runtime;

// What goes back to the page: answers, channel messages and events keep their keys in the
// order they were written.
using Json = nlohmann::ordered_json;

// What the page says back about a byte stream it is given.
struct ChannelWatch {
  // `n` more bytes were taken in by the page (for a terminal: parsed by the widget).
  std::function<void(std::uint64_t n)> acked;
  // Once: the page could not take a message, or the bridge would not queue more; nothing
  // sent afterwards arrives.
  std::function<void(const std::string& why)> failed;
};

// One ordered message stream of a call back to the page. Any thread may send. When the last
// holder lets go, the page is told the stream has ended.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(Json message) = 0;
  virtual void send_bytes(std::span<const unsigned char> bytes) = 0;
  // Set once, before the first send, by a sender that does flow control. The callbacks come
  // from the bridge's thread (or a test's) and must only queue work; a channel that never
  // reports anything ignores this.
  virtual void watch(ChannelWatch) {}
};

// What a body may need of the running application. Any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an application-wide event ("zarn://hosts-changed", "zarn://audit-pending").
  virtual void emit(std::string_view event, Json payload) = 0;
};

// The window that made a call; only the window commands use it, on the main thread. A
// request the window system refuses answers with its error text.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual Result<void> minimize() = 0;
  // Restores the window when it is maximised, maximises it otherwise.
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> close() = 0;
  // Moves the window with the pointer from the last button press, as a title bar drag does.
  virtual Result<void> start_drag() = 0;
};

// The caller's end of one call. resolve/reject are called exactly once, from any thread.
class CallPort {
 public:
  virtual ~CallPort() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json error) = 0;
  // The sender for the page's channel number `id`, bound to the calling page.
  virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
  // Null where there is no window (the headless driver).
  virtual WindowHandle* window() = 0;
};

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

 private:
  const Value& at(std::string_view key) const;
  std::vector<std::pair<std::string, Value>> values_;
};

struct Invocation {
  ManagedStates& states;
  AppHandle& app;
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

struct Command {
  std::string name;
  Mode mode;
  std::vector<ArgDecl> args;
  std::vector<StateKind> states;
  SyncBody sync;
  AsyncBody async;
};

class CommandRegistry {
 public:
  // mode: sync or inline_body.
  void add_sync(std::string name, Mode mode, std::vector<ArgDecl> args, std::vector<StateKind> states,
                SyncBody body);
  // mode: async or async_dispatcher.
  void add_async(std::string name, Mode mode, std::vector<ArgDecl> args, std::vector<StateKind> states,
                 AsyncBody body);
  const Command* find(std::string_view name) const;
  std::vector<const Command*> all() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, ManagedStates& states, Runtime& runtime, AppHandle& app);

  // Handles the call and returns true, or returns false for an unknown name without touching
  // the port (the caller then rejects with not_found_text). Sync commands are answered before
  // this returns; async ones later, from the runtime.
  bool dispatch(std::string_view name, nlohmann::json args, std::shared_ptr<CallPort> port);

  static std::string not_found_text(std::string_view name);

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
