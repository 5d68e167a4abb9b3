// The one rule for secrets that protect the user's data: the estimator's score 0..4, a minimum
// length in code points, a verdict and at most one hint.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/stored_session.hpp"

namespace zarn {

inline constexpr std::size_t PASSWORD_MIN_CHARS = 10;
inline constexpr std::uint8_t PASSWORD_ACCEPT_SCORE = 3;
// Words easy to guess for any backup, most likely first.
inline constexpr std::string_view BACKUP_PASSPHRASE_INPUTS[] = {"zarn", "hubra", "backup"};

struct PasswordStrength {
  std::uint8_t score = 0;
  bool acceptable = false;
  std::optional<std::string> warning;
};

// The estimator's score 0..4 with `user_inputs` as ranked words (the first is the likeliest).
std::uint8_t password_score(std::string_view password, std::span<const std::string_view> user_inputs);

// The rule itself. The empty password is {0, false, none} without asking the estimator; the
// length test comes before the score, which is kept either way.
PasswordStrength passphrase_strength(std::string_view password,
                                     std::span<const std::string_view> user_inputs);

// The master-password form: the signed-in e-mail, its local part, "zarn" and "hubra" as inputs,
// always four of them (empty when nobody is signed in or the session cannot be read).
PasswordStrength check_password_strength(std::string_view password, const ManagedStates* states);

nlohmann::ordered_json password_strength_to_json(const PasswordStrength& strength);

}  // namespace zarn
