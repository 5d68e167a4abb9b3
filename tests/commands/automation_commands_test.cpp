// command_dangers through the real dispatcher and program registry, locked and not.
#include <gtest/gtest.h>

#include "core/state.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Asks command_dangers about three command lines, first with the lock flag off and then on, and
// expects the same JSON text both times.
class AutomationCommands : public test::CommandTest {};

TEST_F(AutomationCommands, CommandDangersAnswersNamesEvenWhileLocked) {
  const std::pair<std::string, std::string> cases[] = {
      {"rm -rf /x; reboot", R"(["deletes_files","power_off"])"},
      {"", "[]"},
      {"ls -la", "[]"},
  };
  for (bool locked : {false, true}) {
    APP_LOCKED = locked;
    for (const auto& [command, answer] : cases) {
      SCOPED_TRACE(command + (locked ? " (locked)" : ""));
      const auto a = call("command_dangers", {{"command", command}});
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.text, answer);
    }
  }
  // The loop ends with the flag on, so it is cleared before the last call, which leaves out its
  // argument and must fail.
  APP_LOCKED = false;
  EXPECT_FALSE(call("command_dangers").ok);
}

}  // namespace
}  // namespace zarn
