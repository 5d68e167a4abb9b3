// Questions to the user during a connect: the prompt callback that sends a question to the
// page and blocks until the answers come back through ssh_auth_respond, the answer slot each
// waiting question owns in PendingPrompts, one keyboard-interactive round put through the
// callback, and the test for prompts that ask for the password.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "ssh/connect_error.hpp"
#include "util/guarded.hpp"

namespace zarn {

struct AuthPromptQuestion {
  std::string prompt;
  bool echo = false;  // false: the answer must not be shown while typed
};

// One question round: a server's keyboard-interactive request, or a jump host's password.
struct AuthPrompt {
  std::string name;
  std::string instructions;
  std::vector<AuthPromptQuestion> prompts;

  // {"name","instructions","prompts":[{"prompt","echo"}]}; broken UTF-8 from a server is
  // replaced, so the event always serialises.
  Json to_json() const;
};

// One answer per prompt, in the prompts' order.
using PromptAnswers = std::vector<std::string>;

// Blocks the calling (connect) thread until the user answers; nothing when the question was
// cancelled, timed out, abandoned or could not be sent. Copies share one callback.
using PromptCallback = std::function<std::optional<PromptAnswers>(const AuthPrompt&)>;

inline constexpr std::chrono::milliseconds kPromptWait = std::chrono::seconds(300);

// The one-shot answer slot of one waiting question. Any thread; the first delivery counts.
struct PromptSlot {
  PromptSlot() = default;
  PromptSlot(const PromptSlot&) = delete;
  PromptSlot& operator=(const PromptSlot&) = delete;
  ~PromptSlot();  // wipes answers nobody took

  // Hands the answers (or none) over and wakes the waiter; false when the slot already had
  // a delivery (the new answers are then wiped and dropped).
  bool deliver(std::optional<PromptAnswers> answers);
  // The delivered answers; nothing once `deadline` (monotonic) passes or `cancel` is asked.
  std::optional<PromptAnswers> wait_until(std::chrono::steady_clock::time_point deadline,
                                          std::stop_token cancel);

 private:
  std::mutex mutex_;
  std::condition_variable_any delivered_cv_;
  bool delivered_ = false;
  std::optional<PromptAnswers> answers_;
};

// Keyboard-interactive questions waiting for the page's answers, by request id. A managed
// state: a waiting question holds it too, to take its own entry out when it ends.
struct PendingPrompts : Guarded<ById<PromptSlot>> {};

// The callback a connect is given. A question with no prompts goes out as the session event
// "banner" (the instructions, control characters removed) and returns nothing at once.
// Otherwise it registers a new request id in `pending`, sends "auth_prompt" on `on_event` and
// waits up to `wait` from the send, or until `cancel` is requested (the tab closed, the
// connect abandoned). The entry leaves `pending` when the call returns, in every case.
PromptCallback prompt_callback_new(std::shared_ptr<PendingPrompts> pending, std::shared_ptr<Channel> on_event,
                                   std::stop_token cancel, std::chrono::milliseconds wait = kPromptWait);

// The body of ssh_auth_respond: takes the entry of `request_id` out and hands it the answers.
// An unknown, finished or expired id does nothing.
void prompt_respond(PendingPrompts& pending, std::string_view request_id,
                    std::optional<PromptAnswers> answers);

// Puts one server round to the user. No callback: NeedCode. No answers: Cancelled. A number
// of answers other than the number of prompts: Other with the mismatch text.
std::expected<PromptAnswers, ConnectError> kbd_interactive_prompt(const AuthPrompt& round,
                                                                  const PromptCallback* callback);

// Whether the prompt asks for the password, in any of seven languages, ignoring case.
bool is_password_prompt(std::string_view text);

// The session event "banner" for a server's text: broken UTF-8 replaced, control characters
// other than tab and line feed removed so the text cannot drive the terminal.
Json banner_event(std::string_view text);

}  // namespace zarn
