// The prompt callback, ssh_auth_respond through the dispatcher, keyboard-interactive rounds
// and the password-prompt test.
#include "ssh/prompts.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "support/command_test.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Keeps the events in the order and key order they were sent, and lets a test wait for one.
struct EventChannel : Channel {
  // The asking thread calls this while the test thread reads, so the append and the wake-up both
  // happen under the mutex.
  void send(Json m) override {
    std::lock_guard l(mutex);
    events.push_back(std::move(m));
    cv.notify_all();
  }
  void send_bytes(std::span<const unsigned char>) override {}
  // Waits for the event at a position without consuming it: index 0 returns once one event is
  // there, and can be read again later. The result is a copy made under the lock. After 10 s it
  // throws, so a missing event fails the test instead of hanging it.
  Json wait_event(std::size_t index) {
    std::unique_lock l(mutex);
    if (!cv.wait_for(l, 10s, [&] { return events.size() > index; }))
      throw std::runtime_error("no event " + std::to_string(index));
    return events[index];
  }
  std::size_t count() {
    std::lock_guard l(mutex);
    return events.size();
  }
  // Guards events; a test reads the vector directly only where the callback has already returned.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> events;
};

// Makes the send itself fail, so a test can see that the exception stays inside the prompt
// callback.
struct BrokenChannel : Channel {
  void send(Json) override { throw std::runtime_error("page gone"); }
  void send_bytes(std::span<const unsigned char>) override {}
};

AuthPrompt two_questions() { return {"Sign-in", "Answer both", {{"Password: ", false}, {"Code: ", true}}}; }

class Prompts : public test::CommandTest {
 protected:
  // The same state object that ssh_auth_respond looks answers up in, which is how a command call
  // reaches a callback waiting on another thread.
  std::shared_ptr<PendingPrompts> pending() { return states.get<PendingPrompts>(); }
  // Counts the questions still registered; tests expect 0 after every ending, so an entry left
  // behind shows up here.
  std::size_t waiting() {
    return pending()->with([](auto& m) { return m.size(); });
  }

  // Starts the question on its own thread, as a connect does, and returns its request id.
  std::future<std::optional<PromptAnswers>> ask(std::shared_ptr<EventChannel> channel,
                                                std::stop_token cancel = {},
                                                std::chrono::milliseconds wait = kPromptWait) {
    // The future comes from std::async, so its destructor blocks until the callback returns. A
    // test that leaves early without answering or cancelling therefore stays here for the whole
    // wait.
    auto callback = prompt_callback_new(pending(), channel, cancel, wait);
    return std::async(std::launch::async, callback, two_questions());
  }
  // Blocks until the event has been sent, which also tells the test that the other thread has
  // reached its question.
  std::string request_id(EventChannel& channel, std::size_t index = 0) {
    return channel.wait_event(index)["request_id"].get<std::string>();
  }
};

TEST_F(Prompts, ARoundWithoutPromptsIsABannerAndDoesNotWait) {
  auto channel = std::make_shared<EventChannel>();
  // Waiting would run into the test's time limit.
  auto callback = prompt_callback_new(pending(), channel, {});
  // Holds an ESC and BEL title sequence, a carriage return, a lone 0xff byte and U+009B, the
  // one-character form of a control sequence start. The expected text drops the controls, keeps
  // the newline and turns 0xff into U+FFFD.
  AuthPrompt notice{"", "Welcome\x1b]0;owned\x07\r\nto \xff db1\xc2\x9b", {}};
  EXPECT_EQ(callback(notice), std::nullopt);
  // An assertion rather than an expectation, because the next check indexes the first event.
  ASSERT_EQ(channel->count(), 1u);
  // Escape sequences cannot reach the terminal, and broken UTF-8 still serialises.
  EXPECT_EQ(channel->events[0].dump(),
            "{\"type\":\"banner\",\"text\":\"Welcome]0;owned\\nto \xef\xbf\xbd db1\"}");
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(Prompts, AnswersSentThroughTheCommandArriveInOrder) {
  auto channel = std::make_shared<EventChannel>();
  auto answers = ask(channel);
  const Json event = channel->wait_event(0);
  const std::string id = event["request_id"];
  // A UUID in text form is 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(is_uuid(id));
  // Compares the serialised text, so a change in key order fails as well as a change in value.
  EXPECT_EQ(event.dump(), R"({"type":"auth_prompt","request_id":")" + id +
                              R"(","request":{"name":"Sign-in","instructions":"Answer both","prompts":)"
                              R"([{"prompt":"Password: ","echo":false},{"prompt":"Code: ","echo":true}]}})");
  // The event has just been seen, so this holds only if the entry is registered before the event
  // goes out. In the other order a quick answer could find no entry.
  EXPECT_EQ(waiting(), 1u);

  auto reply = call("ssh_auth_respond", {{"requestId", id}, {"answers", {"s3cret", "123456"}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  // get() blocks until the callback returns, so the count after it is taken when the wait is over.
  EXPECT_EQ(answers.get(), (PromptAnswers{"s3cret", "123456"}));
  EXPECT_EQ(waiting(), 0u);

  // The same id again, and one never issued: null both times, nothing happens.
  for (const auto& again : {id, std::string("never-issued")}) {
    auto late = call("ssh_auth_respond", {{"requestId", again}, {"answers", {"x", "y"}}});
    EXPECT_TRUE(late.ok);
    EXPECT_EQ(late.value, nullptr);
  }
  // Answers that are not a list of texts never reach the body.
  EXPECT_FALSE(call("ssh_auth_respond", {{"requestId", id}, {"answers", {"x", 1}}}).ok);
}

TEST_F(Prompts, NullOrMissingAnswersCancelAtOnce) {
  for (bool with_null : {true, false}) {
    SCOPED_TRACE(with_null ? "answers null" : "answers missing");
    auto channel = std::make_shared<EventChannel>();
    auto answers = ask(channel);  // waiting out 300 s would fail the test's time limit
    json args{{"requestId", request_id(*channel)}};
    if (with_null) args["answers"] = nullptr;
    EXPECT_EQ(call("ssh_auth_respond", args).value, nullptr);
    // Cancelling gives no answers at all, which differs from an empty list of answers.
    EXPECT_EQ(answers.get(), std::nullopt);
    EXPECT_EQ(waiting(), 0u);
  }
}

TEST_F(Prompts, AnUnansweredQuestionTimesOutAndItsIdIsGone) {
  auto channel = std::make_shared<EventChannel>();
  auto answers = ask(channel, {}, 50ms);
  // Works even if the 50 ms have already run out, because the channel keeps its events.
  const std::string id = request_id(*channel);
  EXPECT_EQ(answers.get(), std::nullopt);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(call("ssh_auth_respond", {{"requestId", id}, {"answers", {"a", "b"}}}).value, nullptr);
}

TEST_F(Prompts, CancellingTheConnectEndsTheWaitAndRemovesTheEntry) {
  auto channel = std::make_shared<EventChannel>();
  std::stop_source tab;
  auto answers = ask(channel, tab.get_token());
  const std::string id = request_id(*channel);
  EXPECT_EQ(waiting(), 1u);
  tab.request_stop();
  EXPECT_EQ(answers.get(), std::nullopt);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(call("ssh_auth_respond", {{"requestId", id}, {"answers", {"a", "b"}}}).value, nullptr);

  // Already cancelled: nothing is asked.
  auto quiet = std::make_shared<EventChannel>();
  // A stop request can't be taken back, so every later token of this source starts out cancelled.
  EXPECT_EQ(ask(quiet, tab.get_token()).get(), std::nullopt);
  EXPECT_EQ(quiet->count(), 0u);
}

TEST_F(Prompts, AQuestionThatCannotBeSentEndsAtOnce) {
  // This callback runs on the test's own thread, so an exception escaping from it would fail the
  // test directly. A null channel must end the same way.
  auto callback = prompt_callback_new(pending(), std::make_shared<BrokenChannel>(), {});
  EXPECT_EQ(callback(two_questions()), std::nullopt);
  EXPECT_EQ(prompt_callback_new(pending(), nullptr, {})(two_questions()), std::nullopt);
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(Prompts, TwoWaitingQuestionsGetTheirOwnAnswers) {
  auto first = std::make_shared<EventChannel>();
  auto second = std::make_shared<EventChannel>();
  auto first_answers = ask(first);
  auto second_answers = ask(second);
  const std::string first_id = request_id(*first);
  const std::string second_id = request_id(*second);
  EXPECT_NE(first_id, second_id);
  EXPECT_EQ(waiting(), 2u);
  // The later question is answered first, so matching answers by age instead of by id would give
  // the first question the wrong texts.
  call("ssh_auth_respond", {{"requestId", second_id}, {"answers", {"pw-2", "code-2"}}});
  EXPECT_EQ(second_answers.get(), (PromptAnswers{"pw-2", "code-2"}));
  EXPECT_EQ(waiting(), 1u);
  call("ssh_auth_respond", {{"requestId", first_id}, {"answers", {"pw-1", "code-1"}}});
  EXPECT_EQ(first_answers.get(), (PromptAnswers{"pw-1", "code-1"}));
  EXPECT_EQ(waiting(), 0u);
}

TEST(KbdInteractivePrompt, OutcomesOfARound) {
  // Three prompts, so that a reply of two answers is a mismatch and a reply of three is complete.
  const AuthPrompt round{"otp", "Two steps", {{"Password: ", false}, {"Code: ", true}, {"PIN: ", false}}};
  AuthPrompt seen;
  // Builds a callback with a fixed reply that also records the round it was given. The reply is
  // captured by value because the callback outlives this call.
  auto answering = [&](std::optional<PromptAnswers> reply) {
    return PromptCallback([&seen, reply](const AuthPrompt& p) {
      seen = p;
      return reply;
    });
  };

  // A null pointer and an empty function both mean that nobody can be asked, and both must give
  // NeedCode instead of a call through nothing.
  EXPECT_TRUE(kbd_interactive_prompt(round, nullptr).error().is<ConnectError::NeedCode>());
  const PromptCallback empty;
  EXPECT_TRUE(kbd_interactive_prompt(round, &empty).error().is<ConnectError::NeedCode>());

  const auto cancelled = answering(std::nullopt);
  EXPECT_TRUE(kbd_interactive_prompt(round, &cancelled).error().is<ConnectError::Cancelled>());

  const auto short_reply = answering(PromptAnswers{"a", "b"});
  EXPECT_EQ(kbd_interactive_prompt(round, &short_reply).error().display_text(),
            "Кількість відповідей не збігається із запитаннями сервера");

  const auto full = answering(PromptAnswers{"pw", "123", "0000"});
  EXPECT_EQ(kbd_interactive_prompt(round, &full).value(), (PromptAnswers{"pw", "123", "0000"}));
  // The round must reach the callback unchanged, with its name, instructions and echo flags.
  EXPECT_EQ(seen.to_json(), round.to_json());
}

TEST(IsPasswordPrompt, WordsInAnyCase) {
  // The upper-case Ñ, Ł and Cyrillic rows need case folding beyond ASCII. "pass" alone must not
  // match, and the last row has a bad byte inside the word, so it must neither match nor throw.
  const std::pair<const char*, bool> cases[] = {
      {"Password: ", true},
      {"Password for root@db1:", true},
      {"Enter PASSWORD", true},
      {"Contraseña:", true},
      {"CONTRASEÑA:", true},
      {"Ваш пароль", true},
      {"ПАРОЛЬ:", true},
      {"Passwort:", true},
      {"Mot de passe :", true},
      {"MOT DE PASSE", true},
      {"Wachtwoord:", true},
      {"Hasło:", true},
      {"HASŁO:", true},
      {"Verification code:", false},
      {"PIN", false},
      {"One-time pass:", false},
      {"", false},
      {"\xff\xfe pass\xffword", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_password_prompt(text), expected);
  }
}

}  // namespace
}  // namespace zarn
