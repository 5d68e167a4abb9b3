// The command table and the commands the program registers: every registered command must
// match its row in mode, arguments (keys, kinds, order) and states.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/registry.hpp"

namespace zarn {
namespace {

TEST(CommandTable, HasEveryCommandOnceWithValidNames) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 188u);
  std::set<std::string_view> names;
  std::map<Mode, int> modes;
  for (const CommandRow& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 7u) << row.name;
    EXPECT_LE(row.name.size(), 23u) << row.name;
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << row.name;
    ++modes[row.mode];
  }
  EXPECT_EQ(modes[Mode::sync], 79);
  EXPECT_EQ(modes[Mode::inline_body], 10);
  EXPECT_EQ(modes[Mode::async], 95);
  EXPECT_EQ(modes[Mode::async_dispatcher], 4);
}

TEST(CommandTable, EveryRegisteredCommandMatchesItsRow) {
  std::map<std::string_view, const CommandRow*> rows;
  for (const CommandRow& row : command_table()) rows[row.name] = &row;
  const CommandRegistry registry = program_commands();
  for (const Command* cmd : registry.all()) {
    SCOPED_TRACE(cmd->name);
    auto it = rows.find(cmd->name);
    ASSERT_NE(it, rows.end()) << "registered but not in the table";
    const CommandRow& row = *it->second;
    EXPECT_EQ(cmd->mode, row.mode);
    ASSERT_EQ(cmd->args.size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ(cmd->args[i].key, row.args[i].key);
      EXPECT_EQ(cmd->args[i].kind, row.args[i].kind) << row.args[i].key;
    }
    EXPECT_EQ(std::vector<StateKind>(cmd->states.begin(), cmd->states.end()),
              std::vector<StateKind>(row.states.begin(), row.states.end()));
    const bool sync = row.mode == Mode::sync || row.mode == Mode::inline_body;
    EXPECT_EQ(static_cast<bool>(cmd->sync), sync);
    EXPECT_EQ(static_cast<bool>(cmd->async), !sync);
  }
  for (const char* name : {"sftp_cancel", "auth_status", "auth_cancel"})
    EXPECT_NE(registry.find(name), nullptr) << name;
}

}  // namespace
}  // namespace zarn
