// The set-up every command test shares: a temporary profile after the real setup step, the
// program's registry and a dispatcher, a recorder in place of the system's URL opener, and the
// lock flag cleared around each test.
#pragma once

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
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
  // The answer of a command that must succeed; a refusal fails the test with its text.
  nlohmann::json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value;
    return a.value;
  }

  // A terminal opened the way the page opens one: its onData is channel 1 and its onEvent
  // channel 2 in `args`. `page_acks`: the page reports every byte parsed as it arrives.
  struct SessionOpen {
    std::shared_ptr<RecordingPort> port;
    std::shared_ptr<RecordingChannel> data, events;
    RecordingPort::Answer answer;
    std::string id() const { return answer.value.get<std::string>(); }
  };
  SessionOpen open_session(std::string_view name, nlohmann::json args, bool page_acks = true) {
    SessionOpen o;
    o.port = std::make_shared<RecordingPort>();
    o.port->auto_ack = page_acks;
    args["onData"] = "__CHANNEL__:1";
    args["onEvent"] = "__CHANNEL__:2";
    dispatcher.dispatch(name, std::move(args), o.port);
    auto a = o.port->wait(std::chrono::seconds(30));
    EXPECT_TRUE(a) << "no answer";
    if (a) o.answer = *a;
    o.data = o.port->channels[1];
    o.events = o.port->channels[2];
    return o;
  }

  TempHome home;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  ManagedStates states;
  // Outlives the runtime: a session's tasks may still be reporting to it while it stops.
  NullApp app;
  Runtime runtime{1, 1};
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};
};

}  // namespace zarn::test
