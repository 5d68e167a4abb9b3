// The estimator is zxcvbn-c, which answers entropy bits; the score uses zxcvbn's thresholds on
// the guesses that entropy stands for.
#include "vault/password_strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "auth/stored_session.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"

namespace zarn {

std::uint8_t password_score(std::string_view password, std::span<const std::string_view> user_inputs) {
  SecretText pwd{std::string(password)};
  std::vector<std::string> words(user_inputs.begin(), user_inputs.end());
  std::vector<const char*> dict;
  for (const auto& w : words) dict.push_back(w.c_str());
  dict.push_back(nullptr);
  const double bits = ZxcvbnMatch(pwd.str().c_str(), dict.data(), nullptr);
  const double log10_guesses = bits * std::log10(2.0);
  // Thresholds 10^3, 10^6, 10^8 and 10^10 guesses.
  if (log10_guesses < 3) return 0;
  if (log10_guesses < 6) return 1;
  if (log10_guesses < 8) return 2;
  if (log10_guesses < 10) return 3;
  return 4;
}

PasswordStrength passphrase_strength(std::string_view password,
                                     std::span<const std::string_view> user_inputs) {
  if (password.empty()) return {};
  PasswordStrength out;
  out.score = password_score(password, user_inputs);
  std::u32string chars = code_points(password);
  const std::size_t count = chars.size();
  std::fill(chars.begin(), chars.end(), U'\0');
  if (count < PASSWORD_MIN_CHARS) {
    out.warning = "Щонайменше " + std::to_string(PASSWORD_MIN_CHARS) + " символів";
  } else if (out.score >= PASSWORD_ACCEPT_SCORE) {
    out.acceptable = true;
  } else {
    out.warning = "Занадто простий — додайте слів або символів";
  }
  return out;
}

PasswordStrength check_password_strength(std::string_view password, const AuthState* auth) {
  std::string email;
  if (auth) {
    auto session = stored_session_load(*auth);
    if (session && *session) email = (*session)->account.email;
  }
  const std::string local = email.substr(0, email.find('@'));
  const std::string_view inputs[] = {email, local, "zarn", "hubra"};
  return passphrase_strength(password, inputs);
}

nlohmann::ordered_json password_strength_to_json(const PasswordStrength& strength) {
  nlohmann::ordered_json o;
  o["score"] = strength.score;
  o["acceptable"] = strength.acceptable;
  o["warning"] =
      strength.warning ? nlohmann::ordered_json(*strength.warning) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace zarn
