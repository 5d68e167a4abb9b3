#include "app/dispatcher.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "fonts/user_fonts.hpp"
#include "updates/feed.hpp"
#include "util/secret_text.hpp"
#include "util/strict_json.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using nlohmann::json;

constexpr std::size_t kMinName = 7;
constexpr std::size_t kMaxName = 23;
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string missing_text(std::string_view command, std::string_view key) {
  return "command \"" + std::string(command) + "\": missing required argument \"" + std::string(key) + "\"";
}

std::string invalid_text(std::string_view command, std::string_view key, const std::string& why) {
  return "command \"" + std::string(command) + "\": invalid argument \"" + std::string(key) + "\": " + why;
}

// Keys whose values are secrets (master passwords, passphrases, recovery keys, lock secrets):
// what the dispatcher says of a bad value never shows it.
bool secret_argument(std::string_view key) {
  static constexpr std::string_view kSecretKeys[] = {"password", "newPassword", "recoveryKey", "passphrase",
                                                     "confirm",  "secret",      "current"};
  return std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys);
}

// The members of a record argument that hold secrets: those keys, and a host's proxy password.
bool secret_member(std::string_view key) { return secret_argument(key) || key == "proxy_secret"; }

// A record's check quotes a bad value as `5` or "x"; the values of its secret members are cut
// out of what it says, at any depth.
void redact_secret_members(const json& record, std::string& text) {
  const auto cut = [&text](const std::string& quoted, std::string_view with) {
    for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + with.size()))
      text.replace(at, quoted.size(), with);
  };
  for (const auto& [key, value] : record.items()) {
    if (value.is_structured()) {
      redact_secret_members(value, text);
    } else if (record.is_object() && secret_member(key) && !value.is_null()) {
      cut("`" + value.dump() + "`", "`…`");
      if (value.is_string()) cut(value.dump(), "\"…\"");
    }
  }
}

std::string type_name(const json& v, bool secret) {
  if (v.is_number_float()) return "a number with a fraction";
  if (v.is_number()) return secret ? "a number" : "the number " + v.dump();
  return std::string("a ") + v.type_name();
}

bool is_optional(ArgKind k) {
  switch (k) {
    case ArgKind::optional_text:
    case ArgKind::optional_bool:
    case ArgKind::optional_i64:
    case ArgKind::optional_text_list:
    case ArgKind::optional_json:
    case ArgKind::optional_target:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint64_t> as_unsigned(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> as_signed(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Reads the value of a present, non-null key; returns the mismatch description on failure.
// JSON values are moved out of `v`, never copied: a copy recurses once per level of nesting.
std::expected<Args::Value, std::string> read_present(const ArgDecl& decl, json& v, CallPort& port) {
  const bool secret = secret_argument(decl.key);
  auto expected = [&](const char* what) {
    return std::unexpected(std::string("expected ") + what + ", found " + type_name(v, secret));
  };
  auto checked = [&]() -> std::expected<Args::Value, std::string> {
    if (decl.check)
      if (auto why = decl.check(v)) {
        redact_secret_members(v, *why);
        return std::unexpected(*why);
      }
    return Args::Value(std::move(v));
  };
  auto bounded = [&](std::uint64_t max, const char* what) -> std::expected<Args::Value, std::string> {
    auto u = as_unsigned(v);
    if (!u || *u > max) return expected(what);
    return Args::Value(*u);
  };
  switch (decl.kind) {
    case ArgKind::text:
    case ArgKind::optional_text:
      if (!v.is_string()) return expected("a string");
      return Args::Value(v.get<std::string>());
    case ArgKind::boolean:
    case ArgKind::optional_bool:
      if (!v.is_boolean()) return expected("true or false");
      return Args::Value(v.get<bool>());
    case ArgKind::u16:
      return bounded(std::numeric_limits<std::uint16_t>::max(), "an integer from 0 to 65535");
    case ArgKind::u32:
      return bounded(std::numeric_limits<std::uint32_t>::max(), "an integer from 0 to 4294967295");
    case ArgKind::u64:
      return bounded(std::numeric_limits<std::uint64_t>::max(), "an integer from 0 to 18446744073709551615");
    case ArgKind::i64:
    case ArgKind::optional_i64: {
      auto s = as_signed(v);
      if (!s) return expected("a signed 64-bit integer");
      return Args::Value(*s);
    }
    case ArgKind::text_list:
    case ArgKind::optional_text_list: {
      if (!v.is_array()) return expected("a list of strings");
      std::vector<std::string> out;
      for (const json& e : v) {
        if (!e.is_string())
          return std::unexpected("expected a list of strings, found " + type_name(e, secret) + " in it");
        out.push_back(e.get<std::string>());
      }
      return Args::Value(std::move(out));
    }
    case ArgKind::optional_json:
      return Args::Value(std::move(v));
    case ArgKind::tunnel:
    case ArgKind::cloud_creds:
      // An object or the short array form; the record's own check says which fields are wrong.
      if (!v.is_object() && !v.is_array()) return expected("an object or an array");
      return checked();
    case ArgKind::json_object:
    case ArgKind::host_input:
    case ArgKind::optional_target:
      if (!v.is_object()) return expected("an object");
      return checked();
    case ArgKind::candidate_list:
      if (!v.is_array()) return expected("a list");
      return checked();
    case ArgKind::key_kind:
      if (!v.is_string() || (v != "ed25519" && v != "rsa")) return expected("\"ed25519\" or \"rsa\"");
      return Args::Value(v.get<std::string>());
    case ArgKind::lock_kind:
      if (!v.is_string() || (v != "pin" && v != "password")) return expected("\"pin\" or \"password\"");
      return Args::Value(v.get<std::string>());
    case ArgKind::channel: {
      if (!v.is_string()) return expected("a channel");
      const std::string& s = v.get_ref<const std::string&>();
      std::uint64_t id = 0;
      const char* begin = s.data() + kChannelPrefix.size();
      const char* end = s.data() + s.size();
      if (!s.starts_with(kChannelPrefix) || begin == end || std::from_chars(begin, end, id).ptr != end)
        return expected("a channel");
      auto ch = port.channel(id);
      if (!ch) return std::unexpected("the channel cannot be opened");
      return Args::Value(std::move(ch));
    }
  }
  return expected("a known kind");
}

std::optional<std::string> resolve_states(const Command& cmd, ManagedStates& states, CallPort& port) {
  for (StateKind s : cmd.states) {
    bool ok = true;
    const char* name = "";
    switch (s) {
      case StateKind::app:
        ok = app_states_placed(states), name = "state";
        break;
      case StateKind::auth:
        ok = states.get<AuthState>() != nullptr, name = "auth";
        break;
      case StateKind::vault:
        ok = states.get<VaultState>() != nullptr, name = "vault";
        break;
      case StateKind::fonts:
        ok = states.get<FontsState>() != nullptr, name = "fonts";
        break;
      case StateKind::update:
        ok = states.get<UpdateState>() != nullptr, name = "state";
        break;
      case StateKind::window:
        ok = port.window() != nullptr, name = "window";
        break;
    }
    if (!ok) return "command \"" + cmd.name + "\": \"" + name + "\" is not available to this caller";
  }
  return std::nullopt;
}

// Reads every declared argument in order, moving the values out of `args`; the first
// failure is the call's rejection text.
std::expected<Args, std::string> read_arguments(const Command& cmd, json& args, CallPort& port) {
  Args out;
  for (const ArgDecl& decl : cmd.args) {
    json* v = nullptr;
    if (args.is_object())
      if (auto it = args.find(decl.key); it != args.end()) v = &*it;
    auto value = read_argument(cmd.name, decl, v, port);
    if (!value) return std::unexpected(value.error());
    out.set(decl.key, std::move(*value));
  }
  return out;
}

// The one refusal of a command whose row refuses while the application is locked; tested after
// the arguments are read, before the body.
bool refused_while_locked(const Command& cmd, CallPort& port) {
  if (cmd.locked != Locked::refuses || !APP_LOCKED) return false;
  port.reject(AppError::invalid_error("Zarn заблоковано").to_json());
  return true;
}

void answer(CallPort& port, Result<Json> result) {
  if (result) {
    port.resolve(std::move(*result));
    return;
  }
  Json error;
  try {
    error = result.error().to_json();
  } catch (const std::exception& e) {
    error = e.what();
  }
  port.reject(std::move(error));
}

std::string internal_text(std::string_view command, const char* what) {
  return "command \"" + std::string(command) + "\" failed: " + what;
}

}  // namespace

std::expected<Args::Value, std::string> read_argument(std::string_view command, const ArgDecl& decl,
                                                      json* value, CallPort& port) {
  if (value == nullptr || value->is_null()) {
    if (is_optional(decl.kind)) {
      if (decl.kind == ArgKind::optional_json || decl.kind == ArgKind::optional_target)
        return Args::Value(json());
      return Args::Value(std::monostate{});
    }
    if (value == nullptr) return std::unexpected(missing_text(command, decl.key));
  }
  auto v = read_present(decl, *value, port);
  if (!v) return std::unexpected(invalid_text(command, decl.key, v.error()));
  return v;
}

// ---- Args ----

Args::~Args() {
  for (auto& [key, value] : values_) {
    if (auto* text = std::get_if<std::string>(&value)) secret_wipe(*text);
    if (auto* texts = std::get_if<std::vector<std::string>>(&value))
      for (auto& t : *texts) secret_wipe(t);
    if (auto* j = std::get_if<nlohmann::json>(&value)) json_strict::wipe_texts(*j);
  }
}

const Args::Value& Args::at(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  static const Value none;
  return none;
}

const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key)); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  if (auto* s = std::get_if<std::string>(&at(key))) return *s;
  return std::nullopt;
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(at(key)); }

std::optional<bool> Args::optional_bool(std::string_view key) const {
  if (auto* b = std::get_if<bool>(&at(key))) return *b;
  return std::nullopt;
}

std::uint64_t Args::unsigned_number(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }

std::int64_t Args::signed_number(std::string_view key) const { return std::get<std::int64_t>(at(key)); }

std::optional<std::int64_t> Args::optional_signed(std::string_view key) const {
  if (auto* n = std::get_if<std::int64_t>(&at(key))) return *n;
  return std::nullopt;
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key));
}

std::optional<std::vector<std::string>> Args::optional_texts(std::string_view key) const {
  if (auto* l = std::get_if<std::vector<std::string>>(&at(key))) return *l;
  return std::nullopt;
}

const json& Args::json(std::string_view key) const {
  if (auto* j = std::get_if<nlohmann::json>(&at(key))) return *j;
  static const nlohmann::json null;
  return null;
}

std::shared_ptr<Channel> Args::channel(std::string_view key) const {
  if (auto* c = std::get_if<std::shared_ptr<Channel>>(&at(key))) return *c;
  return nullptr;
}

// ---- registry ----

Command CommandRegistry::from_row(std::string_view name, bool sync, RecordChecks checks) const {
  const CommandRow* row = command_row(table_, name);
  if (row == nullptr)
    throw std::logic_error("command " + std::string(name) + " has no row in the command table");
  const bool row_sync = row->mode == Mode::sync || row->mode == Mode::inline_body;
  if (row_sync != sync)
    throw std::logic_error("command " + std::string(name) + ": the body's mode differs from its row");
  Command c{std::string(name), row->mode, {}, {row->states.begin(), row->states.end()}, row->locked, {}, {}};
  for (const ArgSpec& spec : row->args) c.args.push_back({spec.key, spec.kind});
  for (auto& [key, check] : checks) {
    auto it = std::find_if(c.args.begin(), c.args.end(), [&](const ArgDecl& d) { return d.key == key; });
    if (it == c.args.end())
      throw std::logic_error("command " + std::string(name) + ": no argument \"" + std::string(key) +
                             "\" to check");
    it->check = std::move(check);
  }
  return c;
}

void CommandRegistry::add_sync(std::string_view name, SyncBody body, RecordChecks checks) {
  Command c = from_row(name, true, std::move(checks));
  c.sync = std::move(body);
  commands_.insert_or_assign(c.name, std::move(c));
}

void CommandRegistry::add_async(std::string_view name, AsyncBody body, RecordChecks checks) {
  Command c = from_row(name, false, std::move(checks));
  c.async = std::move(body);
  commands_.insert_or_assign(c.name, std::move(c));
}

const Command* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const Command*> CommandRegistry::all() const {
  std::vector<const Command*> out;
  for (const auto& [_, c] : commands_) out.push_back(&c);
  return out;
}

// ---- dispatcher ----

Dispatcher::Dispatcher(const CommandRegistry& registry, ManagedStates& states, Runtime& runtime,
                       AppHandle& app)
    : registry_(registry), states_(states), runtime_(runtime), app_(app) {}

json Dispatcher::not_found_error(std::string_view name) {
  AppError e = AppError::of(AppError::Kind::unknown_command);
  e.name = std::string(name);
  e.message = "Command " + e.name + " not found";
  return e.to_json();
}

bool Dispatcher::dispatch(std::string_view name, json args, std::shared_ptr<CallPort> port) {
  if (name.size() < kMinName || name.size() > kMaxName) return false;
  const Command* cmd = registry_.find(name);
  if (cmd == nullptr) return false;

  if (cmd->sync) {
    if (auto bad = resolve_states(*cmd, states_, *port)) {
      port->reject(*bad);
      return true;
    }
    auto read = read_arguments(*cmd, args, *port);
    json_strict::wipe_texts(args);  // what was copied out of it, secrets among them
    if (!read) {
      port->reject(read.error());
      return true;
    }
    if (refused_while_locked(*cmd, *port)) return true;
    Invocation inv{states_, app_, runtime_, port->window(), std::move(*read)};
    try {
      answer(*port, cmd->sync(inv));
    } catch (const std::exception& e) {
      port->reject(internal_text(cmd->name, e.what()));
    }
    return true;
  }

  // Arguments are read inside the task: the dispatcher returns at once whatever they hold.
  runtime_.spawn([](const Command* cmd, json args, std::shared_ptr<CallPort> port, ManagedStates* states,
                    AppHandle* app, Runtime* runtime) -> asio::awaitable<void> {
    try {
      if (auto bad = resolve_states(*cmd, *states, *port)) {
        port->reject(*bad);
        co_return;
      }
      auto read = read_arguments(*cmd, args, *port);
      json_strict::wipe_texts(args);
      if (!read) {
        port->reject(read.error());
        co_return;
      }
      if (refused_while_locked(*cmd, *port)) co_return;
      Invocation inv{*states, *app, *runtime, port->window(), std::move(*read)};
      answer(*port, co_await cmd->async(std::move(inv)));
    } catch (const std::exception& e) {
      port->reject(internal_text(cmd->name, e.what()));
    }
  }(cmd, std::move(args), std::move(port), &states_, &app_, &runtime_));
  return true;
}

}  // namespace zarn
