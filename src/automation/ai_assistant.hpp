// The AI command assistant's side of a request to the maker's service: the masked prompt and
// output, the request body, and the page's answer read from the service's reply. Sending it is
// the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/remote_info.hpp"
#include "automation/secret_mask.hpp"
#include "core/app_error.hpp"
#include "core/channel.hpp"

namespace zarn {

// How long a request to the assistant may take, the whole request. A test places shorter ones
// in the managed states; else these hold.
struct AiLimits {
  std::chrono::milliseconds command{60000};
  // The service client's own limit: a stalled status must not keep the task forever.
  std::chrono::milliseconds status{30000};
};

// The most of the terminal's output that goes out, in characters from its end.
inline constexpr std::size_t kAiOutputChars = 4000;

// The last `limit` characters (Unicode scalar values) of UTF-8 text, all of it when shorter.
std::string_view ai_output_tail(std::string_view output, std::size_t limit = kAiOutputChars);

struct AiMasked {
  std::string prompt;
  std::optional<std::string> output;  // none when the page sent none
  // The prompt's entries: the only placeholders put back into the returned command.
  std::vector<SecretReplacement> prompt_entries;
  // Entries of the output, numbered after the prompt's so that no placeholder stands for two
  // values; what they stand for never comes back.
  std::size_t output_entries = 0;
};

// The prompt, then the tail of the output, masked with the saved secrets.
AiMasked ai_mask(std::string_view prompt, std::optional<std::string_view> output,
                 std::span<const std::string_view> saved_secrets);

// The body of POST /v1/ai/command, its keys and those of "context" in byte order.
nlohmann::json ai_request_body(const AiMasked& masked, std::string_view lang, const RemoteInfo& info,
                               const std::optional<std::string>& cwd);

// The page's answer from a 2xx reply (null when the body was not JSON): the command with the
// prompt's secrets put back, and the risks of that command by this program's own scan.
Json ai_answer(const nlohmann::json& reply, const AiMasked& masked);

// The error of a reply whose status is not 2xx.
AppError ai_reply_error(long status, const nlohmann::json& reply);

// The service's status object with "signed_in" true; anything but an object counts as {}.
Json ai_status_reply(Json reply);

}  // namespace zarn
