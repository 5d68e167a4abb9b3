// The command table as the one source of the registered commands: a body is added under its
// row and takes mode, arguments, states and lock rule from it, so editing a row alone changes
// what the dispatcher does.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "commands/registry.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

using nlohmann::json;

TEST(CommandTable, HasEveryCommandOnceWithValidNames) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 192u);
  std::set<std::string_view> names;
  std::map<Mode, int> modes;
  for (const CommandRow& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 7u) << row.name;
    EXPECT_LE(row.name.size(), 23u) << row.name;
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << row.name;
    ++modes[row.mode];
  }
  // auth_status reads the keyring, which may wait on a prompt: it is async, not on the window's thread.
  EXPECT_EQ(modes[Mode::sync], 76);
  EXPECT_EQ(modes[Mode::inline_body], 8);
  EXPECT_EQ(modes[Mode::async], 104);
  EXPECT_EQ(modes[Mode::async_dispatcher], 4);
}

TEST(CommandTable, EveryRegisteredCommandIsItsRow) {
  const CommandRegistry registry = program_commands();
  for (const Command* cmd : registry.all()) {
    SCOPED_TRACE(cmd->name);
    const CommandRow* row = command_row(command_table(), cmd->name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(cmd->mode, row->mode);
    EXPECT_EQ(cmd->locked, row->locked);
    ASSERT_EQ(cmd->args.size(), row->args.size());
    for (std::size_t i = 0; i < row->args.size(); ++i)
      EXPECT_EQ((ArgSpec{cmd->args[i].key, cmd->args[i].kind}), row->args[i]);
    EXPECT_EQ(cmd->states, std::vector<StateKind>(row->states.begin(), row->states.end()));
  }
  for (const char* name : {"sftp_cancel", "auth_status", "auth_cancel"})
    EXPECT_NE(registry.find(name), nullptr) << name;
}

// A command that writes many rows holds the database for seconds at a big catalogue: on the
// window's thread no frame would be drawn meanwhile. These stay async, their writes on the
// blocking pool.
TEST(CommandTable, ManyRowWritersAreNeverOnTheWindowsThread) {
  for (std::string_view name : {"import_apply", "import_apply_staged", "reorder_hosts", "move_to_team",
                                "delete_group", "backup_restore", "sync_sign_out"}) {
    const CommandRow* row = command_row(command_table(), name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, Mode::async) << name;
  }
}

TEST(CommandRegistry, RefusesABodyWithoutItsRow) {
  CommandRegistry r;
  const SyncBody sync = [](Invocation&) -> Result<Json> { return nullptr; };
  const AsyncBody async = [](Invocation) -> asio::awaitable<Result<Json>> { co_return nullptr; };
  const RecordCheck check = [](const json&) { return std::optional<std::string>(); };
  EXPECT_THROW(r.add_sync("no_such_command", sync), std::logic_error);
  EXPECT_THROW(r.add_async("auth_cancel", async), std::logic_error);  // a sync row
  EXPECT_THROW(r.add_sync("save_host", sync), std::logic_error);      // an async row
  EXPECT_THROW(r.add_async("save_host", async, {{"host", check}}), std::logic_error);
  EXPECT_NO_THROW(r.add_async("save_host", async, {{"input", check}}));
  EXPECT_EQ(r.all().size(), 1u);
}

class EditedRowTest : public test::CommandTest {
 protected:
  // The program's bodies under a copy of the table with the lock rule of `turned` reversed.
  CommandRegistry with_lock_rule_turned(std::set<std::string_view> turned) {
    std::vector<CommandRow> table(command_table().begin(), command_table().end());
    for (CommandRow& row : table)
      if (turned.contains(row.name))
        row.locked = row.locked == Locked::refuses ? Locked::answers : Locked::refuses;
    return program_commands(table);
  }
};

TEST_F(EditedRowTest, TheLockRuleOfARowDecidesWhatTheDispatcherDoes) {
  const json refusal = {{"kind", "invalid"}, {"message", "Zarn заблоковано"}};
  // Sync and async bodies, each once under a refusing row and once under an answering one.
  const std::set<std::string_view> turned = {"list_groups", "list_notes", "serial_write", "ssh_close"};
  const CommandRegistry edited = with_lock_rule_turned(turned);
  Dispatcher edited_dispatcher(edited, states, runtime, app);
  APP_LOCKED = true;
  const std::pair<const char*, json> calls[] = {
      {"list_groups", json::object()},
      {"list_notes", json::object()},
      {"serial_write", {{"sessionId", "gone"}, {"data", "x"}}},
      {"ssh_close", {{"sessionId", "gone"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    const bool refuses = command_row(command_table(), name)->locked == Locked::refuses;
    auto as_built = call(name, args);
    auto as_edited = test::dispatch_and_wait(edited_dispatcher, name, args);
    // A body that ran may fail too (no such session), but never with the lock's refusal.
    EXPECT_EQ(as_built.value == refusal, refuses) << as_built.value;
    EXPECT_EQ(as_edited.value == refusal, !refuses) << as_edited.value;
  }
  // The arguments are read first: a bad call is told what is wrong with it, locked or not.
  EXPECT_EQ(call("save_note", {{"body", "b"}}).value,
            "command \"save_note\": missing required argument \"title\"");
}

}  // namespace
}  // namespace zarn
