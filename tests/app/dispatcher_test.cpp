// The dispatcher: exact name matching, the argument readers of every kind, async calls that
// return at once and answer later, and errors that reach the page as values.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "auth/stored_session.hpp"
#include "commands/registry.hpp"
#include "core/managed_states.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "support/recording_port.hpp"

namespace zarn {
namespace {

using nlohmann::json;
using test::RecordingPort;

// These tests send named calls with JSON arguments through a dispatcher and read the answers from
// a recording port. Most build a registry from one or a few rows of their own, add small bodies
// under them and dispatch through the call helper, which waits for the answer. The fixture holds
// the states, app and runtime that a dispatcher refers to, so it is declared before the
// dispatcher. Separate tests cover the runtime's threads and the JSON form of errors.
struct Fixture {
  ManagedStates states;
  test::NullApp app;  // outlives the runtime's tasks
  // Members are destroyed in reverse order, so being last makes the runtime go first, while the
  // states and the app still exist.
  Runtime runtime{1, 1};
};

// The row of a command only a test registers.
CommandRow row(std::string_view name, Mode mode, std::span<const ArgSpec> args = {},
               std::span<const StateKind> states = {}) {
  // Locked::answers lets the command run whether or not the program is locked, so the lock plays
  // no part in these tests.
  return {name, mode, args, states, "", Locked::answers, ""};
}

// Dispatches and returns the port, with the call answered (sync) or waited for (async).
std::shared_ptr<RecordingPort> call(Dispatcher& d, std::string_view name, json args) {
  auto port = std::make_shared<RecordingPort>();
  // dispatch returns true for any known name, even when the arguments are bad; that refusal
  // arrives through the port.
  EXPECT_TRUE(d.dispatch(name, std::move(args), port)) << name;
  port->wait();
  return port;
}

TEST(Dispatcher, OnlyTheExactNameMatches) {
  Fixture f;
  f.states.place(std::make_shared<AuthState>());
  // The program's table is copied so that two rows can be added. add_sync throws for a name
  // without a row, so the rows must be there before the bodies.
  std::vector<CommandRow> table(command_table().begin(), command_table().end());
  table.push_back(row("auth_s", Mode::sync));
  table.push_back(row("auth_status_and_more_xyz", Mode::sync));
  CommandRegistry registry = program_commands(table);
  // Names outside 7 to 23 bytes are unknown even when something is registered under them.
  for (const char* name : {"auth_s", "auth_status_and_more_xyz"})
    registry.add_sync(name, [](Invocation&) -> Result<Json> { return "ran"; });
  Dispatcher d(registry, f.states, f.runtime, f.app);
  // The first two names are registered but have 6 and 24 bytes, one outside each limit. The others
  // miss auth_status by case, a space or a single letter, and the empty name must be refused too.
  for (const char* name : {"auth_s", "auth_status_and_more_xyz", "AUTH_STATUS", "Auth_status", "auth_status ",
                           " auth_status", "auth_statu", "auth_statuz", ""}) {
    SCOPED_TRACE(name);
    auto port = std::make_shared<RecordingPort>();
    EXPECT_FALSE(d.dispatch(name, json::object(), port));
    // An unknown name leaves the port unanswered; the false result is the only signal, and
    // not_found_error builds the value to report.
    EXPECT_EQ(port->answers(), 0);
  }
  EXPECT_EQ(std::string("auth_status_and_more_xyz").size(), 24u);
  // Waited for: the task reads the command out of this test's registry.
  EXPECT_EQ(call(d, "auth_status", json::object())->answers(), 1);
  EXPECT_EQ(Dispatcher::not_found_error("Auth_status"), (json{{"kind", "unknown_command"},
                                                              {"name", "Auth_status"},
                                                              {"message", "Command Auth_status not found"}}));
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadsAndResumesOnThem) {
  Runtime runtime(1, 1);
  std::promise<std::pair<std::thread::id, std::thread::id>> ids;
  // The coroutine takes what it needs as parameters: a capturing lambda would be gone by the
  // time the task runs.
  auto body = [](Runtime* rt,
                 std::promise<std::pair<std::thread::id, std::thread::id>>* out) -> asio::awaitable<void> {
    const auto task_thread = std::this_thread::get_id();
    // The lambda runs on the blocking pool, and the coroutine is suspended until its result is
    // back.
    const auto pool = co_await rt->blocking([] { return std::this_thread::get_id(); });
    // The runtime has a single task thread, so coming back to the task threads means coming back
    // to this very one.
    EXPECT_EQ(std::this_thread::get_id(), task_thread);
    out->set_value({task_thread, pool});
  };
  runtime.spawn(body(&runtime, &ids));
  // Blocks the test until the coroutine has reported both ids, which also keeps the promise alive
  // while the task uses it.
  auto [task, pool] = ids.get_future().get();
  EXPECT_NE(task, pool);
}

// Closed sessions ask for a trim that runs a moment later; a program that ends meanwhile drops
// the wait with its runtime.
TEST(Runtime, EndsWithAHeapTrimWaiting) {
  for (int round = 0; round < 3; ++round) {
    Runtime runtime(1, 1);
    // Nothing waits for these requests, so the runtime is destroyed at the end of each round while
    // they may still be pending. The test passes if that neither hangs nor crashes.
    for (int i = 0; i < 3; ++i) runtime.trim_heap_soon();
  }
}

// One argument value and whether its reader should take it. A value of nullptr becomes a JSON null
// under the key, which is not the same case as a key that is left out.
struct KindCase {
  ArgKind kind;
  std::optional<json> value;  // nothing: the key is left out
  bool accepted;
};

TEST(Dispatcher, ArgumentReadersAcceptAndRefuseByKind) {
  // This is 2^64 - 1, the largest u64. It is parsed from text, and serves both as the top accepted
  // u64 and as a number too large for i64.
  const json big = json::parse("18446744073709551615");
  // The number cases sit on the edges of each range: 65535 fits u16 and 65536 does not, 4294967295
  // fits u32 and one more does not. Numbers in quotes, fractions and negative values for unsigned
  // kinds are refused, not converted.
  const KindCase cases[] = {
      {ArgKind::text, "x", true},
      {ArgKind::text, "", true},
      {ArgKind::text, nullptr, false},
      {ArgKind::text, std::nullopt, false},
      {ArgKind::text, 5, false},
      {ArgKind::optional_text, nullptr, true},
      {ArgKind::optional_text, std::nullopt, true},
      {ArgKind::optional_text, true, false},
      {ArgKind::boolean, true, true},
      {ArgKind::boolean, "true", false},
      {ArgKind::boolean, 1, false},
      {ArgKind::boolean, nullptr, false},
      {ArgKind::optional_bool, nullptr, true},
      {ArgKind::optional_bool, "false", false},
      {ArgKind::u16, 0, true},
      {ArgKind::u16, 65535, true},
      {ArgKind::u16, 65536, false},
      {ArgKind::u16, 70000, false},
      {ArgKind::u16, -1, false},
      {ArgKind::u16, 1.5, false},
      {ArgKind::u16, "80", false},
      {ArgKind::u32, 70000, true},
      {ArgKind::u32, 4294967295LL, true},
      {ArgKind::u32, 4294967296LL, false},
      {ArgKind::u64, big, true},
      {ArgKind::u64, -1, false},
      {ArgKind::i64, -9223372036854775807LL - 1, true},
      {ArgKind::i64, big, false},
      {ArgKind::i64, "12", false},
      {ArgKind::i64, 2.5, false},
      {ArgKind::optional_i64, nullptr, true},
      {ArgKind::optional_i64, "1", false},
      {ArgKind::text_list, json::array(), true},
      {ArgKind::text_list, json::array({"a", 1}), false},
      {ArgKind::text_list, "a", false},
      {ArgKind::optional_text_list, nullptr, true},
      {ArgKind::optional_json, json::array({1, "x"}), true},
      {ArgKind::optional_json, std::nullopt, true},
      {ArgKind::json_object, json::object(), true},
      {ArgKind::json_object, json::array(), false},
      {ArgKind::key_kind, "ed25519", true},
      {ArgKind::key_kind, "rsa", true},
      {ArgKind::key_kind, "dsa", false},
      {ArgKind::lock_kind, "pin", true},
      {ArgKind::lock_kind, "password", true},
      {ArgKind::lock_kind, "PIN", false},
      {ArgKind::channel, "__CHANNEL__:7", true},
      {ArgKind::channel, "__CHANNEL__:", false},
      {ArgKind::channel, "__CHANNEL__:7x", false},
      {ArgKind::channel, 7, false},
      {ArgKind::optional_target, nullptr, true},
      {ArgKind::optional_target, "box", false},
      {ArgKind::candidate_list, json::array(), true},
      {ArgKind::candidate_list, json::object(), false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " value "
                                    << (c.value ? c.value->dump() : "<missing>"));
    Fixture f;
    const ArgSpec spec[] = {{"someKey", c.kind}};
    // The row's only argument has the kind under test, so the answer depends on that one reader.
    const CommandRow rows[] = {row("test_kind", Mode::sync, spec)};
    CommandRegistry r(rows);
    r.add_sync("test_kind", [](Invocation&) -> Result<Json> { return "ran"; });
    Dispatcher d(r, f.states, f.runtime, f.app);
    json args = json::object();
    // Without a value the object stays empty, which tests a missing key instead of a null one.
    if (c.value) args["someKey"] = *c.value;
    auto port = call(d, "test_kind", args);
    ASSERT_TRUE(port->answer());
    EXPECT_EQ(port->answer()->ok, c.accepted) << port->answer()->value;
    if (!c.accepted) {
      // Argument refusals are plain strings that name both the key and the command, unlike an
      // AppError, which arrives as an object with a kind.
      ASSERT_TRUE(port->answer()->value.is_string());
      const std::string text = port->answer()->value;
      EXPECT_NE(text.find("\"someKey\""), std::string::npos) << text;
      EXPECT_NE(text.find("\"test_kind\""), std::string::npos) << text;
    }
    if (c.kind == ArgKind::channel && c.accepted) {
      // Reading "__CHANNEL__:7" must also open channel 7 on the calling port, not just accept the
      // text.
      EXPECT_EQ(port->channels.count(7), 1u);
    }
  }
}

TEST(Dispatcher, OptionalNullEqualsLeftOutAndUnknownKeysAreIgnored) {
  Fixture f;
  constexpr ArgSpec args[] = {{"id", ArgKind::optional_text}, {"port", ArgKind::u16}};
  const CommandRow rows[] = {row("test_optional", Mode::sync, args)};
  CommandRegistry r(rows);
  r.add_sync("test_optional", [](Invocation& inv) -> Result<Json> {
    // Null and a missing key both read as an empty optional, so the two calls below give the same
    // "<absent>" text.
    return json{{"id", inv.args.optional_text("id").value_or("<absent>")},
                {"port", inv.args.unsigned_number("port")}};
  });
  Dispatcher d(r, f.states, f.runtime, f.app);
  auto with_null = call(d, "test_optional", {{"id", nullptr}, {"port", 22}});
  // The extra key is not in the row, and it must neither fail the call nor change the answer.
  auto left_out = call(d, "test_optional", {{"port", 22}, {"unknownKey", "x"}});
  EXPECT_EQ(with_null->answer()->value, left_out->answer()->value);
  EXPECT_EQ(left_out->answer()->value["id"], "<absent>");
}

TEST(Dispatcher, FirstFailingArgumentInOrderRejectsAndTheBodyDoesNotRun) {
  Fixture f;
  bool ran = false;
  constexpr ArgSpec args[] = {{"first", ArgKind::text}, {"second", ArgKind::u16}};
  const CommandRow rows[] = {row("test_order", Mode::sync, args)};
  CommandRegistry r(rows);
  r.add_sync("test_order", [&](Invocation&) -> Result<Json> {
    ran = true;
    return nullptr;
  });
  Dispatcher d(r, f.states, f.runtime, f.app);
  // Both arguments are wrong: "first" is missing and "second" is text where a number belongs. Only
  // "first" is reported, because arguments are read in the order of the row and reading stops at
  // the first failure.
  auto port = call(d, "test_order", {{"second", "bad"}});
  EXPECT_EQ(port->answer()->value, "command \"test_order\": missing required argument \"first\"");
  // The body sets this flag, so false proves that arguments are checked before it is entered.
  EXPECT_FALSE(ran);
}

TEST(Dispatcher, AsyncCallReturnsAtOnceAndIsRejectedFromTheTask) {
  Fixture f;
  constexpr ArgSpec args[] = {{"sessionId", ArgKind::text}};
  const CommandRow rows[] = {row("test_async", Mode::async, args)};
  CommandRegistry r(rows);
  r.add_async("test_async", [](Invocation) -> asio::awaitable<Result<Json>> { co_return "ran"; });
  Dispatcher d(r, f.states, f.runtime, f.app);
  // Keep the only worker busy, so nothing of the call can run before dispatch returns.
  std::latch release(1);
  asio::post(f.runtime.io(), [&] { release.wait(); });
  auto port = std::make_shared<RecordingPort>();
  // The call lacks its required argument, yet dispatch still returns true: for an async command
  // the arguments are read in the task, not here.
  EXPECT_TRUE(d.dispatch("test_async", json::object(), port));
  // The blocked worker makes this check certain; with a free one the answer could already have
  // arrived.
  EXPECT_EQ(port->answers(), 0);
  // The latch must open before the wait below, or the only worker would stay blocked and the
  // answer would never come.
  release.count_down();
  auto answer = port->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "command \"test_async\": missing required argument \"sessionId\"");

  auto good = call(d, "test_async", {{"sessionId", "abc"}});
  EXPECT_TRUE(good->answer()->ok);
  EXPECT_EQ(good->answer()->value, "ran");
}

TEST(Dispatcher, ErrorsReachTheCallerAsValuesAndFailuresNeverAsSuccess) {
  Fixture f;
  // The row of test_needs_app asks for this state, but the fixture never places it, so the call
  // must fail before its body can answer "ran".
  constexpr StateKind app[] = {StateKind::app};
  const CommandRow rows[] = {row("test_invalid", Mode::sync), row("test_throws", Mode::sync),
                             row("test_athrows", Mode::async), row("test_needs_app", Mode::sync, {}, app)};
  CommandRegistry r(rows);
  r.add_sync("test_invalid", [](Invocation&) -> Result<Json> {
    // An error returned by a body reaches the page as an object with its kind and message, not as
    // text.
    return std::unexpected(AppError::invalid_error("Сервер не відповів"));
  });
  r.add_sync("test_throws", [](Invocation&) -> Result<Json> { throw std::runtime_error("boom"); });
  r.add_async("test_athrows", [](Invocation) -> asio::awaitable<Result<Json>> {
    throw std::runtime_error("boom");
    // Never reached, but co_return is what makes the lambda a coroutine. Without it the exception
    // would leave the call itself instead of being raised inside the awaited task.
    co_return nullptr;
  });
  r.add_sync("test_needs_app", [](Invocation&) -> Result<Json> { return "ran"; });
  Dispatcher d(r, f.states, f.runtime, f.app);

  auto invalid = call(d, "test_invalid", json::object());
  EXPECT_FALSE(invalid->answer()->ok);
  EXPECT_EQ(invalid->answer()->value, (json{{"kind", "invalid"}, {"message", "Сервер не відповів"}}));
  for (const char* name : {"test_throws", "test_athrows", "test_needs_app"}) {
    SCOPED_TRACE(name);
    auto port = call(d, name, json::object());
    ASSERT_TRUE(port->answer());
    EXPECT_FALSE(port->answer()->ok);
    // Exceptions and a missing state have no error kind, so they arrive as plain text.
    EXPECT_TRUE(port->answer()->value.is_string());
    // A failing call must be answered once: never left open, and not answered again after the
    // error.
    EXPECT_EQ(port->answers(), 1);
  }
}

TEST(AppErrorJson, KindsCarryTheirMembersInNameOrder) {
  AppError key = AppError::of(AppError::Kind::unknown_host_key);
  key.pending_id = "p";
  key.host = "h";
  key.port = 2222;
  key.algorithm = "ssh-ed25519";
  key.fingerprint = "SHA256:x";
  // The members were set in another order than the expected text shows. nlohmann::json keeps
  // object keys sorted, so the dump is alphabetical and can be compared as a string.
  EXPECT_EQ(
      key.to_json().dump(),
      R"({"algorithm":"ssh-ed25519","fingerprint":"SHA256:x","host":"h","kind":"unknown_host_key","pending_id":"p","port":2222})");
  // Members that do not belong to the kind are left out, not written as null or empty.
  EXPECT_EQ(AppError::of(AppError::Kind::cancelled).to_json().dump(), R"({"kind":"cancelled"})");
  EXPECT_EQ(AppError::not_found_error("запит").to_json().dump(), R"({"kind":"not_found","what":"запит"})");
  // The display text puts a fixed phrase before the detail, while the JSON form carries the detail
  // alone under "what".
  EXPECT_EQ(AppError::not_found_error("запит").display_text(), "Не знайдено: запит");
}

}  // namespace
}  // namespace zarn
