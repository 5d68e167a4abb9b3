/*
 * Prepares the request for an AI command suggestion and turns the service's reply into the
 * program's own answer. Secrets are masked by ai_mask before ai_request_body builds the JSON, and
 * ai_answer puts the prompt's values back into the returned command. The same AiMasked must serve
 * both steps, because its entries are what ties a placeholder to its value.
 */
#include "automation/ai_assistant.hpp"

#include "automation/command_dangers.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

nlohmann::json ai_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// Returns the last `limit` characters, not bytes, as a view that lives only as long as the
// caller's buffer. Continuation bytes have the form 10xxxxxx, so each step goes back over them:
// for "aйb" and a limit of 2 the start moves from 4 to 3, then past the second byte of "й" to 1,
// giving "йb".
std::string_view ai_output_tail(std::string_view output, std::size_t limit) {
  std::size_t start = output.size();
  for (std::size_t n = 0; start > 0 && n < limit; ++n) {
    --start;
    // Back to the lead byte of this character.
    while (start > 0 && (static_cast<unsigned char>(output[start]) & 0xC0) == 0x80) --start;
  }
  return output.substr(start);
}

AiMasked ai_mask(std::string_view prompt, std::optional<std::string_view> output,
                 std::span<const std::string_view> saved_secrets) {
  AiMasked masked;
  MaskResult a = mask_secrets(prompt, saved_secrets);
  masked.prompt = std::move(a.text);
  masked.prompt_entries = std::move(a.replacements);
  if (output) {
    // Numbering continues after the prompt's entries, so with two of them the output starts at 3.
    // A placeholder shared by both would make ai_answer put a prompt value where an output secret
    // stood.
    MaskResult b = mask_secrets(ai_output_tail(*output), saved_secrets, masked.prompt_entries.size() + 1);
    masked.output = std::move(b.text);
    // Only the count is kept; without the values ai_answer has nothing to restore them from.
    masked.output_entries = b.replacements.size();
  }
  return masked;
}

nlohmann::json ai_request_body(const AiMasked& masked, std::string_view lang, const RemoteInfo& info,
                               const std::optional<std::string>& cwd) {
  // nlohmann::json keeps object keys sorted, which is the order the service expects.
  nlohmann::json context = nlohmann::json::object();
  context["cwd"] = ai_text_or_null(cwd);
  context["os"] = ai_text_or_null(info.os);
  context["output"] = ai_text_or_null(masked.output);
  context["shell"] = ai_text_or_null(info.shell);
  context["tools"] = info.tools;
  nlohmann::json body = nlohmann::json::object();
  body["context"] = std::move(context);
  body["lang"] = lang;
  body["prompt"] = masked.prompt;
  return body;
}

Json ai_answer(const nlohmann::json& reply, const AiMasked& masked) {
  std::string command;
  std::string explanation;
  Json warnings = Json::array();
  if (reply.is_object()) {
    // The type is checked first because get<std::string> throws on another type; a missing or odd
    // member just leaves the text empty.
    if (auto it = reply.find("command"); it != reply.end() && it->is_string())
      command = it->get<std::string>();
    if (auto it = reply.find("explanation"); it != reply.end() && it->is_string())
      explanation = it->get<std::string>();
    if (auto it = reply.find("warnings"); it != reply.end() && it->is_array())
      for (const auto& w : *it)
        if (w.is_string()) warnings.push_back(w.get<std::string>());
  }
  // Only what the user typed comes back in the clear: a secret of the terminal's output stays
  // a placeholder, so a reply steered by that output cannot put it into a command.
  for (const auto& entry : masked.prompt_entries) replace_all(command, entry.placeholder, entry.value.str());
  Json answer = Json::object();
  answer["command"] = command;
  answer["explanation"] = std::move(explanation);
  answer["warnings"] = std::move(warnings);
  // Scanned after the placeholders were replaced, so the dangers are those of the command as it is
  // handed back.
  answer["dangers"] = risk_kinds(scan_command_dangers(command));
  answer["masked"] = masked.prompt_entries.size() + masked.output_entries;
  return answer;
}

// The two known statuses win over the reply's own "error" text, which is used for the remaining
// ones when it is a string.
AppError ai_reply_error(long status, const nlohmann::json& reply) {
  if (status == 401) return AppError::auth_error("Сесія недійсна — увійдіть знову");
  if (status == 429) return AppError::invalid_error("Денний ліміт AI-запитів вичерпано");
  if (reply.is_object())
    if (auto it = reply.find("error"); it != reply.end() && it->is_string())
      return AppError::connection_error(it->get<std::string>());
  return AppError::connection_error("AI недоступний");
}

Json ai_status_reply(Json reply) {
  // Indexing an array or a plain value by a key throws in nlohmann::json, so anything but an
  // object is replaced by an empty one first.
  if (!reply.is_object()) reply = Json::object();
  reply["signed_in"] = true;
  return reply;
}

}  // namespace zarn
