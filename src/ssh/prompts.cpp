/*
 * Carries a server's questions to the page and brings the answers back to the connect thread that
 * blocks on them. The callback puts a one-shot slot into the shared pending map under a fresh id,
 * sends the event and sleeps on the slot; prompt_respond, called from elsewhere, takes the slot
 * out by that id and fills it. Answers are moved along this path, and those that reach nobody are
 * overwritten before their memory is freed.
 */
#include "ssh/prompts.hpp"

#include <glib.h>
#include <sodium.h>

#include <array>
#include <exception>
#include <utility>

#include "util/text.hpp"

namespace zarn {
namespace {

// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to be
// freed. The strings keep their length and hold zero bytes afterwards.
void wipe(PromptAnswers& answers) {
  for (auto& a : answers) sodium_memzero(a.data(), a.size());
}

// A closed or broken page channel loses the event; the question then has nobody to ask.
bool send_event(Channel* channel, Json event) {
  if (!channel) return false;
  try {
    channel->send(std::move(event));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Holds a question's entry in PendingPrompts for exactly as long as its waiter runs, so an
// abandoned or failed wait never leaves the entry behind.
class PendingEntry {
 public:
  PendingEntry(PendingPrompts& pending, std::string id, std::shared_ptr<PromptSlot> slot)
      : pending_(pending), id_(std::move(id)), slot_(std::move(slot)) {
    // The map lock covers only the swap. A displaced question is then released with no answers, so
    // its waiter returns at once instead of sitting out its deadline.
    auto replaced = pending_.with([&](auto& map) { return std::exchange(map[id_], slot_); });
    if (replaced) replaced->deliver(std::nullopt);
  }
  ~PendingEntry() {
    pending_.with([&](auto& map) {
      // The entry may already be gone, taken by prompt_respond, or belong to a newer question
      // under the same id; comparing the slot keeps that newer one registered.
      if (auto it = map.find(id_); it != map.end() && it->second == slot_) map.erase(it);
    });
  }
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;

 private:
  PendingPrompts& pending_;
  std::string id_;
  std::shared_ptr<PromptSlot> slot_;
};

// Keeps tab and line feed; drops C0, DEL and C1 (U+0080..U+009F, two bytes in UTF-8).
std::string without_controls(std::string_view valid_utf8) {
  std::string out;
  out.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < valid_utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid_utf8[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    // The lead byte has to be checked too: C2 9B is the control U+009B and both bytes go, while
    // the 9B in D0 9B (the letter Л) must stay.
    if (c == 0xC2 && i + 1 < valid_utf8.size()) {
      const auto next = static_cast<unsigned char>(valid_utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

Json AuthPrompt::to_json() const {
  Json list = Json::array();
  for (const auto& q : prompts)
    list.push_back(Json{{"prompt", replace_invalid_utf8(q.prompt)}, {"echo", q.echo}});
  return Json{{"name", replace_invalid_utf8(name)},
              {"instructions", replace_invalid_utf8(instructions)},
              {"prompts", std::move(list)}};
}

PromptSlot::~PromptSlot() {
  if (answers_) wipe(*answers_);
}

bool PromptSlot::deliver(std::optional<PromptAnswers> answers) {
  {
    std::lock_guard lock(mutex_);
    // A separate flag is needed because a delivery without answers also uses the slot up, and
    // answers_ alone could not show that.
    if (!delivered_) {
      delivered_ = true;
      answers_ = std::move(answers);
      delivered_cv_.notify_all();
      return true;
    }
  }
  if (answers) wipe(*answers);
  return false;
}

std::optional<PromptAnswers> PromptSlot::wait_until(std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token cancel) {
  std::unique_lock lock(mutex_);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wakeups.
  delivered_cv_.wait_until(lock, cancel, deadline, [&] { return delivered_; });
  // Cancellation wins even over answers already delivered; those stay in the slot and its
  // destructor wipes them.
  if (!delivered_ || cancel.stop_requested() || !answers_) return std::nullopt;
  PromptAnswers out = std::move(*answers_);  // the vector's buffer moves; nothing is copied
  answers_.reset();
  return out;
}

Json banner_event(std::string_view text) {
  return Json{{"type", "banner"}, {"text", without_controls(replace_invalid_utf8(text))}};
}

PromptCallback prompt_callback_new(std::shared_ptr<PendingPrompts> pending, std::shared_ptr<Channel> on_event,
                                   std::stop_token cancel, std::chrono::milliseconds wait) {
  return [pending = std::move(pending), on_event = std::move(on_event), cancel = std::move(cancel),
          wait](const AuthPrompt& prompt) -> std::optional<PromptAnswers> {
    if (prompt.prompts.empty()) {
      send_event(on_event.get(), banner_event(prompt.instructions));
      return std::nullopt;
    }
    if (cancel.stop_requested()) return std::nullopt;
    auto slot = std::make_shared<PromptSlot>();
    std::string id = uuid_v4();
    // Registered before the event goes out, so that even an immediate reply finds its slot. The id
    // is copied here because the event takes the original.
    PendingEntry entry(*pending, id, slot);
    Json event{{"type", "auth_prompt"}, {"request_id", std::move(id)}, {"request", prompt.to_json()}};
    if (!send_event(on_event.get(), std::move(event))) return std::nullopt;
    return slot->wait_until(std::chrono::steady_clock::now() + wait, cancel);
  };
}

void prompt_respond(PendingPrompts& pending, std::string_view request_id,
                    std::optional<PromptAnswers> answers) {
  // Taking the slot out under the map lock means a second reply with the same id finds nothing.
  // The waiter holds its own reference, so erasing the entry does not end the slot.
  auto slot = pending.with([&](auto& map) {
    std::shared_ptr<PromptSlot> taken;
    if (auto it = map.find(std::string(request_id)); it != map.end()) {
      taken = std::move(it->second);
      map.erase(it);
    }
    return taken;
  });
  if (slot) {
    slot->deliver(std::move(answers));
  } else if (answers) {
    wipe(*answers);
  }
}

std::expected<PromptAnswers, ConnectError> kbd_interactive_prompt(const AuthPrompt& round,
                                                                  const PromptCallback* callback) {
  if (!callback || !*callback) return std::unexpected(ConnectError{ConnectError::NeedCode{}});
  AuthPrompt question{round.name, round.instructions, round.prompts};
  auto answers = (*callback)(question);
  if (!answers) return std::unexpected(ConnectError{ConnectError::Cancelled{}});
  if (answers->size() != round.prompts.size()) {
    wipe(*answers);
    return std::unexpected(ConnectError::other("Кількість відповідей не збігається із запитаннями сервера"));
  }
  return std::move(*answers);
}

bool is_password_prompt(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "password", "пароль", "passwort", "mot de passe", "wachtwoord", "contraseña", "hasło"};
  // g_utf8_strdown requires valid UTF-8, so broken bytes are replaced first. The words above are
  // lower case to match its result: "Password for root:" becomes "password for root:" and matches
  // by substring.
  const std::string valid = replace_invalid_utf8(text);
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
  if (!lower) return false;
  const std::string_view folded(lower.get());
  for (auto word : kWords)
    if (folded.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace zarn
