// The set-up every command test shares: a temporary profile after the real setup step, the
// program's registry and a dispatcher, a recorder in place of the system's URL opener, and the
// lock flag cleared around each test.
#pragma once

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "support/recording_opener.hpp"
#include "support/recording_port.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_LOCKED = false;
    states.place<platform::UrlOpener>(opener);
    ASSERT_TRUE(app_setup(states, generate_context({})));
  }
  void TearDown() override { APP_LOCKED = false; }

  RecordingPort::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }

  TempHome home;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  ManagedStates states;
  Runtime runtime{1, 1};
  NullApp app;
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};
};

}  // namespace zarn::test
