// The page's access to the shell's built-in commands.
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zarn {
namespace {

// The tests pin down which built-in plugin commands the page may call. One counts the allowed keys
// by module, so a key added or removed changes a number here. The other asks access_refusal about
// single calls, where the command name, the window and the page's origin decide together.
TEST(Permissions, TheTableGrantsExactlyTheListedModules) {
  std::map<std::string, int> per_module;
  for (std::string_view key : allowed_plugin_commands()) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Cuts the module out of the key: "plugin:" is 7 characters, and in
    // "plugin:window|is_maximized" the bar is at 13, so the 6 characters from 7 on give "window".
    ++per_module[std::string(key.substr(7, key.find('|') - 7))];
  }
  EXPECT_EQ(allowed_plugin_commands().size(), 113u);
  const std::map<std::string, int> expected = {{"app", 8},           {"clipboard-manager", 2},
                                               {"dialog", 3},        {"event", 4},
                                               {"image", 5},         {"menu", 22},
                                               {"notification", 16}, {"path", 8},
                                               {"resources", 1},     {"tray", 12},
                                               {"webview", 4},       {"window", 28}};
  // Comparing whole maps also fails on a module that is not listed; the counts add up to the 113
  // above.
  EXPECT_EQ(per_module, expected);
}

TEST(Permissions, CallsAreCheckedByNameWindowAndOrigin) {
  struct Case {
    const char* command;
    const char* window;
    bool own_origin;
    bool allowed;
  };
  // A refused case differs from an allowed one in a single respect where possible: notify passes
  // from "main" and fails from "mainx" or from a foreign origin.
  const Case cases[] = {
      {"list_hosts", "main", true, true},  // own commands are never looked up
      {"list_hosts", "other", false, true},
      {"plugin:clipboard-manager|read_text", "main", true, true},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      {"plugin:clipboard-manager|read_image", "main", true, false},
      {"plugin:window|is_maximized", "main", true, true},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:window|start_dragging", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:notification|notify", "main", true, true},
      {"plugin:notification|notify", "mainx", true, false},
      {"plugin:notification|notify", "main", false, false},
      {"plugin:Window|is_maximized", "main", true, false},
      {"plugin:nothing|here", "main", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto refusal = access_refusal(c.command, c.window, c.own_origin);
    // No value means the call is allowed; otherwise the value is the message.
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace zarn
