#include "telnet/telnet_auto_login.hpp"

#include <re2/re2.h>

#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kTailLimit = 400;
constexpr std::size_t kTailKeep = 200;

// The prompt word must stand as a word of its own: "bypass:" or "superuser:" ask for
// something else, and a bare "pass:" is no password prompt either.
const RE2& login_prompt() {
  static const RE2 re(R"((?i)(?:^|[^\pL\pN_])(login|user ?name|user)\s*:\s*$)");
  return re;
}
const RE2& password_prompt() {
  static const RE2 re(R"((?i)(?:^|[^\pL\pN_])pass(word|code)\s*:\s*$)");
  return re;
}
// CSI sequences, character-set selections and carriage returns: what colours or redraws a
// prompt without being part of its text.
const RE2& ansi_strip() {
  static const RE2 re(R"(\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\r)");
  return re;
}

bool is_login_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

TelnetLoginAnswer answer_of(const std::string& value, bool password) {
  std::string bytes;
  bytes.reserve(value.size() + 1);
  bytes += value;
  bytes.push_back('\r');
  return {SecretText(std::move(bytes)), password};
}

}  // namespace

TelnetAutoLogin::TelnetAutoLogin(const std::string& username, std::optional<SecretText> password,
                                 std::chrono::steady_clock::time_point opened, TelnetLoginWindow window)
    : deadline_(opened + window.time), byte_limit_(window.bytes) {
  if (!trim(username).empty()) user_ = username;
  if (password && !password->empty()) password_ = std::move(password);
}

void TelnetAutoLogin::user_typed() { close_window(); }

void TelnetAutoLogin::close_window() {
  user_.reset();
  password_.reset();  // SecretText wipes itself
  tail_.clear();
}

std::optional<TelnetLoginAnswer> TelnetAutoLogin::feed(std::string_view chunk,
                                                       std::chrono::steady_clock::time_point now) {
  if (!pending()) return std::nullopt;
  seen_ += chunk.size();
  // A prompt that comes late or after much output is not the device's login.
  if (now > deadline_ || seen_ > byte_limit_) {
    close_window();
    return std::nullopt;
  }
  tail_ += replace_invalid_utf8(chunk);
  if (tail_.size() > kTailLimit) {
    std::size_t cut = tail_.size() - kTailKeep;
    while (cut < tail_.size() && is_login_continuation(tail_[cut])) ++cut;
    tail_.erase(0, cut);
  }
  std::string plain = tail_;
  RE2::GlobalReplace(&plain, ansi_strip(), "");
  const auto lf = plain.rfind('\n');
  const std::string_view line =
      lf == std::string::npos ? std::string_view(plain) : std::string_view(plain).substr(lf + 1);

  if (RE2::PartialMatch(line, password_prompt())) {
    if (!password_) return std::nullopt;
    auto answer = answer_of(password_->str(), true);
    password_.reset();
    user_.reset();
    tail_.clear();
    return answer;
  }
  if (user_ && RE2::PartialMatch(line, login_prompt())) {
    auto answer = answer_of(*user_, false);
    user_.reset();
    tail_.clear();
    return answer;
  }
  return std::nullopt;
}

}  // namespace zarn
